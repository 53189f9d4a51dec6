#include "widget_fixture.h"

namespace quillon::widget_test {
namespace {

// A panel that counts how often it measures its children.
class CountingPanel : public Panel {
 public:
  CountingPanel(WidgetContext* context, Point) : Panel(context) {}
  bool measureChildren() override {
    ++measureCount;
    return Panel::measureChildren();
  }
  void childrenChanged() override {
    ++changes;
    Panel::childrenChanged();
  }
  int measureCount = 0;
  int changes = 0;
};

TEST(WidgetGeometry, SizePolicyChangesReachTheParentAsTheyMust) {
  WidgetWorld world;
  Leaf fresh(&world.context);
  EXPECT_FALSE(fresh.setSizePolicy({4, 4}));

  CountingPanel& panel = world.add<CountingPanel>(world.root, {0, 0, 0, 0});
  Leaf& child = world.add(panel, {0, 10, 0, 10});
  world.frame();
  child.setSizePolicy({4, 3});

  struct Step {
    Point policy;
    bool result, measured;
  };
  // 3 -> 0 makes the parent measure again; 0 -> 4 too, and reports the 4;
  // 4 -> 3 only asks the parent for layout.
  for (const Step& step :
       {Step{{4, 0}, false, true}, Step{{4, 4}, true, true}, Step{{4, 3}, true, false}}) {
    const int measuredBefore = panel.measureCount, changesBefore = panel.changes;
    EXPECT_EQ(child.setSizePolicy(step.policy), step.result);
    EXPECT_EQ(panel.measureCount > measuredBefore, step.measured);
    if (!step.measured) {
      EXPECT_EQ(panel.changes, changesBefore + 1);
    }
  }

  // A layout update that changes no size hint only asks the parent for
  // layout; one that does makes the parent measure again.
  const int measuredBefore = panel.measureCount, changesBefore = panel.changes;
  EXPECT_TRUE(child.updateLayout());
  EXPECT_EQ(panel.measureCount, measuredBefore);
  EXPECT_EQ(panel.changes, changesBefore + 1);
  child.measured = {12, 10};
  child.updateLayout();
  EXPECT_EQ(panel.measureCount, measuredBefore + 1);
  EXPECT_EQ(child.prefSize, (Point{12, 10}));
}

TEST(WidgetGeometry, SizeHintsAddTheFrameAndHonourAFixedSize) {
  WidgetWorld world;
  FrameRecord frame;
  frame.insetLeft = frame.insetRight = 3;
  frame.borderLeft = frame.borderRight = 2;  // horizontal total 10
  frame.minHeight = 25;
  struct Case {
    int32_t fixedWidth;
    Point measured;
    Point minimum, preferred;
  };
  const Case cases[] = {
      {kNotFixed, {80, 10}, {90, 25}, {90, 25}},
      {120, {80, 10}, {90, 25}, {120, 25}},
      {20, {30, 10}, {40, 25}, {40, 25}},  // a fixed width below the minimum is raised
  };
  for (const Case& c : cases) {
    Leaf& leaf = world.add(world.root, {0, 0, 0, 0});
    leaf.measured = c.measured;
    leaf.fixedSize.x = c.fixedWidth;
    leaf.setFrame(&frame);
    leaf.updateSizeHints();
    EXPECT_EQ(leaf.minSize, c.minimum) << c.fixedWidth;
    EXPECT_EQ(leaf.prefSize, c.preferred) << c.fixedWidth;
    leaf.hide();
    EXPECT_EQ(leaf.minSize, (Point{0, 0}));
    EXPECT_EQ(leaf.prefSize, (Point{0, 0}));
  }
}

TEST(WidgetGeometry, ConstrainSizeKeepsTheMinimumAndCapsPolicyZeroAtPreferred) {
  WidgetWorld world;
  Leaf& leaf = world.add(world.root, {0, 30, 0, 20});
  world.frame();
  leaf.setSizePolicy({0, 4});
  EXPECT_EQ(leaf.constrainSize({50, 50}), (Point{30, 50}));
  EXPECT_EQ(leaf.constrainSize({5, 5}), (Point{30, 20}));
  EXPECT_FALSE(leaf.needsLayout);
}

TEST(WidgetGeometry, FloatingWidgetsStayInsideTheirParent) {
  struct Case {
    int32_t x, width, parentWidth, offset;
  };
  for (const Case& c : {Case{250, 100, 300, 50}, Case{20, 100, 60, 20}, Case{10, 20, 60, 0}}) {
    WidgetWorld world;
    Panel& parent = world.addPanel(world.root);
    world.add(parent, {0, c.parentWidth, 0, 10});
    Leaf& popup = world.add(parent, {0, c.width, 20, 30});
    world.frame();
    popup.setFloating(true);
    popup.setPosition({c.x, 20});
    EXPECT_EQ(popup.clampOffset.x, c.offset) << c.x;
    EXPECT_EQ(popup.position.x, c.x - c.offset) << c.x;
  }
}

// After a recolouring, the theme places its floating widgets again: a
// popup whose parent shrank moves back inside.
TEST(WidgetGeometry, TheThemeReplacesFloatingWidgetsAfterARecolouring) {
  WidgetWorld world;
  Panel& parent = world.addPanel(world.root);
  world.add(parent, {0, 80, 0, 10});
  {
    Leaf& popup = world.add(parent, {50, 70, 20, 30});
    world.frame();
    popup.setFloating(true);
    ASSERT_EQ(world.theme.floatingWidgets().size(), 1u);
    world.theme.applyColors();
    EXPECT_EQ(popup.position.x, 50);  // inside the 80 pixels
    parent.fixedSize.x = 60;
    parent.requestLayout();
    world.frame();
    ASSERT_EQ(parent.size.x, 60);
    EXPECT_EQ(popup.position.x, 50);
    world.theme.applyColors();
    EXPECT_EQ(popup.position.x, 40);  // ends at the parent's right edge
  }
  world.owned.pop_back();  // the popup goes
  EXPECT_TRUE(world.theme.floatingWidgets().empty());
}

TEST(WidgetGeometry, ContentIsPlacedByTheSizePolicyInsideALargerWidget) {
  struct Case {
    int32_t policy, free, offset;
    bool framed;
  };
  FrameRecord frame;
  frame.insetLeft = 1;
  frame.borderLeft = 1;
  frame.insetRight = 2;  // 4 columns of frame
  frame.insetTop = 1;
  frame.borderBottom = 2;  // 3 rows
  // 3 centres by lroundf (2.5 -> 3); 2 places at the end; the frame's
  // columns are no free space.
  for (const Case& c : {Case{3, 5, 3, false}, Case{2, 5, 5, false}, Case{0, 5, 0, false},
                        Case{3, 0, 0, false}, Case{3, 5, 3, true}, Case{2, 7, 7, true}}) {
    WidgetWorld world;
    Leaf& leaf = world.add(world.root, {0, 20, 0, 10});
    leaf.sizePolicy = {c.policy, 3};
    if (c.framed) leaf.setFrame(&frame);
    world.frame();
    const int32_t sides = c.framed ? 4 : 0, rows = c.framed ? 3 : 0;
    leaf.constrainSize({20 + sides + c.free, 10 + rows + 4});
    EXPECT_EQ(leaf.contentSize.x, 20) << c.policy;
    EXPECT_EQ(leaf.childrenOffset.x, c.offset) << c.policy << " " << c.free;
    EXPECT_EQ(leaf.childrenOrigin.x, (c.framed ? 2 : 0) + c.offset) << c.policy;
    EXPECT_EQ(leaf.childrenOffset.y, 2) << c.policy;  // 4 free rows, centred
  }
}

}  // namespace
}  // namespace quillon::widget_test

