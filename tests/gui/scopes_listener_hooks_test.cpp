#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gui/scopes/phase_rotator_display.h"
#include "gui/toolkit/drop_down_button.h"
#include "gui/toolkit/popup_layer.h"
#include "gui/widgets/choice_dropdowns.h"
#include "params/displays/analysers.h"
#include "params/model/choice_item.h"
#include "params/objects/enum_param.h"
#include "widget_fixture.h"
#include "widgets_bool_items.h"
#include "widgets_model_world.h"

namespace quillon {
namespace {

using widget_test::Leaf;

// A popup-like part 100 x 30 at (0, 10): a header row over its whole
// width on top, two rows below with a 20-pixel gap between them.
struct TwoParts : widget_test::WidgetWorld {
  TwoParts() {
    popup.setPosition({0, 10});
    popup.fixedSize = {100, 30};
    header.setPosition({0, 0});
    left.setPosition({0, 20});
    right.setPosition({60, 20});
    for (Leaf* part : {&header, &left, &right}) {
      popup.addChild(part);
      part->updateVisibility();
    }
    root.addChild(&popup);
    popup.updateVisibility();
    frame();
  }
  ~TwoParts() {
    root.removeChild(&popup, true);
    for (Leaf* part : {&header, &left, &right}) popup.removeChild(part, true);
  }

