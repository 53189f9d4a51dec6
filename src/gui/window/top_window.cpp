#include "gui/window/top_window.h"

#include <atomic>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/xpm.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/input_state.h"
#include "gui/window/clipboard.h"
#include "gui/window/log_line.h"
#include "gui/window/window_icon.h"
#include "params/texts/utf.h"
#include "runtime/timed_lock.h"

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

// A geometry reply of -1000 read as unsigned: the request failed.
constexpr unsigned kBogusExtent = 64536;
// The window's own X border, on every side: without a window manager it is
// all the decoration the window has.
constexpr int32_t kBorderWidth = 1;

std::atomic<TopWindow*> theMainWindow{nullptr};

void drain(sem_t* semaphore) {
  while (sem_trywait(semaphore) == 0) {
  }
}

// The display locks Xlib keeps for this thread after a loss of the
// window's connection that it found.
thread_local int lostLocksHeld = 0;

// Xlib's exit handler, on the thread whose call found the connection gone,
// after the I/O error handler (Xlib's own exits). Returning, the call
// returns with nothing read; Xlib marks the display and reads and writes
// no more, but later requests still fill its buffer (XConnection::lost).
// Xlib took its display lock for this thread before the handlers and keeps
// it for the exit it expects: every other thread's Xlib call on the display
// waits for it. It is given back only once this thread has left Xlib (its
// next check of the connection): the call that found the loss ends by
// unlocking Xlib's mutex once more than it locked it, which must not meet
// another thread let in meanwhile. A connection opened for a moment has
// one thread alone.
void keepRunningWithoutDisplay(Display* display, void* mainConnection) {
  if (mainConnection == nullptr) {
    XUnlockDisplay(display);
    return;
  }
  auto* x = static_cast<XConnection*>(mainConnection);
  ++lostLocksHeld;
  if (!x->lost.exchange(true, std::memory_order_acq_rel)) {
    std::fprintf(stderr, "X connection to %s broken. Running without GUI.\n",
                 DisplayString(display));
    std::fflush(stderr);
  }
}

}  // namespace

Display* openXDisplay(bool main) {
  // A write to a server that went away raises SIGPIPE, which ends the
  // program: the loss is Xlib's to report.
  static std::once_flag sigpipeIgnored;
  std::call_once(sigpipeIgnored, [] { signal(SIGPIPE, SIG_IGN); });
  Display* display = XOpenDisplay(nullptr);
  if (display != nullptr)
    XSetIOErrorExitHandler(display, keepRunningWithoutDisplay, main ? &xConnection() : nullptr);
  return display;
}

int ignoreLostXConnection(Display*) { return 0; }

XConnection& xConnection() {
  static XConnection connection;
  return connection;
}

bool XConnection::lockLoop() {
  if (mutex_lock_1s(&loopMutex)) return true;
  logLine("Did not wait for message loop mutex lock");
  return false;
}

void XConnection::releaseAfterLoss() {
  for (; lostLocksHeld > 0; --lostLocksHeld) XUnlockDisplay(display);
}

bool XConnection::close() {
  if (display == nullptr) return true;
  releaseAfterLoss();
  if (messageLoop != nullptr) {
    sem_post(&loopSemaphore);
    messageLoop->stop();
    if (!messageLoop->finished.load()) {
      logLine("The message loop did not end: the display is left open");
      (void)messageLoop.release();
      (void)clipboard.release();
      return false;
    }
  }
  const bool gone = lost.load();
  if (gone && clipboard != nullptr) clipboard->forget();
  clipboard.reset();
  for (Cursor& c : cursors) {
    if (c != 0 && !gone) XFreeCursor(display, c);
    c = 0;
  }
  // A lost connection is freed too: with every thread that used it joined,
  // it is this thread's alone.
  XCloseDisplay(display);
  display = nullptr;
  defaultScreen = -1;
  lost.store(false);
  return true;
}

void XConnection::closeLost() {
  if (!lost.load() || display == nullptr || onLoopThread()) return;
  releaseAfterLoss();
  if (messageLoop != nullptr) {
    sem_post(&loopSemaphore);
    messageLoop->stop();
  }
  if (registry.empty()) close();
}

bool XConnection::onLoopThread() const {
  return messageLoop != nullptr && messageLoop->handle != 0 &&
         pthread_equal(messageLoop->handle, pthread_self());
}

