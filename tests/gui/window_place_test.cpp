#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <chrono>

#include "gui/window/top_window.h"
#include "x_error_fixture.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

class PlaceWindow : public ManualWindow {
 public:
  void storePosition() override { ++positionsStored; }
  int positionsStored = 0;
};

// Runs the window's events for a while (the window manager's part is the
// server's alone here: no window manager runs).
void pumpFor(PlaceWindow& window, int ms) {
  Display* d = xConnection().display;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    XSync(d, False);
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      window.handleEvent(e);
    }
    usleep(2000);
  }
}

void outerCorner(Window w, int out[2]) {
  Display* d = xConnection().display;
  Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth);
  out[0] = x;
  out[1] = y;
}

// Without a window manager the stored place is the window's outer corner:
// moving and resizing to it again and again leaves the bordered window
// where it was.
TEST(WindowPlace, NoCreepByTheBorderWithoutAWindowManager) {
  XSetErrorHandler(failOnXError);
  XvfbServer server;
  ASSERT_TRUE(server.running());
  PlaceWindow window;
  window.position[0] = 100;
  window.position[1] = 80;
  window.size[0] = 300;
  window.size[1] = 200;
  ASSERT_TRUE(window.create());
  EXPECT_EQ(xConnection().stateTrackingSupported, 0);
  pumpFor(window, 200);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const int32_t wanted[2] = {320 + 10 * round, 200 + 5 * round};
    ASSERT_TRUE(window.resize(wanted[0], wanted[1]));
    pumpFor(window, 100);
    window.moveAndResize(window.position, wanted, false, 0);
    pumpFor(window, 100);
    EXPECT_EQ(window.position[0], 100);
    EXPECT_EQ(window.position[1], 80);
    int corner[2];
    outerCorner(window.window(), corner);
    EXPECT_EQ(corner[0], 100);
    EXPECT_EQ(corner[1], 80);
  }
  EXPECT_GT(window.positionsStored, 0);
  int32_t outer[4];
  window.frameGeometry(outer);
  EXPECT_EQ(outer[0], 100);
  EXPECT_EQ(outer[1], 80);
  EXPECT_EQ(outer[2], 350 + 2);  // the last size and the one-pixel border
  EXPECT_EQ(outer[3], 215 + 2);
  window.destroy();
  XSetErrorHandler(nullptr);
}

// Without a window manager the border is all the window's decoration: a
// window made on a 1280 x 800 screen lies whole on it, border included,
// unless its minimum size is larger than the screen.
TEST(WindowPlace, TheWholeWindowWithItsBorderFitsTheScreen) {
  struct Case {
    const char* what;
    int32_t position[2], size[2], minimum[2];
    int32_t placed[2], sized[2];
  };
  const Case cases[] = {
      {"the screen's own size", {-1000, -1000}, {1280, 800}, {0, 0}, {0, 0}, {1278, 798}},
      {"larger than the screen", {300, 200}, {3000, 2000}, {0, 0}, {0, 0}, {1278, 798}},
      {"one pixel short of the screen", {0, 0}, {1279, 799}, {0, 0}, {0, 0}, {1278, 798}},
      {"room for it and its border", {0, 0}, {1278, 798}, {0, 0}, {0, 0}, {1278, 798}},
      {"placed past the right and bottom edges",
       {600, 400},
       {1000, 600},
       {0, 0},
       {278, 198},
       {1000, 600}},
      {"a minimum larger than the screen",
       {-1000, -1000},
       {1280, 800},
       {1400, 900},
       {0, 0},
       {1400, 900}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XSetErrorHandler(failOnXError);
    XvfbServer server;
    ASSERT_TRUE(server.running());
    PlaceWindow window;
    for (int axis = 0; axis < 2; ++axis) {
      window.position[axis] = c.position[axis];
      window.size[axis] = c.size[axis];
      window.minSize[axis] = c.minimum[axis];
    }
    ASSERT_TRUE(window.create());
    pumpFor(window, 100);
    int32_t outer[4];
    window.frameGeometry(outer);
    EXPECT_EQ(outer[0], c.placed[0]);
    EXPECT_EQ(outer[1], c.placed[1]);
    EXPECT_EQ(outer[2], c.sized[0] + 2);
    EXPECT_EQ(outer[3], c.sized[1] + 2);
    EXPECT_EQ(window.backBuffer().width(), c.sized[0]);
    EXPECT_EQ(window.backBuffer().height(), c.sized[1]);
    if (c.minimum[0] == 0) {
      EXPECT_LE(outer[0] + outer[2], 1280);
      EXPECT_LE(outer[1] + outer[3], 800);
    }
    window.destroy();
    XSetErrorHandler(nullptr);
  }
}

// A pinned window lives inside the window it was given, at (0, 0), at most
// three quarters of the screen, and never stores a place of its own.
TEST(WindowPlace, PinnedWindowLivesInsideItsOwner) {
  XSetErrorHandler(failOnXError);
  XvfbServer server;
  ASSERT_TRUE(server.running());
  Display* host = XOpenDisplay(nullptr);
  ASSERT_NE(host, nullptr);
  const Window owner =
      XCreateSimpleWindow(host, DefaultRootWindow(host), 50, 50, 1100, 700, 0, 0, 0);
  XMapWindow(host, owner);
  XSync(host, False);

  PlaceWindow refused;
  EXPECT_FALSE(refused.create(0, true));  // pinned needs an owner
  EXPECT_EQ(refused.window(), 0u);

  PlaceWindow window;
  window.position[0] = 30;
  window.position[1] = 40;
  window.size[0] = 2000;
  window.size[1] = 2000;
  ASSERT_TRUE(window.create(owner, true));
  EXPECT_TRUE(window.pinned);
  Display* d = xConnection().display;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(d, window.window(), &root, &parent, &children, &count));
  if (children != nullptr) XFree(children);
  EXPECT_EQ(parent, owner);
  EXPECT_EQ(window.position[0], 0);
  EXPECT_EQ(window.position[1], 0);
  EXPECT_EQ(window.size[0], 1280 / 4 * 3);
  EXPECT_EQ(window.size[1], 800 / 4 * 3);
  EXPECT_EQ(xConnection().stateTrackingSupported, 0);
  pumpFor(window, 200);
  int corner[2];
  outerCorner(window.window(), corner);
  EXPECT_EQ(corner[0], 0);
  EXPECT_EQ(corner[1], 0);

  // The host moves it: the window follows without taking the place as its
  // own.
  window.positionsStored = 0;
  XMoveWindow(host, window.window(), 20, 10);
  XSync(host, False);
  pumpFor(window, 200);
  EXPECT_EQ(window.positionsStored, 0);
  EXPECT_EQ(window.position[0], 0);
  EXPECT_EQ(window.position[1], 0);

  window.destroy();
  XCloseDisplay(host);
  XSetErrorHandler(nullptr);
}

}  // namespace
}  // namespace quillon
