/*
 * Holds the process's single pointer-input record and judges whether the pointer has moved on
 * since the last handled wheel step. recordScroll stores a point and a time, and
 * pointerClearOfScroll tests both and calls forgetScroll once they pass, so later calls return
 * early. Cursor changes go out through optional callbacks that share cursorData.
 */
#include "gui/toolkit/input_state.h"

#include <cstdint>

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

bool InputState::pointerClearOfScroll() {
  if (lastScrollPoint == Point{-1000, -1000}) return true;
  const float scale = guiScale > 0.0f ? guiScale : 1.0f;
  const auto dx = static_cast<int32_t>(static_cast<float>(pointer.x - lastScrollPoint.x) / scale);
  const auto dy = static_cast<int32_t>(static_cast<float>(pointer.y - lastScrollPoint.y) / scale);
  // Each delta is truncated before squaring: at scale 2, 39 pixels give 19, and 361 fails, while
  // 40 give 20 and exactly 400 passes.
  if (int64_t{dx} * dx + int64_t{dy} * dy < 400) return false;
  if (lastScrollTime.tv_sec != 0 || lastScrollTime.tv_nsec != 0) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    const float elapsed = static_cast<float>(now.tv_sec - lastScrollTime.tv_sec) +
                          static_cast<float>(now.tv_nsec - lastScrollTime.tv_nsec) * 1e-9f;
    if (elapsed < 0.5f) return false;
  }
  forgetScroll();
  return true;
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