TopWindow* mainWindow() { return theMainWindow.load(); }
void setMainWindow(TopWindow* window) { theMainWindow.store(window); }

int32_t readXftDpi(int32_t current) {
  // Nobody asks the server that went away.
  if (xConnection().lost.load()) return current > 0 ? current : 96;
  Display* display = openXDisplay(false);
  const char* text = display != nullptr ? XGetDefault(display, "Xft", "dpi") : nullptr;
  int32_t dpi = current > 0 ? current : 96;
  if (text == nullptr) {
    // Read again at every window made and every reopen: a display without
    // the resource (most have none; 96 is then right) is said once a run.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) logLine("Couldn't request DPI");
  } else {
    const long value = std::strtol(text, nullptr, 0);
    dpi = value < 1 || value > 10000 ? 96 : static_cast<int32_t>(value);
  }
  if (display != nullptr) XCloseDisplay(display);
  return dpi;
}

TopWindow::TopWindow() : fontSet_("fonts/"), timedEvents_(this) {
  fontSet_.setClient(&fontClient_);
  clock_gettime(CLOCK_MONOTONIC_RAW, &frameStart);
  sem_init(&windowSemaphore_, 0, 0);
}

TopWindow::~TopWindow() {
  if (window_ != 0) {
    logLine("Window destroy/cleanup should have happened earlier");
    destroy();
  }
  created = false;
  if (sizeHints_ != nullptr) XFree(sizeHints_);
  sizeHints_ = nullptr;
  if (image_ != nullptr) {
    image_->data = nullptr;  // the pixels are the back buffer's
    XDestroyImage(image_);
    image_ = nullptr;
  }
  DrawingContext::destroy(tables_);
  tables_ = nullptr;
  stopHelper(timedEvents_, namedTimedEvents_);
  stopHelper(modalThread_, namedModal_);
  detachViewServices();
  if (mainWindow() == this) setMainWindow(nullptr);
  sem_destroy(&windowSemaphore_);
  magic = 0;
}

bool TopWindow::readDpi() {
  const int32_t dpi = readXftDpi(fontSet_.dpi);
  if (dpi == fontSet_.dpi && fontSet_.zoom == 1.0f) return false;
  fontSet_.dpi = dpi;
  fontSet_.zoom = 1.0f;
  fontSet_.relayoutPending = 1;
  onDpiChanged();
  return true;
}

bool TopWindow::openDisplay() {
  XConnection& x = xConnection();
  if (x.lost.load()) {
    // Lost and still held by a loop that did not end.
    logLine("Cannot open display.");
    return false;
  }
  if (x.display == nullptr) {
    for (int attempt = 0; attempt < 3 && x.display == nullptr; ++attempt) {
      x.display = openXDisplay(true);
      if (x.display == nullptr) usleep(100000);
    }
    if (x.display == nullptr) {
      logLine("Cannot open display.");
      return false;
    }
    x.defaultScreen = DefaultScreen(x.display);
    XInternAtoms(x.display, const_cast<char**>(kAtomNames), kAtomCount, False, x.atoms);
    for (int i = 0; i < kCursorCount; ++i)
      x.cursors[i] = XCreateFontCursor(x.display, cursorTable[i]);
    x.currentCursor = 0;
    if (!x.loopObjectsReady) {
      sem_init(&x.loopSemaphore, 0, 0);
      initRecursiveMutex(&x.loopMutex);
      x.loopObjectsReady = true;
    }
    x.clipboard = std::make_unique<Clipboard>(x.display, x.atoms);
  }
  if (x.runMessageLoop) {
    if (x.messageLoop == nullptr) {
      // Frames lay out fonts and paint on this thread: the default stack.
      ThreadFlags flags;
      flags.defaultStack = true;
      x.messageLoop = std::make_unique<QL_Thread>("Console GUI message loop", nullptr, flags);
      x.messageLoop->body = [thread = x.messageLoop.get()] { runGuiMessageLoop(*thread); };
      x.messageLoop->joinTimeoutMs = 2000;
    }
    if (x.messageLoop->handle == 0 || x.messageLoop->finished.load()) x.messageLoop->start();
  }
  if (x.defaultScreen < 0) {
    logLine("Display has no default screen.");
    return false;
  }
  return true;
}

