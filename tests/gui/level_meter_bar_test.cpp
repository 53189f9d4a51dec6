/*
 * Checks how a LevelMeterBar adapts its contents: compacting meters to the offered width, hiding
 * inactive sources and moving parts between containers. The width tests call chooseStages directly
 * and read the bar's two stage flags, the meters' own modes and the distribution of the boxes. The
 * bar keeps its state between calls, so the order of the calls within a test is part of what is
 * checked.
 */
#include "gui/toolkit/level_meter_bar.h"

#include <gtest/gtest.h>

#include "widget_fixture.h"

namespace quillon {
namespace {

using widget_test::Leaf;
using widget_test::WidgetWorld;

// Stands in for a level meter: narrower when compact.
class TestMeter : public Leaf {
 public:
  // The three sizes are the least size in normal mode, the measured size in normal mode, and the
  // size used for both when compact.
  TestMeter(WidgetContext* context, Point normalMinimum, Point normal, Point compactSize)
      : Leaf(context, normal), normalMinimum(normalMinimum), normal(normal), small(compactSize) {}
  // Changes the measured size before asking for a new layout, so that the layout sees the size of
  // the new mode.
  void setCompactMode(bool on) override {
    compact = on;
    measured = on ? small : normal;
    updateLayout();
  }
  Point measureMinimum() override { return compact ? small : normalMinimum; }
  Point normalMinimum, normal, small;
  bool compact = false;
};

struct LevelMeterBarWorld : WidgetWorld {
  // Builds the chain root, bar, inner box, meters. Besides being children of the box, both meters
  // are entered in bar.meters.
  LevelMeterBarWorld() : bar(&context) {
    root.addChild(&bar);
    bar.addChild(&bar.innerBoxes[0]);
    bar.innerBoxes[0].addChild(&meter);
    bar.innerBoxes[0].addChild(&wide);
    for (Widget* w : {static_cast<Widget*>(&meter), static_cast<Widget*>(&wide),
                      static_cast<Widget*>(&bar.innerBoxes[0]), static_cast<Widget*>(&bar)})
      w->updateVisibility();
    bar.meters = {&meter, &wide};
    frame();
  }
  LevelMeterBar bar;
  TestMeter meter{&context, {60, 10}, {60, 10}, {30, 10}};
  TestMeter wide{&context, {80, 10}, {100, 10}, {50, 10}};
};

TEST(LevelMeterBar, CompactStagesFollowTheOfferedWidth) {
  LevelMeterBarWorld world;
  LevelMeterBar& bar = world.bar;
  bar.wideMeter = &world.wide;
  struct Step {
    int32_t width;
    bool compact, compactMore;
  };
  // The wide meter may shrink by 20 before the bar is too narrow; the first
  // stage keeps it wide, the second compacts it too; a wide offer again
  // drops both.
  const Step steps[] = {{90, false, false},
                        {80, false, false},
                        {79, true, true},
                        {200, false, false},
                        {60, true, true}};
  // One bar goes through all widths, so 200 must undo what 79 set, and 60 must set it again. The
  // limit is sharp: 80, the wide meter's normal minimum, still fits, and 79 does not.
  for (const Step& s : steps) {
    bar.chooseStages(s.width);
    EXPECT_EQ(bar.compact, s.compact) << s.width;
    EXPECT_EQ(bar.compactMore, s.compactMore) << s.width;
    EXPECT_EQ(world.meter.compact, s.compact) << s.width;
    EXPECT_EQ(world.wide.compact, s.compactMore) << s.width;
    EXPECT_EQ(bar.distribution, s.compact && s.compactMore ? kProportional : kFromStart);
    EXPECT_EQ(bar.innerBoxes[0].distribution,
              s.compact && s.compactMore ? kProportional : kFromEnd);
  }

  // With only the first stage wanted the second still follows the width.
  bar.compactPreferred = 1;
  // At 200 the width alone chose no stage in the loop above, so the compact state here comes from
  // the preference. This is also the one case with the first stage on and the second off.
  bar.chooseStages(200);
  EXPECT_TRUE(bar.compact);
  EXPECT_FALSE(bar.compactMore);
  EXPECT_FALSE(world.wide.compact);
  EXPECT_EQ(bar.distribution, kFromStart) << "the wide meter stays wide";
  bar.compactMorePreferred = 1;
  bar.chooseStages(200);
  EXPECT_TRUE(bar.compactMore);
}

TEST(LevelMeterBar, WithoutAWideMeterBothStagesSwitchTogether) {
  LevelMeterBarWorld world;
  LevelMeterBar& bar = world.bar;
  // The meter leaves both the bar's set and the box, so only the 60 wide one still counts.
  // bar.wideMeter is not set in this test.
  bar.meters.erase(&world.wide);
  bar.innerBoxes[0].removeChild(&world.wide, true);
  world.frame();
  // 50 is less than the meter's normal 60 but enough for its compact 30. The 20 offered next is
  // too narrow even for that, which brings the second stage.
  bar.chooseStages(50);
  EXPECT_TRUE(bar.compact);
  EXPECT_TRUE(world.meter.compact);
  EXPECT_EQ(bar.distribution, kProportional) << "compact arrangement at the first stage";
  bar.chooseStages(20);
  EXPECT_TRUE(bar.compactMore);
  bar.chooseStages(100);
  EXPECT_FALSE(bar.compact);
  EXPECT_FALSE(bar.compactMore);
  EXPECT_FALSE(world.meter.compact);
}

TEST(LevelMeterBar, FilterShowsOnlyActiveSources) {
  WidgetWorld world;
  LevelMeterBar bar(&world.context);
  world.root.addChild(&bar);
  Leaf a(&world.context, {10, 10}), b(&world.context, {10, 10}), c(&world.context, {10, 10});
  for (Leaf* l : {&a, &b, &c}) {
    bar.addChild(l);
    l->updateVisibility();
  }
  // The bar is given the addresses of these flags, so they must outlive its use of them.
  uint8_t aActive = 1, bActive = 0, cActive = 0;
  bar.addFiltered(0, &a, &aActive);
  bar.addFiltered(0, &b, &bActive);
  bar.addFiltered(1, &c, &cActive);
  bar.addFiltered(2, &a, &aActive);  // no such list
  bar.addFiltered(-1, &a, &aActive);
  // Only lists 0 and 1 exist: a and b went to the first, c to the second, and the calls with 2 and
  // -1 added nothing.
  EXPECT_EQ(bar.elementLists[0].size() + bar.elementLists[1].size(), 3u);
  bar.showOnlyActive(true);
  EXPECT_FALSE(a.hidden);
  EXPECT_TRUE(b.hidden);
  EXPECT_TRUE(c.hidden);
  // The same setting again does nothing, even when a source changed.
  bActive = 1;
  bar.showOnlyActive(true);
  EXPECT_TRUE(b.hidden);
  // Turning the filter off shows every element whatever its flag says: c reappears although
  // cActive is still 0.
  bar.showOnlyActive(false);
  EXPECT_FALSE(b.hidden);
  EXPECT_FALSE(c.hidden);
  EXPECT_FALSE(c.effectivelyHidden);
}

TEST(LevelMeterBar, RegroupMovesThePartsToTheEnds) {
  WidgetWorld world;
  LevelMeterBar bar(&world.context);
  Leaf first(&world.context, {5, 5}), second(&world.context, {5, 5}),
      single(&world.context, {5, 5});
  // Starts behind groupedBox, so that the box's move to the end of outerContainer can be seen.
  Leaf other(&world.context, {5, 5});
  bar.outerContainer.addChild(&bar.groupedBox);
  bar.outerContainer.addChild(&other);
  bar.singleContainer.addChild(&first);
  bar.singleContainer.addChild(&second);
  bar.groupedBox.addChild(&single);
  bar.firstGroupedPart = &first;
  bar.secondGroupedPart = &second;
  bar.singlePart = &single;
  bar.regroup(true);
  EXPECT_EQ(bar.groupedBox.children, (std::vector<Widget*>{&single, &first, &second}));
  EXPECT_EQ(bar.outerContainer.children, (std::vector<Widget*>{&other, &bar.groupedBox}));
  EXPECT_TRUE(bar.singleContainer.children.empty());
  // A repeated call must not add the parts twice or change their order.
  bar.regroup(true);
  EXPECT_EQ(bar.groupedBox.children, (std::vector<Widget*>{&single, &first, &second}));
  // Going back moves only singlePart into singleContainer; first and second do not return there
  // with it.
  bar.regroup(false);
  EXPECT_EQ(bar.singleContainer.children, (std::vector<Widget*>{&single}));
  EXPECT_EQ(single.parent, &bar.singleContainer);
}

}  // namespace
}  // namespace quillon
