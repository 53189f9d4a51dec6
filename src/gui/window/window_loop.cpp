// The message loop thread and the window's event handling.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/input_state.h"
#include "gui/window/clipboard.h"
#include "gui/window/log_line.h"
#include "gui/window/top_window.h"
#include "processing/load_estimate.h"
#include "runtime/crash_guard.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

constexpr const char* kEventNames[] = {
    "KeyPress",         "KeyRelease",       "ButtonPress",    "ButtonRelease",    "MotionNotify",
    "EnterNotify",      "LeaveNotify",      "FocusIn",        "FocusOut",         "KeymapNotify",
    "Expose",           "GraphicsExpose",   "NoExpose",       "VisibilityNotify", "CreateNotify",
    "DestroyNotify",    "UnmapNotify",      "MapNotify",      "MapRequest",       "ReparentNotify",
    "ConfigureNotify",  "ConfigureRequest", "GravityNotify",  "ResizeRequest",    "CirculateNotify",
    "CirculateRequest", "PropertyNotify",   "SelectionClear", "SelectionRequest", "SelectionNotify",
    "ColormapNotify",   "ClientMessage",    "MappingNotify",  "GenericEvent"};

}  // namespace

const char* x11EventName(int type) {
  if (type >= 2 && type <= 35) return kEventNames[type - 2];
  static thread_local char unknown[40];
  std::snprintf(unknown, sizeof unknown, "Unknown event (%x)", type);
  return unknown;
}

void sendProgramMessage(Window window, WindowAtom message, long argument) {
  XConnection& x = xConnection();
  if (x.live() == nullptr || window == 0) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.format = 32;
  event.xclient.message_type = x.atoms[kAtomNetWmState];
  event.xclient.data.l[0] = static_cast<long>(x.atoms[message]);
  event.xclient.data.l[1] = argument;
  XSendEvent(x.display, window, False, 0, &event);
  XFlush(x.display);
  // The ticker's or the timed events' flush may have found the loss.
  if (x.lost.load()) x.releaseAfterLoss();
}

void runGuiMessageLoop(QL_Thread& thread) {
  XConnection& x = xConnection();
  ThreadRegistration registration;
  runGuarded("Local window message loop", [&] {
    while (!thread.stopRequested()) {
      // Everything the windows cost this thread (events, frames, drawing)
      // is the GUI's load; the loop comes round at least every 2 ms.
      guiThreadLoad().sampleNow();
      const bool locked = x.lockLoop();
      if (x.lost.load()) {
        // The connection is gone: the loop ends, and the thread that owns
        // the window lets it go and closes the connection.
        x.releaseAfterLoss();
        if (locked) x.unlockLoop();
        break;
      }
      if (x.registry.empty() || x.display == nullptr) {
        // Until a window exists. The loop lives as long as the display: the
        // last window's destroy stops it before closing the connection.
        if (locked) x.unlockLoop();
        sem_wait_ms(&x.loopSemaphore, 100);
        continue;
      }
      if (XPending(x.display) > 0) {
        XEvent event;
        XNextEvent(x.display, &event);
        if (thread.stopRequested()) {
          // The last window is gone by now (its destroy stops the loop):
          // what is still queued is not handled, so a loop slowed by a
          // loaded machine ends at once rather than after its queue.
          if (locked) x.unlockLoop();
          break;
        }
        if (event.type == SelectionRequest || event.type == SelectionClear) {
          if (x.clipboard != nullptr) {
            if (event.type == SelectionRequest) {
              x.clipboard->answer(event.xselectionrequest);
            } else {
              x.clipboard->lost(event.xselectionclear);
            }
          }
        } else {
          TopWindow* target = x.lastWindow;
          if (target == nullptr || target->window() != event.xany.window) {
            const auto found = x.registry.find(event.xany.window);
            target = found != x.registry.end() ? found->second : nullptr;
            if (target != nullptr) x.lastWindow = target;
          }
          if (event.type == MappingNotify) {
            // The keyboard's layout changed: the key tables are read again.
            XRefreshKeyboardMapping(&event.xmapping);
          } else if (target == nullptr) {
            std::fprintf(stderr, "Ignored message: %s\n", x11EventName(event.type));
            std::fflush(stderr);
          } else {
            target->handleEvent(event);
          }
        }
        if (locked) x.unlockLoop();
      } else {
        // Until the server sends, a stop is asked, or 2 ms passed (events
        // another thread's call read into the queue are not on the socket).
        const int connection = ConnectionNumber(x.display);
        if (locked) x.unlockLoop();
        thread.wake.wait(2, connection, POLLIN);
      }
    }
  });
}

