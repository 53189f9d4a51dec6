#include "widget_fixture.h"

namespace quillon::widget_test {
namespace {

Style solid(uint32_t colour, uint8_t opacity = 255) {
  Style s;
  s.background.base = colour;
  s.backgroundOpacity = opacity;
  return s;
}

TEST(WidgetPaint, ColoursArePremultipliedByTheStyleOpacityOverTheParent) {
  WidgetWorld world;
  const Style half = solid(0xFFFFFFFFu, 128);
  const Style none = solid(0xFFFFFFFFu, 0);
  Leaf& translucent = world.add(world.root, {0, 10, 0, 10});
  translucent.setStyle(&half);
  Leaf& plain = world.add(world.root, {20, 30, 0, 10});  // no style
  Leaf& clear = world.add(world.root, {40, 50, 0, 10});
  clear.setStyle(&none);
  world.frame();
  // White at opacity 128 over black: (255 * 129) >> 8 = 128 per channel.
  EXPECT_EQ(translucent.colour, 0x80808080u);
  EXPECT_EQ(plain.colour, 0xFF000000u);
  EXPECT_EQ(clear.colour, 0u);
  EXPECT_FALSE(clear.drawsOwnArea());
  // On the black root: 0x80 + (0 * 128 >> 8) per channel, alpha 0x80 + 0xFF * 128 >> 8.
  EXPECT_EQ(world.pixel(5, 5), 0xFF808080u);
}

TEST(WidgetPaint, InvalidationStopsAtTheFirstOpaqueWidgetThatHoldsTheRectangle) {
  struct Case {
    const char* name;
    uint8_t childOpacity;
    Rect rect;
    bool childDirty, panelDirty;
  };
  const Case cases[] = {
      // A transparent child passes the whole rectangle to the opaque panel.
      {"transparent child", 0, {12, 18, 12, 18}, false, true},
      // Inside an opaque child: only the child.
      {"inside opaque child", 255, {12, 18, 12, 18}, true, false},
      // Reaching beyond the opaque child: both.
      {"beyond opaque child", 255, {12, 28, 12, 18}, true, true},
  };
  for (const Case& c : cases) {
    WidgetWorld world;
    const Style panelStyle = solid(0xFF202020u);
    const Style childStyle = solid(0xFFFF0000u, c.childOpacity);
    Panel& panel = world.addPanel(world.root);
    panel.setStyle(&panelStyle);
    Leaf& child = world.add(panel, {10, 20, 10, 20});
    world.add(panel, {0, 40, 40, 41});  // gives the panel its extent
    child.setStyle(&childStyle);
    world.frame();
    ASSERT_FALSE(child.dirty || panel.dirty || panel.descendantDirty) << c.name;
    child.invalidateRect(c.rect);
    EXPECT_EQ(static_cast<bool>(child.dirty), c.childDirty) << c.name;
    EXPECT_EQ(static_cast<bool>(panel.dirty), c.panelDirty) << c.name;
    if (c.panelDirty) {
      EXPECT_EQ(panel.dirtyRect, c.rect) << c.name;
    }
    // Either way the repaint finds the path down.
    EXPECT_TRUE(panel.descendantDirty) << c.name;
    EXPECT_TRUE(world.root.descendantDirty) << c.name;
  }
}

// A widget's dirty rectangle reaches the back buffer as per-row spans that
// include one column and one row past its end.
TEST(WidgetPaint, DirtyRectanglesBecomeRowSpans) {
  WidgetWorld world;
  Leaf& leaf = world.add(world.root, {0, 60, 0, 60});
  world.frame();
  world.buffer.resetDirty();
  leaf.invalidateRect({10, 20, 5, 8});
  world.root.collectDirty(world.buffer);
  EXPECT_EQ(world.buffer.firstDirtyRow(), 5);
  EXPECT_EQ(world.buffer.dirtyRowEnd(), 9);
  for (int y = 0; y < 100; ++y) {
    const bool inside = y >= 5 && y <= 8;
    ASSERT_EQ(world.buffer.rowDirty(y), inside) << y;
    if (inside) {
      EXPECT_EQ(world.buffer.rowFirstX(y), 10);
      EXPECT_EQ(world.buffer.rowEndX(y), 21);
    }
  }
  // Collecting does not clean; the repaint does.
  EXPECT_TRUE(leaf.dirty);
  Canvas canvas = world.buffer.canvas();
  world.root.repaint(canvas);
  EXPECT_FALSE(leaf.dirty || world.root.descendantDirty);

  // A rectangle wholly outside the widget marks nothing.
  world.buffer.resetDirty();
  leaf.invalidateRect({-30, -10, 5, 8});
  world.root.collectDirty(world.buffer);
  EXPECT_EQ(world.buffer.dirtyRowEnd(), 0);
}

// A repaint of a widget under an overlapping sibling brings the sibling's
// pixels back on top; pixels outside both stay untouched.
TEST(WidgetPaint, RepaintingALowerWidgetKeepsTheUpperOneOnTop) {
  WidgetWorld world;
  Style lowerStyle = solid(0xFFFF0000u);
  lowerStyle.background.set(kStateToggled, {0xFF0000FFu, 0});
  const Style upperStyle = solid(0xFF00FF00u);
  Leaf& lower = world.add(world.root, {10, 30, 10, 30});
  Leaf& upper = world.add(world.root, {20, 40, 20, 40});
  lower.setStyle(&lowerStyle);
  upper.setStyle(&upperStyle);
  world.frame();
  EXPECT_EQ(world.pixel(15, 15), 0xFFFF0000u);
  EXPECT_EQ(world.pixel(25, 25), 0xFF00FF00u);
  EXPECT_EQ(world.pixel(50, 50), 0xFF000000u);

  world.buffer.resetDirty();
  world.buffer.pixels()[50 * 100 + 50] = 0x12345678u;  // outside every dirty area
  lower.setStateFlags(kStateToggled, true);
  world.frame();
  EXPECT_EQ(world.pixel(15, 15), 0xFF0000FFu);
  EXPECT_EQ(world.pixel(25, 25), 0xFF00FF00u);
  EXPECT_EQ(world.pixel(35, 35), 0xFF00FF00u);
  EXPECT_EQ(world.pixel(50, 50), 0x12345678u);
  // Only the lower widget's rows were sent: 10..30 and one row more.
  EXPECT_EQ(world.buffer.firstDirtyRow(), 10);
  EXPECT_EQ(world.buffer.dirtyRowEnd(), 31);
  EXPECT_EQ(world.buffer.rowFirstX(12), 10);
  EXPECT_EQ(world.buffer.rowEndX(12), 31);
}

TEST(WidgetPaint, FramesDrawTheirBorderBandsInTheFrameColour) {
  WidgetWorld world;
  FrameRecord record;
  record.borderLeft = record.borderRight = record.borderTop = record.borderBottom = 2;
  Style style = solid(0xFFFF0000u);
  style.frame.base = 0xFFFFFFFFu;
  Leaf& framed = world.add(world.root, {10, 20, 10, 20});
  framed.measured = {6, 6};  // plus the frame: 10 x 10
  framed.setFrame(&record);
  framed.setStyle(&style);
  world.frame();
  ASSERT_EQ(framed.outerRect, (Rect{10, 20, 10, 20}));
  EXPECT_EQ(world.pixel(10, 10), 0xFFFFFFFFu);
  EXPECT_EQ(world.pixel(19, 15), 0xFFFFFFFFu);
  EXPECT_EQ(world.pixel(15, 18), 0xFFFFFFFFu);
  EXPECT_EQ(world.pixel(12, 12), 0xFFFF0000u);
  EXPECT_EQ(world.pixel(17, 17), 0xFFFF0000u);
  EXPECT_EQ(framed.childrenClip, (Rect{12, 18, 12, 18}));
}

// A child rectangle that overlaps the dirty parent on the left only: the
// part left of the parent's dirty area is all that reaches the siblings
// drawn above.
TEST(WidgetPaint, OnlyThePartOutsideTheParentsDirtyAreaReachesUpperSiblings) {
  WidgetWorld world;
  Panel& panel = world.addPanel(world.root);
  const Style panelStyle = solid(0xFF202020u);
  panel.setStyle(&panelStyle);
  Leaf& child = world.add(panel, {0, 60, 0, 60});
  Leaf& above = world.add(panel, {0, 60, 0, 60});
  world.frame();
  panel.dirty = 1;
  panel.dirtyRect = {20, 40, 0, 20};
  above.clearDirty();
  panel.onChildPainted(&child, {10, 30, 5, 15});
  EXPECT_EQ(above.dirtyRect, (Rect{10, 20, 5, 15}));
  // Wholly inside the parent's dirty area: nothing for the siblings.
  above.clearDirty();
  panel.onChildPainted(&child, {22, 30, 5, 15});
  EXPECT_FALSE(above.dirty);
}

}  // namespace
}  // namespace quillon::widget_test
