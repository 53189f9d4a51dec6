#include "gui/window/top_window.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "params/utf.h"

namespace quillon {

namespace {

constexpr const char* kAtomNames[kAtomCount] = {"_NET_SUPPORTED",
                                                "_NET_WM_STATE",
                                                "_NET_WM_STATE_FOCUSED",
                                                "_NET_WM_STATE_ABOVE",
                                                "_NET_WM_STATE_HIDDEN",
                                                "_NET_WM_STATE_FULLSCREEN",
                                                "_NET_WM_STATE_MAXIMIZED_HORZ",
                                                "_NET_WM_STATE_MAXIMIZED_VERT",
                                                "WM_TIMEDMESSAGE",
                                                "WM_SHOWDUPLICATE",
                                                "WM_UPDATECONTENTS",
                                                "WM_UPDATEINSTANCE",
                                                "WM_DELETE_WINDOW",
                                                "OUR_CLIPBOARD",
                                                "CLIPBOARD",
                                                "UTF8_STRING"};

void logLine(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

}  // namespace

XConnection& xConnection() {
  static XConnection connection;
  return connection;
}

int32_t readXftDpi(int32_t current) {
  Display* display = XOpenDisplay(nullptr);
  const char* text = display != nullptr ? XGetDefault(display, "Xft", "dpi") : nullptr;
  int32_t dpi = current > 0 ? current : 96;
  if (text == nullptr) {
    logLine("Couldn't request DPI");
  } else {
    const long value = std::strtol(text, nullptr, 0);
    dpi = value < 1 || value > 10000 ? 96 : static_cast<int32_t>(value);
  }
  if (display != nullptr) XCloseDisplay(display);
  return dpi;
}

TopWindow::TopWindow() : fontSet_("fonts/") {}

TopWindow::~TopWindow() {
  if (window_ != 0) {
    logLine("Window destroy/cleanup should have happened earlier");
    destroy();
  }
  created = false;
  magic = 0;
}

bool TopWindow::readDpi() {
  const int32_t dpi = readXftDpi(fontSet_.dpi);
  if (dpi == fontSet_.dpi && fontSet_.zoom == 1.0f) return false;
  fontSet_.dpi = dpi;
  fontSet_.zoom = 1.0f;
  fontSet_.relayoutPending = 1;
  return true;
}

bool TopWindow::openDisplay() {
  XConnection& x = xConnection();
  if (x.display == nullptr) {
    for (int attempt = 0; attempt < 3 && x.display == nullptr; ++attempt) {
      x.display = XOpenDisplay(nullptr);
      if (x.display == nullptr) usleep(100000);
    }
    if (x.display == nullptr) {
      logLine("Cannot open display.");
      return false;
    }
    x.defaultScreen = DefaultScreen(x.display);
    XInternAtoms(x.display, const_cast<char**>(kAtomNames), kAtomCount, False, x.atoms);
  }
  if (x.defaultScreen < 0) {
    logLine("Display has no default screen.");
    return false;
  }
  return true;
}

bool TopWindow::create() {
  if (window_ != 0) return true;
  XConnection& x = xConnection();
  bool ok = openDisplay();
  int depth = 0;
  if (ok) {
    depth = DefaultDepth(x.display, x.defaultScreen);
    if (depth < BackBuffer::kMinDepth || !backBuffer_.setDepth(depth)) {
      logLine("Displays with less than 15 bit color depth not supported.");
      ok = false;
    }
  }
  if (!ok) {
    logLine("Running without GUI.");
    if (x.display != nullptr && x.windows == 0) {
      XCloseDisplay(x.display);
      x.display = nullptr;
      x.defaultScreen = -1;
    }
    return false;
  }
  Display* d = x.display;
  Visual* visual = DefaultVisual(d, x.defaultScreen);
  image_ = XCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr, 1, 1,
                        depth < 17 ? 16 : 32, 0);
  readDpi();
  // Stored geometry is in 96-DPI units.
  const float scale = static_cast<float>(fontSet_.dpi) * (1.0f / 96.0f);
  if (fontSet_.dpi != 96 && fontSet_.dpi >= 1) {
    for (int32_t* pair : {position, size}) {
      if (pair[0] != -1000 && pair[1] != -1000) {
        pair[0] = static_cast<int32_t>(static_cast<float>(pair[0]) * scale);
        pair[1] = static_cast<int32_t>(static_cast<float>(pair[1]) * scale);
      }
    }
  }
  const int32_t screen[2] = {DisplayWidth(d, x.defaultScreen), DisplayHeight(d, x.defaultScreen)};
  for (int axis = 0; axis < 2; ++axis) {
    int32_t& s = size[axis];
    if (s == -1000) s = minSize[axis];
    s = std::max(minSize[axis], std::min(s, std::max(screen[axis], minSize[axis])));
    s = std::clamp(s, 1, axis == 0 ? BackBuffer::kMaxWidth : BackBuffer::kMaxHeight);
    int32_t& p = position[axis];
    if (p == -1000) p = 0;
    p = std::min(std::max(p, 0), std::max(screen[axis] - s, 0));
  }
  backBuffer_.resize(size[0], size[1]);
  XSetWindowAttributes attributes{};
  attributes.border_pixel = WhitePixel(d, x.defaultScreen);
  attributes.event_mask = kEventMask;
  attributes.colormap = CopyFromParent;
  window_ =
      XCreateWindow(d, RootWindow(d, x.defaultScreen), position[0], position[1],
                    static_cast<unsigned>(size[0]), static_cast<unsigned>(size[1]), 1, depth,
                    InputOutput, visual, CWBorderPixel | CWEventMask | CWColormap, &attributes);
  ++x.windows;
  Atom protocols[1] = {x.atoms[kAtomWmDeleteWindow]};
  XSetWMProtocols(d, window_, protocols, 1);
  setTitle(title);
  created = true;
  XFlush(d);
  return true;
}

void TopWindow::setTitle(const std::u32string& text) {
  title = text;
  Display* d = xConnection().display;
  if (d == nullptr || window_ == 0) return;
  char buffer[kTitleBytes] = {};
  utf32ToUtf8(buffer, sizeof buffer, title);
  XSetStandardProperties(d, window_, buffer, buffer, None, nullptr, 0, nullptr);
  XFlush(d);
}

bool TopWindow::resize(int32_t width, int32_t height) {
  Display* d = xConnection().display;
  if (d == nullptr || window_ == 0) return false;
  if (width <= 0 || width > BackBuffer::kMaxWidth || height <= 0 ||
      height > BackBuffer::kMaxHeight) {
    std::fprintf(stderr, "Ignored resize to empty or insane dimensions (%d,%d)\n", width, height);
    std::fflush(stderr);
    return false;
  }
  XResizeWindow(d, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(d);
  return true;
}

void TopWindow::onConfigure(int32_t width, int32_t height) {
  if (width == backBuffer_.width() && height == backBuffer_.height()) return;
  if (backBuffer_.resize(width, height)) {
    size[0] = width;
    size[1] = height;
  }
}

int64_t TopWindow::copyDirty() {
  Display* d = xConnection().display;
  if (d == nullptr || window_ == 0 || image_ == nullptr || backBuffer_.pixels() == nullptr) {
    return 0;
  }
  const bool sixteen = backBuffer_.depth() < 24;
  image_->width = backBuffer_.width();
  image_->height = backBuffer_.height();
  image_->bytes_per_line = backBuffer_.width() * (sixteen ? 2 : 4);
  image_->data = sixteen ? reinterpret_cast<char*>(backBuffer_.pixels16())
                         : reinterpret_cast<char*>(backBuffer_.pixels());
  GC gc = DefaultGC(d, xConnection().defaultScreen);
  int64_t sent = 0;
  backBuffer_.forEachDirtyRun([&](int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
    if (sixteen) backBuffer_.convertTo16(Rect{x0, x1, y0, y1});
    XPutImage(d, window_, gc, image_, x0, y0, x0, y0, static_cast<unsigned>(x1 - x0),
              static_cast<unsigned>(y1 - y0));
    sent += int64_t{x1 - x0} * (y1 - y0);
  });
  image_->data = nullptr;
  backBuffer_.resetDirty();
  XFlush(d);
  return sent;
}

bool TopWindow::handleInputEvent(XEvent& event) {
  Display* d = xConnection().display;
  if (d == nullptr || window_ == 0) return false;
  std::vector<int> codes;
  switch (event.type) {
    case KeyPress:
    case KeyRelease: {
      XKeyEvent& key = event.xkey;
      // Shift, Control or Mod1 select the layout's second level.
      const int level = (key.state & 0x0D) != 0 ? 1 : 0;
      const auto layout =
          static_cast<uint32_t>(XkbKeycodeToKeysym(d, static_cast<KeyCode>(key.keycode), 0, level));
      if (event.type == KeyPress) {
        // The release must reach this window even when the pointer left it.
        XGrabKey(d, static_cast<int>(key.keycode), AnyModifier, window_, True, GrabModeAsync,
                 GrabModeAsync);
        const uint32_t builtin = builtinKeysym(static_cast<int>(key.keycode));
        input_.keyPress(builtin != 0xFFFFFF ? builtin : layout, layout, codes);
      } else {
        XUngrabKey(d, static_cast<int>(key.keycode), AnyModifier, window_);
        input_.keyRelease(layout, codes);
      }
      break;
    }
    case ButtonPress:
      if (!input_.buttonPress(event.xbutton.button, codes)) {
        std::fprintf(stderr, "Unexpected button %u was pressed.\n", event.xbutton.button);
        std::fflush(stderr);
      }
      break;
    case ButtonRelease:
      if (!input_.buttonRelease(event.xbutton.button, codes)) {
        std::fprintf(stderr, "Unexpected button %u was released.\n", event.xbutton.button);
        std::fflush(stderr);
      }
      break;
    case MotionNotify:
      pointer[0] = event.xmotion.x;
      pointer[1] = event.xmotion.y;
      codes.push_back(0);
      break;
    default:
      return false;
  }
  for (int code : codes) postInput(code);
  return true;
}

bool TopWindow::handleEvent(XEvent& event) {
  XConnection& x = xConnection();
  if (x.display == nullptr || window_ == 0) return false;
  switch (event.type) {
    case Expose: {
      bool damage = !event.xexpose.send_event;
      XEvent more;
      while (XCheckTypedWindowEvent(x.display, window_, Expose, &more)) {
        damage = damage || !more.xexpose.send_event;
      }
      firstExposeSeen = true;
      if (damage)
        backBuffer_.markDirty(Rect{0, backBuffer_.width() - 1, 0, backBuffer_.height() - 1});
      copyDirty();
      ++exposeCopies;
      return true;
    }
    case ConfigureNotify: {
      XEvent newest = event;
      while (XCheckTypedWindowEvent(x.display, window_, ConfigureNotify, &newest)) {
      }
      onConfigure(newest.xconfigure.width, newest.xconfigure.height);
      return true;
    }
    case ClientMessage:
      if (event.xclient.format == 32 &&
          static_cast<Atom>(event.xclient.data.l[0]) == x.atoms[kAtomWmDeleteWindow]) {
        ++closeRequests;
      }
      return true;
    default:
      return handleInputEvent(event);
  }
}

void TopWindow::destroy() {
  XConnection& x = xConnection();
  if (x.display == nullptr || window_ == 0) return;
  XDestroyWindow(x.display, window_);
  XSync(x.display, False);
  window_ = 0;
  if (image_ != nullptr) {
    image_->data = nullptr;  // the pixels are the back buffer's
    XDestroyImage(image_);
    image_ = nullptr;
  }
  if (--x.windows == 0) {
    XCloseDisplay(x.display);
    x.display = nullptr;
    x.defaultScreen = -1;
  }
}

}  // namespace quillon
