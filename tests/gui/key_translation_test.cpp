/*
 * Checks the steps from a keyboard or mouse event to the toolkit's message codes. Key codes first
 * map to fixed keysyms, keysyms map to characters, and an InputTranslator turns presses and
 * releases into codes while it remembers held modifiers. The translator appends codes to the
 * caller's list and leaves the typed character and the scroll direction in its own fields, so the
 * tests read both places. Most checks are tables of input and expected output.
 */
#include "gui/window/key_translation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

constexpr uint32_t kShiftL = 0xFFE1, kShiftR = 0xFFE2, kControlL = 0xFFE3, kAltL = 0xFFE9;

TEST(KeyTranslation, BuiltInKeysymsDoNotFollowTheLayout) {
  // Each pair is a hardware key code and its keysym, with letters in upper case. 0xFFFFFF is the
  // result for a code without an entry.
  const std::pair<int, uint32_t> cases[] = {
      {10, '1'},
      {18, '9'},
      {19, '0'},
      {20, '-'},
      {21, '='},
      {24, 'Q'},
      {33, 'P'},
      {38, 'A'},
      {46, 'L'},
      {48, 0x60},
      {49, 0xB4},
      {51, 0x5C},
      {52, 'Z'},
      {58, 'M'},
      {61, '/'},
      {63, 0xFFAA},
      {65, ' '},
      {79, 0xFFB7},
      {82, 0xFFAD},
      {85, 0xFFB6},
      {86, 0xFFAB},
      {89, 0xFFB3},
      {90, 0xFFB0},
      {112, 0xFFAF},
      // No entry: the layout decides (a German key code 113 and up, too).
      {9, 0xFFFFFF},
      {22, 0xFFFFFF},
      {50, 0xFFFFFF},
      {62, 0xFFFFFF},
      {113, 0xFFFFFF}};
  for (auto [code, keysym] : cases) EXPECT_EQ(builtinKeysym(code), keysym) << code;
}

TEST(KeyTranslation, KeysymsToCharacters) {
  // Keysyms from 0x1000000 up carry a code point in their low part: 0x100263A gives 0x263A. The
  // result is 0 where no character follows, as for the surrogate in 0x100D800, or for 0x1110000,
  // whose 0x110000 lies past the last code point 0x10FFFF.
  const std::pair<uint32_t, char32_t> cases[] = {
      {'e', U'e'},      {0xE4, U'ä'},        {0xFF80, U' '},      {0xFFB5, U'5'}, {0xFFAA, U'*'},
      {0xFF0A, 0x0A},   {0x1A1, 0x104},      {0x6C1, 0x430},      {0x7C1, 0x391}, {0x13BC, 0x152},
      {0x20AC, 0x20AC}, {0x100263A, 0x263A}, {0x100E000, 0xE000}, {0x100D800, 0}, {0x1110000, 0},
      {0xFF55, 0},      {0x7F, 0},           {0x1A0, 0}};
  for (auto [keysym, ch] : cases) {
    EXPECT_EQ(keysymCodePoint(keysym), ch) << std::hex << keysym;
  }
}

// One key sequence: each step a press (shortcut, layout) or a release.
struct Step {
  bool press;
  uint32_t shortcut;
  uint32_t layout;
};
// A layout of 0 means that the layout gives the same keysym as the shortcut.
Step pressKey(uint32_t shortcut, uint32_t layout = 0) {
  return {true, shortcut, layout ? layout : shortcut};
}
// The loop below passes only the shortcut keysym to keyRelease; the layout value just fills the
// field.
Step release(uint32_t keysym) { return {false, keysym, keysym}; }

