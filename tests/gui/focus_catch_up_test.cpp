#include <gtest/gtest.h>

#include <vector>

#include "gui/window/key_translation.h"

namespace quillon {
namespace {

// Keys let go while another window had the focus: when the focus comes
// back, each modifier group that is no longer held sends its release, so
// no shortcut stays armed (a stuck Alt would drop every typed key).
TEST(FocusCatchUp, ModifiersReleasedElsewhereSendTheirRelease) {
  struct Case {
    const char* name;
    std::vector<uint32_t> heldBefore;  // keysyms pressed in the window
    bool downNow[6];                   // Alt_L Alt_R Shift_L Shift_R Control_L Control_R
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"all let go", {0xFFE9, 0xFFE1, 0xFFE4}, {}, {19, 32, 22}},
      {"one Shift of two still held", {0xFFE1, 0xFFE2}, {0, 0, 0, 1, 0, 0}, {}},
      {"Alt kept, Control let go", {0xFFE9, 0xFFE3}, {1, 0, 0, 0, 0, 0}, {22}},
      {"pressed elsewhere: held now, no message", {}, {0, 0, 1, 0, 0, 0}, {}},
      {"nothing held", {}, {}, {}},
  };
  for (const Case& c : cases) {
    InputTranslator input;
    std::vector<int> codes;
    for (uint32_t keysym : c.heldBefore) input.keyPress(keysym, keysym, codes);
    codes.clear();
    input.catchUp(c.downNow, codes);
    EXPECT_EQ(codes, c.codes) << c.name;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(input.modifierDown[i], c.downNow[i]) << c.name << i;
  }
  // After the catch-up a plain key types again.
  InputTranslator input;
  std::vector<int> codes;
  input.keyPress(0xFFE9, 0xFFE9, codes);
  const bool none[6] = {};
  input.catchUp(none, codes);
  codes.clear();
  input.keyPress('E', 'e', codes);
  EXPECT_EQ(codes, std::vector<int>{46});
  EXPECT_EQ(input.lastTypedChar, U'e');
  EXPECT_EQ(modifierKeysym(0), 0xFFE9u);
  EXPECT_EQ(modifierKeysym(5), 0xFFE4u);
}

}  // namespace
}  // namespace quillon
