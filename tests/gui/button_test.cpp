/*
 * Sends pointer and key messages to buttons in a small widget tree and checks the returned
 * results, the state bits, the recorded clicks and, in one test, the drawn pixels. ButtonWorld
 * links caption, button and root and runs one frame, so the layout is settled before the first
 * message. Pointer messages are aimed by position, while the key test calls the button's handler
 * directly, which leaves the hover as the one condition under test.
 */
#include "gui/toolkit/button.h"

#include <vector>

#include "widget_fixture.h"

namespace quillon::widget_test {
namespace {

// The callback gets its target as an untyped pointer, so the address registered with record must
// be that of a Clicks that outlives the button.
struct Clicks {
  std::vector<int32_t> values;
  static void record(void* self, int32_t value) {
    static_cast<Clicks*>(self)->values.push_back(value);
  }
};

// A labelled button at (10, 10) whose 20 x 10 caption stands in for the
// text label.
struct ButtonWorld {
  ButtonWorld()
      : button(&world.context, {&clicks, &Clicks::record}, 0), caption(&world.context, {20, 10}) {
    button.setPosition({10, 10});
    button.addChild(&caption);
    button.label = &caption;
    caption.updateVisibility();
    world.root.addChild(&button);
    button.updateVisibility();
    world.frame();
  }
  // The widgets are members and not heap objects, so they are unlinked by hand, inner link first,
  // while the whole tree is still alive.
  ~ButtonWorld() {
    button.removeChild(&caption, true);
    world.root.removeChild(&button, true);
  }
  int at(Point p, Msg code) { return world.pointerAt(p, code); }

