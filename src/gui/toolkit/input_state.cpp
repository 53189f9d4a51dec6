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

InputState& inputState() {
  static InputState state;
  return state;
}

}  // namespace quillon
