#include "gui/toolkit/weighted_layout.h"

#include <gtest/gtest.h>

#include "widget_fixture.h"

namespace quillon {
namespace {

using widget_test::Leaf;
using widget_test::WidgetWorld;

struct Line : WeightedLine {
  int32_t lineWidth() const override { return width; }
  int32_t width = 0;
};

// One line of two shown cells with the given minimum widths and weights.
struct TwoCells {
  TwoCells(int32_t min1, float weight1, int32_t min2, float weight2, int32_t lineWidth)
      : first(world.add(world.root, {0, min1, 0, 10})),
        second(world.add(world.root, {0, min2, 20, 30})) {
    world.frame();
    line.width = lineWidth;
    line.cells = {&first, &second};
    line.weights = {weight1, weight2};
    layout.lines = {&line};
  }
  WidgetWorld world;
  Leaf& first;
  Leaf& second;
  Line line;
  WeightedLayout layout;
};

TEST(WeightedLayout, CommonUnitFromTheNeediestCell) {
  TwoCells t(30, 1, 50, 2, 90);
  ASSERT_EQ(t.first.minSize.x, 30);
  t.layout.update(50);  // little room: the least unit (30) holds
  EXPECT_EQ(t.layout.minimumUnit, 30);
  EXPECT_EQ(t.first.assignedWidth, 30);
  EXPECT_EQ(t.second.assignedWidth, 60);
  // The assigned width is what the cell now prefers.
  EXPECT_EQ(t.second.prefSize.x, 60);
}

TEST(WeightedLayout, CapAvailableAndRepeatedCalls) {
  TwoCells t(30, 1, 50, 2, 90);
  t.layout.unitCap = 40;
  t.layout.update(400);  // (400 - 10) / 3 = 130, capped at 40
  EXPECT_EQ(t.second.assignedWidth, 80);
  t.second.assignedWidth = 7;
  t.layout.update(400);  // nothing changed: nothing is assigned again
  EXPECT_EQ(t.second.assignedWidth, 7);

  TwoCells none(30, 1, 50, 2, 90);
  none.layout.update(0);
  EXPECT_EQ(none.layout.availableWidth, 0);
  EXPECT_EQ(none.layout.minimumUnit, 30);
  EXPECT_EQ(none.first.assignedWidth, kNotFixed);

  TwoCells uncapped(30, 1, 50, 2, 90);
  uncapped.layout.update(400);
  EXPECT_EQ(uncapped.second.assignedWidth, 260);
}

TEST(WeightedLayout, FractionalWeightsFloorAndFixedCellsKeepTheirWidth) {
  TwoCells t(20, 1.5f, 40, 0, 0);
  t.layout.update(77);  // rest -60; unit (77 + 60) / 1.5 = 91.3
  EXPECT_EQ(t.first.assignedWidth, 137);
  EXPECT_EQ(t.second.assignedWidth, kNotFixed);

  TwoCells q(20, 1.5f, 10, 1, 0);
  q.layout.unitCap = 25;
  q.layout.update(1000);
  EXPECT_EQ(q.first.assignedWidth, 37);  // floor(1.5 x 25)
  EXPECT_EQ(q.second.assignedWidth, 25);

  // The least unit rounds a fractional need up: 31 / 2 needs 16.
  TwoCells odd(31, 2, 10, 0, 41);
  odd.layout.update(20);
  EXPECT_EQ(odd.layout.minimumUnit, 16);
  EXPECT_EQ(odd.first.assignedWidth, 32);
  TwoCells one(10, 1, 10, 2, 0);
  one.layout.unitCap = 1;  // 1 is a cap already
  one.layout.update(1000);
  EXPECT_EQ(one.second.assignedWidth, 2);  // even below the least unit

  TwoCells hidden(30, 1, 50, 2, 90);
  hidden.second.hide();
  hidden.layout.update(100);  // only the shown cell counts
  EXPECT_EQ(hidden.second.assignedWidth, kNotFixed);
  EXPECT_EQ(hidden.first.assignedWidth, 90);
}

}  // namespace
}  // namespace quillon
