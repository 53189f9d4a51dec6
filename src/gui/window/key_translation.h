#pragma once

#include <cstdint>
#include <vector>

namespace quillon {

// The keysym the program gives X key codes 10..112 for shortcuts and named
// keys, whatever the keyboard layout; 0xFFFFFF where it has none.
uint32_t builtinKeysym(int keyCode);

// The keysym of modifier flag `index` (Alt_L, Alt_R, Shift_L, Shift_R,
// Control_L, Control_R).
uint32_t modifierKeysym(int index);

// The character a keysym types (0: none): keypad keys, Latin-1, the
// published keysym pairs, and the Unicode keysyms (surrogates dropped).
char32_t keysymCodePoint(uint32_t keysym);

// Turns key and button events into the widget message codes, keeping the
// modifier flags (Alt_L, Alt_R, Shift_L, Shift_R, Control_L, Control_R)
// and the last typed character and wheel step.
class InputTranslator {
 public:
  // shortcut: builtinKeysym of the key code when it has one, else the
  // layout's keysym; layout: the keyboard layout's keysym at the level the
  // held modifiers select.
  void keyPress(uint32_t shortcut, uint32_t layout, std::vector<int>& codes);
  void keyRelease(uint32_t keysym, std::vector<int>& codes);
  // False for buttons 10 and up ("Unexpected button").
  // After the window got the focus back: the modifier keys as they are now
  // (in the order of modifierDown). A group that was held and is not any
  // more sends its release code, so that no key stays held for the window
  // when it was let go elsewhere.
  void catchUp(const bool downNow[6], std::vector<int>& codes);
  // Before each key or button event: the modifier bits the event carries
  // (X's state as it was just before it: Shift 1, Control 4, Mod1 8) are
  // the truth. A group held here that the event says is up is let go (its
  // release code sent), so a release this window never saw (or saw as
  // another keysym) cannot leave Alt, Shift or Control held.
  void syncModifiers(unsigned state, std::vector<int>& codes);
  bool buttonPress(unsigned button, std::vector<int>& codes);
  bool buttonRelease(unsigned button, std::vector<int>& codes);

  bool modifierDown[6] = {};
  char32_t lastTypedChar = 0;
  float scrollStep[2] = {0, 0};

 private:
  bool altHeld() const { return modifierDown[0] || modifierDown[1]; }
  bool shiftHeld() const { return modifierDown[2] || modifierDown[3]; }
  bool controlHeld() const { return modifierDown[4] || modifierDown[5]; }
};

}  // namespace quillon
