#pragma once

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "gui/window/top_window.h"

extern char** environ;

namespace quillon {

// A private X server for one test: Xvfb on a free display number it picks
// itself (-displayfd), no TCP listener. DISPLAY names it while it runs.
class XvfbServer {
 public:
  explicit XvfbServer(const std::string& screen = "1280x800x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",    "-displayfd", fd.c_str(),     "-nolisten", "tcp",
                          "-screen", "0",          screen.c_str(), "-noreset",  nullptr};
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, 10000) == 1) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    const char* old = std::getenv("DISPLAY");
    hadDisplay_ = old != nullptr;
    if (old != nullptr) oldDisplay_ = old;
    setenv("DISPLAY", display_.c_str(), 1);
  }
  ~XvfbServer() {
    if (hadDisplay_) {
      setenv("DISPLAY", oldDisplay_.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return !display_.empty(); }
  // Kills the server at once, as when it crashes or its session ends.
  void killNow() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string oldDisplay_;
  bool hadDisplay_ = false;
};

// Polls `done` every 10 ms until it holds or `ms` passed; its last answer.
template <class Done>
bool waitFor(Done&& done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Maps a created window and waits until the server shows it.
inline bool mapAndWaitViewable(TopWindow& window) {
  Display* d = xConnection().display;
  XMapWindow(d, window.window());
  XSync(d, False);
  return waitFor([&] {
    XWindowAttributes a;
    return XGetWindowAttributes(d, window.window(), &a) && a.map_state == IsViewable;
  });
}

// Hands a manually run window's events over, then `step` (a frame, or
// nothing), until `done` or three seconds have passed.
inline bool pumpWindowEvents(TopWindow& window, const std::function<void()>& step,
                             const std::function<bool()>& done) {
  Display* d = xConnection().display;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      window.handleEvent(e);
    }
    step();
    if (done()) return true;
    usleep(1000);
  }
  return done();
}

// A window whose events the test reads and hands over itself: no message
// loop thread runs while it exists.
class ManualWindow : public TopWindow {
 public:
  ManualWindow() { xConnection().runMessageLoop = false; }
  ~ManualWindow() override {
    destroy();
    xConnection().runMessageLoop = true;
  }
  bool isBlocked() override { return false; }
};

}  // namespace quillon
