/*
 * Puts a PointerHider on a 100-pixel bar in a small widget world and checks how presses, drags and
 * releases change it. Messages go in through `at`, by way of the world's pointer handling; some
 * tests instead set the pointer in inputState() and call the hider directly. The outcome is read
 * back from the hider's fields, from the handler's return value and from inputState(), which the
 * tests and the hider share.
 */
#include "gui/toolkit/pointer_hider.h"

#include <cmath>

#include "gui/toolkit/gui_view.h"
#include "widget_fixture.h"

namespace quillon::widget_test {
namespace {

// A bar with a handle of `handle` pixels; it counts its drag steps.
class Bar : public Leaf {
 public:
  Bar(WidgetContext* context, Point size, uint8_t axis, bool jump, int32_t handle)
      : Leaf(context, size), hider(*this, axis, jump, handle) {}
  struct Hider : PointerHider {
    int32_t startMargin() const override { return margins[0]; }
    int32_t endMargin() const override { return margins[1]; }
    int32_t margins[2] = {0, 0};
    Hider(Widget& w, uint8_t axis, bool jump, int32_t handle)
        : PointerHider(w, axis, jump), handle(handle) {}
    void dragStep() override { ++steps; }
    int32_t handleLength() const override { return handle; }
    int32_t handle;
    int steps = 0;
  } hider;
};

struct BarWorld {
  // A nonzero axis gives an upright bar, 10 wide and 100 high; zero gives one lying flat. `bar`
  // takes the address of the world's context, so `world` has to be declared before it.
  BarWorld(uint8_t axis, bool jump, int32_t handle = 20)
      : bar(&world.context, axis ? Point{10, 100} : Point{100, 10}, axis, jump, handle) {
    world.root.addChild(&bar);
    bar.updateVisibility();
    world.frame();
    // Set by hand in the order x0, x1, y0, y1. With the default handle of 20, {5, 5} is on the
    // handle for both axes, and {60, 5} or {5, 60} is beside it.
    bar.hider.handleRect = axis ? Rect{0, 10, 0, handle} : Rect{0, handle, 0, 10};
    // Counts the calls that bring the pointer back; `cursorData` carries the address of the
    // counter.
    inputState().showPointer = [](void* shown) { ++*static_cast<int*>(shown); };
    inputState().cursorData = &shown;
  }
  // Runs before the members are destroyed, so the root lets go of the bar while both still exist.
  ~BarWorld() { world.root.removeChild(&bar, true); }
  int at(Point p, Msg code) { return world.pointerAt(p, code); }

