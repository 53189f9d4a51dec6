/*
 * Opens the window on a virtual X server and checks the outcome from a second connection, so what
 * counts is the state the server holds and not what the window believes. A test starts the server
 * first, then the observer, then the window, and syncs the sending connection before the other one
 * looks. The connection of the window is global and closes with destroy(), which lets the next
 * test or loop pass start on a new server. Event handling is driven by hand, as no event loop runs
 * here.
 */
#include "gui/window/top_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "xvfb_fixture.h"

namespace quillon {
namespace {

// A second client that looks at the window as other programs do.
struct Observer {
  // XOpenDisplay(nullptr) goes by DISPLAY, so an observer has to be created after the server it is
  // to look at. Declared after the server, it also closes its connection before the server goes
  // away.
  Observer() : display(XOpenDisplay(nullptr)) {}
  ~Observer() {
    if (display != nullptr) XCloseDisplay(display);
  }
  Display* display;
};

// Replaces the whole resource string on the root window, where clients look for Xft.dpi. The sync
// makes sure that the server has it before the window asks over its own connection.
void setXftDpi(Display* display, const char* value) {
  const std::string resources = std::string("Xft.dpi:\t") + value + "\n";
  XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                  static_cast<int>(resources.size()));
  XSync(display, False);
}

// Mapping is asynchronous, and XGetImage fails on a window that is not viewable. Polls 200 times
// with 10 ms between, about two seconds, and then returns without a word, leaving the failure to
// the caller's checks.
void waitViewable(Display* display, Window window) {
  for (int i = 0; i < 200; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable) return;
    usleep(10000);
  }
}