void TopWindow::checkSupportedStates() {
  XConnection& x = xConnection();
  if (x.live() == nullptr) return;
  x.fullscreenSupported = x.stateTrackingSupported = 1;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(x.display, RootWindow(x.display, x.defaultScreen), x.atoms[kAtomNetSupported],
                     0, 0x7FFFFFFF, False, AnyPropertyType, &type, &format, &count, &after, &data);
  bool seen[kAtomCount] = {};
  if (data != nullptr && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      for (int a : {kAtomNetWmState, kAtomNetWmStateHidden, kAtomNetWmStateFullscreen,
                    kAtomNetWmStateMaximizedHorz, kAtomNetWmStateMaximizedVert}) {
        if (atoms[i] == x.atoms[a]) seen[a] = true;
      }
    }
  }
  if (data != nullptr) XFree(data);
  if (!(seen[kAtomNetWmState] && seen[kAtomNetWmStateHidden] && seen[kAtomNetWmStateFullscreen] &&
        seen[kAtomNetWmStateMaximizedHorz] && seen[kAtomNetWmStateMaximizedVert])) {
    logLine("Cannot track window state - don't know whether to start maximized or not...");
    x.stateTrackingSupported = 0;
  }
  if (!(seen[kAtomNetWmState] && seen[kAtomNetWmStateFullscreen])) {
    logLine("Fullscreen is not supported");
    x.fullscreenSupported = 0;
  }
  if (pinned) x.stateTrackingSupported = 0;
}

bool TopWindow::create(Window owner, bool pin) {
  if (window_ != 0) return true;
  drain(&windowSemaphore_);
  pinned = pin;
  if (pinned) {
    pinnedOwner = owner;
    if (owner == 0) return false;
  }
  ownerWindow = owner;
  firstExposeSeen = false;
  if (tables_ == nullptr) tables_ = DrawingContext::create();
  // Glyph pages draw through the text layer; pages are built after the
  // window, so this is set up before any of them exists.
  static std::once_flag glyphPainter;
  std::call_once(glyphPainter, installGlyphPagePainter);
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
    if (x.display != nullptr && x.registry.empty() && !x.lost.load()) {
      x.clipboard.reset();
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
  positionGiven_ = !pinned && position[0] != -1000 && position[1] != -1000;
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
    // The border lies outside the size on both sides: a window as large as
    // the screen would lose its last row and column off the screen.
    const int32_t available = screen[axis] - 2 * kBorderWidth;
    int32_t& s = size[axis];
    if (pinned) s = std::min(s, std::max(minSize[axis], screen[axis] / 4 * 3));
    if (s == -1000) s = minSize[axis];
    s = std::max(minSize[axis], std::min(s, std::max(available, minSize[axis])));
    s = std::clamp(s, 1, axis == 0 ? BackBuffer::kMaxWidth : BackBuffer::kMaxHeight);
    int32_t& p = position[axis];
    if (pinned && p != 0 && p != -1000) {
      if (axis == 0) logLine("Window location was not 0");
      p = 0;
    }
    if (p == -1000) p = 0;
    p = std::min(std::max(p, 0), std::max(available - s, 0));
  }
  backBuffer_.resize(size[0], size[1]);
  normalSize[0] = size[0];
  normalSize[1] = size[1];
  XSetWindowAttributes attributes{};
  attributes.border_pixel = WhitePixel(d, x.defaultScreen);
  attributes.event_mask = kEventMask;
  attributes.colormap = CopyFromParent;
  const Window parent = pinned ? pinnedOwner : RootWindow(d, x.defaultScreen);
  window_ =
      XCreateWindow(d, parent, position[0], position[1], static_cast<unsigned>(size[0]),
                    static_cast<unsigned>(size[1]), static_cast<unsigned>(kBorderWidth), depth,
                    InputOutput, visual, CWBorderPixel | CWEventMask | CWColormap, &attributes);
  const bool locked = x.lockLoop();
  x.registry[window_] = this;
  if (x.lastWindow == nullptr) x.lastWindow = this;
  if (locked) x.unlockLoop();
  attachViewServices(view);
  sem_post(&x.loopSemaphore);
  Atom protocols[1] = {x.atoms[kAtomWmDeleteWindow]};
  XSetWMProtocols(d, window_, protocols, 1);
  firstFrame = 1;
  startHelper(timedEvents_, namedTimedEvents_);
  timedEvents_.setPriority(static_cast<int32_t>(0x80000023));
  checkSupportedStates();
  initWindowState();
  // Move to the place asked for before the window manager decorates it.
  moveAndResize(position, size, false, 0);
  if (showAfterFirstFrame)
    pendingInitialState = initialState;
  else
    enterInitialState(initialState);
  created = true;
  updateSizeHints();
  afterCreate();
  XFlush(d);
  return true;
}