TEST(KeyTranslation, KeysGiveTheirMessages) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> codes;
    char32_t typed;
  };
  // The codes of all steps in a row are collected in one list, so a held modifier's own code comes
  // first: Control then A gives 21, 23. The shortcut keysym selects the command and the layout
  // keysym supplies the character, so 'E' with 'e' types 'e'. Modifiers change the outcome: Left
  // alone sends 47 but 51 with Alt, and two Shift keys pressed and released send a single 31 and a
  // single 32. A typed value of 0 means that no character was recorded.
  const Case cases[] = {
      {"letter", {pressKey('E', 'e')}, {46}, U'e'},
      {"shifted letter", {pressKey(kShiftL), pressKey('E', 'E')}, {31, 46}, U'E'},
      {"control a", {pressKey(kControlL), pressKey('A', 'a')}, {21, 23}, 0},
      {"control d", {pressKey(kControlL), pressKey('D', 'd')}, {21, 57}, 0},
      {"control shift =",
       {pressKey(kControlL), pressKey(kShiftL), pressKey('=', '+')},
       {21, 31, 56},
       0},
      {"control =", {pressKey(kControlL), pressKey('=')}, {21}, 0},
      {"control shift keypad -",
       {pressKey(kControlL), pressKey(kShiftL), pressKey(0xFFAD)},
       {21, 31, 55},
       0},
      {"control e types nothing", {pressKey(kControlL), pressKey('E', 'e')}, {21}, 0},
      {"control alt e types level 1",
       {pressKey(kControlL), pressKey(kAltL), pressKey('E', 'E')},
       {21, 18, 46},
       U'E'},
      {"control alt p",
       {pressKey(kControlL), pressKey(kAltL), pressKey('P', 'p')},
       {21, 18, 29},
       0},
      {"control alt shift p",
       {pressKey(kControlL), pressKey(kAltL), pressKey(kShiftL), pressKey('P')},
       {21, 18, 31, 29},
       0},
      {"control alt s", {pressKey(kControlL), pressKey(kAltL), pressKey('S')}, {21, 18, 30}, 0},
      {"alt left right return",
       {pressKey(kAltL), pressKey(0xFF51), pressKey(0xFF53), pressKey(0xFF0D)},
       {18, 51, 52, 53},
       0},
      {"alt letter dropped", {pressKey(kAltL), pressKey('X', 'x')}, {18}, 0},
      {"alt and control up",
       {pressKey(kAltL), release(kAltL), pressKey(kControlL), release(kControlL)},
       {18, 19, 21, 22},
       0},
      {"two shifts",
       {pressKey(kShiftL), pressKey(kShiftR), release(kShiftL), release(kShiftR)},
       {31, 32},
       0},
      {"named keys",
       {pressKey(0xFF08), pressKey(0xFF09), pressKey(0xFF0D), pressKey(0xFF1B), pressKey(0xFF20),
        pressKey(0xFF50), pressKey(0xFF51), pressKey(0xFF52), pressKey(0xFF53), pressKey(0xFF54),
        pressKey(0xFF57), pressKey(0xFFC0), pressKey(0xFFC8), pressKey(0xFFFF)},
       {36, 42, 35, 33, 34, 38, 47, 49, 48, 50, 39, 54, 53, 37},
       0},
      // The layout gives Tab with Shift held as ISO_Left_Tab: still Tab.
      {"shift tab", {pressKey(kShiftL), pressKey(0xFE20, 0xFE20)}, {31, 42}, 0},
      // Page Up and Page Down scroll a page; Insert and F1 send nothing.
      {"page keys", {pressKey(0xFF55), pressKey(0xFF56)}, {20, 40}, 0},
      {"insert and F1 send nothing", {pressKey(0xFF63), pressKey(0xFFBE)}, {}, 0},
      {"caps lock changes nothing", {pressKey(0xFFE5)}, {}, 0},
      {"keypad digit", {pressKey(0xFFB7)}, {46}, U'7'},
      {"release of a letter", {pressKey('E', 'e'), release('e')}, {46}, U'e'},
  };
  for (const Case& c : cases) {
    // Several rows end with a modifier still held, so each needs a new translator or Control would
    // leak into the next row.
    InputTranslator t;
    std::vector<int> codes;
    for (const Step& s : c.steps) {
      if (s.press) {
        t.keyPress(s.shortcut, s.layout, codes);
      } else {
        t.keyRelease(s.shortcut, codes);
      }
    }
    EXPECT_EQ(codes, c.codes) << c.name;
    EXPECT_EQ(t.lastTypedChar, c.typed) << c.name;
  }
}

TEST(KeyTranslation, Buttons) {
  struct Case {
    unsigned button;
    std::vector<int> press;
    std::vector<int> release;
    bool expected;
  };
  // The result says whether the button is known, not whether a code was sent: releasing button 4
  // sends nothing yet returns true, while 10 and 12 send nothing and return false. Releasing
  // button 1 sends two codes, 3 and then 0.
  const Case cases[] = {{1, {2}, {3, 0}, true}, {2, {11}, {12}, true}, {3, {7}, {8}, true},
                        {4, {1}, {}, true},     {7, {1}, {}, true},    {8, {51}, {}, true},
                        {9, {52}, {}, true},    {10, {}, {}, false},   {12, {}, {}, false}};
  for (const Case& c : cases) {
    InputTranslator t;
    std::vector<int> down, up;
    EXPECT_EQ(t.buttonPress(c.button, down), c.expected) << c.button;
    EXPECT_EQ(t.buttonRelease(c.button, up), c.expected) << c.button;
    EXPECT_EQ(down, c.press) << c.button;
    EXPECT_EQ(up, c.release) << c.button;
  }
  // Buttons 4 and 7 both send code 1 above, so the direction can only be read from scrollStep. The
  // row is the button minus 4: button 6 uses row 2 and expects {1, 0}.
  const float steps[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
  for (unsigned b = 4; b <= 7; ++b) {
    InputTranslator t;
    std::vector<int> codes;
    t.buttonPress(b, codes);
    EXPECT_EQ(t.scrollStep[0], steps[b - 4][0]) << b;
    EXPECT_EQ(t.scrollStep[1], steps[b - 4][1]) << b;
  }
}

}  // namespace
}  // namespace quillon
