#include "gui/toolkit/scroll_panel.h"

#include <algorithm>
#include <cmath>

#include "widget_fixture.h"

namespace quillon::widget_test {
namespace {

// Content that cannot be made smaller than what its children cover.
class Sheet : public widget_test::Panel {
 public:
  explicit Sheet(WidgetContext* context) : widget_test::Panel(context) {}
  Point measureMinimum() override { return measured; }
};

// A panel's frame (its content may be smaller than the view, which then
// scrolls) and its bars': 8 pixels thick, thumbs at least 8 long.
struct PanelFrames {
  void apply(quillon::Panel& panel) {
    frame.pointX = 0;
    frame.pointY = 0;
    panel.setFrame(&frame);
    thumbFrame.minWidth = 8;
    thumbFrame.minHeight = 8;
    barFrames[0].minHeight = 8;
    barFrames[1].minWidth = 8;
    panel.horizontal.setFrame(&barFrames[0]);
    panel.vertical.setFrame(&barFrames[1]);
    panel.horizontal.thumb.setFrame(&thumbFrame);
    panel.vertical.thumb.setFrame(&thumbFrame);
    for (Widget* t : {static_cast<Widget*>(&panel.horizontal.thumb),
                      static_cast<Widget*>(&panel.vertical.thumb)})
      t->updateSizeHints();
  }
  FrameRecord frame;
  FrameRecord barFrames[2];
  FrameRecord thumbFrame;
};

// A 100 x 100 scrolling panel over a sheet of `sheet` pixels; its bars are
// 8 pixels thick.
struct ScrollWorld {
  explicit ScrollWorld(Point sheetSize) : sheet(&world.context), panel(&world.context, &sheet) {
    frames.apply(panel);
    extent = &world.add(sheet, {0, sheetSize.x, 0, sheetSize.y});
    sheet.updateVisibility();
    panel.setAttached(true);
    panel.updateVisibility();
    world.view.root = &panel;
    layOut();
  }
  ~ScrollWorld() { world.view.root = nullptr; }
  void layOut() {
    panel.updateSizeHints();
    panel.sizeHintsStale = 1;
    panel.constrainSize({100, 100});
  }
  Leaf& target(Rect at) {
    Leaf& t = world.add(sheet, at);
    layOut();
    return t;
  }
  int32_t offsetY() const { return sheet.relativePosition.y; }
  int wheel(float dy, float dx = 0.0f) {
    inputState().pointer = {50, 50};
    inputState().scrollStep[0] = dx;
    inputState().scrollStep[1] = dy;
    const int r = panel.handleMessage(static_cast<int>(Msg::Wheel));
    inputState().eventTarget = nullptr;
    return r;
  }