void TopWindow::enterInitialState(int32_t wanted) {
  switch (wanted) {
    case kStateMinimized:
      minimize(true, false);
      break;
    case kStateNotShown:
      break;
    case kStateMaximized:
      if (!(maximizedFlags[0] && maximizedFlags[1])) maximize(true);
      break;
    case kStateFullHeight:
    case kStateFullscreen:
      if (xConnection().stateTrackingSupported && state != wanted) {
        restoreState = state;
        state = wanted;
      }
      mapWindow(3);
      windowed = 0;
      stateChangeInProgress = 1;
      requestFullscreen();
      stateChangeInProgress = 0;
      break;
    default:
      restore(true);
      break;
  }
}

void TopWindow::setTitleAndIcon() {
  Display* d = xConnection().live();
  if (d == nullptr || window_ == 0) return;
  Pixmap icon = 0;
  if (XpmCreatePixmapFromData(d, window_, const_cast<char**>(kWindowIconXpm), &icon, nullptr,
                              nullptr) != XpmSuccess) {
    return;
  }
  char buffer[kTitleBytes] = {};
  utf32ToUtf8(buffer, sizeof buffer, title);
  XSetStandardProperties(d, window_, buffer, buffer, icon, nullptr, 0, nullptr);
  XFlush(d);
}

void TopWindow::setTitle(const std::u32string& text) {
  title = text;
  Display* d = xConnection().live();
  if (d == nullptr || window_ == 0) return;
  char buffer[kTitleBytes] = {};
  utf32ToUtf8(buffer, sizeof buffer, title);
  XStoreName(d, window_, buffer);
  XFlush(d);
}

void TopWindow::frameGeometry(int32_t out[4]) {
  Display* d = xConnection().live();
  out[0] = out[1] = 0;
  out[2] = 600;
  out[3] = 400;
  if (d == nullptr || window_ == 0) return;
  Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(d, window_, &root, &x, &y, &w, &h, &border, &depth) || w == kBogusExtent ||
      h == kBogusExtent) {
    if (xConnection().live() == nullptr) return;
    logLine("XGetGeometry did not work.");
    w = 600;
    h = 400;
    border = 0;
  }
  XTranslateCoordinates(d, window_, root, 0, 0, &x, &y, &child);
  // (0, 0) of the window lies inside its border; the outer corner is where
  // a move puts the window, so storing the inner one would let the window
  // creep by its border on every move to the stored place.
  out[0] = x - static_cast<int32_t>(border);
  out[1] = y - static_cast<int32_t>(border);
  out[2] = static_cast<int32_t>(w + 2 * border);
  out[3] = static_cast<int32_t>(h + 2 * border);
}

void TopWindow::frameExtents(int32_t out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  Display* d = xConnection().live();
  if (d == nullptr || window_ == 0) return;
  const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", True);
  if (extents == None) return;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window_, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 32 && count == 4) {
    const auto* values = reinterpret_cast<const long*>(data);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<int32_t>(std::clamp(values[i], 0L, 4096L));
  }
  if (data != nullptr) XFree(data);
}

int32_t TopWindow::windowSize(int32_t out[2]) {
  Display* d = xConnection().live();
  Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (d == nullptr || !XGetGeometry(d, window_, &root, &x, &y, &w, &h, &border, &depth) ||
      w == kBogusExtent || h == kBogusExtent) {
    // A lost connection has said so once.
    if (xConnection().live() != nullptr) logLine("XGetGeometry did not work.");
    w = 600;
    h = 400;
  }
  out[0] = static_cast<int32_t>(w);
  out[1] = static_cast<int32_t>(h);
  return out[0];
}