bool TopWindow::handleInputEvent(XEvent& event) {
  Display* d = xConnection().live();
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
      if (cursorHidden_) endPointerHide();
      input_.syncModifiers(key.state, codes);
      if (event.type == KeyPress) {
        // The release must reach this window even when the pointer left it.
        XGrabKey(d, static_cast<int>(key.keycode), AnyModifier, window_, True, GrabModeAsync,
                 GrabModeAsync);
        // Page Up and Page Down are what the layout says: the built-in table
        // of shortcut keys reads keycode 112, the Page Up of evdev servers,
        // as the keypad's slash.
        const bool paging = layout == 0xFF55 || layout == 0xFF56;
        const uint32_t builtin = paging ? 0xFFFFFF : builtinKeysym(static_cast<int>(key.keycode));
        input_.keyPress(builtin != 0xFFFFFF ? builtin : layout, layout, codes);
      } else {
        XUngrabKey(d, static_cast<int>(key.keycode), AnyModifier, window_);
        // A modifier is let go by its own key: with Alt held, the Alt key's
        // second level is another keysym (Meta), which is no modifier here.
        input_.keyRelease(
            static_cast<uint32_t>(XkbKeycodeToKeysym(d, static_cast<KeyCode>(key.keycode), 0, 0)),
            codes);
      }
      break;
    }
    case ButtonPress:
      // A press lands where the server says the pointer was: a frame after
      // a configure forgets the place of the last move, and a click made
      // without moving again (a loaded machine's late frame between the
      // move and the press) would otherwise hit nothing.
      pointer[0] = event.xbutton.x;
      pointer[1] = event.xbutton.y;
      input_.syncModifiers(event.xbutton.state, codes);
      if (!input_.buttonPress(event.xbutton.button, codes)) {
        std::fprintf(stderr, "Unexpected button %u was pressed.\n", event.xbutton.button);
        std::fflush(stderr);
      }
      break;
    case ButtonRelease:
      pointer[0] = event.xbutton.x;
      pointer[1] = event.xbutton.y;
      if (!input_.buttonRelease(event.xbutton.button, codes)) {
        std::fprintf(stderr, "Unexpected button %u was released.\n", event.xbutton.button);
        std::fflush(stderr);
      }
      break;
    case MotionNotify:
      pointer[0] = event.xmotion.x;
      pointer[1] = event.xmotion.y;
      // With the left button held a move is a drag (also while a drag hid
      // the pointer); with the pointer hidden the other buttons drag too.
      if (pressPosition[0][0] != -1000) {
        codes.push_back(5);
      } else if (inputState().pointerHidden && pressPosition[2][0] != -1000) {
        codes.push_back(10);
      } else if (inputState().pointerHidden && pressPosition[1][0] != -1000) {
        codes.push_back(14);
      } else {
        codes.push_back(0);
      }
      break;
    default:
      return false;
  }
  for (int code : codes) {
    lastHandled_ = 0;
    if (code == 1) {
      onScroll(input_.scrollStep);
      continue;
    }
    postInput(code);
    // A drag nobody took is still a pointer move for the hover.
    if ((code == 5 || code == 10 || code == 14) && lastHandled_ == 0) postInput(0);
  }
  return true;
}

