#include "gui/window/main_window.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/toolkit/geometry.h"
#include "gui/window/frame_ticker.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

// The main window on a private server, with its message loop thread; what
// reaches postInput is recorded with the thread it ran on.
class RecordingMainWindow : public MainWindow {
 public:
  void postInput(int code) override {
    std::lock_guard<std::mutex> guard(lock);
    codes.push_back(code);
    onLoop = onLoop && xConnection().onLoopThread();
    MainWindow::postInput(code);
    if (code == 2) leftPress = Point{pressPosition[0][0], pressPosition[0][1]};
  }
  void wakeInstance(long index) override { woken = index; }
  std::vector<int> seen() {
    std::lock_guard<std::mutex> guard(lock);
    return codes;
  }
  std::mutex lock;
  std::vector<int> codes;
  bool onLoop = true;
  std::atomic<long> woken{-1};
  Point leftPress{-1, -1};  // the press position the left press left
};

void sendClientMessage(Display* display, Window window, Atom type, long first, long second) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.format = 32;
  event.xclient.message_type = type;
  event.xclient.data.l[0] = first;
  event.xclient.data.l[1] = second;
  XSendEvent(display, window, False, 0, &event);
  XFlush(display);
}

TEST(MainWindow, FramesArriveAtTheSetRateAndReachTheScreen) {
  XvfbServer server("640x480x24");
  ASSERT_TRUE(server.running());
  RecordingMainWindow window;
  window.size[0] = 320;
  window.size[1] = 200;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(window.create());
  const std::string log = ::testing::internal::GetCapturedStderr();
  // No window manager runs: no state tracking, no fullscreen.
  EXPECT_NE(log.find("Cannot track window state - don't know whether to start maximized or "
                     "not...\nFullscreen is not supported\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(xConnection().stateTrackingSupported, 0);
  float fps = 50.0f;
  FrameTicker ticker(&window, &fps);
  ASSERT_TRUE(ticker.start());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ticker.stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // 20 ms apart: about 75 frames in 1.5 s, each followed by its copy.
  EXPECT_GE(window.frames, 55);
  EXPECT_LE(window.frames, 80);
  EXPECT_GE(window.exposeCopies, window.frames - 2);
  std::vector<float> intervals(window.frameIntervals + 5, window.frameIntervals + 50);
  std::sort(intervals.begin(), intervals.end());
  EXPECT_NEAR(intervals[intervals.size() / 2], 0.020f, 0.005f);
  EXPECT_EQ(ticker.requests.load(), window.frames);
}

// The last window's destroy stops the message loop while it waits on the
// display: it leaves by itself, promptly, and is not cancelled.
TEST(MainWindow, MessageLoopStopsWithTheLastWindowWithoutCancelling) {
  XvfbServer server("640x480x24");
  ASSERT_TRUE(server.running());
  RecordingMainWindow window;
  window.size[0] = 200;
  window.size[1] = 100;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(window.create());
  ::testing::internal::GetCapturedStderr();
  QL_Thread* loop = xConnection().messageLoop.get();
  ASSERT_NE(loop, nullptr);
  ASSERT_NE(loop->handle, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // idle on the display
  ::testing::internal::CaptureStderr();
  const auto begin = std::chrono::steady_clock::now();
  window.destroy();
  const auto took = std::chrono::steady_clock::now() - begin;
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(loop->handle, 0u);
  EXPECT_FALSE(loop->cancelled);
  EXPECT_LT(took, std::chrono::milliseconds(500));
  EXPECT_EQ(log.find("did not stop"), std::string::npos) << log;
}

TEST(MainWindow, ProgramMessagesActOnTheLoopThreadAndACloseNeverDestroys) {
  XvfbServer server("640x480x24");
  ASSERT_TRUE(server.running());
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  RecordingMainWindow window;
  window.size[0] = 300;
  window.size[1] = 200;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(window.create());
  ::testing::internal::GetCapturedStderr();
  const Window id = window.window();
  const Atom state = XInternAtom(other, "_NET_WM_STATE", False);
  const Atom timed = XInternAtom(other, "WM_TIMEDMESSAGE", False);

  // A timed message with an unknown argument does nothing; 0 is the tick.
  sendClientMessage(other, id, state, static_cast<long>(timed), 2);
  sendClientMessage(other, id, state, static_cast<long>(timed), 0);
  ASSERT_TRUE(waitFor([&] { return !window.seen().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(window.seen(), std::vector<int>{6});
  // Another thread's request to bring an overview's instance view up to date.
  sendClientMessage(other, id, state,
                    static_cast<long>(XInternAtom(other, "WM_UPDATEINSTANCE", False)), 7);
  EXPECT_TRUE(waitFor([&] { return window.woken.load() == 7; }));

  // A left click arms the tick: code 6 follows one second later.
  int event, error, major, minor;
  ASSERT_TRUE(XTestQueryExtension(other, &event, &error, &major, &minor));
  XWarpPointer(other, None, id, 0, 0, 0, 0, 50, 30);
  XTestFakeButtonEvent(other, 1, True, 0);
  XTestFakeButtonEvent(other, 1, False, 0);
  XFlush(other);
  const auto clicked = std::chrono::steady_clock::now();
  // Pointer moves (code 0) left out.
  auto withoutMoves = [&] {
    std::vector<int> codes = window.seen();
    codes.erase(std::remove(codes.begin(), codes.end(), 0), codes.end());
    return codes;
  };
  ASSERT_TRUE(waitFor([&] { return withoutMoves().size() >= 4; }, 4000));
  const double after =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
  EXPECT_EQ(withoutMoves(), (std::vector<int>{6, 2, 3, 6}));
  EXPECT_GE(after, 0.85);
  EXPECT_TRUE(window.onLoop);
  {
    std::lock_guard<std::mutex> guard(window.lock);
    EXPECT_EQ(window.leftPress.x, 50);
    EXPECT_EQ(window.leftPress.y, 30);
  }

  // The window manager's close request: a warning, the window stays.
  const Atom protocols = XInternAtom(other, "WM_PROTOCOLS", False);
  const Atom deleteWindow = XInternAtom(other, "WM_DELETE_WINDOW", False);
  sendClientMessage(other, id, protocols, static_cast<long>(deleteWindow), CurrentTime);
  ASSERT_TRUE(waitFor([&] { return window.closeWarnings == 1; }));
  XWindowAttributes attributes;
  EXPECT_TRUE(XGetWindowAttributes(other, id, &attributes));
  EXPECT_EQ(window.window(), id);
  EXPECT_TRUE(window.created);

  // Without state tracking a minimise changes no state word and a
  // fullscreen toggle asks nothing.
  EXPECT_EQ(window.state, kStateNormal);
  window.toggleFullscreen();
  EXPECT_EQ(window.state, kStateNormal);
  XCloseDisplay(other);
}

}  // namespace
}  // namespace quillon