  // Declared first because the button and the caption take the address of its context; it is
  // therefore also destroyed last.
  WidgetWorld world;
  Clicks clicks;
  LabeledButton button;
  Leaf caption;
};

// The button starts at (10, 10) and holds a 20 x 10 caption, so (15, 15) lies on it and (60, 60)
// well outside.
constexpr Point kOn{15, 15};
constexpr Point kOff{60, 60};

TEST(LabeledButton, ClicksWhenReleasedOverIt) {
  struct Case {
    Point release;
    size_t clicks;
  };
  // A new world for each case keeps the hover and press of one from reaching the other.
  for (const Case& c : {Case{kOn, 1}, Case{kOff, 0}}) {
    ButtonWorld w;
    w.at(kOn, Msg::PointerMove);
    EXPECT_EQ(w.at(kOn, Msg::LeftPress), 1);
    EXPECT_TRUE(w.button.stateMask & kStatePressed);
    // For the second case the pointer leaves the button while it is held down. Comparing x is
    // enough, as 60 differs from 15.
    if (c.release.x != kOn.x) w.at(c.release, Msg::PointerMove);
    // The release reports 1 when it clicked and 0 when it ended elsewhere, which equals the
    // expected number of clicks.
    EXPECT_EQ(w.at(c.release, Msg::LeftRelease), static_cast<int>(c.clicks));
    EXPECT_FALSE(w.button.stateMask & kStatePressed);
    EXPECT_EQ(w.clicks.values.size(), c.clicks);
    if (c.clicks) {
      EXPECT_EQ(w.clicks.values[0], 0);
    }
    // A release with no press before it clicks nothing.
    w.at(kOn, Msg::PointerMove);
    EXPECT_EQ(w.at(kOn, Msg::LeftRelease), 0);
    EXPECT_EQ(w.clicks.values.size(), c.clicks);
  }
}

// A plain button acts on the press itself, and only while it holds an
// active hover.
class CountingButton : public Button {
 public:
  explicit CountingButton(WidgetContext* context) : Button(context, 0) {}
  int activate() override { return ++activations; }
  int activations = 0;
};

TEST(Button, PlainButtonsActOnThePress) {
  WidgetWorld world;
  CountingButton button(&world.context);
  Leaf caption(&world.context, {20, 10});
  button.addChild(&caption);
  caption.updateVisibility();
  button.setPosition({10, 10});
  world.root.addChild(&button);
  button.updateVisibility();
  world.frame();
  EXPECT_EQ(world.pointerAt(kOff, Msg::LeftPress), 0);
  EXPECT_EQ(button.activations, 0);
  // The press acts without a move before it or a release after it.
  EXPECT_EQ(world.pointerAt(kOn, Msg::LeftPress), 1);
  EXPECT_EQ(button.activations, 1);
  // The toggled pair: unchanged values change nothing.
  EXPECT_NE(button.setToggled(true, false), 0);
  EXPECT_EQ(button.setToggled(true, false), 0);
  // Only the second value differs from the call before, and that alone counts as a change.
  EXPECT_EQ(button.setToggled(true, true) != 0, true);
  button.removeChild(&caption, true);
  world.root.removeChild(&button, true);
}

TEST(LabeledButton, DisabledItIgnoresThePressAndShowsTheForbiddenCursor) {
  ButtonWorld w;
  // Disabling sets the state bit and changes the cursor number to 4; enabling clears the bit and
  // brings back 2.
  w.button.setEnabled(false);
  EXPECT_TRUE(w.button.stateMask & kStateDisabled);
  EXPECT_EQ(w.button.handlers->cursor, 4);
  w.at(kOn, Msg::PointerMove);
  EXPECT_FALSE(w.button.stateMask & kStateHover);
  EXPECT_EQ(w.at(kOn, Msg::LeftPress), 0);
  w.at(kOn, Msg::LeftRelease);
  EXPECT_TRUE(w.clicks.values.empty());
  w.button.setEnabled(true);
  EXPECT_FALSE(w.button.stateMask & kStateDisabled);
  EXPECT_EQ(w.button.handlers->cursor, 2);
}

TEST(LabeledButton, ActivationKeysActOnlyWithTheHover) {
  for (Msg key : {Msg::Return, Msg::Compose, Msg::Push}) {
    ButtonWorld w;
    // Calling the handler skips the search by position, so the key arrives although the button has
    // no hover, and is turned down for that reason.
    EXPECT_EQ(w.button.handleMessage(static_cast<int>(key)), 0);
    EXPECT_TRUE(w.clicks.values.empty());
    w.at(kOn, Msg::PointerMove);
    EXPECT_TRUE(w.button.stateMask & kStateHover);
    EXPECT_EQ(w.button.handleMessage(static_cast<int>(key)), 1);
    EXPECT_EQ(w.clicks.values.size(), 1u);
    // A hover left inactive (the keyboard moved on) does not click.
    w.world.view.hoverActive = 0;
    EXPECT_EQ(w.button.handleMessage(static_cast<int>(key)), 0);
    EXPECT_EQ(w.clicks.values.size(), 1u);
  }
}

TEST(LabeledButton, ToggledPairAndItsForwardingToTheCaption) {
  ButtonWorld w;
  const Leaf& caption = w.caption;
  EXPECT_EQ(w.button.setToggled(false, false), 0);  // unchanged
  // A change of either value returns 2 here. The first value sets the button's own toggled bit,
  // the second is the one that reaches the caption.
  EXPECT_EQ(w.button.setToggled(true, false), 2);
  EXPECT_TRUE(w.button.stateMask & kStateToggled);
  EXPECT_FALSE(caption.stateMask & kStateToggled);  // the caption shows the highlight byte
  EXPECT_EQ(w.button.setToggled(true, true), 2);
  EXPECT_TRUE(caption.stateMask & kStateToggled);
  w.button.setPressedLook(true);
  EXPECT_TRUE(caption.stateMask & kStatePressed);
}

// With the derived theme a labelled button on the black root shows a colour
// of its own, another under the pointer and the accent while held down.
TEST(LabeledButton, ItsFaceStandsOutFromItsParentInEveryState) {
  ButtonWorld w;
  // The order matters: the theme derives its colours, the tree takes them over, and the
  // invalidated root makes the next frame draw with them.
  w.world.theme.applyColors();
  w.world.root.updateColorsDeep();
  w.world.root.invalidateRect(w.world.root.outerRect);
  w.world.frame();
  // Inside the frame, beside the caption.
  const Point inside{w.button.outerRect.x1 - 3, w.button.outerRect.y1 - 3};
  // Guards the probe point: if it fell on the caption, the pixels read below would not be those of
  // the button's face.
  ASSERT_FALSE(containsPoint(w.caption.outerRect, inside));
  const uint32_t rest = w.world.pixel(inside.x, inside.y);
  EXPECT_NE(rest, w.world.pixel(kOff.x, kOff.y));
  w.at(kOn, Msg::PointerMove);
  w.world.frame();
  const uint32_t hovered = w.world.pixel(inside.x, inside.y);
  EXPECT_NE(hovered, rest);
  w.at(kOn, Msg::LeftPress);
  w.world.frame();
  // The top byte is masked off, so the comparison covers the lower 24 bits.
  EXPECT_EQ(w.world.pixel(inside.x, inside.y) & 0xFFFFFFu, ThemeInputs{}.mainAccent);
  w.at(kOn, Msg::LeftRelease);
}

}  // namespace
}  // namespace quillon::widget_test