void TopWindow::moveAndResize(const int32_t where[2], const int32_t extent[2], bool raise,
                              int focusedWish) {
  XConnection& x = xConnection();
  if (x.live() == nullptr || window_ == 0) return;
  XMoveWindow(x.display, window_, where[0], where[1]);
  if (extent[0] > 0 && extent[0] <= BackBuffer::kMaxWidth && extent[1] > 0 &&
      extent[1] <= BackBuffer::kMaxHeight) {
    XResizeWindow(x.display, window_, static_cast<unsigned>(extent[0]),
                  static_cast<unsigned>(extent[1]));
  }
  if ((focusedWish != 0) != (focusedState != 0)) {
    sendStateRequest(focusedWish != 0 ? 1 : 0, kAtomNetWmStateFocused, kAtomCount);
  }
  if (raise) raiseAndExpose();
  XFlush(x.display);
}

void TopWindow::sendSelfExpose() {
  Display* d = xConnection().live();
  if (d == nullptr || window_ == 0) return;
  XEvent expose{};
  expose.type = Expose;
  expose.xexpose.window = window_;
  XSendEvent(d, window_, False, ExposureMask, &expose);
}

void TopWindow::raiseAndExpose() {
  Display* d = xConnection().live();
  if (pinned || d == nullptr || window_ == 0) return;
  XRaiseWindow(d, window_);
  XFlush(d);
  if (created && mapped) sendSelfExpose();
}