bool TopWindow::handleEvent(XEvent& event) {
  XConnection& x = xConnection();
  if (x.live() == nullptr || window_ == 0) return false;
  if (!created) return false;
  if (destroying.load() && event.type != DestroyNotify) {
    std::fprintf(stderr, "Ignoring %s message since we're destroying the receiving window.\n",
                 x11EventName(event.type));
    std::fflush(stderr);
    return false;
  }
  adoptThreadSettings();
  switch (event.type) {
    case KeyPress:
    case KeyRelease:
    case EnterNotify:
    case LeaveNotify:
    case FocusIn:
    case FocusOut:
    case ConfigureNotify:
      inputState().resetTapState();
      break;
    case ButtonPress:
    case ButtonRelease:
      if (event.xbutton.button < 4 || event.xbutton.button > 7) inputState().resetTapState();
      break;
    default:
      break;
  }
  runGuarded("Window event handler", [&] { dispatchEvent(event); });
  return true;
}

void TopWindow::dispatchEvent(XEvent& event) {
  XConnection& x = xConnection();
  switch (event.type) {
    case Expose: {
      bool damage = !event.xexpose.send_event;
      XEvent more;
      while (XCheckTypedWindowEvent(x.display, window_, Expose, &more)) {
        damage = damage || !more.xexpose.send_event;
      }
      if (!firstExposeSeen) {
        firstExposeSeen = true;
        firstFrame = 1;
      }
      updateSizeHints();
      // The server's own Expose reports damage: everything is sent again.
      // The one the frame step sends itself needs the changed rows only.
      if (damage)
        backBuffer_.markDirty(Rect{0, backBuffer_.width() - 1, 0, backBuffer_.height() - 1});
      copyDirty();
      ++exposeCopies;
      break;
    }
    case ConfigureNotify: {
      XEvent newest = event;
      while (XCheckTypedWindowEvent(x.display, window_, ConfigureNotify, &newest)) {
      }
      const XConfigureEvent& c = newest.xconfigure;
      if (c.x == -1000 || c.y == -1000) {
        logLine("Got bogus ConfigureNotify (wrong location)");
        break;
      }
      onConfigure(c.width, c.height);
      XWindowAttributes attributes;
      if (XGetWindowAttributes(x.display, window_, &attributes) && x.live() != nullptr &&
          attributes.y != parentY) {
        parentY = attributes.y;
        if (readDpi()) moveAndResize(position, size, false, requestedFocusState());
      }
      followGeometry(c.width, c.height);
      break;
    }
    case DestroyNotify:
      if (event.xdestroywindow.window == window_) onWindowDestroyed();
      break;
    case UnmapNotify:
      if (mapped && !mappingInProgress) {
        logLine("Window was still mapped");
        mapped = 0;
      }
      break;
    case MapNotify:
      if (!mapped) {
        logLine("Window was not mapped yet");
        mapped = 1;
      }
      break;
    case FocusIn:
      focused = 1;
      if (cursorHidden_) endPointerHide();
      catchUpAfterFocus();
      break;
    case FocusOut:
      focused = 0;
      break;
    case PropertyNotify:
      onPropertyNotify(event.xproperty);
      break;
    case SelectionNotify:
      if (event.xselection.property != None) {
        textClipboard_.arrived(event.xselection);
        postInput(41);
      }
      break;
    case ClientMessage:
      onClientMessage(event.xclient);
      break;
    case EnterNotify:
    case LeaveNotify:
    case ReparentNotify:
      break;
    default:
      if (!handleInputEvent(event)) {
        std::fprintf(stderr, "Unhandled Event %d\n", event.type);
        std::fflush(stderr);
      }
      break;
  }
}

