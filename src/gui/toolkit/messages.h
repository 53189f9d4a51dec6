#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace quillon {

// The codes by which input and a few notifications reach the widget tree.
// Bit n of a 64-bit code mask stands for code n.
enum class Msg : uint8_t {
  PointerMove = 0,
  Wheel = 1,
  LeftPress = 2,
  LeftRelease = 3,
  DerivedPress = 4,
  LeftDrag = 5,
  LongPress = 6,
  RightPress = 7,
  RightRelease = 8,
  RightDrag = 10,
  MiddlePress = 11,
  MiddleRelease = 12,
  MiddleDrag = 14,
  DragStart = 15,
  DragEnd = 16,
  DragMove = 17,
  AltDown = 18,
  AltUp = 19,
  PageUp = 20,
  ControlDown = 21,
  ControlUp = 22,
  SelectAll = 23,
  Copy = 24,
  Cut = 25,
  Paste = 26,
  CtrlZ = 27,
  Find = 28,
  CtrlAltP = 29,
  CtrlAltS = 30,
  ShiftDown = 31,
  ShiftUp = 32,
  Escape = 33,
  Compose = 34,
  Return = 35,
  Backspace = 36,
  Delete = 37,
  Home = 38,
  End = 39,
  PageDown = 40,
  ClipboardText = 41,
  Tab = 42,
  StepUp = 43,  // a knob step forward: rotary increment, or the hover moves on
  StepDown = 44,
  Push = 45,
  Char = 46,
  Left = 47,
  Right = 48,
  Up = 49,
  Down = 50,
  Back = 51,
  Forward = 52,
  Fullscreen = 53,
  FindNext = 54,
  CollapseAll = 55,
  ExpandAll = 56,
  CtrlD = 57,
};

// The codes a visibility change re-registers: 0 to 57.
constexpr int kMessageCodeCount = 58;

constexpr uint64_t messageBit(int code) { return uint64_t{1} << code; }

// Pointer codes go to every interested widget and pick the event target:
// 0 to 4, 7 to 9, 11 to 13 and 15 to 17.
constexpr uint64_t kPointerMessageMask = 0x1F | 0x7 << 7 | 0x7 << 11 | 0x7 << 15;

constexpr bool isPointerMessage(int code) {
  return code >= 0 && code < 64 && (kPointerMessageMask & messageBit(code)) != 0;
}

// A handler: function(data, address of the entry's data word); non-zero
// when it took the message.
using MessageFunction = int (*)(void* data, void** dataSlot);

struct MessageHandler {
  void* data = nullptr;
  MessageFunction function = nullptr;
};

struct MessageHandlerEntry {
  int16_t code = 0;
  MessageHandler handler;
};

// Objects a widget's handlers use (context-menu items); deleted with the table.
struct OwnedHandlerObject {
  virtual ~OwnedHandlerObject() = default;
};

// A widget's handlers, one entry per code.
struct MessageHandlerTable {
  std::vector<MessageHandlerEntry> entries;
  std::vector<std::unique_ptr<OwnedHandlerObject>> ownedObjects;
  uint64_t codeMask = 0;
  int32_t cursor = 0;
  uint8_t hoverEnabled = 0;

  bool handles(int code) const { return code >= 0 && code < 64 && (codeMask & messageBit(code)); }

  // Registers the handler for the code; a handler already there is
  // replaced. True when the code is new to the table (its ancestors must
  // then learn it). Codes outside 0..63 are refused (false, nothing stored).
  bool add(int code, MessageHandler handler);

  // The entry of the code, or null.
  MessageHandlerEntry* find(int code);
};

// Runs one handler under the crash guard "Widget message handler": a crash
// or an exception in it is reported and counts as 0 (not handled), and the
// GUI thread goes on with the next message.
int invokeWidgetHandler(MessageHandlerEntry& entry);

}  // namespace quillon