  widget_test::Panel popup{&context};
  Leaf header{&context, {100, 10}};
  Leaf left{&context, {40, 10}};
  Leaf right{&context, {40, 10}};
};

TEST(ChoicePointerTest, ClosesOffTheFirstPartOrOverTheSecond) {
  Style frameless;
  frameless.backgroundOpacity = 0;
  frameless.frameOpacity = 0;
  struct Case {
    const char* what;
    bool paints;
    bool withHeader;
    Point pointer;
    bool expected;
  };
  const Case cases[] = {
      {"outside both", true, true, {150, 150}, true},
      {"over the header", true, true, {5, 15}, true},
      {"over a row", true, true, {5, 35}, false},
      {"in the gap, painted part", true, true, {50, 35}, false},
      {"in the gap, frameless part", false, true, {50, 35}, true},
      {"over a row, frameless part", false, true, {65, 35}, false},
      {"over the header, frameless part", false, true, {95, 12}, true},
      {"no header, over a row", true, false, {5, 35}, false},
      {"no header, outside", true, false, {5, 5}, true},
  };
  for (const Case& c : cases) {
    TwoParts w;
    ASSERT_EQ(w.popup.outerRect, (Rect{0, 100, 10, 40}));
    ASSERT_EQ(w.right.outerRect, (Rect{60, 100, 30, 40}));
    w.popup.style = c.paints ? nullptr : &frameless;
    inputState().pointer = c.pointer;
    EXPECT_EQ(isPointerOverChoice(w.popup, c.withHeader ? &w.header : nullptr), c.expected)
        << c.what;
    w.popup.style = nullptr;
  }
}

struct ChoiceHooks : widgets_test::ModelWorld {
  ChoiceHooks()
      : items{ChoiceItem(0, "FM", "FM"), ChoiceItem(1, "AM", "AM"), ChoiceItem(2, "DAB", "DAB")},
        list(items) {
    layer.fixedSize = {800, 400};
    root.addChild(&layer);
    layer.updateVisibility();
    view.popupLayer = &layer;
  }
  ~ChoiceHooks() {
    // The drop-downs (and their popups) go before the layer they open in.
    for (auto& w : owned) root.removeChild(w.get(), true);
    owned.clear();
    root.removeChild(&layer, true);
  }
  PEnum* choice() {
    auto* p = new PEnum(model, 8, 8, nextId++, &list, 0, 10, 1, "Key", nullptr, nullptr, "Band", 0);
    p->finishConstruction();
    model->addItem(p, model->count());
    return p;
  }
  ChoiceItem items[3];
  ChoiceList list;
  PopupLayer layer{&context};
  int32_t nextId = 910000;
};

// The spin look's open popup repeats the face in its header: a press there
// closes it, a press on a choice leaves it to the list, a press on the
// face (off the popup) is the face's toggle, a press elsewhere closes.
TEST(EnumListChoice, APressClosesTheOpenListOnItsHeaderAndOutside) {
  ChoiceHooks w;
  auto& s = w.place<EnumListChoice>({10, 10}, w.choice());
  s.setOpen(true);
  w.frame();
  ASSERT_TRUE(s.open);
  ASSERT_FALSE(s.rows.ownedItems.empty());
  const auto centre = [](const Widget& part) {
    return Point{(part.outerRect.x0 + part.outerRect.x1) / 2,
                 (part.outerRect.y0 + part.outerRect.y1) / 2};
  };
  inputState().pointer = centre(s.headerRow);
  EXPECT_TRUE(s.pressClosesPopup()) << "header";
  inputState().pointer = centre(s.rows.ownedItems.back()->text);
  EXPECT_FALSE(s.pressClosesPopup()) << "a choice";
  inputState().pointer = {s.popup.outerRect.x1 + 50, s.popup.outerRect.y1 + 50};
  EXPECT_TRUE(s.pressClosesPopup()) << "elsewhere";
  // The list opens below the face.
  ASSERT_FALSE(containsPoint(s.popup.outerRect, centre(s)));
  inputState().pointer = centre(s);
  EXPECT_FALSE(s.pressClosesPopup()) << "the face";
}

// The state hook: the owner's shown flag (the parameter's own without an
// owner) gives the owner-hidden byte, the parameter's gives the inactive
// look, for both drop-down classes.
TEST(ChoiceBinding, OwnerHiddenByteAndInactiveLookFollowTheirFlags) {
  struct Case {
    bool withOwner;
    bool ownerShown;
    bool shown;
    bool locked;
    bool inactive;
  };
  const Case cases[] = {
      {true, true, false, false, true},   // hidden parameter, shown owner
      {true, false, true, true, false},   // hidden owner
      {true, true, true, false, false},   // both shown
      {false, false, false, true, true},  // no owner: the parameter's own
      {false, false, true, false, false},
  };
  for (const Case& c : cases) {
    for (const bool iconStyle : {false, true}) {
      ChoiceHooks w;
      PEnum* p = w.choice();
      Parameter* owner =
          c.withOwner ? widgets_test::addBoolItem(w.model, w.nextId++, "Owner") : nullptr;
      Widget* button = nullptr;
      ChoiceBinding* binding = nullptr;
      if (iconStyle) {
        auto& b = w.place<ChoiceIconButton>({10, 10}, p, owner, char32_t{0xF0E2}, 21);
        button = &b;
        binding = &b;
      } else {
        auto& b = w.place<EnumListChoice>({10, 10}, p, owner);
        button = &b;
        binding = &b;
      }
      if (owner != nullptr) owner->setEnabled(c.ownerShown);
      p->setEnabled(c.shown);
      w.refresh();
      binding->refreshEnabled();
      const char* form = iconStyle ? "icon" : "list";
      EXPECT_EQ(binding->locked != 0, c.locked) << form << " owner " << c.withOwner;
      EXPECT_EQ((button->stateMask & kStateGreyed) != 0, c.inactive)
          << form << " owner " << c.withOwner;
    }
  }
}

TEST(ChoiceBinding, ItsGetterGivesOnlyAChoiceParameter) {
  ChoiceHooks w;
  PEnum* p = w.choice();
  Parameter* toggle = widgets_test::addBoolItem(w.model, w.nextId++, "Toggle");
  auto& bound = w.place<EnumListChoice>({10, 10}, p, nullptr);
  auto& other = w.place<EnumListChoice>({10, 80}, toggle, nullptr);
  EXPECT_EQ(bound.parameter(), p);
  EXPECT_EQ(other.parameter(), nullptr);
}

// A new rotator setting makes the curve stale and asks for a repaint of the
// whole display, also while it shows its inactive look: it must be drawn
// anew when it comes back.
TEST(PhaseRotatorDisplayWidget, AValueChangeClearsThePictureAndRepaintsAlsoWhenInactive) {
  widget_test::WidgetWorld w;
  InstanceSession session;
  Model model(&session);
  session.model = &model;
  CurveSource source;
  std::vector<float> phase(8, 0.25f);
  int32_t bins = 8;
  source.table = phase.data();
  source.tableCount = &bins;
  auto* rotator = new PCurveDisplay(&model, 8, 8, 20253, TYPE_PHASEROTATOR, &source);
  rotator->finishConstruction();
  model.addItem(rotator, model.count());
  auto d = std::make_unique<PhaseRotatorDisplay>(&w.context, rotator);
  d->displaySize = {60, 40};
  d->setPosition({20, 30});
  w.root.addChild(d.get());
  d->updateVisibility();
  for (const bool enabled : {true, false}) {
    rotator->setEnabled(enabled);
    d->refreshActiveState();
    w.frame();
    ASSERT_EQ(d->active != 0, enabled);
    ASSERT_FALSE(d->dirty);
    d->image.computed = 1;
    d->valueChanged();
    EXPECT_EQ(d->image.computed, 0) << enabled;
    EXPECT_TRUE(d->dirty) << enabled;
    EXPECT_EQ(d->dirtyRect, d->outerRect) << enabled;
  }
  w.root.removeChild(d.get(), true);
}

}  // namespace
}  // namespace quillon
