#pragma once

#include <cstdint>
#include <ctime>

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
  // Where and when (CLOCK_MONOTONIC_RAW) the last wheel step a widget
  // handled happened: (-1000, -1000) and zero when none. Panels refuse the
  // pointer near that point for a moment, so content scrolled under a
  // resting pointer does not light up.
  Point lastScrollPoint{-1000, -1000};
  timespec lastScrollTime{0, 0};
  // The GUI's scale factor (pointer distances are judged in its units).
  float guiScale = 1.0f;
  // What panels use to tell a tap from a drag: the distance travelled, the
  // start point (x -1000: none) and a count. Any key, crossing, focus or
  // configure event and any press or release of a non-wheel button starts
  // it afresh, so a gesture never spans one of those.
  float tapTravel[2] = {0.0f, 0.0f};
  Point tapStart{-1000, 0};
  int32_t tapCount = 0;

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
  // Notes a handled wheel step at the pointer, at time now.
  void recordScroll(const timespec& now);
  // Drops the wheel step record.
  void forgetScroll();
  // The pointer gate after a recorded wheel step: false within 20 units
  // (pixels over guiScale, truncated) of its point or for 0.5 s after it;
  // once both have passed the record is dropped and the answer is true.
  bool pointerClearOfScroll();
  // Starts tap-or-drag detection afresh.
  void resetTapState();
};

InputState& inputState();

}  // namespace quillon