void TopWindow::catchUpAfterFocus() {
  Display* d = xConnection().live();
  if (d == nullptr) return;
  char keys[32] = {};
  XQueryKeymap(d, keys);
  bool down[6];
  for (int i = 0; i < 6; ++i) {
    const KeyCode code = XKeysymToKeycode(d, modifierKeysym(i));
    down[i] = code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
  }
  std::vector<int> codes;
  input_.catchUp(down, codes);
  // Buttons let go while the window had no focus get their release.
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (XQueryPointer(d, window_, &root, &child, &rx, &ry, &wx, &wy, &mask)) {
    constexpr unsigned kMasks[3] = {Button1Mask, Button2Mask, Button3Mask};
    constexpr int kReleases[3] = {3, 12, 8};
    for (int b = 0; b < 3; ++b) {
      if (pressPosition[b][0] != -1000 && (mask & kMasks[b]) == 0) codes.push_back(kReleases[b]);
    }
  }
  for (int code : codes) postInput(code);
}

void TopWindow::followGeometry(int32_t width, int32_t height) {
  XConnection& x = xConnection();
  if (!pinned && created && !stateChangeInProgress) {
    if (state < kStateNormal) return;
    if (hiddenByManager) minimize(false, false);
    if (state == kStateMaximized && !maximizedFlags[0]) {
      restore(false);
    } else if (state != kStateMaximized && state != kStateFullscreen && maximizedFlags[0] &&
               maximizedFlags[1]) {
      maximize(false);
    }
  }
  if (width < 1 && height < 1) return;
  int32_t now[2];
  windowSize(now);
  // Read from a server gone, the size and place are made up: none is stored.
  if (x.live() == nullptr) return;
  if ((now[0] >= 1 || now[1] >= 1) && width >= now[0] && height >= now[1]) {
    firstFrame = 1;
    if (created && firstExposeSeen && state == kStateNormal && !stateChangeInProgress) {
      size[0] = normalSize[0] = now[0];
      size[1] = normalSize[1] = now[1];
      storeSize();
    }
  }
  if (created && !pinned && state == kStateNormal && !stateChangeInProgress) {
    int32_t outer[4];
    frameGeometry(outer);
    // The place is the window manager's frame's corner: a move to it puts
    // the frame there (north-west gravity), so the window never creeps by
    // its title bar.
    int32_t extents[4];
    frameExtents(extents);
    if (x.live() == nullptr) return;
    outer[0] -= extents[0];
    outer[1] -= extents[2];
    const bool origin = outer[0] == 0 && outer[1] == 0;
    if (outer[0] != -1000 && outer[1] != -1000 && (x.stateTrackingSupported || !origin)) {
      position[0] = outer[0];
      position[1] = outer[1];
      storePosition();
    }
  }
}

void TopWindow::onPropertyNotify(const XPropertyEvent& event) {
  XConnection& x = xConnection();
  if (event.atom != x.atoms[kAtomNetWmState] || x.live() == nullptr) return;
  // Only a window manager sets this property: one that came after the
  // window was made (none was there to track the state with then) is
  // asked what it supports now, so its maximising is followed and kept.
  if (!x.stateTrackingSupported && !pinned) checkSupportedStates();
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(x.display, window_, x.atoms[kAtomNetWmState], 0, 0x7FFFFFFF, False,
                     AnyPropertyType, &type, &format, &count, &after, &data);
  focusedState = 0;
  bool hidden = false, horizontal = false, vertical = false;
  if (data != nullptr && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      if (atoms[i] == x.atoms[kAtomNetWmStateFocused]) focusedState = 1;
      if (atoms[i] == x.atoms[kAtomNetWmStateHidden]) hidden = true;
      if (atoms[i] == x.atoms[kAtomNetWmStateMaximizedHorz]) horizontal = true;
      if (atoms[i] == x.atoms[kAtomNetWmStateMaximizedVert]) vertical = true;
    }
  }
  if (data != nullptr) XFree(data);
  if (hidden != (hiddenByManager != 0)) {
    hiddenByManager = hidden ? 1 : 0;
    if (hidden) {
      minimize(false, false);
    } else {
      restore(false);
    }
  }
  const bool wereBoth = maximizedFlags[0] && maximizedFlags[1];
  maximizedFlags[0] = horizontal ? 1 : 0;
  maximizedFlags[1] = vertical ? 1 : 0;
  if (horizontal && vertical && !wereBoth) {
    onShown();
    if (x.stateTrackingSupported && state != kStateMaximized && state != kStateFullscreen &&
        state != kStateFullHeight) {
      restoreState = state;
      state = kStateMaximized;
    }
    syncStateParams();
  } else if (wereBoth && !(horizontal && vertical) && state == kStateMaximized) {
    restore(false);
  }
}