  WidgetWorld world;
  PanelFrames frames;
  Sheet sheet;
  quillon::Panel panel;
  Leaf* extent = nullptr;
};

TEST(ScrollPanel, ABarAppearsOnlyForContentLongerThanTheView) {
  struct Case {
    Point sheet;
    bool horizontal, vertical;
  };
  for (const Case& c : {Case{{100, 100}, false, false}, Case{{100, 101}, false, true},
                        Case{{101, 50}, true, false}, Case{{300, 300}, true, true}}) {
    ScrollWorld w(c.sheet);
    EXPECT_EQ(!w.panel.horizontal.effectivelyHidden, c.horizontal) << c.sheet.x << "x" << c.sheet.y;
    EXPECT_EQ(!w.panel.vertical.effectivelyHidden, c.vertical) << c.sheet.x << "x" << c.sheet.y;
    EXPECT_EQ(!w.panel.corner.effectivelyHidden, c.horizontal && c.vertical);
  }
}

TEST(ScrollPanel, TheTargetIsBroughtIntoViewByTheLeastMove) {
  struct Case {
    Rect target;
    int32_t offset;  // the sheet's offset after the scroll
  };
  const Case cases[] = {
      {{0, 10, 20, 40}, 0},       // already shown: nothing moves
      {{0, 10, 150, 170}, -70},   // below: its bottom meets the view's bottom
      {{0, 10, 200, 350}, -200},  // taller than the view: its top is shown
  };
  for (const Case& c : cases) {
    ScrollWorld w({100, 400});
    Leaf& t = w.target(c.target);
    t.scrollIntoViewFromChild();
    EXPECT_EQ(w.panel.scrollTarget, &t);
    w.layOut();
    EXPECT_EQ(w.offsetY(), c.offset) << c.target.y0;
    EXPECT_EQ(w.panel.scrollTarget, nullptr);
  }
  // With shadows the target keeps clear of them.
  ScrollWorld w({100, 400});
  w.panel.setEdgeShadows(0, 6, 0x80000000u);
  Leaf& t = w.target({0, 10, 150, 170});
  t.scrollIntoViewFromChild();
  w.layOut();
  EXPECT_EQ(w.offsetY(), -76);
}

TEST(ScrollPanel, ATargetRemovedOrDestroyedIsForgotten) {
  ScrollWorld w({100, 400});
  Leaf& t = w.target({0, 10, 150, 170});
  t.scrollIntoViewFromChild();
  w.sheet.removeChild(&t, true);
  EXPECT_EQ(w.panel.scrollTarget, nullptr);
  {
    Leaf gone(&w.world.context, {10, 10});
    w.sheet.addChild(&gone);
    gone.updateVisibility();
    gone.scrollIntoViewFromChild();
    ASSERT_EQ(w.panel.scrollTarget, &gone);
  }
  EXPECT_EQ(w.panel.scrollTarget, nullptr);
  w.layOut();
  EXPECT_EQ(w.offsetY(), 0);
}

TEST(ScrollPanel, AWheelNotchMovesTheContentByItsStep) {
  ScrollWorld w({100, 400});
  EXPECT_EQ(w.wheel(-1.0f), 1);
  EXPECT_EQ(w.offsetY(), -20);
  EXPECT_EQ(w.wheel(-2.0f), 1);
  EXPECT_EQ(w.offsetY(), -60);
  // Back to the start, and past it: nothing builds up.
  for (int i = 0; i < 10; ++i) w.wheel(+1.0f);
  EXPECT_EQ(w.offsetY(), 0);
  w.wheel(-1.0f);
  EXPECT_EQ(w.offsetY(), -20);
  // A page that only scrolls sideways scrolls sideways.
  ScrollWorld wide({400, 100});
  EXPECT_EQ(wide.wheel(-1.0f), 1);
  EXPECT_EQ(wide.sheet.relativePosition.x, -20);
  // Nothing to scroll: the wheel is not taken.
  ScrollWorld small({50, 50});
  EXPECT_EQ(small.wheel(-1.0f), 0);
}

// Both bars: each keeps clear of the other, the wheel moves both axes, and
// the shadows show only where content lies hidden.
TEST(ScrollPanel, TwoBarsShadowsAndTheHoverLook) {
  ScrollWorld w({300, 300});
  EXPECT_EQ(w.panel.horizontal.size.x, 100 - 8);
  EXPECT_EQ(w.panel.vertical.size.y, 100 - 8);
  EXPECT_EQ(w.panel.vertical.relativePosition.x, 92);
  w.panel.setEdgeShadows(5, 6, 0x80000000u);
  Leaf& hovered = w.target({0, 10, 0, 10});
  w.world.view.hoverWidget = &hovered;
  w.world.view.hoverActive = 1;
  hovered.updateHoverState();
  ASSERT_TRUE(hovered.stateMask & kStateHover);
  EXPECT_EQ(w.wheel(-1.0f, -1.0f), 1);
  // One notch: 20 pixels times the visible share over the thumb's travel
  // (a 92-pixel track, a thumb of a third of it).
  const double travel = 92.0 - std::lround(92.0 / 3.0);
  const double notch = 20.0 * (100.0 / 300.0) / travel;
  const int32_t oneNotch = static_cast<int32_t>(std::lround(-200.0 * notch));
  EXPECT_EQ(w.sheet.relativePosition.x, oneNotch);
  EXPECT_EQ(w.offsetY(), oneNotch);
  // The panel took the hover from the widget under it, whose look goes.
  EXPECT_FALSE(hovered.stateMask & kStateHover);
  // 20 pixels scrolled of 200 hidden: a full shadow at the start, and at
  // the end, where 180 stay hidden.
  EXPECT_EQ(w.panel.overlay.widths.left, 5);
  EXPECT_EQ(w.panel.overlay.widths.top, 6);
  EXPECT_EQ(w.panel.overlay.widths.right, 5);
  for (int i = 0; i < 20; ++i) w.wheel(-1.0f, -1.0f);
  EXPECT_EQ(w.panel.overlay.widths.right, 0);  // nothing hidden past the end
  EXPECT_EQ(w.panel.overlay.widths.bottom, 0);
  // A wheel over the vertical bar itself: a sideways delta scrolls it back.
  inputState().pointer = {95, 50};
  inputState().scrollStep[0] = -1.0f;
  inputState().scrollStep[1] = 0.0f;
  const int32_t before = w.offsetY();
  EXPECT_EQ(w.panel.vertical.handleMessage(static_cast<int>(Msg::Wheel)), 1);
  inputState().eventTarget = nullptr;
  EXPECT_NEAR(w.offsetY() - before, 200.0 * notch, 1.0);
}

// The keys no widget takes: Down and Up by a notch's 20 pixels, Page Down
// and Page Up by the viewport less two notches, never past either end.
TEST(ScrollPanel, ArrowAndPageKeysScrollWithinTheRange) {
  ScrollWorld w({92, 400});
  w.panel.enableKeyScrolling();
  w.layOut();
  auto key = [&](Msg code) { return w.panel.handleMessage(static_cast<int>(code)); };
  const struct {
    Msg key;
    int taken;
    int32_t offset;
  } steps[] = {{Msg::Up, 0, 0},          {Msg::Down, 1, -20},      {Msg::PageDown, 1, -80},
               {Msg::PageDown, 1, -140}, {Msg::PageDown, 1, -200}, {Msg::PageDown, 1, -260},
               {Msg::PageDown, 1, -300}, {Msg::Down, 0, -300},     {Msg::PageUp, 1, -240},
               {Msg::Up, 1, -220}};
  for (const auto& s : steps) {
    EXPECT_EQ(key(s.key), s.taken) << static_cast<int>(s.key) << " at " << w.offsetY();
    EXPECT_EQ(w.offsetY(), s.offset);
  }
  // The bar takes its width from the content, which it does not cover.
  EXPECT_EQ(w.sheet.size.x, 92);
  EXPECT_EQ(w.panel.vertical.relativePosition.x, 92);
}

// A framed panel keeps the target's place measured from its content.
TEST(ScrollPanel, TargetsInsideAFramedPanel) {
  ScrollWorld w({100, 400});
  w.frames.frame.insetTop = 7;
  w.layOut();
  Leaf& t = w.target({0, 10, 150, 170});
  t.scrollIntoViewFromChild();
  w.layOut();
  EXPECT_EQ(w.offsetY(), -(170 - 93));
}

// A page's content: a strip across its whole width (a row whose values
// stand at its right end) and a height that grows as the width shrinks
// (text that wraps): `tall` below `wrapBelow` pixels, else `low`.
class WrappingPage : public widget_test::Panel {
 public:
  explicit WrappingPage(WidgetContext* context) : widget_test::Panel(context) {}
  void adjustRequestedSize(Point& requested) override {
    requested.y = std::max(requested.y, requested.x < wrapBelow ? tall : low);
  }
  void assignChildSizes() override {
    for (Widget* child : children)
      if (!child->effectivelyHidden) child->constrainSize({contentSize.x, child->prefSize.y});
  }
  Point measureMinimum() override { return {least, 0}; }
  int32_t low = 50, tall = 50, wrapBelow = 0, least = 0;
};

// The page area's panel: 100 x 100 with an 8-pixel bar and a 4-pixel right
// margin, drawn into the world's 100 x 100 buffer a frame at a time.
struct PageWorld {
  PageWorld() : page(&world.context), panel(&world.context, &page) {
    frames.apply(panel);
    panel.rightMargin = 4;
    strip = &world.add(page, {0, 10, 20, 30});
    page.updateVisibility();
    panel.setAttached(true);
    panel.updateVisibility();
    world.view.root = &panel;
  }
  ~PageWorld() { world.view.root = nullptr; }
  // A frame after a layout asked for, as a changed setting asks for one;
  // the pixels it marked for the screen.
  int64_t relaidOut() {
    world.buffer.resetDirty();
    page.updateSizeHints();
    panel.needsLayout = 1;
    panel.sizeHintsStale = 1;
    drawWidgetTree(panel, world.buffer);
    int64_t pixels = 0;
    world.buffer.forEachDirtyRun([&](int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
      pixels += int64_t{y1 - y0} * (x1 - x0);
    });
    return pixels;
  }
  bool barShown() const { return !panel.vertical.effectivelyHidden; }