  WidgetWorld world;
  Bar bar;
  int shown = 0;
};

TEST(PointerHider, AReleaseWithoutAPressChangesNothing) {
  BarWorld w(0, true);
  EXPECT_EQ(w.bar.hider.onRelease(), 0);
  inputState().pointerHidden = true;
  EXPECT_EQ(w.at({5, 5}, Msg::LeftRelease), 0);
  EXPECT_EQ(w.shown, 0);
  EXPECT_TRUE(inputState().pointerHidden);
}

TEST(PointerHider, DraggingTheHandleAddsUpTheDistanceAndShowsThePointerAfter) {
  BarWorld w(0, false);
  w.at({5, 5}, Msg::PointerMove);
  EXPECT_EQ(w.at({5, 5}, Msg::LeftPress), 1);
  EXPECT_TRUE(inputState().pointerHeld);
  inputState().pointerHidden = true;  // the drag hid it
  w.at({12, 5}, Msg::LeftDrag);
  w.at({9, 5}, Msg::LeftDrag);
  // 5 to 12 adds 7 and 12 to 9 takes off 3, which leaves 4.
  EXPECT_EQ(w.bar.hider.dragDistance, 4);
  EXPECT_EQ(w.bar.hider.steps, 2);
  // Released far outside the bar: the pointer still comes back.
  EXPECT_EQ(w.at({90, 90}, Msg::LeftRelease), 1);
  EXPECT_EQ(w.shown, 1);
  EXPECT_FALSE(inputState().pointerHidden);
  EXPECT_FALSE(inputState().pointerHeld);
  EXPECT_EQ(w.bar.hider.dragDistance, 0);
  // No press, no drag.
  EXPECT_EQ(w.at({30, 5}, Msg::LeftDrag), 0);
}

TEST(PointerHider, PressesBesideTheHandle) {
  {
    // Without `jump` a press beside the handle is not taken, so the release has nothing to end.
    BarWorld w(0, false);
    EXPECT_EQ(w.at({60, 5}, Msg::LeftPress), 0);
    EXPECT_FALSE(inputState().pointerHeld);
    EXPECT_EQ(w.at({60, 5}, Msg::LeftRelease), 0);
  }
  {
    BarWorld w(0, true);
    EXPECT_EQ(w.at({60, 5}, Msg::LeftPress), 1);
    // Track from 0 + 20 / 2 to 100 - 20: the press lies 50 of 70 along it.
    const double fraction = 50.0 / 70.0;
    EXPECT_FLOAT_EQ(w.bar.hider.fraction, static_cast<float>(fraction));
    // The fraction is measured over 70 pixels but the distance over 80, the bar less its handle:
    // 80 * 50 / 70 rounds to 57.
    EXPECT_EQ(w.bar.hider.dragDistance, std::lround(80.0 * fraction));
    w.at({60, 5}, Msg::LeftRelease);
  }
}

TEST(PointerHider, ATrackWithNoRoomGivesTheWholeFraction) {
  // Length 30 with a handle of 20: start = 10 = end.
  BarWorld w(0, true, 20);
  w.bar.size = {30, 10};
  // An empty rectangle keeps {5, 5} off the handle.
  w.bar.hider.handleRect = Rect{};
  inputState().pointer = {50, 50};
  EXPECT_EQ(w.bar.hider.pressOnTrack(), 0);  // beside the bar
  inputState().pointer = {5, 5};
  EXPECT_EQ(w.bar.hider.pressOnTrack(), 1);
  EXPECT_FLOAT_EQ(w.bar.hider.fraction, 1.0f);
}

// The track is what the frame, the handle and the end margins leave; a
// press beside the handle counts from the inner area.
TEST(PointerHider, TheTrackLiesInsideTheFrameAndMargins) {
  BarWorld w(1, true);
  FrameRecord frame;
  frame.insetTop = 3;
  frame.insetBottom = 2;
  w.bar.setFrame(&frame);
  w.bar.hider.margins[0] = 4;
  w.bar.hider.margins[1] = 1;
  EXPECT_EQ(w.bar.hider.trackLength(), 100 - 5 - 20 - 5);
  w.bar.hider.handleRect = Rect{};
  w.bar.hider.position = 0.25f;
  inputState().pointer = {5, 60};
  ASSERT_EQ(w.bar.hider.pressOnTrack(), 1);
  // Inner area 3..98: the track runs from 13 to 78.
  const double fraction = (60.0 - 13.0) / (78.0 - 13.0);
  EXPECT_FLOAT_EQ(w.bar.hider.fraction, static_cast<float>(fraction));
  // 70 * (47 / 65 - 0.25) is about 33.1, so 33: the distance counts from the current position, not
  // from the start.
  EXPECT_EQ(w.bar.hider.dragDistance, std::lround(70.0 * (fraction - 0.25)));
  inputState().pointer = {5, 99};  // on the frame: not the track
  EXPECT_EQ(w.bar.hider.pressOnTrack(), 0);
  // `frame` is destroyed before `w`, so the bar gives it up first.
  w.bar.setFrame(nullptr);
}

TEST(PointerHider, DisabledOrWithoutTheHoverItIgnoresPressesAndDrags) {
  BarWorld w(0, true);
  w.bar.hider.enabled = 0;
  EXPECT_EQ(w.at({5, 5}, Msg::LeftPress), 0);
  w.bar.hider.enabled = 1;
  EXPECT_EQ(w.at({60, 5}, Msg::LeftPress), 1);
  // Nonzero here, so that the zero at the end shows the release reset it.
  EXPECT_NE(w.bar.hider.fraction, 0.0f);
  w.world.view.hoverActive = 0;
  EXPECT_EQ(w.at({70, 5}, Msg::LeftDrag), 0);
  w.world.view.hoverActive = 1;
  w.bar.hider.enabled = 0;
  EXPECT_EQ(w.at({70, 5}, Msg::LeftDrag), 0);
  EXPECT_EQ(w.bar.hider.steps, 0);
  // A release ends the drag even while disabled.
  EXPECT_EQ(w.at({70, 5}, Msg::LeftRelease), 1);
  EXPECT_EQ(w.bar.hider.fraction, 0.0f);
}

TEST(PointerHider, CursorsOverTheHandleAndTheTrack) {
  struct Case {
    uint8_t axis;
    Point at;
    int32_t cursor;
  };
  // The handle's cursor depends on the axis, the track's does not.
  const Case cases[] = {{1, {5, 5}, 5}, {0, {5, 5}, 6}, {1, {5, 60}, 2}, {0, {60, 5}, 2}};
  for (const Case& c : cases) {
    BarWorld w(c.axis, true);
    EXPECT_EQ(w.at(c.at, Msg::PointerMove), 1);
    EXPECT_EQ(inputState().cursorIndex, c.cursor) << int{c.axis} << " " << c.at.x << "," << c.at.y;
  }
}

}  // namespace
}  // namespace quillon::widget_test
