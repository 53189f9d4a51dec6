#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/page_stack.h"

#include <memory>
#include <vector>

#include "widget_fixture.h"

namespace quillon::widget_test {
namespace {

struct Child {
  int32_t preferred, minimum;
  bool stretching;
};

// A row (axis 0) or column (axis 1) of leaves, laid out at a given length.
struct BoxWorld {
  BoxWorld(uint8_t axis, int32_t rule, const std::vector<Child>& row) : box(&world.context, axis) {
    box.setDistribution(rule);
    for (const Child& c : row) {
      Point minimum{10, 10}, preferred{10, 10};
      minimum[axis] = c.minimum;
      preferred[axis] = c.preferred;
      auto leaf = std::make_unique<RangeLeaf>(&world.context, minimum, preferred);
      Point policy{4, 4};
      policy[axis] = c.stretching ? 4 : 0;
      leaf->setSizePolicy(policy);
      box.addChild(leaf.get());
      leaf->updateVisibility();
      leaves.push_back(std::move(leaf));
    }
    box.setAttached(true);
    box.updateVisibility();
  }
  std::vector<int32_t> layOut(int32_t length, int32_t across = 10) {
    Point size{across, across};
    size[box.axis] = length;
    box.updateSizeHints();
    box.constrainSize(size);
    std::vector<int32_t> lengths;
    for (const auto& leaf : leaves) lengths.push_back(leaf->size[box.axis]);
    return lengths;
  }
  std::vector<int32_t> offsets() const {
    std::vector<int32_t> at;
    for (const auto& leaf : leaves) at.push_back(leaf->relativePosition[box.axis]);
    return at;
  }