// The window's pixels as the server holds them, against the back buffer
// (the server keeps 8 bits per channel at depth 24, 5-6-5 at depth 16).
int64_t differingPixels(Display* display, Window window, const BackBuffer& buffer, int depth) {
  XImage* shot = XGetImage(display, window, 0, 0, static_cast<unsigned>(buffer.width()),
                           static_cast<unsigned>(buffer.height()), AllPlanes, ZPixmap);
  // -1 keeps a failed capture apart from 0, which means that all pixels agree.
  if (shot == nullptr) return -1;
  int64_t wrong = 0;
  for (int32_t y = 0; y < buffer.height(); ++y) {
    for (int32_t x = 0; x < buffer.width(); ++x) {
      const uint32_t p = buffer.pixels()[int64_t{y} * buffer.width() + x];
      const unsigned long got = XGetPixel(shot, x, y);
      unsigned long want = p & 0xFFFFFF;
      if (depth == 16) {
        // Keeps the top 5, 6 and 5 bits of red, green and blue and packs them together: 0x102030
        // gives 0x1000 | 0x0100 | 0x0006 = 0x1106.
        want = ((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F);
      }
      wrong += got != want;
    }
  }
  XDestroyImage(shot);
  return wrong;
}

TEST(TopWindow, WithoutADisplayRunsWithoutGui) {
  const char* old = std::getenv("DISPLAY");
  // Copied into a string because setenv may invalidate the pointer that getenv returned. The
  // pointer itself is used later only to tell an unset variable from an empty one.
  const std::string saved = old != nullptr ? old : "";
  setenv("DISPLAY", ":59999", 1);  // no server there
  ManualWindow window;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(window.create());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Cannot open display.\nRunning without GUI.\n"), std::string::npos) << log;
  EXPECT_EQ(window.window(), 0u);
  // After a failed create() the other calls must still be harmless: resize refuses, copyDirty
  // sends nothing and destroy has nothing to close.
  EXPECT_FALSE(window.resize(100, 100));
  EXPECT_EQ(window.copyDirty(), 0);
  window.destroy();
  if (old != nullptr) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

class WindowOnXvfb : public ::testing::TestWithParam<int> {};

TEST_P(WindowOnXvfb, WindowEqualsTheBackBufferAfterACopy) {
  const int depth = GetParam();
  XvfbServer server("640x480x" + std::to_string(depth));
  ASSERT_TRUE(server.running());
  Observer observer;
  ASSERT_NE(observer.display, nullptr);
  setXftDpi(observer.display, "96");
  ManualWindow window;
  window.size[0] = 320;
  window.size[1] = 200;
  ASSERT_TRUE(window.create());
  EXPECT_EQ(window.backBuffer().depth(), depth);
  XMapWindow(xConnection().display, window.window());
  XSync(xConnection().display, False);
  waitViewable(observer.display, window.window());

  // Seeded with the depth, so a run can be repeated exactly. Random pixels show up swapped
  // channels, shifted rows and wrong strides that a plain fill would hide.
  std::mt19937 random(depth);
  BackBuffer& buffer = window.backBuffer();
  for (int64_t i = 0; i < int64_t{buffer.width()} * buffer.height(); ++i) {
    buffer.pixels()[i] = 0xFF000000u | (random() & 0xFFFFFF);
  }
  EXPECT_EQ(window.copyDirty(), 320 * 200);  // all rows dirty after the resize
  XSync(xConnection().display, False);
  EXPECT_EQ(differingPixels(observer.display, window.window(), buffer, depth), 0);

  // One dirty span: only it is sent, and the rest of the screen keeps the
  // pixels of the first copy even where the buffer changed since.
  for (int64_t i = 0; i < int64_t{buffer.width()} * buffer.height(); ++i)
    buffer.pixels()[i] = 0xFF102030;
  // The bounds are inclusive and run left, right, top, bottom: columns 10 to 20 and rows 5 to 8,
  // 11 * 4 pixels. The fill above wrote to the pixels directly and marked nothing dirty.
  buffer.markDirty(Rect{10, 20, 5, 8});
  EXPECT_EQ(window.copyDirty(), 11 * 4);
  XSync(xConnection().display, False);
  XImage* shot = XGetImage(observer.display, window.window(), 0, 0, 320, 200, AllPlanes, ZPixmap);
  ASSERT_NE(shot, nullptr);
  int64_t changed = 0;
  const unsigned long fill = depth == 16 ? 0x1106 : 0x102030;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) changed += XGetPixel(shot, x, y) == fill;
  }
  XDestroyImage(shot);
  EXPECT_EQ(changed, 11 * 4);
  EXPECT_EQ(window.copyDirty(), 0);  // nothing dirty any more
  window.destroy();
  EXPECT_EQ(xConnection().display, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Depths, WindowOnXvfb, ::testing::Values(24, 16));

TEST(TopWindow, XftDpiScalesTheStoredGeometry) {
  struct Case {
    const char* dpi;
    int32_t width, height;
  };
  // 144 is one and a half times 96, so 800 x 600 becomes 1200 x 900. A value of 0 and a missing
  // resource both fall back to 96, but only the missing one is reported in the log.
  const Case cases[] = {{"144", 1200, 900}, {"96", 800, 600}, {"0", 800, 600}, {nullptr, 800, 600}};
  for (const Case& c : cases) {
    XvfbServer server("1920x1080x24");
    ASSERT_TRUE(server.running());
    Observer observer;
    if (c.dpi != nullptr) setXftDpi(observer.display, c.dpi);
    ManualWindow window;
    window.size[0] = 800;
    window.size[1] = 600;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(window.create());
    XSync(xConnection().display, False);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Couldn't request DPI") != std::string::npos, c.dpi == nullptr) << log;
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(observer.display, window.window(), &a));
    EXPECT_EQ(a.width, c.width) << (c.dpi ? c.dpi : "none");
    EXPECT_EQ(a.height, c.height) << (c.dpi ? c.dpi : "none");
    EXPECT_EQ(window.backBuffer().width(), c.width);
    EXPECT_EQ(window.fonts().dpi,
              c.dpi != nullptr && std::atoi(c.dpi) >= 1 ? std::atoi(c.dpi) : 96);
    EXPECT_EQ(window.fonts().relayoutPending, 1);
    window.destroy();
  }
}

