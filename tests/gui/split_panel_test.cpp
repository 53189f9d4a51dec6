#include "gui/toolkit/split_panel.h"

#include "widget_fixture.h"

namespace quillon::widget_test {
namespace {

// A 100 x 40 row: a left child (minimum 10, preferred 30, at most 50 when
// fixed) and a right child (minimum 20), a divider of 4.
struct SplitWorld {
  SplitWorld()
      : panel(&world.context, 0),
        left(&world.context, {10, 10}, {30, 10}),
        right(&world.context, {20, 10}, {40, 10}) {
    frame.spacingX = 4;
    panel.setFrame(&frame);
    for (Widget* w : {static_cast<Widget*>(&left), static_cast<Widget*>(&right)}) {
      panel.addChild(w);
      w->updateVisibility();
    }
    panel.setAttached(true);
    panel.updateVisibility();
    layOut();
  }
  ~SplitWorld() {
    panel.removeChild(&left, true);
    panel.removeChild(&right, true);
  }
  void layOut() {
    panel.updateSizeHints();
    panel.needsLayout = 1;
    panel.sizeHintsStale = 1;
    panel.constrainSize({100, 40});
  }
  // Drags the divider from its middle by dx pixels, in steps.
  void drag(std::initializer_list<int32_t> steps) {
    const int32_t x = (panel.handleRect.x0 + panel.handleRect.x1) / 2;
    inputState().pointer = {x, 5};
    inputState().eventTarget = &panel;
    ASSERT_EQ(panel.onPress(), 1);
    int32_t at = x;
    for (int32_t dx : steps) {
      at += dx;
      inputState().pointer = {at, 5};
      panel.onDrag();
    }
    panel.onRelease();
    inputState().eventTarget = nullptr;
  }

  WidgetWorld world;
  FrameRecord frame;
  SplitPanel panel;
  RangeLeaf left;
  RangeLeaf right;
};

TEST(SplitPanel, TwoChildrenAndTheDividerFillThePanel) {
  SplitWorld w;
  EXPECT_EQ(w.panel.active, 0);
  EXPECT_EQ(w.panel.dividers, 1);
  EXPECT_EQ(w.left.size.x + 4 + w.right.size.x, 100);
  EXPECT_EQ(w.right.relativePosition.x, w.left.size.x + 4);
  EXPECT_EQ(w.panel.handleRect.x1 - w.panel.handleRect.x0, 4);
  EXPECT_EQ(w.left.size.y, 40);
  // A third child is ignored.
  Leaf third(&w.world.context, {5, 5});
  w.panel.addChild(&third);
  EXPECT_EQ(w.panel.children.size(), 2u);
}

TEST(SplitPanel, HidingChildrenMovesTheActiveOneAndTheDivider) {
  SplitWorld w;
  w.left.hide();
  EXPECT_EQ(w.panel.active, 1);
  EXPECT_EQ(w.panel.dividers, 0);
  w.layOut();
  EXPECT_EQ(w.right.size.x, 100);
  EXPECT_TRUE(w.panel.handleRect.empty());
  w.right.hide();
  EXPECT_EQ(w.panel.active, -1);
}

TEST(SplitPanel, TheDividerStopsAtTheChildrensLimits) {
  SplitWorld w;
  w.left.setSizePolicy({0, 4});  // fixed: at most its preferred 30
  w.layOut();
  // From the largest the left child may be, pulling further does nothing...
  w.drag({+40});
  EXPECT_EQ(w.left.size.x, 30);
  // ...down to its minimum, and no further.
  w.drag({-15, -30});
  EXPECT_EQ(w.left.size.x, 10);
  // Moving back past the limit is needed before it grows again.
  w.drag({-20, +10});
  EXPECT_EQ(w.left.size.x, 10);
  w.drag({+12});
  EXPECT_EQ(w.left.size.x, 22);
  EXPECT_EQ(w.left.size.x + 4 + w.right.size.x, 100);
  // A stretching left child stops where the right one reaches its minimum.
  w.left.setSizePolicy({4, 4});
  w.layOut();
  w.drag({+90});
  EXPECT_EQ(w.right.size.x, 20);
  EXPECT_EQ(w.left.size.x, 76);
}

// With the second child active the divider moves the other way round, and
// the frame's insets are kept out of the children's room.
TEST(SplitPanel, SecondChildActiveInsideAFrame) {
  SplitWorld w;
  w.frame.insetLeft = 3;
  w.frame.insetRight = 2;
  w.panel.firstActive = 0;
  w.left.hide();
  w.left.setVisible(true);  // re-chooses the active child: now the second
  ASSERT_EQ(w.panel.active, 1);
  w.layOut();
  EXPECT_EQ(w.left.size.x + 4 + w.right.size.x, 95);
  EXPECT_EQ(w.panel.handleRect.x0, 3 + w.left.size.x);
  const int32_t right = w.right.size.x;  // as large as it can be
  w.drag({+20});                         // the divider to the right: the active right child shrinks
  EXPECT_EQ(w.right.size.x, right - 20);
  w.drag({-10});
  EXPECT_EQ(w.right.size.x, right - 10);
  EXPECT_EQ(w.left.size.x + 4 + w.right.size.x, 95);
}

}  // namespace
}  // namespace quillon::widget_test