void TopWindow::onClientMessage(const XClientMessageEvent& event) {
  XConnection& x = xConnection();
  if (event.format != 32) return;
  const auto message = static_cast<Atom>(event.data.l[0]);
  if (message == x.atoms[kAtomWmDeleteWindow]) {
    ++closeRequests;
    requestClose();
  } else if (message == x.atoms[kAtomTimedMessage]) {
    if (event.data.l[1] == 0) postInput(6);
    if (event.data.l[1] == 1 && window_ != 0) destroy();
  } else if (message == x.atoms[kAtomShowDuplicate]) {
    if (state < kStateNormal) {
      restore(true);
    } else if (!pinned && x.live() != nullptr) {
      XRaiseWindow(x.display, window_);
      XFlush(x.display);
    }
  } else if (message == x.atoms[kAtomUpdateContents]) {
    if (cursorHidden_) endPointerHide();
    frameStep();
  } else if (message == x.atoms[kAtomUpdateInstance]) {
    wakeInstance(event.data.l[1]);
  }
}

void TopWindow::postInput(int code) {
  if (view != nullptr && view->root == nullptr) return;
  onMessage(code);
}

void TopWindow::onMessage(int code) {
  const int button = code == 2 || code == 3     ? 0
                     : code == 11 || code == 12 ? 1
                     : code == 7 || code == 8   ? 2
                                                : -1;
  if (button >= 0 && (code == 2 || code == 11 || code == 7)) {
    if (cursorHidden_) endPointerHide();
    if (pressPosition[button][0] != -1000) return;  // a second press before the release
    pressPosition[button][0] = pointer[0];
    pressPosition[button][1] = pointer[1];
    if (code == 2) timedEvents_.tickCountdown = 1000;
  } else if (button >= 0) {
    pressPosition[button][0] = pressPosition[button][1] = -1000;
  }
  InputState& input = inputState();
  if (button >= 0) {
    // Held from a press until every button is up; a pointer a drag hid
    // comes back then.
    bool anyHeld = false;
    for (const auto& press : pressPosition) anyHeld = anyHeld || press[0] != -1000;
    input.pointerHeld = anyHeld;
    if (!anyHeld) input.revealPointer();
  }
  input.guiScale = fontSet_.zoom > 0.0f ? fontSet_.zoom : 1.0f;
  input.pointer = Point{pointer[0], pointer[1]};
  for (int i = 0; i < 6; ++i) input.modifierDown[i] = input_.modifierDown[i];
  input.lastTypedChar = input_.lastTypedChar;
  input.scrollStep[0] = input_.scrollStep[0];
  input.scrollStep[1] = input_.scrollStep[1];
  for (int b = 0; b < 3; ++b)
    input.pressPosition[b] = Point{pressPosition[b][0], pressPosition[b][1]};
  GuiView* target = view != nullptr ? view->activeController() : nullptr;
  attachViewServices(target);
  int handled = 0;
  if (target != nullptr && target->root != nullptr && inputPermitted(code)) {
    handled = target->root->handleMessage(code);
  }
  lastHandled_ = handled;
  followPointerHiding();
  const int again = afterInput(code, handled);
  if (target != nullptr && (again != 0 || (handled == 0 && (code == 0 || code == 33)))) {
    // Nothing took the move or the Escape: the hover ends.
    target->hoverActive = 0;
    if (target->hoverWidget != nullptr) target->hoverWidget->updateHoverState();
    if (target->hoverWidget == nullptr && input.cursorIndex != 0) input.setCursor(0);
  }
  input.eventTarget = nullptr;
}

