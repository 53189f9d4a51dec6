#include "gui/toolkit/popup_button.h"

#include <memory>

#include "gui/toolkit/drop_down_button.h"
#include "popup_fixture.h"

namespace quillon::popup_test {
namespace {

bool shown(const Widget& w) { return !w.effectivelyHidden && !w.offscreen; }

TEST(PopupButton, PressOpensBelowAndASecondPressCloses) {
  PopupWorld w;
  TestPopupButton button(&w.context, &w.layer);
  w.place(button, {10, 20});
  EXPECT_FALSE(shown(button.popup));

  EXPECT_EQ(w.pressAt(PopupWorld::centre(button)), 1);
  ASSERT_TRUE(button.open);
  EXPECT_TRUE(shown(button.popup));
  // Below the button, as wide as the wider of the button and its content.
  EXPECT_EQ(button.popup.position.x, button.position.x);
  EXPECT_EQ(button.popup.position.y, button.position.y + button.size.y);
  EXPECT_EQ(button.popup.size.x, std::max(button.size.x, 60));
  // The button shows its hover look while the popup is open.
  EXPECT_TRUE(button.stateMask & kStateHover);
  EXPECT_EQ(button.userCloses, 0);

  EXPECT_EQ(w.pressAt(PopupWorld::centre(button)), 1);
  EXPECT_FALSE(button.open);
  EXPECT_FALSE(shown(button.popup));
  EXPECT_EQ(button.userCloses, 1);
}

TEST(PopupButton, EscapeClosesOnlyAnOpenPopup) {
  PopupWorld w;
  TestPopupButton button(&w.context, &w.layer);
  w.place(button, {10, 20});
  w.pointerAt(PopupWorld::centre(button), Msg::PointerMove);
  EXPECT_EQ(inputState().cursorIndex, 2);
  EXPECT_EQ(w.key(Msg::Escape), 0);  // closed: the key passes on
  EXPECT_EQ(w.key(Msg::Return), 1);
  ASSERT_TRUE(button.open);
  // The hover left the button for the popup (nothing there takes it).
  EXPECT_EQ(w.view.hoverWidget, nullptr);
  EXPECT_EQ(inputState().cursorIndex, 0);
  EXPECT_EQ(w.key(Msg::Escape), 1);
  EXPECT_FALSE(button.open);
  EXPECT_EQ(w.view.hoverWidget, &button);
  EXPECT_EQ(button.userCloses, 0);  // not a close on the button itself
}

TEST(PopupButton, PressOutsideClosesAndStillReachesTheWidgetThere) {
  PopupWorld w;
  TestPopupButton button(&w.context, &w.layer);
  Leaf& other = w.add(w.page, {200, 260, 150, 180});
  widget_test::Recorder recorder;
  recorder.on(other, Msg::LeftPress, "other", 1);
  w.place(button, {10, 20});
  w.pressAt(PopupWorld::centre(button));
  ASSERT_TRUE(button.open);

  // A press inside the popup keeps it open.
  w.pressAt(PopupWorld::centre(button.inside));
  EXPECT_TRUE(button.open);

  w.pressAt({230, 165});
  EXPECT_FALSE(button.open);
  // Every press reached the leaf's handler; only the last one was its own.
  EXPECT_EQ(recorder.order(), "other other other* ");
}

TEST(PopupButton, APressInsideClosesOnlyAPopupThatPaintsNothing) {
  // A painted popup closes on presses outside its rectangle; one that paints
  // nothing closes on any press that misses its children.
  for (uint8_t opacity : {255, 0}) {
    PopupWorld w;
    TestPopupButton button(&w.context, &w.layer, {60, 30});
    button.popupStyle.backgroundOpacity = opacity;
    button.popupStyle.frameOpacity = 0;
    // A wider second child leaves a gap in the popup beside the first one.
    button.inside.setSizePolicy({0, 0});
    Leaf wide(&w.context, {120, 10});
    button.popup.addChild(&wide);
    wide.updateVisibility();
    w.place(button, {10, 20});
    w.pressAt(PopupWorld::centre(button));
    ASSERT_TRUE(button.open);
    const Point onInside = PopupWorld::centre(button.inside);
    const Point inGap{button.inside.outerRect.x1 + 10, onInside.y};
    ASSERT_TRUE(containsPoint(button.popup.outerRect, inGap));
    w.pressAt(onInside);
    EXPECT_TRUE(button.open);
    w.pressAt(inGap);
    EXPECT_EQ(static_cast<bool>(button.open), opacity != 0) << int{opacity};
    button.popup.removeChild(&wide, true);
  }
}

TEST(PopupButton, ClosesWhenItsPageHidesAndGoesWithItsButton) {
  PopupWorld w;
  auto button = std::make_unique<TestPopupButton>(&w.context, &w.layer);
  w.place(*button, {10, 20});
  w.pressAt(PopupWorld::centre(*button));
  ASSERT_TRUE(button->open);
  w.page.setVisible(false);
  w.frame();
  EXPECT_FALSE(button->open);
  EXPECT_FALSE(shown(button->popup));

  w.page.setVisible(true);
  w.frame();
  w.pressAt(PopupWorld::centre(*button));
  ASSERT_TRUE(button->open);
  // The hover rests inside the popup when the button goes.
  w.pointerAt(PopupWorld::centre(button->popup), Msg::PointerMove);
  EXPECT_TRUE(Widget::isInside(w.view.hoverWidget, &button->popup));
  const size_t layerChildren = w.layer.children.size();
  w.page.removeChild(button.get(), true);
  button.reset();
  EXPECT_EQ(w.view.hoverWidget, nullptr);
  EXPECT_EQ(w.layer.children.size(), layerChildren - 1);
  w.frame();
  EXPECT_EQ(w.pressAt({200, 100}), 0);
}

TEST(PopupButton, RightAlignedPopupGrowsLeftAndStaysInsideTheLayer) {
  struct Case {
    Point at;
    int32_t placement;
    int32_t expectedRight;  // -1: the button's right edge
  };
  for (const Case& c :
       {Case{{100, 20}, PopupButton::kAtEnd, -1}, Case{{350, 20}, PopupButton::kAtStart, 400}}) {
    PopupWorld w;
    TestPopupButton button(&w.context, &w.layer, {120, 30});
    button.horizontalPlacement = c.placement;
    w.place(button, c.at);
    w.pressAt(PopupWorld::centre(button));
    w.frame();
    ASSERT_TRUE(button.open);
    const int32_t right = button.popup.position.x + button.popup.size.x;
    EXPECT_EQ(button.popup.size.x, 120);
    EXPECT_EQ(right, c.expectedRight < 0 ? button.position.x + button.size.x : c.expectedRight)
        << c.at.x;
  }
}

TEST(PopupButton, ScrolledOutOfViewItCloses) {
  // A 100 x 30 viewport over the page; the 40 x 12 button moves in it.
  struct Case {
    Point at;
    bool staysOpen;
  };
  for (const Case& c : {Case{{10, 20}, true}, Case{{10, 27}, true}, Case{{10, 28}, false},
                        Case{{10, -5}, true}, Case{{10, -6}, false}, Case{{70, 0}, true},
                        Case{{91, 0}, false}, Case{{-5, 0}, true}, Case{{-6, 0}, false}}) {
    PopupWorld w;
    Panel& viewport = w.addPanel(w.page, {0, 40});
    viewport.fixedSize = {100, 30};
    Leaf& floor = w.add(viewport, {0, 100, 0, 60});
    TestPopupButton button(&w.context, &w.layer);
    button.setPosition({10, 0});
    viewport.addChild(&button);
    button.updateVisibility();
    w.frame();
    w.pressAt(PopupWorld::centre(button));
    ASSERT_TRUE(button.open);
    button.setPosition(c.at);
    w.frame();
    EXPECT_EQ(static_cast<bool>(button.open), c.staysOpen) << c.at.x << "," << c.at.y;
    viewport.removeChild(&button, true);
    (void)floor;
  }
}

TEST(PopupButton, KeysAndThePointerChooseFromItsList) {
  PopupWorld w;
  ListChoiceButton button(&w.context, ButtonRecord{&w.layer, 1, 0}, U"Beta");
  for (auto [text, value] : {std::pair{U"Alpha", 1}, {U"Beta", 2}, {U"Gamma", 3}})
    button.choices.addTextItem(text, value);
  w.place(button, {10, 20});
  auto row = [&](int i) -> Widget& { return button.choices.items[i]->itemWidget(); };

  // Keys: Return opens with the first row highlighted, Down moves, Return takes.
  w.pointerAt(PopupWorld::centre(button), Msg::PointerMove);
  EXPECT_EQ(w.key(Msg::Return), 1);
  w.frame();
  ASSERT_TRUE(button.open);
  EXPECT_EQ(w.view.hoverWidget, &button.choices);
  EXPECT_TRUE(row(0).stateMask & kStateSelected);
  EXPECT_EQ(w.key(Msg::Down), 1);
  EXPECT_FALSE(row(0).stateMask & kStateSelected);
  EXPECT_TRUE(row(1).stateMask & kStateSelected);
  EXPECT_EQ(w.key(Msg::Return), 1);
  EXPECT_FALSE(button.open);
  EXPECT_EQ(button.choices.committedValue, 2);
  EXPECT_EQ(w.view.hoverWidget, &button);

  // The pointer: a press opens, the row under the pointer lights up and a
  // press on it takes it.
  w.frame();
  w.pressAt(PopupWorld::centre(button));
  ASSERT_TRUE(button.open);
  EXPECT_EQ(button.choices.selected, button.choices.items[1]);  // the committed row
  // Opened by the pointer: the highlight waits for the pointer or a key.
  EXPECT_FALSE(row(1).stateMask & kStateSelected);
  const Point gamma = PopupWorld::centre(row(2));
  w.pointerAt(gamma, Msg::PointerMove);
  EXPECT_EQ(button.choices.selected, button.choices.items[2]);
  EXPECT_TRUE(row(2).stateMask & kStateSelected);
  w.pressAt(gamma);
  EXPECT_FALSE(button.open);
  EXPECT_EQ(button.choices.committedValue, 3);
  EXPECT_EQ(w.view.hoverWidget, &button);
}

TEST(PopupButton, HoverOrFocusLeavingItsListClosesItAndMovesOn) {
  for (bool focus : {false, true}) {
    PopupWorld w;
    ListChoiceButton button(&w.context, ButtonRecord{&w.layer, 1, 0}, U"A");
    button.choices.addTextItem(U"A", 1);
    button.choices.addTextItem(U"B", 2);
    w.place(button, {10, 20});
    Leaf& next = w.add(w.page, {100, 140, 20, 32});
    next.enableHover();
    next.focusable = 1;
    w.frame();
    w.pointerAt(PopupWorld::centre(button), Msg::PointerMove);
    w.key(Msg::Return);
    ASSERT_TRUE(button.open);
    ASSERT_EQ(w.view.hoverWidget, &button.choices);
    if (focus) {
      EXPECT_TRUE(button.choices.passFocusToParent(1, nullptr));
      EXPECT_EQ(w.view.focusWidget, &next);
    } else {
      EXPECT_TRUE(button.choices.hoverFromChild(1, nullptr));
      EXPECT_EQ(w.view.hoverWidget, &next);
    }
    EXPECT_FALSE(button.open);
  }
}

TEST(PopupButton, AnEmptyListClosesAtOnceAndTheButtonKeepsTheHover) {
  PopupWorld w;
  ListChoiceButton button(&w.context, ButtonRecord{&w.layer, 1, 0}, U"-");
  w.place(button, {10, 20});
  w.pressAt(PopupWorld::centre(button));
  EXPECT_FALSE(button.open);
  EXPECT_FALSE(shown(button.popup));
  EXPECT_EQ(w.view.hoverWidget, &button);
  EXPECT_TRUE(w.view.hoverActive);
}

}  // namespace
}  // namespace quillon::popup_test
