// The window states: the window's own state word, the requests to the
// window manager and what a close request does (never destroy).
#include <X11/Xatom.h>

#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/input_state.h"
#include "gui/window/top_window.h"

namespace quillon {

// An action of 1 adds the named states and 0 removes them. Passing kAtomCount as the second atom
// means there is none, and its slot is sent as 0. The message is only queued here: mapWindow and
// requestFullscreen flush after their calls.
void TopWindow::sendStateRequest(long action, WindowAtom first, WindowAtom second) {
  XConnection& x = xConnection();
  if (x.live() == nullptr || window_ == 0) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.format = 32;
  event.xclient.message_type = x.atoms[kAtomNetWmState];
  event.xclient.data.l[0] = action;
  event.xclient.data.l[1] = static_cast<long>(x.atoms[first]);
  event.xclient.data.l[2] = second < kAtomCount ? static_cast<long>(x.atoms[second]) : 0;
  // Window managers take these from the root's redirect selection; with the
  // notify mask alone some never see them.
  XSendEvent(x.display, RootWindow(x.display, x.defaultScreen), False,
             SubstructureNotifyMask | SubstructureRedirectMask, &event);
}

void TopWindow::resetPointerState() {
  // Widgets belong to the loop thread: a state change made elsewhere (the
  // start, the end) leaves them alone.
  XConnection& x = xConnection();
  // Only a running loop turns other threads away. While there is none, the reset goes ahead on the
  // calling thread.
  const bool loopRuns = x.messageLoop != nullptr && x.messageLoop->handle != 0;
  if (loopRuns && !x.onLoopThread()) return;
  GuiView* target = view != nullptr ? view->activeController() : nullptr;
  if (target != nullptr) {
    // The controller's pointer is cleared before the widget is told, so an update that looks at
    // the controller finds itself no longer hovered. Focus below follows the same order.
    if (Widget* hover = target->hoverWidget) {
      target->hoverWidget = nullptr;
      hover->updateHoverState();
    }
    if (Widget* focus = target->focusWidget) {
      target->focusWidget = nullptr;
      focus->updateFocusState();
    }
    target->setFocusShown(false);
  }
  InputState& input = inputState();
  if (input.cursorIndex != 0) input.setCursor(0);
  input.eventTarget = nullptr;
}

// Mode 0 unmaps and 1 iconifies. The others map the window if needed: 2 also takes the maximized
// states off, 4 puts them on and 3 leaves them as they are. Without a live connection or a window
// nothing happens, not even the pointer reset.
void TopWindow::mapWindow(int mode) {
  XConnection& x = xConnection();
  if (x.live() == nullptr || window_ == 0) return;
  mappingInProgress = 1;
  switch (mode) {
    case 0:
      if (mapped) XUnmapWindow(x.display, window_);
      mapped = 0;
      break;
    case 1:
      XIconifyWindow(x.display, window_, x.defaultScreen);
      break;
    default:
      if (!mapped) {
        // A window manager reads the state a window starts in from its
        // property when it takes the window on; a request sent before it
        // manages the window may go unseen.
        if (mode == 4) {
          const Atom both[2] = {x.atoms[kAtomNetWmStateMaximizedHorz],
                                x.atoms[kAtomNetWmStateMaximizedVert]};
          // The replace mode overwrites the whole state list, so the two maximized atoms are all
          // the window starts with.
          XChangeProperty(x.display, window_, x.atoms[kAtomNetWmState], XA_ATOM, 32,
                          PropModeReplace, reinterpret_cast<const unsigned char*>(both), 2);
        }
        XMapWindow(x.display, window_);
        mapped = 1;
      }
      if (mode == 2 || mode == 4) {
        maximizedFlags[0] = maximizedFlags[1] = mode == 4 ? 1 : 0;
        sendStateRequest(mode == 4 ? 1 : 0, kAtomNetWmStateMaximizedHorz,
                         kAtomNetWmStateMaximizedVert);
      }
      break;
  }
  if (mode >= 2) raiseAndExpose();
  XFlush(x.display);
  mappingInProgress = 0;
  resetPointerState();
}

// This neither maps the window nor touches the state word. restore() does both around it.
void TopWindow::requestFullscreen() {
  XConnection& x = xConnection();
  if (x.live() == nullptr || window_ == 0) return;
  sendStateRequest(1, kAtomNetWmStateFullscreen, kAtomCount);
  raiseAndExpose();
  XFlush(x.display);
}

// With keepOpen set, or without iconify, the state is still recorded as minimized but the window
// stays as it is. onMinimized() runs before the state word changes here, whereas hide() calls it
// afterwards.
void TopWindow::minimize(bool iconify, bool keepOpen) {
  onMinimized();
  if (!xConnection().stateTrackingSupported) {
    if (iconify && !keepOpen) mapWindow(1);
    return;
  }
  if (state > kStateNotShown) {
    stateBeforeMinimize = state;
    state = kStateMinimized;
  }
  if (iconify && !keepOpen) mapWindow(1);
}

void TopWindow::hide() {
  if (xConnection().stateTrackingSupported && state > kStateNotShown) {
    stateBeforeMinimize = state;
    state = kStateMinimized;
  }
  onMinimized();
  mapWindow(0);
}

void TopWindow::maximize(bool mapNow) {
  onShown();
  // The test keeps a second maximize from storing maximized as the state to go back to.
  if (xConnection().stateTrackingSupported && state != kStateMaximized) {
    restoreState = state;
    state = kStateMaximized;
  }
  if (mapNow) mapWindow(4);
  syncStateParams();
}

// From a state below normal this returns to the one saved by minimize() or hide(). From any other
// it swaps with restoreState, so repeated calls toggle: maximized goes to normal, and the next
// call goes back to maximized. Without state tracking the target is always normal.
void TopWindow::restore(bool mapNow) {
  XConnection& x = xConnection();
  onShown();
  int32_t target = kStateNormal;
  if (x.stateTrackingSupported) {
    const int32_t left = state;
    if (state < kStateNormal) {
      target = stateBeforeMinimize;
    } else {
      target = restoreState;
      restoreState = left;
    }
    // A saved state that is itself below normal cannot be restored to, so normal takes its place.
    if (target < kStateNormal) target = kStateNormal;
  }
  state = target;
  // A zero in windowed means fullscreen was requested earlier. It has to come off before the
  // window is maximized or given its normal size.
  if (!windowed && (target == kStateNormal || target == kStateMaximized)) {
    stateChangeInProgress = 1;
    sendStateRequest(0, kAtomNetWmStateFullscreen, kAtomCount);
    stateChangeInProgress = 0;
    windowed = 1;
  }
  if (target == kStateMaximized) {
    restoreState = kStateNormal;
    if (windowed && mapNow) mapWindow(4);
  } else if (target == kStateNormal) {
    restoreState = kStateMaximized;
    if (windowed) {
      if (mapNow) mapWindow(2);
      // A position of 0, 0 counts as never placed, while 0, 40 counts as placed. Without tracking,
      // an unplaced window is not moved or resized.
      const bool placed = position[0] != 0 || position[1] != 0;
      if (x.stateTrackingSupported || placed) {
        const int32_t origin[2] = {0, 0};
        const bool known = normalSize[0] > 0 && normalSize[1] > 0;
        moveAndResize(pinned ? origin : position, known ? normalSize : size, true,
                      requestedFocusState());
      }
    }
  } else {
    // The window is mapped before fullscreen is requested, and windowed is cleared so that a later
    // restore to normal or maximized removes the state.
    if (mapNow) mapWindow(3);
    windowed = 0;
    stateChangeInProgress = 1;
    requestFullscreen();
    stateChangeInProgress = 0;
  }
  afterStateChange();
  if (target >= kStateNormal) syncStateParams();
  geometrySyncPending = 1;
}

// Confirmation comes first, then hiding, then the pinned case, which returns 1 and changes
// nothing. The 0 results mean the request ended here, with the window hidden, minimized or not
// shown in the first place.
int TopWindow::requestClose() {
  if (closeNeedsConfirmation()) return confirmClose();
  if (closeHides()) {
    hide();
    return 0;
  }
  if (pinned) return 1;
  if (state <= kStateNotShown) return 0;
  minimize(true, false);
  return 0;
}

}  // namespace quillon
