/*
 * Translates X key and button events into the widget message codes. A key arrives as two keysyms:
 * the shortcut one drives modifiers, chords and named keys, the layout one only supplies the typed
 * character. The six modifier flags are shared by all the key methods and work in left and right
 * pairs, so a group counts as held while either flag is set. keyRelease, catchUp and syncModifiers
 * each clear flags and send the group's release code.
 */
#include "gui/window/key_translation.h"

#include <algorithm>
#include <iterator>

namespace quillon {

namespace {

// Types nothing either: keysymCodePoint gives 0 for it.
constexpr uint32_t kNone = 0xFFFFFF;

struct KeysymCodePoint {
  uint32_t keysym;
  uint32_t codePoint;
};
// Must stay sorted by ascending keysym, as keysymCodePoint searches it by halving.
constexpr KeysymCodePoint kKeysymPairs[] = {
#include "keysym_code_points.inc"
};

// Modifier keysyms in the order of InputTranslator::modifierDown.
constexpr uint32_t kModifierKeysyms[6] = {0xFFE9, 0xFFEA, 0xFFE1, 0xFFE2, 0xFFE3, 0xFFE4};
// Held and released message of each group: Alt, Shift, Control.
constexpr int kGroupDown[3] = {18, 31, 21};
// Indexed by flag number / 2: Shift_R is flag 3, so group 1, which sends 31 when pressed and 32
// when released.
constexpr int kGroupUp[3] = {19, 32, 22};

int modifierIndex(uint32_t keysym) {
  for (int i = 0; i < 6; ++i) {
    if (kModifierKeysyms[i] == keysym) return i;
  }
  return -1;
}

int namedKeyCode(uint32_t keysym) {
  switch (keysym) {
    case 0xFF08:
      return 36;  // BackSpace
    case 0xFF09:
    case 0xFE20:  // ISO_Left_Tab: what the layout gives Tab with Shift held
      return 42;  // Tab
    case 0xFF0D:
      return 35;  // Return
    case 0xFF1B:
      return 33;  // Escape
    case 0xFF20:
      return 34;  // Multi_key
    case 0xFF50:
      return 38;  // Home
    case 0xFF51:
      return 47;  // Left
    case 0xFF52:
      return 49;  // Up
    case 0xFF53:
      return 48;  // Right
    case 0xFF54:
      return 50;  // Down
    case 0xFF55:
      return 20;  // Prior (Page Up)
    case 0xFF56:
      return 40;  // Next (Page Down)
    case 0xFF57:
      return 39;  // End
    case 0xFFC0:
      return 54;  // F3
    case 0xFFC8:
      return 53;  // F11
    case 0xFFFF:
      return 37;  // Delete
    default:
      return -1;
  }
}

}  // namespace

// Letters come back as capitals, which is why keyPress compares chords with 'A' or 'P' whatever
// the Shift state. The keypad digits run upwards in rows from the bottom, so code 84 gives 0xFFB4
// + 1, the keypad 5.
uint32_t builtinKeysym(int keyCode) {
  if (keyCode >= 10 && keyCode <= 18) return 0x31 + static_cast<uint32_t>(keyCode - 10);
  static constexpr char kRowQ[] = "QWERTYUIOP";
  static constexpr char kRowA[] = "ASDFGHJKL";
  static constexpr char kRowZ[] = "ZXCVBNM";
  if (keyCode >= 24 && keyCode <= 33) return static_cast<uint8_t>(kRowQ[keyCode - 24]);
  if (keyCode >= 38 && keyCode <= 46) return static_cast<uint8_t>(kRowA[keyCode - 38]);
  if (keyCode >= 52 && keyCode <= 58) return static_cast<uint8_t>(kRowZ[keyCode - 52]);
  if (keyCode >= 79 && keyCode <= 81) return 0xFFB7 + static_cast<uint32_t>(keyCode - 79);
  if (keyCode >= 83 && keyCode <= 85) return 0xFFB4 + static_cast<uint32_t>(keyCode - 83);
  if (keyCode >= 87 && keyCode <= 89) return 0xFFB1 + static_cast<uint32_t>(keyCode - 87);
  switch (keyCode) {
    case 19:
      return '0';
    case 20:
      return '-';
    case 21:
      return '=';
    case 34:
      return '[';
    case 35:
      return ']';
    case 47:
      return ';';
    case 48:
      return 0x60;
    case 49:
      return 0xB4;
    case 51:
      return 0x5C;
    case 59:
      return ',';
    case 60:
      return '.';
    case 61:
      return '/';
    case 63:
      return 0xFFAA;
    case 65:
      return 0x20;
    case 82:
      return 0xFFAD;
    case 86:
      return 0xFFAB;
    case 90:
      return 0xFFB0;
    case 91:
      return 0xFFAE;
    case 112:
      return 0xFFAF;
    default:
      return kNone;
  }
}

char32_t keysymCodePoint(uint32_t keysym) {
  if (keysym == 0xFF80) return U' ';                                 // KP_Space
  // The keypad block sits 0xFF80 above ASCII: 0xFFAA gives 0x2A, '*', and 0xFFB0 gives '0'.
  if (keysym >= 0xFFAA && keysym <= 0xFFB9) return keysym - 0xFF80;  // keypad
  if ((keysym >= 32 && keysym <= 126) || (keysym >= 160 && keysym <= 255)) return keysym;
  if (keysym == 0xFF0A || keysym == 0xFF0B) return keysym - 0xFF00;
  if (keysym >= 0x1A1 && keysym <= 0x20AC) {
    const auto* end = std::end(kKeysymPairs);
    const auto* it =
        std::lower_bound(std::begin(kKeysymPairs), end, keysym,
                         [](const KeysymCodePoint& p, uint32_t k) { return p.keysym < k; });
    // The search stops at the first keysym not below the wanted one, so a gap in the table must be
    // told from a match.
    return it != end && it->keysym == keysym ? it->codePoint : 0;
  }
  // Unicode keysyms: 0x1000000 plus the code point; surrogate halves type
  // nothing.
  if (keysym >= 0x1000100 && keysym - 0x1000000 < 0x110000 &&
      !(keysym >= 0x100D800 && keysym < 0x100E000)) {
    return keysym - 0x1000000;
  }
  return 0;
}

// The order of the tests decides the result: modifiers, Alt chords, Control chords, clipboard
// keys, named keys, and last typed text. At most one code is added for a press.
void InputTranslator::keyPress(uint32_t shortcut, uint32_t layout, std::vector<int>& codes) {
  if (const int m = modifierIndex(shortcut); m >= 0) {
    const int group = m / 2;
    // Read before the flag is set: a repeated press, or the second key of a pair, must not send
    // the held code again.
    const bool wasHeld = modifierDown[2 * group] || modifierDown[2 * group + 1];
    modifierDown[m] = true;
    if (!wasHeld) codes.push_back(kGroupDown[group]);
    return;
  }
  if (shortcut >= 0xFFE5 && shortcut <= 0xFFE8) return;  // other modifiers
  const bool alt = altHeld(), control = controlHeld(), shift = shiftHeld();
  // Alt by itself swallows every key but these three, so Alt with a letter types nothing. The
  // codes match those of mouse buttons 8 and 9 and of F11.
  if (alt && !control) {
    if (shortcut == 0xFF51) codes.push_back(51);
    if (shortcut == 0xFF53) codes.push_back(52);
    if (shortcut == 0xFF0D) codes.push_back(53);
    return;
  }
  if (control) {
    if (alt) {
      // Control+Alt is also how some layouts type their third level: keys
      // other than P and S go on to be typed.
      if (shortcut == 'P' || shortcut == 'S') {
        codes.push_back(shortcut == 'P' ? 29 : 30);
        return;
      }
    } else {
      switch (shortcut) {
        case 'A':
          codes.push_back(23);
          return;
        case 'C':
          codes.push_back(24);
          return;
        case 'X':
          codes.push_back(25);
          return;
        case 'V':
          codes.push_back(26);
          return;
        case 'Z':
          codes.push_back(27);
          return;
        case 'F':
          codes.push_back(28);
          return;
        case 'D':
          codes.push_back(57);
          return;
        case '+':
        case '=':
        case 0xFFAB:
        case 0x1008FE22:
          // Without Shift the chord is still consumed and sends nothing.
          if (shift) codes.push_back(56);
          return;
        case '-':
        case '_':
        case 0xFFAD:
        case 0x1008FE23:
          if (shift) codes.push_back(55);
          return;
        default:
          // Other Control keys go on: Control+Home still sends its named code, while Control+B
          // ends without one at the typing test.
          break;
      }
    }
  }
  // The other clipboard keys: Shift+Insert pastes, Control+Insert copies,
  // Shift+Delete cuts.
  if (shortcut == 0xFF63 && shift != control) {
    codes.push_back(shift ? 26 : 24);
    return;
  }
  if (shortcut == 0xFFFF && shift && !control) {
    codes.push_back(25);
    return;
  }
  if (const int named = namedKeyCode(shortcut); named >= 0) {
    codes.push_back(named);
    return;
  }
  const char32_t ch = keysymCodePoint(layout);
  // Text is typed with neither Control nor Alt, or with both for third-level characters. Code 46
  // carries no character itself: the receiver reads lastTypedChar, which the next typed key
  // overwrites.
  if (ch != 0 && control == alt) {
    lastTypedChar = ch;
    codes.push_back(46);
  }
}

void InputTranslator::keyRelease(uint32_t keysym, std::vector<int>& codes) {
  const int m = modifierIndex(keysym);
  if (m < 0) return;
  modifierDown[m] = false;
  const int group = m / 2;
  // Letting go of Alt_L while Alt_R is down sends nothing; the group ends with its last key.
  if (!modifierDown[2 * group] && !modifierDown[2 * group + 1]) codes.push_back(kGroupUp[group]);
}

// The index is not checked and must be 0 to 5.
uint32_t modifierKeysym(int index) { return kModifierKeysyms[index]; }

// A group found newly held has its flags set without a held code; only releases are reported.
void InputTranslator::catchUp(const bool downNow[6], std::vector<int>& codes) {
  for (int group = 0; group < 3; ++group) {
    const bool before = modifierDown[2 * group] || modifierDown[2 * group + 1];
    modifierDown[2 * group] = downNow[2 * group];
    modifierDown[2 * group + 1] = downNow[2 * group + 1];
    if (before && !downNow[2 * group] && !downNow[2 * group + 1]) codes.push_back(kGroupUp[group]);
  }
}

void InputTranslator::syncModifiers(unsigned state, std::vector<int>& codes) {
  constexpr unsigned kGroupMasks[3] = {0x08, 0x01, 0x04};  // Mod1, Shift, Control
  for (int group = 0; group < 3; ++group) {
    // A set bit changes nothing here, since it does not tell left from right. With Shift_L and
    // Control_L held and state 0x04, Shift is let go and 32 sent, while Control stays.
    if ((state & kGroupMasks[group]) != 0) continue;
    if (!modifierDown[2 * group] && !modifierDown[2 * group + 1]) continue;
    modifierDown[2 * group] = modifierDown[2 * group + 1] = false;
    codes.push_back(kGroupUp[group]);
  }
}

bool InputTranslator::buttonPress(unsigned button, std::vector<int>& codes) {
  static constexpr float kSteps[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
  switch (button) {
    case 1:
      codes.push_back(2);
      return true;
    case 2:
      codes.push_back(11);
      return true;
    case 3:
      codes.push_back(7);
      return true;
    case 8:
      codes.push_back(51);
      return true;
    case 9:
      codes.push_back(52);
      return true;
    case 4:
    case 5:
    case 6:
    case 7:
      // The step is replaced, not added up, so it must be read before the next wheel event. Button
      // 5 takes row 1, a step of (0, -1).
      scrollStep[0] = kSteps[button - 4][0];
      scrollStep[1] = kSteps[button - 4][1];
      codes.push_back(1);
      return true;
    default:
      return false;
  }
}

bool InputTranslator::buttonRelease(unsigned button, std::vector<int>& codes) {
  switch (button) {
    case 1:
      codes.push_back(3);
      // The left button's release is followed by a second code, 0, always in this order.
      codes.push_back(0);
      return true;
    case 2:
      codes.push_back(12);
      return true;
    case 3:
      codes.push_back(8);
      return true;
    default:
      // Wheel buttons and buttons 8 and 9 act on the press, so their release is accepted without a
      // code.
      return button <= 9;
  }
}

}  // namespace quillon