  WidgetWorld world;
  PanelFrames frames;
  WrappingPage page;
  quillon::Panel panel;
  Leaf* strip = nullptr;
};

// The content is sized once, at its final width: the viewport less the
// margin, or less the bar and the margin while it scrolls (each only where
// the content can be that narrow; then less the bar alone). A layout that changes nothing then
// repaints nothing.
TEST(ScrollPanel, ALayoutThatChangesNothingRepaintsNothing) {
  struct Case {
    const char* what;
    int32_t low, tall, wrapBelow, least;
    bool bar;
    int32_t width;
  };
  const Case cases[] = {
      {"fits", 50, 50, 0, 0, false, 96},
      {"scrolls", 300, 300, 0, 0, true, 88},
      {"fits but wraps under a bar", 80, 150, 93, 0, false, 96},
      {"scrolls once it wraps", 80, 150, 97, 0, true, 88},
      {"as narrow as the margin allows", 50, 50, 0, 96, false, 96},
      {"too wide for the margin", 50, 50, 0, 98, false, 100},
      {"too wide for the bar and the margin", 300, 300, 0, 90, true, 92},
      {"too wide for the bar", 300, 300, 0, 95, true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageWorld w;
    w.page.low = c.low;
    w.page.tall = c.tall;
    w.page.wrapBelow = c.wrapBelow;
    w.page.least = c.least;
    EXPECT_GT(w.relaidOut(), 0);  // the first picture
    EXPECT_EQ(w.barShown(), c.bar);
    EXPECT_EQ(w.page.size.x, c.width);
    EXPECT_EQ(w.strip->size.x, c.width);
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(w.relaidOut(), 0) << round;
      EXPECT_EQ(w.page.size.x, c.width);
      EXPECT_EQ(w.barShown(), c.bar);
    }
  }
}

// Content that grows past the viewport gets the bar and the width beside
// it (less the margin), and back within it the margin's width again. A bar once shown stays while
// the content at the bar's width still needs it (a layout never sizes the
// content twice to find that it would fit without).
TEST(ScrollPanel, TheBarComesAndGoesWithTheContentsHeight) {
  PageWorld w;
  w.relaidOut();
  ASSERT_FALSE(w.barShown());
  struct Step {
    int32_t low, tall, wrapBelow;
    bool bar;
    int32_t width;
  };
  const Step steps[] = {{300, 300, 0, true, 88}, {300, 300, 0, true, 88}, {50, 50, 0, false, 96},
                        {80, 150, 97, true, 88}, {80, 150, 93, true, 88}, {50, 50, 0, false, 96}};
  for (const Step& s : steps) {
    w.page.low = s.low;
    w.page.tall = s.tall;
    w.page.wrapBelow = s.wrapBelow;
    w.relaidOut();
    EXPECT_EQ(w.barShown(), s.bar) << s.low << " " << s.tall << " " << s.wrapBelow;
    EXPECT_EQ(w.page.size.x, s.width) << s.low << " " << s.tall << " " << s.wrapBelow;
    EXPECT_EQ(w.strip->size.x, s.width);
  }
  // Hidden content needs no bar, whatever its size; shown again it does.
  w.page.low = w.page.tall = 300;
  w.relaidOut();
  ASSERT_TRUE(w.barShown());
  w.page.setVisible(false);
  w.relaidOut();
  EXPECT_FALSE(w.barShown());
  w.page.setVisible(true);
  w.relaidOut();
  EXPECT_TRUE(w.barShown());
}

TEST(ScrollPanel, TheThumbJumpsToATrackPressAndDragsWithThePointer) {
  ScrollWorld w({100, 400});
  ScrollBar& bar = w.panel.vertical;
  // Track 100, thumb 25: a press at y 80 puts the thumb's centre there.
  ASSERT_EQ(bar.thumb.size.y, 25);
  inputState().pointer = {95, 80};
  inputState().eventTarget = &bar;
  ASSERT_EQ(bar.onPress(), 1);
  const double expected = (80.0 - 12.5) / 75.0;
  EXPECT_FLOAT_EQ(bar.PointerHider::position, static_cast<float>(expected));
  EXPECT_EQ(w.offsetY(), std::lround(-300.0 * static_cast<float>(expected)));
  bar.onRelease();
  // Grab the thumb, drag it 40 past the end, then back 20: it stays at the
  // end until the pointer is back over it.
  w.layOut();
  const int32_t grab = bar.thumb.outerRect.y0 + 5;
  inputState().pointer = {95, grab};
  ASSERT_EQ(bar.onPress(), 1);
  const int32_t toEnd = 75 - bar.thumb.relativePosition.y;
  inputState().pointer = {95, grab + toEnd + 40};
  bar.onDrag();
  EXPECT_FLOAT_EQ(bar.PointerHider::position, 1.0f);
  inputState().pointer = {95, grab + toEnd + 20};
  bar.onDrag();
  EXPECT_FLOAT_EQ(bar.PointerHider::position, 1.0f);
  inputState().pointer = {95, grab + toEnd - 15};
  bar.onDrag();
  EXPECT_NEAR(bar.PointerHider::position, 60.0f / 75.0f, 1.0f / 75.0f);
  bar.onRelease();
  inputState().eventTarget = nullptr;
}

}  // namespace
}  // namespace quillon::widget_test
