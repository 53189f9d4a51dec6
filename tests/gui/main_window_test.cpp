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
#include "processing/display/display_context.h"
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
  // 20 ms apart, each followed by its copy. A loaded machine may hold the
  // ticker back, so the test waits for the frames (bounded) rather than
  // counting them in a fixed time; the time they took bounds the rate from
  // above (never faster than set), the intervals' median gives it.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(ticker.start());
  const auto waitedFor = [&] {
    while (window.frames.load() < 75 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }();
  ticker.stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_GE(window.frames, 75) << "in " << waitedFor << " s";
  EXPECT_LE(static_cast<double>(window.frames.load()), took / 0.020 * 1.1 + 3.0)
      << "frames in " << took << " s";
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
  // A loop that missed the destroy would leave only at the stop's 2 s
  // time-out, cancelled; well under it leaves a loaded machine room.
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_EQ(log.find("did not stop"), std::string::npos) << log;
}

// What another client of the server sees of the root window's children:
// each created, configured, mapped and destroyed window in order.
struct RootWatch {
  struct Seen {
    int type;
    Window window;
    int32_t x, y, width, height;
  };
  RootWatch() : display(XOpenDisplay(nullptr)) {
    if (display != nullptr) {
      XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
      XSync(display, False);
    }
  }
  ~RootWatch() {
    if (display != nullptr) XCloseDisplay(display);
  }
  // Takes what has arrived (at most `ms` waiting for the first one).
  void collect(int ms = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      while (XPending(display) > 0) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == CreateNotify)
          seen.push_back({e.type, e.xcreatewindow.window, e.xcreatewindow.x, e.xcreatewindow.y,
                          e.xcreatewindow.width, e.xcreatewindow.height});
        if (e.type == ConfigureNotify)
          seen.push_back({e.type, e.xconfigure.window, e.xconfigure.x, e.xconfigure.y,
                          e.xconfigure.width, e.xconfigure.height});
        if (e.type == MapNotify) seen.push_back({e.type, e.xmap.window, 0, 0, 0, 0});
        if (e.type == DestroyNotify) seen.push_back({e.type, e.xdestroywindow.window, 0, 0, 0, 0});
      }
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (true);
  }
  // The index of the first event of `type` for `window` from `from` on; -1: none.
  int find(int type, Window window, size_t from = 0) const {
    for (size_t i = from; i < seen.size(); ++i)
      if (seen[i].type == type && seen[i].window == window) return static_cast<int>(i);
    return -1;
  }
  Display* display;
  std::vector<Seen> seen;
};

// The reopen button's work on the window as the program has it (shown
// once its first frame is drawn, paced by its ticker): the old X window
// first takes the stored size, then goes; a new one is made at the stored
// place and size, mapped by a frame of the restarted ticker, and the frames
// go on reaching the screen.
TEST(MainWindow, ReopenMakesTheWindowAgainFromTheStoredGeometryAndFramesGoOn) {
  XvfbServer server("640x480x24");
  ASSERT_TRUE(server.running());
  RootWatch watch;
  ASSERT_NE(watch.display, nullptr);
  DisplayContext settings(nullptr, nullptr);
  settings.windowX = 40.0f;
  settings.windowY = 30.0f;
  settings.windowWidth = 320.0f;
  settings.windowHeight = 200.0f;
  settings.frameRate = 50.0f;
  RecordingMainWindow window;
  window.bind(&settings, nullptr);
  window.showAfterFirstFrame = true;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(window.create());
  FrameTicker ticker(&window, &settings.frameRate);
  ASSERT_TRUE(ticker.start());
  const Window first = window.window();
  ASSERT_TRUE(waitFor([&] {
    watch.collect();
    return watch.find(MapNotify, first) >= 0 && window.frames > 10;
  }));
  EXPECT_EQ(watch.find(CreateNotify, first), 0);
  EXPECT_EQ(watch.seen[0].x, 40);
  EXPECT_EQ(watch.seen[0].width, 320);

  // A size typed for the window while it stands.
  settings.windowWidth = 400.0f;
  settings.windowHeight = 260.0f;
  const size_t before = watch.seen.size();
  // A frame request on its way to the old window, which goes before the
  // loop reads it: the ticker must not wait for its answer.
  window.frameRequested = 1;
  ASSERT_TRUE(window.reopen(&ticker, static_cast<int32_t>(0x80000019)));
  const Window second = window.window();
  ASSERT_NE(second, 0u);
  // In order: the old window resized, destroyed; the new one made, mapped
  // (the server may give the new window the old one's id).
  int resized = -1, gone = -1, made = -1, shown = -1;
  waitFor([&] {
    watch.collect();
    resized = watch.find(ConfigureNotify, first, before);
    gone = watch.find(DestroyNotify, first, before);
    made = gone < 0 ? -1 : watch.find(CreateNotify, second, gone + 1);
    shown = made < 0 ? -1 : watch.find(MapNotify, second, made + 1);
    return shown >= 0;
  });
  ::testing::internal::GetCapturedStderr();
  ASSERT_GE(resized, 0) << "the old window takes the stored size first";
  EXPECT_EQ(watch.seen[resized].width, 400);
  EXPECT_EQ(watch.seen[resized].height, 260);
  ASSERT_GT(gone, resized) << "the old window is destroyed";
  ASSERT_GT(made, gone) << "a new window is made after the old one went";
  EXPECT_EQ(watch.seen[made].x, 40);
  EXPECT_EQ(watch.seen[made].y, 30);
  EXPECT_EQ(watch.seen[made].width, 400);
  EXPECT_EQ(watch.seen[made].height, 260);
  ASSERT_GT(shown, made) << "the new window is mapped by a frame of the restarted ticker";
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(watch.display, second, &attributes));
  EXPECT_EQ(attributes.map_state, IsViewable);

  // The ticker asks again and the frames reach the new window.
  const int64_t frames = window.frames;
  const int64_t copies = window.exposeCopies;
  EXPECT_TRUE(waitFor([&] { return window.frames > frames + 20; }, 3000));
  EXPECT_GT(window.exposeCopies, copies + 10);
  EXPECT_NE(xConnection().messageLoop->handle, 0u);
  ticker.stop();
  window.bind(nullptr, nullptr);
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