void TopWindow::onScroll(const float step[2]) {
  if (!inputPermitted(1)) return;
  GuiView* target = view != nullptr ? view->activeController() : nullptr;
  if (target != nullptr && (target->root == nullptr || !target->root->attached)) return;
  InputState& input = inputState();
  input.scrollStep[0] = step[0];
  input.scrollStep[1] = step[1];
  lastHandled_ = 0;
  postInput(1);
  if (lastHandled_ == 0) return;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  input.recordScroll(now);
}

void TopWindow::endPointerHide() {
  timedEvents_.tickCountdown = -1;
  inputState().pointerHidden = false;
  showPointerAgain(this);
  const bool remembered = hiddenAt[0] != -1000 || hiddenAt[1] != -1000;
  if (remembered && (pointer[0] != hiddenAt[0] || pointer[1] != hiddenAt[1])) {
    // The move made while the pointer was hidden, as the drag it was.
    lastHandled_ = 0;
    if (pressPosition[0][0] != -1000) {
      postInput(5);
    } else if (pressPosition[2][0] != -1000) {
      postInput(10);
    } else if (pressPosition[1][0] != -1000) {
      postInput(14);
    }
    if (lastHandled_ == 0) postInput(0);
  }
  if (!remembered) return;
  Display* d = xConnection().live();
  if (cursorHidden_) {
    // A widget hid it again while taking the drag.
    if (warpPointerBack && d != nullptr && window_ != 0) {
      XWarpPointer(d, window_, window_, 0, 0, 0, 0, hiddenAt[0], hiddenAt[1]);
      XFlush(d);
    }
  } else {
    hiddenAt[0] = hiddenAt[1] = -1000;
  }
}

void TopWindow::attachViewServices(GuiView* target) {
  InputState& input = inputState();
  if (window_ != 0 && input.showPointer == nullptr) {
    input.showPointer = showPointerAgain;
    input.defineCursor = defineCursorOnWindow;
    input.cursorData = this;
  }
  for (GuiView* v : {view, target}) {
    if (v != nullptr && v->clipboard == nullptr) v->clipboard = &textClipboard_;
  }
}

void TopWindow::detachViewServices() {
  if (cursorHidden_) showPointerAgain(this);
  InputState& input = inputState();
  if (input.cursorData == this) {
    input.showPointer = nullptr;
    input.defineCursor = nullptr;
    input.cursorData = nullptr;
  }
  if (view != nullptr && view->clipboard == &textClipboard_) view->clipboard = nullptr;
}

void TopWindow::followPointerHiding() {
  Display* d = xConnection().live();
  const bool hidden = inputState().pointerHidden;
  if (d == nullptr || window_ == 0 || hidden == cursorHidden_) return;
  if (hidden) {
    XFixesHideCursor(d, DefaultRootWindow(d));
    cursorHidden_ = true;
    hiddenAt[0] = pointer[0];
    hiddenAt[1] = pointer[1];
    XFlush(d);
  } else {
    showPointerAgain(this);
  }
}

void TopWindow::showPointerAgain(void* window) {
  auto* self = static_cast<TopWindow*>(window);
  Display* d = xConnection().live();
  if (self == nullptr || !self->cursorHidden_ || d == nullptr) return;
  XFixesShowCursor(d, DefaultRootWindow(d));
  self->cursorHidden_ = false;
  XFlush(d);
}

void TopWindow::defineCursorOnWindow(int32_t index, void* window) {
  auto* self = static_cast<TopWindow*>(window);
  XConnection& x = xConnection();
  if (self == nullptr || x.live() == nullptr || self->window_ == 0) return;
  if (index < 0 || index >= kCursorCount) index = 0;
  if (index == x.currentCursor) return;
  x.currentCursor = index;
  XDefineCursor(x.display, self->window_, x.cursors[index]);
  XFlush(x.display);
}

}  // namespace quillon
