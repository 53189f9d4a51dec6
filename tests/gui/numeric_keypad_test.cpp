#include "gui/toolkit/numeric_keypad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/text/text_entry.h"
#include "text_fixture.h"

namespace quillon {
namespace {

using text_test::kNone;
using text_test::TextWorld;

struct Binding : EntryBinding {
  std::string editText() override { return value; }
  bool commit(const char* utf8) override {
    commits.emplace_back(utf8);
    value = utf8;
    return true;
  }
  int32_t maxChars() const override { return 100; }
  std::string value;
  std::vector<std::string> commits;
};

// An entry and the keypad that types into it, in one world.
struct KeypadWorld : TextWorld {
  KeypadWorld() : entry(make<TextEntry>({10, 10}, {300, kNotFixed}, &binding, false, true)) {
    keypad.target = &entry;
    frame();
  }
  // An open edit of text with the caret at caret (and a selection).
  void editing(std::u32string_view text, int32_t caret, HighlightRange selection = {}) {
    binding.value.assign(text.begin(), text.end());  // ASCII texts only
    entry.setText(text);
    view.hoverWidget = &entry;
    view.hoverActive = 1;
    root.handleMessage(static_cast<int>(Msg::Return));
    frame();
    entry.setSelection(kNone, kNone);
    entry.setCaret(caret, true, true);
    if (selection.to > selection.from) entry.setSelection(selection.from, selection.to);
  }
  KeypadKey& keyFor(char32_t c) {
    for (KeypadKey* key : keypad.keys)
      if (key->character == c) return *key;
    throw std::runtime_error("no such key");
  }

