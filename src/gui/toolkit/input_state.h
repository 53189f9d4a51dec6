#pragma once

#include <cstdint>

#include "gui/toolkit/geometry.h"

namespace quillon {

class Widget;

// The input the window layer publishes before each dispatch, and the event
// target the dispatch records. One per process, touched by the GUI message
// loop thread only.
struct InputState {
  enum Modifier { AltLeft, AltRight, ShiftLeft, ShiftRight, ControlLeft, ControlRight };

  Point pointer;
  Point pressPosition[3] = {{-1000, -1000}, {-1000, -1000}, {-1000, -1000}};
  bool pointerHidden = false;
  // Set while a press or drag is in progress.
  bool pointerHeld = false;
  bool modifierDown[6] = {};
  char32_t lastTypedChar = 0;
  float scrollStep[2] = {0.0f, 0.0f};

  // The topmost widget under the pointer that the current pointer message
  // found; the window clears it after every message.
  Widget* eventTarget = nullptr;

  // The cursor shown (0 default arrow, 1 plus, 2 hand, 3 text beam, 4 X,
  // 5 vertical and 6 horizontal double arrow) and how the window shows one.
  int32_t cursorIndex = 0;
  void (*defineCursor)(int32_t index, void* data) = nullptr;
  // How the window shows the pointer again after a drag hid it.
  void (*showPointer)(void* data) = nullptr;
  void* cursorData = nullptr;

  bool shiftHeld() const { return modifierDown[ShiftLeft] || modifierDown[ShiftRight]; }
  void setCursor(int32_t index);
  // The press position while one is set, else the pointer.
  Point currentPoint() const {
    return pressPosition[0].x != -1000 || pressPosition[0].y != -1000 ? pressPosition[0] : pointer;
  }
  // Shows a pointer a drag hid.
  void revealPointer();
};

InputState& inputState();

}  // namespace quillon
