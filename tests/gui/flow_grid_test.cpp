#include "gui/toolkit/flow_grid.h"

#include <memory>
#include <vector>

#include "widget_fixture.h"

namespace quillon::widget_test {
namespace {

struct GridWorld {
  explicit GridWorld(const std::vector<int32_t>& widths, int32_t maxPerRow = 0,
                     int32_t rule = kFromEnd, int32_t gap = 0)
      : grid(&world.context) {
    rowGap.spacingX = gap;
    grid.setFrame(&rowGap);
    grid.maxPerRow = maxPerRow;
    grid.setDistribution(rule);
    for (int32_t w : widths) add(w);
    grid.setAttached(true);
    grid.updateVisibility();
  }
  Leaf& add(int32_t width) {
    auto leaf = std::make_unique<Leaf>(&world.context, Point{width, 10});
    Leaf& l = *leaf;
    items.push_back(std::move(leaf));
    grid.addChild(&l);
    l.updateVisibility();
    return l;
  }
  // Items per non-empty row after a layout at `width`.
  std::vector<size_t> layOut(int32_t width) {
    grid.updateSizeHints();
    grid.constrainSize({width, 200});
    return shape();
  }
  std::vector<size_t> shape() const {
    std::vector<size_t> counts;
    for (const auto& row : grid.rows)
      if (!row->children.empty()) counts.push_back(row->children.size());
    return counts;
  }

  WidgetWorld world;
  FrameRecord rowGap;
  FlowGrid grid;
  std::vector<std::unique_ptr<Leaf>> items;
};

using Shape = std::vector<size_t>;

TEST(FlowGrid, RowsOfUpToThreeKeepFourItemsTwoAndTwo) {
  struct Case {
    size_t items;
    Shape expected;
  };
  for (const Case& c : {Case{3, {3}}, Case{4, {2, 2}}, Case{5, {3, 2}}, Case{7, {3, 2, 2}}}) {
    GridWorld w(std::vector<int32_t>(c.items, 20), 3);
    EXPECT_EQ(w.layOut(1000), c.expected) << c.items;
  }
}

TEST(FlowGrid, ItemsWrapWhenTheRowIsFull) {
  struct Case {
    std::vector<int32_t> widths;
    int32_t rule, gap, width;
    Shape expected;
  };
  const std::vector<Case> cases = {
      // Sums of widths with the gaps between them.
      {{30, 30, 30, 30}, kFromEnd, 0, 120, {4}},
      {{30, 30, 30, 30}, kFromEnd, 0, 119, {3, 1}},
      {{30, 30, 30, 30}, kFromEnd, 4, 131, {3, 1}},
      {{30, 30, 30, 30}, kFromEnd, 4, 132, {4}},
      // Equal rows are judged by their widest item: 3 x 50 > 120.
      {{10, 50, 10}, kEqual, 0, 120, {2, 1}},
      {{10, 50, 10}, kEqual, 0, 150, {3}},
      // An item wider than the grid still gets a row of its own.
      {{200, 10}, kFromEnd, 0, 100, {1, 1}},
  };
  for (const Case& c : cases) {
    GridWorld w(c.widths, 0, c.rule, c.gap);
    EXPECT_EQ(w.layOut(c.width), c.expected) << c.width << " gap " << c.gap;
  }
}

// Fitting by the widest item: as many cells of that width, with their gaps,
// as the width holds, never more than the limit.
TEST(FlowGrid, CellsOfTheWidestItem) {
  struct Case {
    int32_t maxPerRow, width;
    Shape expected;
  };
  // Widths 10, 30, 20, 20 with a gap of 2: cells of 30.
  const std::vector<Case> cases = {
      {0, 94, {3, 1}},        // (94 + 2) / 32 = 3, where the sums alone would fit all four
      {2, 100, {2, 2}},       // limited to two
      {0, 29, {1, 1, 1, 1}},  // no whole cell: the sums decide
  };
  for (const Case& c : cases) {
    GridWorld w({10, 30, 20, 20}, c.maxPerRow, kFromEnd, 2);
    w.grid.fitByCellWidth = true;
    EXPECT_EQ(w.layOut(c.width), c.expected) << c.maxPerRow << " " << c.width;
  }
}

TEST(FlowGrid, ReflowsWhenItsWidthChanges) {
  GridWorld w({40, 40, 40, 40, 40});
  EXPECT_EQ(w.layOut(200), (Shape{5}));
  EXPECT_EQ(w.layOut(100), (Shape{2, 2, 1}));
  EXPECT_EQ(w.layOut(200), (Shape{5}));
  // The items keep their order through the rows.
  std::vector<Widget*> order;
  w.layOut(130);
  for (const auto& row : w.grid.rows)
    for (Widget* item : row->children) order.push_back(item);
  ASSERT_EQ(order.size(), 5u);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], w.items[i].get()) << i;
}

TEST(FlowGrid, RemovingAndAddingReusesTheRows) {
  GridWorld w({40, 40, 40});
  w.layOut(100);
  const size_t rows = w.grid.rows.size();
  ASSERT_EQ(w.grid.removeChild(w.items[1].get(), true), 1);
  EXPECT_EQ(w.grid.rows.size(), rows);
  EXPECT_EQ(w.grid.removeChild(w.items[1].get(), true), 0);  // no longer an item
  w.grid.addChild(w.items[1].get());
  EXPECT_EQ(w.grid.rows.size(), rows);
  EXPECT_EQ(w.layOut(100), (Shape{2, 1}));
  // An item its owner deletes leaves the grid with it.
  w.items[0].reset();
  EXPECT_EQ(w.grid.items.size(), 2u);
  EXPECT_EQ(w.layOut(100), (Shape{2}));
}

TEST(FlowGrid, OneRowPreferredWidthOfEqualRows) {
  GridWorld w({10, 40, 20}, 0, kEqual, 5);
  w.layOut(500);
  EXPECT_EQ(w.grid.cellWidth, 40);
  EXPECT_EQ(w.grid.oneRowPreferred.x, 3 * 40 + 2 * 5);
}

}  // namespace
}  // namespace quillon::widget_test
