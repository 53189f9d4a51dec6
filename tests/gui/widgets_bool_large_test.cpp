/*
 * Checks how the large on/off light shows its item, with a fresh model world for each test or
 * table row. A change to an item reaches the widget through the world's refresh, so a test sets
 * the item, refreshes, then reads page, caption and state flags. Search and caption updates are
 * driven by direct calls instead.
 */
#include <gtest/gtest.h>

#include <thread>

#include "gui/widgets/bool_control_large.h"
#include "widgets_bool_items.h"
#include "widgets_model_world.h"

namespace quillon {
namespace {

struct StatusWorld : widgets_test::ModelWorld {
  Parameter* status(uint8_t inverted = 0, uint8_t initial = 0) {
    return widgets_test::addBoolItem(model, nextId++, "Input Present", 2, inverted, initial);
  }
  int32_t nextId = 900000;
};

TEST(BoolControlLarge, ThePageFollowsValueAndEnabledState) {
  struct Case {
    uint8_t inverted;
    uint8_t value;
    bool enabled;
    int32_t page;
    char32_t glyph;
  };
  // The expected page is 2 for enabled plus 1 for on. An inverted item storing 0 is on, so it
  // lands on 2 + 1 = 3; a disabled one storing 1 lands on 0 + 1 = 1.
  for (const Case& c :
       {Case{0, 0, true, 2, 0xF057}, Case{0, 1, true, 3, 0xF058}, Case{1, 0, true, 3, 0xF058},
        Case{0, 1, false, 1, 0xF058}, Case{0, 0, false, 0, 0xF057}}) {
    StatusWorld w;
    Parameter* p = w.status(c.inverted);
    auto& control = w.place<BoolControlLarge>({10, 10}, p);
    std::thread([&] {
      widgets_test::setBoolValue(p, c.value);
      p->setEnabled(c.enabled);
    }).join();
    w.refresh();
    EXPECT_EQ(control.shownPage(), c.page) << int(c.value) << c.enabled;
    EXPECT_EQ(control.pages[static_cast<size_t>(c.page)]->glyphCode, c.glyph);
    const bool on = (c.value != 0) != (c.inverted != 0);
    EXPECT_EQ((control.stateMask & kStateToggled) != 0, on);
    EXPECT_EQ((control.caption->stateMask & kStateToggled) != 0, on);
    EXPECT_EQ((control.stateMask & kStateGreyed) != 0, !c.enabled);
  }
}

TEST(BoolControlLarge, CaptionGreysWithTheOwnerTheLightWithItsItem) {
  StatusWorld w;
  Parameter* p = w.status();
  Parameter* owner = w.status();
  // Here the caption answers to owner and the light to p, so switching off owner must leave the
  // light alone.
  auto& control = w.place<BoolControlLarge>({10, 10}, p, owner);
  EXPECT_EQ(control.caption->text, U"Input Present");
  owner->setEnabled(false);
  w.refresh();
  EXPECT_TRUE(control.caption->stateMask & kStateGreyed);
  EXPECT_FALSE(control.stateMask & kStateGreyed);
  EXPECT_FALSE(control.glyphs.stateMask & kStateGreyed);
}

TEST(BoolControlLarge, CompactShowsTheLightAlone) {
  StatusWorld w;
  Parameter* p = w.status(0, 1);
  auto& control = w.place<BoolControlLarge>({10, 10}, p, nullptr, true);
  EXPECT_EQ(control.caption, nullptr);
  EXPECT_EQ(control.children.size(), 1u);
  // Compact mode built no caption, so both calls have to cope with a null one, even for a query
  // that matches the item's name.
  control.refreshCaption();
  control.refreshSearch(U"input", true);
  EXPECT_FALSE(control.focusable);
  EXPECT_EQ(control.shownPage(), 3);
}

TEST(BoolControlLarge, ASearchHitMakesItFocusable) {
  StatusWorld w;
  Parameter* p = w.status();
  auto& control = w.place<BoolControlLarge>({10, 10}, p);
  control.refreshSearch(U"present", true);
  EXPECT_TRUE(control.focusable);
  EXPECT_FALSE(control.caption->highlights.empty());
  // The empty query takes back the focusable flag that the hit had set.
  control.refreshSearch(U"", true);
  EXPECT_FALSE(control.focusable);
}

}  // namespace
}  // namespace quillon