namespace quillon::widget_test {
namespace {

// A composite's own rectangle is the box around what its children paint:
// a framed or styled child by its outer rectangle, a transparent one by its
// inner one.
TEST(CompositeDefaults, TheInnerRectangleBoundsWhatTheChildrenPaint) {
  WidgetWorld world;
  Panel empty(&world.context);
  inputState().pointer = {0, 0};
  EXPECT_FALSE(empty.containsPointer());
  EXPECT_TRUE(empty.allChildrenHidden());
  empty.updateInnerRect(false);
  EXPECT_EQ(empty.innerRect, Rect{});
  EXPECT_FALSE(empty.setAttached(false));

  FrameRecord frame;
  frame.borderLeft = frame.borderRight = frame.borderTop = frame.borderBottom = 3;
  Style framedOnly;
  framedOnly.backgroundOpacity = 0;  // paints its border only
  Style transparent;
  transparent.backgroundOpacity = 0;
  transparent.frameOpacity = 0;
  Panel& panel = world.addPanel(world.root, {10, 10});
  Leaf& framed = world.add(panel, {0, 20, 0, 20});
  framed.measured = {14, 14};
  framed.setFrame(&frame);
  framed.setStyle(&framedOnly);
  Leaf& plain = world.add(panel, {30, 40, 30, 40});
  plain.setFrame(&frame);
  plain.measured = {4, 4};
  plain.setStyle(&transparent);
  world.frame();
  ASSERT_EQ(framed.outerRect, (Rect{10, 30, 10, 30}));
  EXPECT_EQ(framed.paintRect(), framed.outerRect);
  EXPECT_EQ(plain.paintRect(), (Rect{43, 47, 43, 47}));  // inside its frame
  EXPECT_EQ(panel.innerRect, (Rect{10, 47, 10, 47}));
  // The pointer test follows the same rule: the transparent child's frame
  // is no hit, its inside is.
  inputState().pointer = {41, 41};
  EXPECT_FALSE(panel.containsPointer());
  inputState().pointer = {44, 44};
  EXPECT_TRUE(panel.containsPointer());
  inputState().pointer = {11, 11};
  EXPECT_TRUE(panel.containsPointer());
}

}  // namespace
}  // namespace quillon::widget_test
