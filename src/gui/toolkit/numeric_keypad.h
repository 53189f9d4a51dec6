#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gui/toolkit/button.h"

namespace quillon {

class NumericKeypad;
class SimpleLabel;
class TextEntry;

// One key of the on-screen keypad: a button showing one glyph, the
// character it types or its command's icon.
class KeypadKey : public LabeledButton {
 public:
  KeypadKey(WidgetContext* context, NumericKeypad& keypad, int32_t fontSlot, char32_t glyph,
            void (*onClick)(void* key, int32_t));
  ~KeypadKey() override;

  std::unique_ptr<SimpleLabel> glyphLabel;
  char32_t character;
  uint8_t isDigitStyle = 0;
  NumericKeypad* keypad;
};

// A touch keypad for numbers: five rows of keys (7 8 9, 4 5 6, 1 2 3,
// minus 0 full stop, cancel backspace enter) that type into the text entry
// that showed it and cancel, erase and confirm its edit. Built hidden.
class NumericKeypad : public BoxLayout {
 public:
  static constexpr char32_t kCancelGlyph = 0xF00D;
  static constexpr char32_t kBackspaceGlyph = 0xF55A;
  static constexpr char32_t kEnterGlyph = 0xF00C;
  static constexpr int32_t kCharacterSlot = 7;
  static constexpr int32_t kIconSlot = 20;

  explicit NumericKeypad(WidgetContext* context);
  ~NumericKeypad() override;

  // Types the key's character into the target's open edit; false (nothing
  // typed) without a target or an open edit.
  bool onDigitKey(KeypadKey& key);
  // Leaves the target's open edit.
  void onCancel();
  // Erases the selection, else the character before the caret (with a
  // Control key: back to the start of the word, or to a line feed).
  void onBackspace();
  // Applies the open edit (when editable) and leaves it; a hovered target
  // without an edit starts one with the caret at its end.
  void onEnter();

  TextEntry* target = nullptr;  // not owned
  std::vector<KeypadKey*> keys;
  std::vector<BoxLayout*> rows;
  KeypadKey* cancelKey = nullptr;
  KeypadKey* enterKey = nullptr;

 private:
  std::vector<std::unique_ptr<KeypadKey>> keyStore_;
  std::vector<std::unique_ptr<BoxLayout>> rowStore_;
  KeypadKey& addKey(BoxLayout& row, int32_t slot, char32_t glyph, void (*onClick)(void*, int32_t));
  static int onPress(void* keypad, void**);
};

}  // namespace quillon
