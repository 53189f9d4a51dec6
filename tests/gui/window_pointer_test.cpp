#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "gui/toolkit/input_state.h"
#include "gui/window/top_window.h"
#include "x_error_fixture.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

class CodeWindow : public ManualWindow {
 public:
  void postInput(int code) override {
    codes.push_back(code);
    TopWindow::postInput(code);
  }
  std::vector<int> codes;
};

// A 300 x 200 window at the screen's corner on a private Xvfb, a second
// client driving the pointer and keys through XTest, and the window's own
// event pump (every event through handleEvent, as the loop thread does).
struct PointerSession {
  PointerSession() {
    XSetErrorHandler(failOnXError);
    inputState() = InputState{};
    if (!server.running()) return;
    tester = XOpenDisplay(nullptr);
    if (tester == nullptr) return;
    window.position[0] = window.position[1] = 0;
    window.size[0] = 300;
    window.size[1] = 200;
    if (!window.create()) return;
    ready = mapAndWaitViewable(window);
  }
  ~PointerSession() {
    if (tester != nullptr) XCloseDisplay(tester);
    if (ready) window.destroy();
    XSetErrorHandler(nullptr);
    inputState() = InputState{};
  }
  // Handles the window's events until `done` holds (2 s at most).
  bool pump(const std::function<bool()>& done) {
    Display* d = xConnection().display;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        window.handleEvent(e);
      }
      if (done()) return true;
      usleep(1000);
    }
    return done();
  }
  void moveTo(int x, int y) {
    XTestFakeMotionEvent(tester, 0, x, y, 0);
    XSync(tester, False);
  }
  XEvent synthetic(int type) {
    XEvent e{};
    e.type = type;
    e.xany.window = window.window();
    e.xany.display = xConnection().display;
    return e;
  }

  XvfbServer server;
  Display* tester = nullptr;
  CodeWindow window;
  bool ready = false;
};