TEST(TopWindow, TitleResizeAndProtocols) {
  XvfbServer server;
  ASSERT_TRUE(server.running());
  Observer observer;
  ManualWindow window;
  window.size[0] = 400;
  window.size[1] = 300;
  ASSERT_TRUE(window.create());
  window.setTitleAndIcon();
  XSync(xConnection().display, False);
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(observer.display, window.window(), &name));
  EXPECT_STREQ(name, "Quillon");
  XFree(name);
  // The icon is a 48 x 48 pixmap of the window's depth.
  XWMHints* hints = XGetWMHints(observer.display, window.window());
  ASSERT_NE(hints, nullptr);
  ASSERT_TRUE(hints->flags & IconPixmapHint);
  Window root;
  int x, y;
  unsigned w = 0, h = 0, border, depth = 0;
  ASSERT_TRUE(
      XGetGeometry(observer.display, hints->icon_pixmap, &root, &x, &y, &w, &h, &border, &depth));
  EXPECT_EQ(w, 48u);
  EXPECT_EQ(h, 48u);
  XFree(hints);

  // 200 two-byte characters: cut before the one that would pass 255 bytes.
  window.setTitle(std::u32string(200, U'ä'));
  XSync(xConnection().display, False);
  XTextProperty property;
  ASSERT_TRUE(XGetWMName(observer.display, window.window(), &property));
  ASSERT_EQ(property.nitems, 254u);
  // The letter takes two bytes in UTF-8, 0xC3 first. 127 of them make 254 bytes and one more would
  // make 256, so the cut falls at 254 and byte 252 must be the start of the last whole character.
  EXPECT_EQ(property.value[252], 0xC3);
  XFree(property.value);

  Atom* protocols = nullptr;
  int count = 0;
  ASSERT_TRUE(XGetWMProtocols(observer.display, window.window(), &protocols, &count));
  ASSERT_EQ(count, 1);
  EXPECT_EQ(protocols[0], XInternAtom(observer.display, "WM_DELETE_WINDOW", False));
  XFree(protocols);

  XWindowAttributes a;
  XGetWindowAttributes(observer.display, window.window(), &a);
  EXPECT_EQ(a.your_event_mask, 0L);  // the observer's own mask
  XGetWindowAttributes(xConnection().display, window.window(), &a);
  EXPECT_EQ(a.your_event_mask, TopWindow::kEventMask);

  struct Case {
    int32_t width, height;
    bool accepted;
  };
  // The limits are 38400 and 21600, both still allowed. The accepted sizes come last, so the
  // refused ones cannot hide behind them and 640 x 480 is the size the server must report
  // afterwards.
  const Case cases[] = {{0, 10, false},   {38401, 100, false},  {100, 21601, false},
                        {-5, 100, false}, {38400, 21600, true}, {640, 480, true}};
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(window.resize(c.width, c.height), c.accepted) << c.width << "x" << c.height;
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (!c.accepted) {
      EXPECT_NE(log.find("Ignored resize to empty or insane dimensions (" +
                         std::to_string(c.width) + "," + std::to_string(c.height) + ")"),
                std::string::npos)
          << log;
    }
  }
  XSync(xConnection().display, False);
  XGetWindowAttributes(observer.display, window.window(), &a);
  EXPECT_EQ(a.width, 640);
  EXPECT_EQ(a.height, 480);
  window.onConfigure(640, 480);
  EXPECT_EQ(window.backBuffer().width(), 640);
  window.destroy();
}

TEST(TopWindow, ExposeBurstsConfigureBurstsAndClose) {
  XvfbServer server;
  ASSERT_TRUE(server.running());
  Observer observer;
  ManualWindow window;
  window.size[0] = 200;
  window.size[1] = 100;
  ASSERT_TRUE(window.create());
  Display* d = xConnection().display;
  // The observer is synced first so that its requests have reached the server; the second sync
  // then brings the resulting events into the window's queue. XPending is asked again after each
  // event, since a handler may take more of them off the queue itself.
  auto pump = [&] {
    XSync(observer.display, False);
    XSync(d, False);
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      window.handleEvent(e);
    }
  };
  // Uses up the events left from creating the window, so that they do not count as copies below.
  pump();
  window.backBuffer().resetDirty();
  const int64_t before = window.exposeCopies;
  // Ten Exposes the program sends itself after frames: one copy, of the
  // dirty rows only.
  window.backBuffer().markDirty(Rect{0, 9, 0, 0});
  // The window is never mapped here, so the server has no reason to send an Expose of its own and
  // the burst is exactly these ten.
  for (int i = 0; i < 10; ++i) {
    XEvent e{};
    e.xexpose.type = Expose;
    e.xexpose.window = window.window();
    XSendEvent(observer.display, window.window(), False, ExposureMask, &e);
  }
  pump();
  EXPECT_EQ(window.exposeCopies, before + 1);
  EXPECT_TRUE(window.firstExposeSeen);
  EXPECT_FALSE(window.backBuffer().rowDirty(0));

  // A burst of sizes: the newest is taken.
  for (int w : {300, 310, 320}) XResizeWindow(observer.display, window.window(), w, 150);
  pump();
  EXPECT_EQ(window.backBuffer().width(), 320);
  EXPECT_EQ(window.backBuffer().height(), 150);

  // The window manager's close request is counted and never destroys.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window.window();
  close.xclient.message_type = XInternAtom(observer.display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] =
      static_cast<long>(XInternAtom(observer.display, "WM_DELETE_WINDOW", False));
  // With an empty event mask the message goes to the client that created the window, whatever
  // events it selected.
  XSendEvent(observer.display, window.window(), False, 0, &close);
  pump();
  EXPECT_EQ(window.closeRequests, 1);
  XWindowAttributes a;
  EXPECT_TRUE(XGetWindowAttributes(observer.display, window.window(), &a));
  window.destroy();
}

}  // namespace
}  // namespace quillon
