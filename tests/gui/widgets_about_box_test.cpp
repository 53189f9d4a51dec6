#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/toolkit/popup_layer.h"
#include "gui/widgets/about_box.h"
#include "gui/widgets/web_address.h"
#include "params/texts/utf.h"
#include "runtime/version.h"
#include "widgets_model_world.h"
#include "widgets_web_opener.h"

namespace quillon {
namespace {

using widgets_test::opened;

struct AboutWorld : widgets_test::ModelWorld {
  ~AboutWorld() {
    if (about) root.removeChild(about.get(), true);
    about.reset();
  }
  AboutBox& build() {
    about = AboutBox::create(&context, &root, *model);
    EXPECT_NE(about, nullptr);
    about->setPosition({0, 0});
    about->fixedSize = {700, 380};
    root.addChild(about.get());
    about->updateVisibility();
    frame();
    return *about;
  }
  widgets_test::RecordedOpens opens;
  std::unique_ptr<AboutBox> about;
};

TEST(AboutBox, IsMadeOnlyWithItsThreeParameters) {
  AboutWorld w;
  AboutBox& box = w.build();
  EXPECT_TRUE(box.isBoundTo(AboutBox::kAboutId));
  const std::u32string title = box.title.text;
  std::u32string name, version;
  utf8ToUtf32String(name, kProductName);
  utf8ToUtf32String(version, kVersion);
  EXPECT_NE(title.find(name + U" version " + version), std::u32string::npos);

  // No website row: the program has no page of its own to open, and the
  // box's only buttons are its two links.
  int32_t itemButtons = 0;
  auto count = [&](auto& self, Widget* w) -> void {
    if (dynamic_cast<ParamButton*>(w) != nullptr) ++itemButtons;
    if (auto* c = dynamic_cast<CompositeWidget*>(w))
      for (Widget* child : c->children) self(self, child);
  };
  count(count, &box);
  EXPECT_EQ(itemButtons, 0);

  InstanceSession session;
  Model empty(&session);
  EXPECT_EQ(AboutBox::create(&w.context, &w.root, empty), nullptr);
}

TEST(AboutBox, NoticesKeepTheirOrderAndALongOneWraps) {
  AboutWorld w;
  AboutBox& box = w.build();
  const size_t before = box.notices.size();
  ASSERT_GT(before, 0u);
  std::string longText;
  for (int i = 0; i < 60; ++i) longText += "Permission is hereby granted, free of charge. ";
  TextWidget* added = box.addNotice(longText.c_str());
  w.frame();
  ASSERT_EQ(box.notices.size(), before + 1);
  EXPECT_EQ(box.notices.back().get(), added);
  EXPECT_EQ(box.noticesColumn.children.back(), added);
  EXPECT_EQ(added->mode, kTextWrapped);
  EXPECT_GT(added->size.y, box.notices.front()->size.y) << "the long notice takes several lines";
  EXPECT_LE(added->size.x, box.noticesScroller.size.x);
}

TEST(AboutBox, LinkButtonsOpenTheirAddressOnReleaseOnly) {
  AboutWorld w;
  AboutBox& box = w.build();
  LinkButton& link = box.firstLink;
  const Point at{link.outerRect.x0 + 2, link.outerRect.y0 + 2};
  w.pointerAt(at, Msg::PointerMove);
  w.pointerAt(at, Msg::LeftPress);
  EXPECT_TRUE(opened().empty()) << "nothing on the press";
  w.pointerAt(at, Msg::LeftRelease);
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_EQ(opened()[0], link.address);
  EXPECT_TRUE(isWebAddress(box.secondLink.address.c_str()));
}

// The window's about box over the pages: it shows only when opened, in the
// middle of the layer, and a press on it keeps it while Escape or a press
// beside it closes it.
TEST(AboutBox, ThePopupOpensInTheMiddleAndClosesOnEscapeOrAPressBeside) {
  widgets_test::ModelWorld w;
  PopupLayer layer(&w.context);
  layer.fixedSize = {800, 400};
  w.root.addChild(&layer);
  layer.updateVisibility();
  std::unique_ptr<AboutBox> box = makeAboutPopup(&w.context, layer, *w.model);
  ASSERT_NE(box, nullptr);
  w.frame();
  EXPECT_TRUE(box->effectivelyHidden) << "hidden until opened";

  ASSERT_TRUE(openAboutPopup(*box));
  EXPECT_FALSE(openAboutPopup(*box)) << "a second request while it shows";
  w.frame();
  ASSERT_FALSE(box->effectivelyHidden);
  const Rect r = box->outerRect;
  EXPECT_GT(r.x1 - r.x0, 400);
  EXPECT_GT(r.y1 - r.y0, 200);
  EXPECT_NEAR(r.x0, 800 - r.x1, 1) << "centred across";
  EXPECT_NEAR(r.y0, 400 - r.y1, 1) << "centred down";
  // The notices that wrap only at the column's width still get every line,
  // and so do the ones below them.
  for (const auto& n : box->notices) EXPECT_GE(n->size.y, n->prefSize.y);

  const auto press = [&](Point at) {
    w.pointerAt(at, Msg::PointerMove);
    w.pointerAt(at, Msg::LeftPress);
    w.pointerAt(at, Msg::LeftRelease);
    w.frame();
  };
  const Rect t = box->title.outerRect;
  press({(t.x0 + t.x1) / 2, (t.y0 + t.y1) / 2});
  EXPECT_FALSE(box->effectivelyHidden) << "a press on the box keeps it";
  w.root.handleMessage(static_cast<int>(Msg::Escape));
  w.frame();
  EXPECT_TRUE(box->effectivelyHidden) << "Escape closes it";

  ASSERT_TRUE(openAboutPopup(*box)) << "it opens again";
  w.frame();
  press({2, 2});
  EXPECT_TRUE(box->effectivelyHidden) << "a press beside it closes it";

  InstanceSession session;
  Model empty(&session);
  EXPECT_EQ(makeAboutPopup(&w.context, layer, empty), nullptr);
  box.reset();
  w.root.removeChild(&layer, true);
}

}  // namespace
}  // namespace quillon
