#include <stdexcept>

#include "widget_fixture.h"

namespace quillon::widget_test {
namespace {

TEST(WidgetDispatch, LaidOutLeavesGetTheirRectangles) {
  WidgetWorld world;
  Leaf& a = world.add(world.root, {10, 30, 10, 30});
  world.frame();
  EXPECT_EQ(world.root.outerRect, (Rect{0, 100, 0, 100}));
  EXPECT_EQ(a.outerRect, (Rect{10, 30, 10, 30}));
  EXPECT_FALSE(a.offscreen);
  EXPECT_FALSE(world.root.effectivelyHidden);
}

}  // namespace
}  // namespace quillon::widget_test
