#include "gui/toolkit/input_state.h"

namespace quillon {

void InputState::setCursor(int32_t index) {
  cursorIndex = index;
  if (defineCursor) defineCursor(index, cursorData);
}

void InputState::revealPointer() {
  if (!pointerHidden) return;
  pointerHidden = false;
  if (showPointer) showPointer(cursorData);
}

void InputState::recordScroll(const timespec& now) {
  lastScrollPoint = pointer;
  lastScrollTime = now;
}

void InputState::forgetScroll() {
  lastScrollPoint = Point{-1000, -1000};
  lastScrollTime = timespec{0, 0};
  scrollStep[0] = scrollStep[1] = 0.0f;
}

void InputState::resetTapState() {
  tapTravel[0] = tapTravel[1] = 0.0f;
  tapStart.x = -1000;
  tapCount = 0;
}

InputState& inputState() {
  static InputState state;
  return state;
}

}  // namespace quillon