// A drag hides the pointer; then a key, the focus coming back, a contents
// update or a press ends the hide: the tick is disarmed, the pointer is
// shown, and the move made while hidden reaches the widgets as a drag, then
// as a move since nobody took it, before the event's own codes.
TEST(WindowPointerHide, EndsOnKeysFocusContentsAndPresses) {
  struct Case {
    const char* what;
    std::function<void(PointerSession&)> trigger;
    std::vector<int> expected;  // codes from the trigger on
    unsigned dragButton = 1;
  };
  auto shiftKey = [](PointerSession& s) {
    XTestFakeKeyEvent(s.tester, XKeysymToKeycode(s.tester, 0xFFE1), True, 0);
    XTestFakeKeyEvent(s.tester, XKeysymToKeycode(s.tester, 0xFFE1), False, 0);
    XSync(s.tester, False);
    s.pump([&] { return s.window.codes.size() >= 4; });
  };
  const Case cases[] = {
      {"shift key after a right-button drag", shiftKey, {10, 0, 31, 32}, 3},
      {"shift key after a middle-button drag", shiftKey, {14, 0, 31, 32}, 2},
      {"shift key",
       [](PointerSession& s) {
         XTestFakeKeyEvent(s.tester, XKeysymToKeycode(s.tester, 0xFFE1), True, 0);
         XTestFakeKeyEvent(s.tester, XKeysymToKeycode(s.tester, 0xFFE1), False, 0);
         XSync(s.tester, False);
         s.pump([&] { return s.window.codes.size() >= 4; });
       },
       {5, 0, 31, 32}},
      {"focus in",
       [](PointerSession& s) {
         XEvent e = s.synthetic(FocusIn);
         s.window.handleEvent(e);
       },
       {5, 0}},
      {"contents update",
       [](PointerSession& s) {
         XEvent e = s.synthetic(ClientMessage);
         e.xclient.format = 32;
         e.xclient.data.l[0] = static_cast<long>(xConnection().atoms[kAtomUpdateContents]);
         s.window.handleEvent(e);
       },
       {5, 0}},
      // Recorded as posted: the press is posted first, and its handling
      // sends the drag and the move before the widgets see the press.
      {"right press",
       [](PointerSession& s) {
         XTestFakeButtonEvent(s.tester, 3, True, 0);
         XSync(s.tester, False);
         s.pump([&] { return s.window.codes.size() >= 3; });
         XTestFakeButtonEvent(s.tester, 3, False, 0);
         XSync(s.tester, False);
         s.pump([&] { return s.window.codes.size() >= 4; });
       },
       {7, 5, 0, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PointerSession s;
    ASSERT_TRUE(s.ready);
    s.moveTo(100, 100);
    ASSERT_TRUE(s.pump([&] { return !s.window.codes.empty(); }));
    XTestFakeButtonEvent(s.tester, c.dragButton, True, 0);
    XSync(s.tester, False);
    const int pressCode = c.dragButton == 1 ? 2 : c.dragButton == 3 ? 7 : 11;
    ASSERT_TRUE(s.pump([&] { return s.window.codes.back() == pressCode; }));
    inputState().pointerHidden = true;  // what a dragged widget asks for
    s.moveTo(120, 100);
    ASSERT_TRUE(s.pump([&] { return s.window.pointerHiddenByWindow(); }));
    const int32_t hiddenAt = s.window.hiddenAt[0];
    EXPECT_NE(hiddenAt, -1000);
    s.moveTo(150, 100);  // where no widget saw it yet
    ASSERT_TRUE(s.pump([&] { return s.window.pointer[0] == hiddenAt + 30; }));
    s.window.timedEvents().tickCountdown = 700;
    s.window.codes.clear();

    c.trigger(s);
    EXPECT_EQ(s.window.codes, c.expected);
    EXPECT_FALSE(s.window.pointerHiddenByWindow());
    EXPECT_FALSE(inputState().pointerHidden);
    EXPECT_EQ(s.window.timedEvents().tickCountdown.load(), -1);
    EXPECT_EQ(s.window.hiddenAt[0], -1000);
  }
}

// Without a move while hidden, ending the hide sends nothing of its own.
TEST(WindowPointerHide, NoMoveMeansNoDrag) {
  PointerSession s;
  ASSERT_TRUE(s.ready);
  s.moveTo(60, 60);
  ASSERT_TRUE(s.pump([&] { return !s.window.codes.empty(); }));
  XTestFakeButtonEvent(s.tester, 1, True, 0);
  XSync(s.tester, False);
  ASSERT_TRUE(s.pump([&] { return s.window.codes.back() == 2; }));
  inputState().pointerHidden = true;
  s.moveTo(70, 60);
  ASSERT_TRUE(s.pump([&] { return s.window.pointerHiddenByWindow(); }));
  s.window.codes.clear();
  XEvent e = s.synthetic(FocusIn);
  s.window.handleEvent(e);
  EXPECT_TRUE(s.window.codes.empty());
  EXPECT_FALSE(s.window.pointerHiddenByWindow());
}

// The cursor a widget chooses shows over the window: each index gives its
// shape, and the same index again gives the same shape.
TEST(WindowCursor, WidgetsCursorChangesReachTheServer) {
  PointerSession s;
  ASSERT_TRUE(s.ready);
  int event = 0, error = 0;
  ASSERT_TRUE(XFixesQueryExtension(s.tester, &event, &error));
  s.moveTo(150, 100);
  InputState& input = inputState();
  ASSERT_NE(input.defineCursor, nullptr);  // the window filled the hook
  struct Shape {
    int width, height, xhot, yhot;
    bool operator==(const Shape&) const = default;
  };
  auto shape = [&] {
    XSync(xConnection().display, False);
    XFixesCursorImage* image = XFixesGetCursorImage(s.tester);
    Shape out{-1, -1, -1, -1};
    if (image != nullptr) {
      out = Shape{image->width, image->height, image->xhot, image->yhot};
      XFree(image);
    }
    return out;
  };
  const Shape before = shape();
  input.setCursor(2);
  const Shape hand = shape();
  EXPECT_NE(hand, before);
  input.setCursor(5);
  const Shape vertical = shape();
  EXPECT_NE(vertical, hand);
  input.setCursor(2);
  EXPECT_EQ(shape(), hand);
  input.setCursor(99);  // out of the table: the default arrow
  const Shape arrow = shape();
  EXPECT_NE(arrow, hand);
  input.setCursor(0);
  EXPECT_EQ(shape(), arrow);
  EXPECT_EQ(xConnection().currentCursor, 0);
}

// Tap-or-drag detection starts afresh on keys, crossings, focus, configure
// and non-wheel buttons; wheel steps and moves leave it alone.
TEST(WindowTapState, ResetByTheEventsThatEndAGesture) {
  PointerSession s;
  ASSERT_TRUE(s.ready);
  struct Case {
    const char* what;
    int type;
    unsigned button;
    bool resets;
  };
  const Case cases[] = {
      {"key press", KeyPress, 0, true},
      {"key release", KeyRelease, 0, true},
      {"enter", EnterNotify, 0, true},
      {"leave", LeaveNotify, 0, true},
      {"focus in", FocusIn, 0, true},
      {"focus out", FocusOut, 0, true},
      {"configure", ConfigureNotify, 0, true},
      {"left press", ButtonPress, 1, true},
      {"right release", ButtonRelease, 3, true},
      {"button 8", ButtonPress, 8, true},
      {"wheel 4", ButtonPress, 4, false},
      {"wheel 7", ButtonRelease, 7, false},
      {"motion", MotionNotify, 0, false},
      {"property", PropertyNotify, 0, false},
  };
  InputState& input = inputState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    input.tapTravel[0] = 3.0f;
    input.tapTravel[1] = -2.0f;
    input.tapStart = Point{40, 50};
    input.tapCount = 2;
    XEvent e = s.synthetic(c.type);
    if (c.type == ButtonPress || c.type == ButtonRelease) e.xbutton.button = c.button;
    if (c.type == KeyPress || c.type == KeyRelease) e.xkey.keycode = 38;  // "A"
    if (c.type == ConfigureNotify) {
      // Keeps the window's size: only the reset is of interest.
      e.xconfigure.window = s.window.window();
      e.xconfigure.x = e.xconfigure.y = -1000;
    }
    if (c.type == PropertyNotify) e.xproperty.atom = XA_PRIMARY;
    s.window.handleEvent(e);
    if (c.resets) {
      EXPECT_EQ(input.tapTravel[0], 0.0f);
      EXPECT_EQ(input.tapTravel[1], 0.0f);
      EXPECT_EQ(input.tapStart.x, -1000);
      EXPECT_EQ(input.tapCount, 0);
    } else {
      EXPECT_EQ(input.tapTravel[0], 3.0f);
      EXPECT_EQ(input.tapStart.x, 40);
      EXPECT_EQ(input.tapCount, 2);
    }
  }
}

// A frame after a configure forgets the place of the last move; a click
// made without moving again lands where the server says the pointer is,
// press and release alike (the close question's Yes clicked once a loaded
// machine's late frame came between the move and the press).
TEST(WindowPointer, APressAfterTheFrameForgotThePlaceLandsUnderThePointer) {
  PointerSession s;
  ASSERT_TRUE(s.ready);
  s.moveTo(120, 80);
  ASSERT_TRUE(s.pump([&] { return s.window.pointer[0] != -1000; }));
  // The place in the window, as the move reported it.
  const int32_t x = s.window.pointer[0], y = s.window.pointer[1];
  s.window.firstFrame = 1;
  s.window.frameStep();
  ASSERT_EQ(s.window.pointer[0], -1000);
  s.window.codes.clear();
  XTestFakeButtonEvent(s.tester, 1, True, 0);
  XSync(s.tester, False);
  ASSERT_TRUE(s.pump([&] { return !s.window.codes.empty() && s.window.codes.back() == 2; }));
  EXPECT_EQ(s.window.pressPosition[0][0], x);
  EXPECT_EQ(s.window.pressPosition[0][1], y);
  EXPECT_EQ(inputState().pointer.x, x);
  EXPECT_EQ(inputState().pointer.y, y);
  s.window.firstFrame = 1;
  s.window.frameStep();
  XTestFakeButtonEvent(s.tester, 1, False, 0);
  XSync(s.tester, False);
  ASSERT_TRUE(s.pump([&] { return s.window.codes.back() != 2; }));
  EXPECT_EQ(s.window.pointer[0], x);
  EXPECT_EQ(s.window.pointer[1], y);
}

}  // namespace
}  // namespace quillon
