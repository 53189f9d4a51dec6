/*
 * Fakes keys and buttons from a second X client and compares the codes the window posts with a
 * fixed sequence. Input enters through the tester connection and comes back as events on the
 * window's own connection, where pump() passes them to handleInputEvent(). The window has to be
 * viewable, focused and under the pointer before the first fake event, or the input would go
 * elsewhere.
 */
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "gui/window/top_window.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

// Does not call the base postInput(), so a code is recorded and goes no further.
class RecordingWindow : public ManualWindow {
 public:
  void postInput(int code) override { codes.push_back(code); }
  std::vector<int> codes;
};

// Real key and button events from XTest on a private server reach the
// window as the message codes of the input table.
TEST(WindowInput, XTestKeysAndButtonsGiveTheirCodes) {
  // An X error fails the test instead of ending the program.
  XSetErrorHandler([](Display*, XErrorEvent* e) {
    ADD_FAILURE() << "X error " << int{e->error_code} << " of request " << int{e->request_code};
    return 0;
  });
  XvfbServer server;
  ASSERT_TRUE(server.running());
  Display* tester = XOpenDisplay(nullptr);
  ASSERT_NE(tester, nullptr);
  int event, error, major, minor;
  ASSERT_TRUE(XTestQueryExtension(tester, &event, &error, &major, &minor));
  RecordingWindow window;
  window.position[0] = window.position[1] = 0;
  window.size[0] = 300;
  window.size[1] = 200;
  ASSERT_TRUE(window.create());
  Display* d = xConnection().display;
  XMapWindow(d, window.window());
  XSync(d, False);
  // Waits at most 200 * 10 ms = 2 s. Focusing a window that is not viewable is an X error, which
  // the handler above turns into a failure.
  for (int i = 0; i < 200; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, window.window(), &a) && a.map_state == IsViewable) break;
    usleep(10000);
  }
  XSetInputFocus(d, window.window(), RevertToParent, CurrentTime);
  XSync(d, False);
  XTestFakeMotionEvent(tester, 0, 100, 100, 0);
  XSync(tester, False);

  // Returns once enough codes have arrived or after two seconds, so a missing code shows up as a
  // failed comparison and not as a hang.
  auto pump = [&](size_t wanted) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        window.handleInputEvent(e);
      }
      if (window.codes.size() >= wanted) return;
      usleep(1000);
    }
  };
  // Takes in what the pointer move posted and drops it, so the recorded codes start with the first
  // key.
  pump(1);
  window.codes.clear();

  auto key = [&](KeySym keysym, bool down) {
    XTestFakeKeyEvent(tester, XKeysymToKeycode(tester, keysym), down, 0);
  };
  auto tap = [&](KeySym keysym) {
    key(keysym, true);
    key(keysym, false);
  };
  tap(XK_e);
  key(XK_Shift_L, true);
  tap(XK_e);
  key(XK_Shift_L, false);
  key(XK_Control_L, true);
  tap(XK_a);
  key(XK_Control_L, false);
  tap(XK_F11);
  tap(XK_Escape);
  for (unsigned button : {1u, 9u, 4u, 3u}) {
    XTestFakeButtonEvent(tester, button, True, 0);
    XTestFakeButtonEvent(tester, button, False, 0);
  }
  XSync(tester, False);
  // Both taps of the E key give 46, with Shift's 31 and 32 around the second. Control gives 21 and
  // 22 around the 23 of Ctrl+A. The left button gives 2 and 3, the right one 7 and 8.
  const std::vector<int> expected = {46, 31, 46, 32, 21, 23, 22, 53, 33, 2, 3, 0, 52, 1, 7, 8};
  pump(expected.size());
  EXPECT_EQ(window.codes, expected);
  // The character tells e from E where the code does not, and the later Ctrl+A, F11 and Escape
  // leave it in place.
  EXPECT_EQ(window.input().lastTypedChar, U'E');
  EXPECT_EQ(window.input().scrollStep[1], 1.0f);

  // Button 12 (the server has no such button to fake): logged, no code.
  window.codes.clear();
  ::testing::internal::CaptureStderr();
  for (int type : {ButtonPress, ButtonRelease}) {
    XEvent e{};
    e.type = type;
    e.xbutton.window = window.window();
    e.xbutton.button = 12;
    EXPECT_TRUE(window.handleInputEvent(e));
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(window.codes.empty());
  EXPECT_NE(log.find("Unexpected button 12 was pressed."), std::string::npos) << log;
  EXPECT_NE(log.find("Unexpected button 12 was released."), std::string::npos) << log;
  // The error handler is reset last, so an X error during the teardown still fails the test.
  XCloseDisplay(tester);
  window.destroy();
  XSetErrorHandler(nullptr);
}

}  // namespace
}  // namespace quillon
