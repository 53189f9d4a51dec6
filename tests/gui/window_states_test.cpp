#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "gui/window/main_window.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

// A window manager on the private server for one test.
class Openbox {
 public:
  Openbox() {
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
  }
  ~Openbox() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The _NET_WM_STATE atoms the window manager shows on the window, by name.
std::set<std::string> wmState(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::set<std::string> names;
  XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False,
                     XA_ATOM, &type, &format, &count, &after, &data);
  if (data == nullptr) return names;
  for (unsigned long i = 0; i < count; ++i) {
    char* name = XGetAtomName(display, reinterpret_cast<Atom*>(data)[i]);
    names.insert(name);
    XFree(name);
  }
  XFree(data);
  return names;
}

// A request to the window manager, as pagers and title-bar buttons send it.
void askManager(Display* display, Window window, const char* type, long l0, long l1, long l2,
                long l3) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.format = 32;
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

void askMaximize(Display* display, Window window, long action) {
  askManager(display, window, "_NET_WM_STATE", action,
             static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False)),
             static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False)), 1);
}

void pressF11(Display* display) {
  const KeyCode f11 = XKeysymToKeycode(display, XK_F11);
  XTestFakeKeyEvent(display, f11, True, 0);
  XTestFakeKeyEvent(display, f11, False, 0);
  XFlush(display);
}

bool maximized(const std::set<std::string>& s) {
  return s.count("_NET_WM_STATE_MAXIMIZED_HORZ") && s.count("_NET_WM_STATE_MAXIMIZED_VERT");
}

// Under a window manager the window follows maximise and fullscreen both
// ways (its own F11 and the manager's buttons), and its close button
// never destroys it.
TEST(WindowStates, MaximiseAndFullscreenRoundTripsUnderAWindowManager) {
  XvfbServer server("1024x768x24");
  ASSERT_TRUE(server.running());
  Openbox openbox;
  ASSERT_TRUE(openbox.running());
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  // The manager announces itself when it has taken over the root window.
  const Atom supported = XInternAtom(other, "_NET_SUPPORTING_WM_CHECK", False);
  ASSERT_TRUE(waitFor([&] {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(other, DefaultRootWindow(other), supported, 0, 1, False, XA_WINDOW, &type,
                       &format, &count, &after, &data);
    if (data != nullptr) XFree(data);
    return count > 0;
  }));
  // Openbox answers map requests only once its start-up has ended, which it
  // marks nowhere.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  MainWindow window;
  window.size[0] = 400;
  window.size[1] = 300;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(window.create());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("Cannot track window state"), std::string::npos) << log;
  EXPECT_EQ(xConnection().stateTrackingSupported, 1);
  EXPECT_EQ(xConnection().fullscreenSupported, 1);
  const Window id = window.window();
  XWindowAttributes shown{};
  ASSERT_TRUE(waitFor([&] {
    return XGetWindowAttributes(other, id, &shown) && shown.map_state == IsViewable;
  })) << shown.map_state
      << " mapped " << int{window.mapped} << " state " << window.state;

  askMaximize(other, id, 1);
  ASSERT_TRUE(waitFor([&] { return maximized(wmState(other, id)); }));
  ASSERT_TRUE(waitFor([&] { return window.state == kStateMaximized; }));

  XSetInputFocus(other, id, RevertToParent, CurrentTime);
  XWarpPointer(other, None, id, 0, 0, 0, 0, 20, 20);
  pressF11(other);
  ASSERT_TRUE(waitFor([&] { return wmState(other, id).count("_NET_WM_STATE_FULLSCREEN") > 0; }));
  ASSERT_TRUE(waitFor([&] { return window.state == kStateFullscreen; }));

  // Out of fullscreen: back to maximised.
  pressF11(other);
  ASSERT_TRUE(waitFor([&] { return wmState(other, id).count("_NET_WM_STATE_FULLSCREEN") == 0; }));
  ASSERT_TRUE(waitFor([&] { return window.state == kStateMaximized; }));
  EXPECT_TRUE(waitFor([&] { return maximized(wmState(other, id)); }));

  // Out of maximised: back to normal.
  askMaximize(other, id, 0);
  ASSERT_TRUE(waitFor([&] { return !maximized(wmState(other, id)); }));
  EXPECT_TRUE(waitFor([&] { return window.state == kStateNormal; }));

  // The close button of the title bar: a warning, the window stays.
  askManager(other, id, "_NET_CLOSE_WINDOW", CurrentTime, 2, 0, 0);
  ASSERT_TRUE(waitFor([&] { return window.closeWarnings == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  XWindowAttributes a;
  EXPECT_TRUE(XGetWindowAttributes(other, id, &a));
  EXPECT_EQ(a.map_state, IsViewable);
  EXPECT_TRUE(window.created);
  XCloseDisplay(other);
}

}  // namespace
}  // namespace quillon