bool TopWindow::resize(int32_t width, int32_t height) {
  Display* d = xConnection().live();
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

void TopWindow::updateSizeHints() {
  // The page controller's minimum size: none until pages exist.
  const int32_t wanted[2] = {minSize[0], minSize[1]};
  Display* d = xConnection().live();
  if (!created || d == nullptr || window_ == 0) return;
  if (sizeHints_ == nullptr) {
    sizeHints_ = XAllocSizeHints();
    if (sizeHints_ == nullptr) return;
    // A stored place is the program's own: a window manager keeps it
    // rather than placing the window itself.
    sizeHints_->flags = PMinSize | (positionGiven_ ? PPosition : 0);
    sizeHints_->x = position[0];
    sizeHints_->y = position[1];
    sizeHints_->min_width = -1;
  }
  if (sizeHints_->min_width == wanted[0] && sizeHints_->min_height == wanted[1]) return;
  sizeHints_->min_width = wanted[0];
  sizeHints_->min_height = wanted[1];
  XSetWMNormalHints(d, window_, sizeHints_);
  XFlush(d);
}

void TopWindow::onConfigure(int32_t width, int32_t height) {
  if (width == backBuffer_.width() && height == backBuffer_.height()) return;
  if (backBuffer_.resize(width, height)) {
    size[0] = width;
    size[1] = height;
  }
}

int64_t TopWindow::copyDirty() {
  XConnection& x = xConnection();
  Display* d = x.live();
  if (d == nullptr || window_ == 0 || image_ == nullptr || backBuffer_.pixels() == nullptr) {
    return 0;
  }
  const bool sixteen = backBuffer_.depth() < 24;
  image_->width = backBuffer_.width();
  image_->height = backBuffer_.height();
  image_->bytes_per_line = backBuffer_.width() * (sixteen ? 2 : 4);
  image_->data = sixteen ? reinterpret_cast<char*>(backBuffer_.pixels16())
                         : reinterpret_cast<char*>(backBuffer_.pixels());
  GC gc = DefaultGC(d, x.defaultScreen);
  int64_t sent = 0;
  backBuffer_.forEachDirtyRun([&](int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
    // A frame's many runs stop at a loss another thread found.
    if (x.lost.load(std::memory_order_relaxed)) return;
    if (sixteen) backBuffer_.convertTo16(Rect{x0, x1, y0, y1});
    XPutImage(d, window_, gc, image_, x0, y0, x0, y0, static_cast<unsigned>(x1 - x0),
              static_cast<unsigned>(y1 - y0));
    sent += int64_t{x1 - x0} * (y1 - y0);
  });
  image_->data = nullptr;
  backBuffer_.resetDirty();
  if (x.live() != nullptr) XFlush(d);
  return sent;
}

// A start may first reap a helper whose body ended: its handle is out of
// the named ones before that join.
void TopWindow::startHelper(QL_Thread& thread, pthread_t& named) {
  {
    std::lock_guard<std::mutex> lock(helperMutex_);
    named = 0;
  }
  thread.start();
  std::lock_guard<std::mutex> lock(helperMutex_);
  named = thread.handle;
}

// The handle is taken out before the join, not held across it: the mutex
// is never held while a helper ends.
void TopWindow::stopHelper(QL_Thread& thread, pthread_t& named) {
  {
    std::lock_guard<std::mutex> lock(helperMutex_);
    named = 0;
  }
  thread.stop();
}

void TopWindow::startModalThread() { startHelper(modalThread_, namedModal_); }

void TopWindow::releaseContent() {
  // A modal task still running holds on to the pages: it ends first.
  stopHelper(modalThread_, namedModal_);
  // The loop thread reads the view while it dispatches this window's events,
  // under the loop mutex; a window closed from another thread lets go of it
  // under the same mutex.
  XConnection& x = xConnection();
  const bool locked = x.lockLoop();
  if (view != nullptr && view->clipboard == &textClipboard_) view->clipboard = nullptr;
  view = nullptr;
  if (locked) x.unlockLoop();
}

void TopWindow::toggleFullscreen() { logLine("Fullscreen not supported"); }

void TopWindow::onWindowDestroyed() {
  XConnection& x = xConnection();
  created = false;
  stopHelper(timedEvents_, namedTimedEvents_);
  onWindowGone();
  const bool locked = x.lockLoop();
  x.registry.erase(window_);
  if (x.lastWindow == this) x.lastWindow = nullptr;
  if (x.registry.empty()) drain(&x.loopSemaphore);
  if (locked) x.unlockLoop();
  window_ = 0;
  mapped = 0;
  firstExposeSeen = false;
  // A frame request still queued went with the window: a window made
  // again would otherwise wait for it and never be asked for a frame.
  frameRequested = 0;
  sem_post(&windowSemaphore_);
}

void TopWindow::stopDispatching() {
  XConnection& x = xConnection();
  const bool locked = x.lockLoop();
  destroying = 1;
  detachViewServices();
  if (locked) x.unlockLoop();
}

void TopWindow::destroy() {
  XConnection& x = xConnection();
  if (x.display == nullptr || window_ == 0) return;
  if (x.lost.load()) {
    letGoAfterLoss();
    return;
  }
  // The loop thread maps and unmaps the window itself (a frame's step
  // entering the first state) under the loop lock: the hide's unmap and its
  // map state are changed under that lock too.
  const bool locked = x.lockLoop();
  if (!pinned) hide();
  // The loop thread attaches the services as it dispatches an event.
  detachViewServices();
  destroying = 1;
  const Window gone = window_;
  XDestroyWindow(x.display, gone);
  XFlush(x.display);
  if (locked) x.unlockLoop();
  const bool loopRuns = x.messageLoop != nullptr && x.messageLoop->handle != 0 &&
                        !x.messageLoop->finished.load() && !x.onLoopThread();
  bool seen = false;
  if (loopRuns) {
    // The loop sees the DestroyNotify and lets go of the window; a loop that
    // has stopped reading (or the connection lost meanwhile) leaves it to us.
    for (int waited = 0; waited < 2000 && !seen && !x.lost.load(); waited += 50)
      seen = sem_wait_ms(&windowSemaphore_, 50);
  }
  if (!seen && x.lost.load()) {
    letGoAfterLoss();
    return;
  }
  if (!seen) {
    XSync(x.display, False);
    if (window_ != 0) {
      onWindowDestroyed();
      drain(&windowSemaphore_);
    }
  }
  destroying = 0;
  freeWindowResources();
  if (x.registry.empty() && !x.onLoopThread()) x.close();
}

void TopWindow::letGoAfterLoss() {
  XConnection& x = xConnection();
  // The threads joined here may wait for the display lock this one kept.
  x.releaseAfterLoss();
  // The loop ends on the loss by itself. Joined first (but from its own
  // thread), it cannot be letting go of the window meanwhile (a
  // DestroyNotify read before the loss).
  const bool onLoop = x.onLoopThread();
  if (!onLoop && x.messageLoop != nullptr) {
    sem_post(&x.loopSemaphore);
    x.messageLoop->stop();
  }
  const bool locked = x.lockLoop();
  detachViewServices();
  cursorHidden_ = false;  // the server that hid the pointer is gone
  if (locked) x.unlockLoop();
  if (window_ != 0) onWindowDestroyed();
  drain(&windowSemaphore_);
  destroying = 0;
  freeWindowResources();
  if (x.registry.empty() && !onLoop) x.close();
}

void TopWindow::freeWindowResources() {
  if (image_ != nullptr) {
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
  }
  if (sizeHints_ != nullptr) {
    XFree(sizeHints_);
    sizeHints_ = nullptr;
  }
}

}  // namespace quillon
