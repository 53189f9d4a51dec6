#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "gui/window/frame_ticker.h"
#include "gui/window/main_window.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Other window tests start their own servers side by side, and Xvfb takes
// the lowest number whose sockets it can bind: the number the kill gives
// up would be taken, and this test's window would find a display where it
// must find none. Binding the display's abstract socket name (without
// listening) right after the kill makes every other server pass the
// number by, while a client's connection there is refused at once.
class DisplayNumberHeld {
 public:
  explicit DisplayNumberHeld(const std::string& display) {
    const std::string name = "/tmp/.X11-unix/X" + display.substr(1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) release();
  }
  ~DisplayNumberHeld() { release(); }
  bool held() const { return fd_ >= 0; }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The X server killed under a window that draws frames: the loop thread,
// the ticker and the timed events all use the connection. Xlib's own
// handlers exit the process (and a thread's call waits for good for the
// display lock Xlib keeps for that exit; a request once its buffer is full
// writes through a null pointer). The window layer says it once, every
// thread stops using the connection, the loop ends by itself, the window
// lets go of it without a request, and then every window operation
// returns at once, as without a display at the start.
TEST(LostDisplay, TheWindowRunsOnWithoutTheServerAndLaterOperationsReturnAtOnce) {
  XInitThreads();
  XSetIOErrorHandler(ignoreLostXConnection);
  XvfbServer server("640x480x24");
  ASSERT_TRUE(server.running());
  const std::string name = server.display();
  MainWindow window;
  window.size[0] = 320;
  window.size[1] = 200;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(window.create());
  float fps = 100.0f;
  FrameTicker ticker(&window, &fps);
  ASSERT_TRUE(ticker.start());
  window.mapWindow(2);
  // A left press arms the timed events' tick (a client message 1 s later).
  window.timedEvents().tickCountdown = 300;
  const bool drawing = waitFor([&] { return window.frames.load() > 10; }, 20000);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(drawing);
  XConnection& x = xConnection();
  QL_Thread* loop = x.messageLoop.get();
  ASSERT_NE(loop, nullptr);

  ::testing::internal::CaptureStderr();
  server.killNow();
  DisplayNumberHeld number(name);
  ASSERT_TRUE(number.held());
  EXPECT_TRUE(waitFor([&] { return x.lost.load(); }, 10000));
  // The loop leaves on the loss by itself; the ticker and the timed events
  // go on a while, as they do until the window's owner stops them, and
  // make no request.
  EXPECT_TRUE(waitFor([&] { return loop->finished.load(); }, 10000));
  window.timedEvents().tickCountdown = 100;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ticker.stop();
  const auto begin = std::chrono::steady_clock::now();
  window.destroy();
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(window.window(), 0u);
  EXPECT_EQ(x.display, nullptr);
  EXPECT_FALSE(x.lost.load());
  EXPECT_FALSE(loop->cancelled);
  // Nothing is waited for: no DestroyNotify comes from a server gone.
  EXPECT_LT(took, std::chrono::milliseconds(1500));

  // Later operations return at once; a new window finds no display.
  EXPECT_FALSE(window.resize(100, 100));
  window.restore(true);
  EXPECT_EQ(window.copyDirty(), 0);
  ASSERT_TRUE(ticker.start());
  EXPECT_FALSE(ticker.tick());
  ticker.stop();
  EXPECT_FALSE(window.create());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "X connection to " + name + " broken. Running without GUI.\n"), 1u) << log;
  // The one line of the loss, then the create's own two: nothing from
  // Xlib or the window in between.
  EXPECT_EQ(count(log, "\n"), 3u) << log;
  EXPECT_EQ(count(log, "Cannot open display.\nRunning without GUI.\n"), 1u) << log;

  // A server there again (a reopen asks for the window): the window comes
  // back on it, with a loop of its own, and draws.
  number.release();
  XvfbServer again("640x480x24");
  ASSERT_TRUE(again.running());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(window.create());
  ASSERT_TRUE(ticker.start());
  window.mapWindow(2);
  const int64_t before = window.frames.load();
  EXPECT_TRUE(waitFor([&] { return window.frames.load() > before + 10; }, 20000));
  EXPECT_FALSE(x.lost.load());
  ticker.stop();
  window.destroy();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(x.display, nullptr);
  XSetIOErrorHandler(nullptr);
}

}  // namespace
}  // namespace quillon