  WidgetWorld world;
  BoxLayout box;
  std::vector<std::unique_ptr<RangeLeaf>> leaves;
};

// (preferred, minimum): fixed (50, 30), stretching (100, 50), stretching (50, 20).
const std::vector<Child> kThree = {{50, 30, false}, {100, 50, true}, {50, 20, true}};

TEST(BoxLayout, DistributionRulesShareTheLength) {
  struct Case {
    int32_t rule;
    std::vector<Child> row;
    int32_t length;
    std::vector<int32_t> expected;
  };
  const std::vector<Case> cases = {
      {kProportional, kThree, 300, {50, 167, 83}},
      {kProportional, kThree, 150, {40, 75, 35}},  // too little room: the fixed child shrinks too
      {kFromStart, kThree, 300, {50, 200, 50}},
      {kFromEnd, kThree, 300, {50, 100, 150}},
      // Equal with room: 100 spare pixels shared 33, 34, 33.
      {kEqual, {{10, 5, true}, {10, 5, true}, {10, 5, true}}, 100, {33, 34, 33}},
      // Equal without room falls back to proportional.
      {kEqual, kThree, 150, {40, 75, 35}},
      // Every child at its minimum and too little room: each keeps its minimum.
      {kProportional, {{20, 20, false}, {30, 30, true}}, 40, {20, 30}},
      // An unknown rule leaves the children as they were made.
      {7, kThree, 300, {0, 0, 0}},
  };
  for (uint8_t axis : {0, 1})
    for (const Case& c : cases) {
      BoxWorld w(axis, c.rule, c.row);
      EXPECT_EQ(w.layOut(c.length), c.expected)
          << "rule " << c.rule << " length " << c.length << " axis " << int{axis};
    }
}

TEST(BoxLayout, ChildrenFollowEachOtherWithTheFramesGap) {
  FrameRecord gapped;
  gapped.spacingX = 4;
  BoxWorld w(0, kFromStart, {{20, 20, false}, {30, 30, false}, {10, 10, false}});
  w.box.setFrame(&gapped);
  w.layOut(100);
  EXPECT_EQ(w.box.gapCount, 2);
  EXPECT_EQ(w.box.extraSize(), (Point{8, 0}));
  EXPECT_EQ(w.offsets(), (std::vector<int32_t>{0, 24, 58}));
  // The box asks for its children and its gaps.
  EXPECT_EQ(w.box.prefSize.x, 68);
}

TEST(BoxLayout, HiddenChildrenTakeNoPartInSizesGapsOrOffsets) {
  FrameRecord gapped;
  gapped.spacingX = 5;
  BoxWorld w(0, kProportional, kThree);
  w.box.setFrame(&gapped);
  w.leaves[1]->hide();
  w.layOut(200);
  EXPECT_EQ(w.box.gapCount, 1);
  EXPECT_EQ(w.box.sumPreferredMain, 100);
  EXPECT_EQ(w.offsets()[2], w.leaves[0]->size.x + 5);
  for (auto& leaf : w.leaves) leaf->hide();
  EXPECT_EQ(w.box.gapCount, 0);
  EXPECT_FALSE(w.box.hasShownChild);
  const std::vector<int32_t> before = {w.leaves[0]->size.x, w.leaves[1]->size.x,
                                       w.leaves[2]->size.x};
  EXPECT_EQ(w.layOut(50), before);
}

TEST(BoxLayout, OnlyTheEqualRuleChangesThePreferredContent) {
  BoxWorld w(0, kProportional, {{10, 5, false}, {40, 5, true}, {20, 5, true}});
  w.layOut(200);
  EXPECT_EQ(w.box.contentPreferred.x, 70);
  w.box.setDistribution(kFromEnd);
  EXPECT_EQ(w.box.contentPreferred.x, 70);
  w.box.setDistribution(kEqual);
  EXPECT_EQ(w.box.contentPreferred.x, 10 + 40 * 2);
  w.box.setDistribution(kFromStart);
  EXPECT_EQ(w.box.contentPreferred.x, 70);
}

// A stretching child takes the box's whole depth; a child that does not
// stretch across keeps its own.
TEST(BoxLayout, ChildrenAcrossTheAxis) {
  BoxWorld w(0, kProportional, {{20, 20, true}, {20, 20, true}});
  w.leaves[1]->setSizePolicy({4, 0});
  w.layOut(40, 30);
  EXPECT_EQ(w.leaves[0]->size.y, 30);
  EXPECT_EQ(w.leaves[1]->size.y, 10);
}

// A child that grows makes the box measure again and ask for more room.
TEST(BoxLayout, AChildsNewSizeReachesTheBoxsHints) {
  WidgetWorld world;
  BoxLayout& box = *new BoxLayout(&world.context, 0);
  world.owned.emplace_back(&box);
  world.root.addChild(&box);
  box.updateVisibility();
  Leaf& a = world.add(box, {0, 20, 0, 10});
  world.add(box, {0, 30, 0, 10});
  world.frame();
  EXPECT_EQ(box.prefSize, (Point{50, 10}));
  a.measured = {45, 12};
  a.updateLayout();
  EXPECT_EQ(box.prefSize, (Point{75, 12}));
  world.frame();
  EXPECT_EQ(box.size, (Point{75, 12}));
}

// With gaps, a box that paints its background covers them; a transparent
// one is only as large as its children.
TEST(BoxLayout, APaintedBoxCoversItsGaps) {
  Style transparent;
  transparent.backgroundOpacity = 0;
  Style opaque;
  opaque.backgroundOpacity = 255;
  FrameRecord gapped;
  gapped.spacingY = 6;
  for (const Style* style : {&opaque, &transparent}) {
    BoxWorld w(1, kFromStart, {{10, 10, false}, {10, 10, false}});
    w.box.setStyle(style);
    w.box.setFrame(&gapped);
    w.layOut(40, 10);  // children at 0..10 and 16..26 of a 40-pixel column
    EXPECT_EQ(w.box.innerRect.y1 - w.box.innerRect.y0, style == &opaque ? 40 : 26);
  }
}

TEST(PlainContainer, ChildrenLieOverTheWholeContent) {
  WidgetWorld world;
  PlainContainer box(&world.context);
  RangeLeaf wide(&world.context, {5, 5}, {60, 8}), tall(&world.context, {7, 9}, {20, 40});
  tall.setSizePolicy({0, 4});
  for (Widget* w : {static_cast<Widget*>(&wide), static_cast<Widget*>(&tall)}) {
    box.addChild(w);
    w->updateVisibility();
  }
  box.setAttached(true);
  box.updateVisibility();
  box.updateSizeHints();
  EXPECT_EQ(box.measuredMinimum, (Point{7, 9}));
  EXPECT_EQ(box.measuredPreferred, (Point{60, 40}));
  box.constrainSize({80, 50});
  EXPECT_EQ(wide.size, (Point{80, 50}));
  EXPECT_EQ(tall.size, (Point{20, 50}));  // fixed across: never past its preferred width
  box.removeChild(&wide, true);
  box.removeChild(&tall, true);
}

// With a current child the container is as large as that child, whatever
// the others; without one, popups never widen it.
TEST(PlainContainer, MeasuresByItsCurrentChild) {
  WidgetWorld world;
  PlainContainer box(&world.context);
  RangeLeaf small(&world.context, {5, 5}, {10, 10}), large(&world.context, {5, 5}, {80, 60}),
      popup(&world.context, {5, 5}, {90, 90});
  popup.floating = 1;
  for (Widget* w :
       {static_cast<Widget*>(&small), static_cast<Widget*>(&large), static_cast<Widget*>(&popup)}) {
    box.addChild(w);
    w->updateVisibility();
  }
  box.measureChildren();
  EXPECT_EQ(box.measuredPreferred, (Point{80, 60}));
  box.current = &small;
  large.hide();
  box.measureChildren();
  EXPECT_EQ(box.measuredPreferred, (Point{10, 10}));
  box.removeChild(&small, true);
  EXPECT_EQ(box.current, nullptr);
  box.removeChild(&large, true);
  box.removeChild(&popup, true);
}

// A container whose current page becomes suppressed is suppressed too,
// although its own flag stays clear; the page stack likewise.
TEST(PlainContainer, SuppressedWithItsCurrentChild) {
  WidgetWorld world;
  PlainContainer& box = *new PlainContainer(&world.context);
  world.owned.emplace_back(&box);
  world.root.addChild(&box);
  PageStack& stack = *new PageStack(&world.context);
  world.owned.emplace_back(&stack);
  world.root.addChild(&stack);
  Leaf& a = world.add(box, {0, 10, 0, 10});
  Leaf& page = world.add(stack, {0, 10, 0, 10});
  box.current = &a;
  box.updateVisibility();
  stack.updateVisibility();
  world.frame();
  ASSERT_FALSE(box.effectivelyHidden);
  ASSERT_FALSE(stack.effectivelyHidden);
  a.setSuppressed(true);
  page.setSuppressed(true);
  EXPECT_FALSE(box.suppressed);
  EXPECT_TRUE(box.isSuppressed());
  EXPECT_TRUE(box.effectivelyHidden);
  EXPECT_TRUE(stack.isSuppressed());
  EXPECT_TRUE(stack.effectivelyHidden);
  a.setSuppressed(false);
  EXPECT_FALSE(box.effectivelyHidden);
}

}  // namespace
}  // namespace quillon::widget_test
