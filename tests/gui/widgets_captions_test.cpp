/*
 * Exercises widgets that carry a parameter's name or state: a caption panel, a two-part row, and a
 * link that opens a page in a menu's overlay. Renames and enable changes are made on the parameter
 * and appear after the world's refresh. For links, the page is built over the menu's overlay
 * panel, the link takes the page as its target, and a click makes it the overlay's open page.
 * Ownership is spread over several lists, so teardown order matters.
 */
#include <gtest/gtest.h>

#include <memory>

#include "gui/widgets/caption_link.h"
#include "gui/widgets/caption_panel.h"
#include "gui/widgets/two_part_row.h"
#include "widgets_bool_items.h"
#include "widgets_model_world.h"

namespace quillon {
namespace {

struct CaptionWorld : widgets_test::ModelWorld {
  Parameter* item(const char* name) { return widgets_test::addBoolItem(model, nextId++, name); }
  int32_t nextId = 900000;
};

TEST(CaptionPanel, TheCaptionFollowsItsParameterAndGreysOnceEachWay) {
  CaptionWorld w;
  Parameter* p = w.item("");
  auto& panel = w.place<CaptionPanel>({0, 0}, nullptr, p, uint8_t{1});
  EXPECT_EQ(panel.caption.text, U"") << "an empty caption gives an empty text";
  p->setName("Loudness");
  w.refresh();
  EXPECT_EQ(panel.caption.text, U"Loudness");

  p->setEnabled(false);
  w.refresh();
  EXPECT_TRUE(panel.stateMask & kStateGreyed);
  EXPECT_TRUE(panel.caption.stateMask & kStateGreyed);
  // Kept to catch a second greying laid over the first, which could shift the colour again.
  const uint32_t colour = panel.caption.run.colour;
  panel.refreshInactiveLook();  // the same flag again changes nothing
  EXPECT_EQ(panel.caption.run.colour, colour);
  p->setEnabled(true);
  w.refresh();
  EXPECT_FALSE(panel.stateMask & kStateGreyed);
  EXPECT_FALSE(panel.caption.stateMask & kStateGreyed);
}

TEST(TwoPartRow, GreysWithItsParameterRecordsTheSecondAndOwnsWhatItWasGiven) {
  CaptionWorld w;
  Parameter* p = w.item("Preset");
  Parameter* second = w.item("Scope");
  // Stays owned by the test and is passed as a plain pointer, unlike the two leaves moved into the
  // row.
  auto kept = std::make_unique<widget_test::Leaf>(&w.context, Point{4, 4});
  auto& row = w.place<TwoPartRow>(
      {0, 0}, p, second, std::make_unique<widget_test::Leaf>(&w.context, Point{4, 4}),
      std::make_unique<widget_test::Leaf>(&w.context, Point{4, 4}), kept.get(), false, false);
  EXPECT_EQ(row.children.size(), 3u);
  // The second parameter's state just ends up in secondDisabled; the look and the hiding follow
  // the first.
  second->setEnabled(false);
  w.refresh();
  EXPECT_TRUE(row.secondDisabled);
  EXPECT_FALSE(row.stateMask & kStateGreyed) << "the second parameter keeps the look";
  EXPECT_FALSE(row.hidden);

  p->setEnabled(false);
  w.refresh();
  EXPECT_TRUE(row.stateMask & kStateGreyed);
  EXPECT_TRUE(row.hidden) << "a row that does not show while disabled hides";
  EXPECT_EQ(row.refreshEnabledLook(), 2);

  // The third part is not the row's: it outlives the row.
  w.root.removeChild(&row, true);
  // This destroys the row, so its reference is dead from here on while kept is still usable.
  std::erase_if(w.owned, [&](const std::unique_ptr<Widget>& o) { return o.get() == &row; });
  EXPECT_EQ(kept->parent, nullptr);
  kept->updateVisibility();
}

struct LinkWorld : CaptionWorld {
  LinkWorld() : menu(&context, &root, 0) {
    // The host page shows something, so it is on screen.
    leaves.push_back(std::make_unique<widget_test::Leaf>(&context, Point{200, 100}));
    menu.column.addChild(leaves.back().get());
    leaves.back()->updateVisibility();
    menu.setPosition({0, 0});
    root.addChild(&menu);
    menu.updateVisibility();
  }
  // Unlinks and frees the leaves first, then the links, which point at pages, then the pages,
  // which were built on the menu. The menu leaves the root last and is destroyed as a member.
  ~LinkWorld() {
    for (auto& l : leaves)
      if (l->parent) l->parent->removeChild(l.get(), true);
    leaves.clear();
    links.clear();
    panels.clear();
    root.removeChild(&menu, true);
  }
  // Gives the page a 40 by 20 leaf so that it has something to show once opened.
  ParamBoundPanel& panel(Parameter* p) {
    panels.push_back(std::make_unique<ParamBoundPanel>(&context, &menu, *menu.overlayPanel(), p));
    ParamBoundPanel& page = *panels.back();
    leaves.push_back(std::make_unique<widget_test::Leaf>(&context, Point{40, 20}));
    page.column.addChild(leaves.back().get());
    leaves.back()->updateVisibility();
    return page;
  }
  CaptionLink& link(ParamBoundPanel& target, Parameter* p) {
    links.push_back(std::make_unique<CaptionLink>(&context, &target, p));
    CaptionLink& l = *links.back();
    // The link sits in the menu's own column, beside the host page's leaf, so it can be clicked
    // while its target page is still closed.
    menu.column.addChild(&l);
    l.updateVisibility();
    frame();
    return l;
  }
  MenuPanel menu;
  std::vector<std::unique_ptr<ParamBoundPanel>> panels;
  std::vector<std::unique_ptr<CaptionLink>> links;
  std::vector<std::unique_ptr<widget_test::Leaf>> leaves;
};

TEST(CaptionLink, ShowsTheGroupNameWithDotsAndFollowsARename) {
  LinkWorld w;
  Parameter* group = w.item("Levels");
  ParamBoundPanel& page = w.panel(group);
  CaptionLink& link = w.link(page, group);
  auto* text = static_cast<TextWidget*>(link.label);
  EXPECT_EQ(text->text, U"Levels...");
  // Six letters and three dots make 9.
  EXPECT_EQ(text->minChars, 9);
  group->setName("Pegel");
  w.refresh();
  EXPECT_EQ(text->text, U"Pegel...");
}

TEST(CaptionLink, AClickOpensItsPanelOnceAndOnlyThen) {
  LinkWorld w;
  Parameter* group = w.item("Levels");
  ParamBoundPanel& page = w.panel(group);
  CaptionLink& link = w.link(page, group);
  OverlayPanel& overlay = *w.menu.overlayPanel();
  EXPECT_EQ(overlay.openPage(), nullptr);
  w.click(link);
  EXPECT_EQ(overlay.openPage(), &page);
  link.onClick();  // already open: no page changes
  EXPECT_EQ(overlay.openPage(), &page);
}

TEST(ParamBoundPanel, CountsOnItsParameterOnlyWhileShown) {
  LinkWorld w;
  Parameter* group = w.item("Levels");
  const int32_t before = group->shownWidgetCount;
  ParamBoundPanel& page = w.panel(group);
  // The shown count is read after a frame at each step, since opening or closing shows there.
  w.frame();
  EXPECT_TRUE(page.offscreen);
  EXPECT_EQ(group->shownWidgetCount, before) << "built hidden, not counted";
  EXPECT_EQ(page.open(), 1);
  w.frame();
  EXPECT_EQ(group->shownWidgetCount, before + 1);
  page.close();
  w.frame();
  EXPECT_EQ(group->shownWidgetCount, before);
}

}  // namespace
}  // namespace quillon