  Binding binding;
  TextEntry& entry;
  NumericKeypad keypad{&context};
};

TEST(NumericKeypad, RowsHoldTheirKeysInOrderAndTheKeypadStartsHidden) {
  KeypadWorld w;
  const std::vector<std::u32string> expected = {
      U"789",
      U"456",
      U"123",
      U"-0.",
      {NumericKeypad::kCancelGlyph, NumericKeypad::kBackspaceGlyph, NumericKeypad::kEnterGlyph}};
  ASSERT_EQ(w.keypad.rows.size(), 5u);
  for (size_t r = 0; r < 5; ++r) {
    SCOPED_TRACE(r);
    std::u32string row;
    for (Widget* child : w.keypad.rows[r]->children)
      row += static_cast<KeypadKey*>(child)->character;
    EXPECT_EQ(row, expected[r]);
    EXPECT_EQ(w.keypad.children[r], w.keypad.rows[r]);
  }
  EXPECT_EQ(w.keypad.keys.size(), 15u);
  EXPECT_EQ(w.keypad.cancelKey->character, NumericKeypad::kCancelGlyph);
  EXPECT_EQ(w.keypad.enterKey->character, NumericKeypad::kEnterGlyph);
  EXPECT_EQ(w.keyFor(U'7').isDigitStyle, 1);
  EXPECT_EQ(w.keyFor(U'-').isDigitStyle, 0);
  EXPECT_EQ(w.keyFor(U'.').isDigitStyle, 0);
  EXPECT_EQ(w.keyFor(U'0').isDigitStyle, 1);
  EXPECT_TRUE(w.keypad.hidden);
  EXPECT_TRUE(w.keypad.effectivelyHidden);
  EXPECT_EQ(w.keypad.sizePolicy, (Point{4, 3}));
}

// A key click types its character at the caret of the open edit; without a
// target or an open edit nothing is typed.
TEST(NumericKeypad, KeysTypeIntoTheOpenEditOnly) {
  KeypadWorld w;
  w.editing(U"12", 1);
  EXPECT_TRUE(w.keypad.onDigitKey(w.keyFor(U'.')));
  EXPECT_EQ(w.entry.text, U"1.2");
  EXPECT_EQ(w.entry.caret, 2);
  // Through the key itself: hover, press, release over it.
  KeypadKey& minus = w.keyFor(U'-');
  w.view.hoverWidget = &minus;
  w.view.hoverActive = 1;
  minus.activate();
  EXPECT_EQ(w.entry.text, U"1.-2");

  // At the very start of the text too.
  w.entry.setCaret(0, true, true);
  EXPECT_TRUE(w.keypad.onDigitKey(w.keyFor(U'5')));
  EXPECT_EQ(w.entry.text, U"51.-2");
  w.entry.cancelEdit();
  EXPECT_LT(w.entry.caret, 0);
  EXPECT_FALSE(w.keypad.onDigitKey(w.keyFor(U'5')));
  w.keypad.target = nullptr;
  EXPECT_FALSE(w.keypad.onDigitKey(w.keyFor(U'5')));
  EXPECT_EQ(w.entry.text, U"12");  // the cancelled edit went back to the value
  EXPECT_TRUE(w.binding.commits.empty());
}

TEST(NumericKeypad, BackspaceCases) {
  struct Case {
    const char* what;
    std::u32string text;
    int32_t caret;
    HighlightRange selection;
    bool control;
    std::u32string left;
    int32_t caretAfter;
  };
  const Case cases[] = {
      {"caret at 0, no selection", U"123", 0, {}, false, U"123", 0},
      {"one character", U"123", 2, {}, false, U"13", 1},
      {"selection wherever the caret is", U"12345", 5, {1, 3}, false, U"145", 1},
      {"selection with control", U"12345", 0, {2, 4}, true, U"125", 2},
      {"control inside a word", U"gain level", 8, {}, true, U"gain el", 5},
      {"control after blanks", U"gain level  ", 12, {}, true, U"gain ", 5},
      {"control after a line end", U"ab\n  ", 5, {}, true, U"ab\n", 3},
      {"control right after the line feed", U"ab\n", 3, {}, true, U"", 0},
      {"control in the first word", U"level", 3, {}, true, U"el", 0},
      {"control after a two-character line", U"a\n", 2, {}, true, U"", 0},
      {"control after blanks behind a line feed", U"\n  ", 3, {}, true, U"\n", 1},
      {"control over leading blanks", U"  ", 2, {}, true, U"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeypadWorld w;
    w.editing(c.text, c.caret, c.selection);
    inputState().modifierDown[InputState::ControlRight] = c.control;
    w.keypad.onBackspace();
    inputState().modifierDown[InputState::ControlRight] = false;
    EXPECT_EQ(w.entry.text, c.left);
    EXPECT_EQ(w.entry.caret, c.caretAfter);
    EXPECT_EQ(w.entry.selection(), nullptr);
  }
}

TEST(NumericKeypad, BackspaceNeedsAnOpenEditableEdit) {
  KeypadWorld w;
  w.entry.setText(U"123");
  w.keypad.onBackspace();  // no edit open
  EXPECT_EQ(w.entry.text, U"123");
  w.editing(U"123", 3);
  w.entry.editable = 0;
  w.keypad.onBackspace();
  EXPECT_EQ(w.entry.text, U"123");
}

// Enter applies an editable entry's text and leaves the edit; a read-only
// one is only left. A hovered entry without an edit starts one with the
// caret at its end. Cancel leaves without applying.
TEST(NumericKeypad, EnterAndCancel) {
  {
    KeypadWorld w;
    w.editing(U"12", 2);
    w.keypad.onDigitKey(w.keyFor(U'7'));
    w.keypad.onEnter();
    EXPECT_EQ(w.binding.commits, std::vector<std::string>{"127"});
    EXPECT_LT(w.entry.caret, 0);
  }
  {
    // An edit with the caret at its start is an open edit too.
    KeypadWorld w;
    w.editing(U"12", 0);
    w.keypad.onDigitKey(w.keyFor(U'3'));
    w.entry.setCaret(0, true, true);
    w.keypad.onEnter();
    EXPECT_EQ(w.binding.commits, std::vector<std::string>{"312"});
    w.editing(U"45", 0);
    w.keypad.onCancel();
    EXPECT_LT(w.entry.caret, 0);
  }
  {
    // Without a target every key is a no-op.
    KeypadWorld w;
    w.keypad.target = nullptr;
    w.keypad.onCancel();
    w.keypad.onBackspace();
    w.keypad.onEnter();
    EXPECT_TRUE(w.binding.commits.empty());
  }
  {
    KeypadWorld w;
    w.editing(U"12", 2);
    w.entry.editable = 0;
    w.keypad.onEnter();
    EXPECT_TRUE(w.binding.commits.empty());
    EXPECT_LT(w.entry.caret, 0);
  }
  {
    KeypadWorld w;
    w.editing(U"12", 2);
    w.keypad.onDigitKey(w.keyFor(U'9'));
    w.keypad.onCancel();
    EXPECT_TRUE(w.binding.commits.empty());
    EXPECT_LT(w.entry.caret, 0);
    EXPECT_EQ(w.entry.text, U"12");
  }
  {
    KeypadWorld w;
    w.binding.value = "40";
    w.entry.setText(U"40");
    w.keypad.onEnter();  // not hovered: nothing
    EXPECT_FALSE(w.entry.editing);
    w.view.hoverWidget = &w.entry;
    w.view.hoverActive = 1;
    w.keypad.onEnter();
    EXPECT_TRUE(w.entry.editing);
    w.keypad.onDigitKey(w.keyFor(U'0'));
    EXPECT_EQ(w.entry.text, U"0");  // the press selected all: typing replaces it
  }
}

// A press on the keypad between its keys is taken while the keypad holds
// an active hover, and passed on otherwise.
TEST(NumericKeypad, PressesBetweenKeysStayOnTheKeypad) {
  KeypadWorld w;
  w.root.addChild(&w.keypad);
  w.keypad.setVisible(true);
  w.frame();
  MessageHandlerEntry* entry = w.keypad.handlers->find(static_cast<int>(Msg::LeftPress));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(invokeWidgetHandler(*entry), 0);
  w.view.hoverWidget = &w.keypad;
  w.view.hoverActive = 0;
  EXPECT_EQ(invokeWidgetHandler(*entry), 0);
  w.view.hoverActive = 1;
  EXPECT_EQ(invokeWidgetHandler(*entry), 1);
  w.root.removeChild(&w.keypad, true);
}

}  // namespace
}  // namespace quillon
