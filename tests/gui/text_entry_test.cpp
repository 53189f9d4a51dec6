/*
 * Drives a TextEntry by sending key and pointer messages through the widget root, then checks its
 * text, caret, selection and side effects. The value behind the entry and the clipboard are fakes
 * that log what the entry hands over, so a test can also prove that nothing was committed or
 * copied. Keys reach the entry only once it has been made current, and most keys act on an edit
 * that a first Return, Push or click has opened. A paste takes two steps: a request, then a
 * ClipboardText message that the test sends itself.
 */
#include "gui/text/text_entry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text_fixture.h"

namespace quillon {
namespace {

using text_test::kNone;
using text_test::pointAt;
using text_test::TextWorld;

// Serves as both source and target of an edit: a commit overwrites value, so a later editText()
// returns the committed text. A masked binding hands out an empty string whatever value holds.
struct FakeBinding : EntryBinding {
  std::string editText() override { return isMasked ? std::string() : value; }
  bool commit(const char* utf8) override {
    // Logged apart from value, so a test can tell no commit from a commit of the same text, and
    // can count them.
    commits.emplace_back(utf8);
    value = utf8;
    return true;
  }
  bool masked() const override { return isMasked; }
  int32_t maxChars() const override { return limit; }

  std::string value;
  bool isMasked = false;
  // Well above the 4,096 characters pasted by the edit buffer test, so that test meets the byte
  // limit of the buffer and not a character limit.
  int32_t limit = 10000;
  std::vector<std::string> commits;
};

// Splits a paste as a real transfer is split: requestPaste() only counts the request, and the text
// is handed over later through takePasted(). Nothing arrives until the test sends
// Msg::ClipboardText.
struct CopyLogClipboard : TextClipboard {
  bool copyText(std::string_view utf8) override {
    copies.emplace_back(utf8);
    return true;
  }
  bool requestPaste() override {
    ++requests;
    return true;
  }
  bool takePasted(std::string* utf8) override {
    // Leaving offered unset plays a transfer that fails. The output string is then left untouched.
    if (!offered) return false;
    *utf8 = *offered;
    return true;
  }
  std::vector<std::string> copies;
  // Stays set after it is taken, so a second ClipboardText message would deliver the same text
  // again.
  std::optional<std::string> offered;
  int requests = 0;
};

// A text world with one entry, 300 wide, and a logging clipboard. The base class is built first,
// which is what lets the entry be created in the initialiser list. The closing frame() means a
// test starts with an entry that has already been through one frame.
struct TextEntryWorld : TextWorld {
  explicit TextEntryWorld(EntryBinding* binding = nullptr, bool pushOut = false,
                          bool multiLine = false)
      : entry(make<TextEntry>({10, 10}, {300, kNotFixed}, binding, pushOut, multiLine)) {
    view.clipboard = &clipboard;
    frame();
  }
  // Sets the hover fields directly instead of moving the pointer, so a key test needs no
  // coordinates and sends no pointer message that might open the edit or move the caret.
  void makeCurrent() {
    view.hoverWidget = &entry;
    view.hoverActive = 1;
  }
  // An open edit of text with the caret (and anchor) at caret.
  void editing(std::u32string_view text, int32_t caret, HighlightRange selection = {}) {
    entry.setText(text);
    makeCurrent();
    // Return opens the edit with the whole text selected, which is why the selection is cleared
    // next, before the caret is placed.
    key(Msg::Return);
    frame();
    entry.setSelection(kNone, kNone);
    entry.setCaret(caret, true, true);
    // Done after the caret is set, so the range given here is what stays. The caret need not be at
    // the range's end: the delete case uses 0 to 4 with the caret at 0. An empty range leaves
    // nothing selected.
    if (selection.to > selection.from) entry.setSelection(selection.from, selection.to);
  }
  // Sends one message with the given modifiers held and returns the root's result: 1 where the
  // entry took the key, 0 where it did not, as for Escape with no edit open. The typed character
  // matters for Msg::Char and has to be stored before the message is sent.
  int key(Msg code, bool shift = false, bool control = false, char32_t typed = 0) {
    InputState& input = inputState();
    input.modifierDown[InputState::ShiftLeft] = shift;
    input.modifierDown[InputState::ControlLeft] = control;
    input.lastTypedChar = typed;
    const int r = root.handleMessage(static_cast<int>(code));
    // The input state is reached through a free function, not owned by this world. A modifier left
    // down would turn the next click or drag into a shifted one, since those helpers do not set
    // modifiers.
    input.modifierDown[InputState::ShiftLeft] = false;
    input.modifierDown[InputState::ControlLeft] = false;
    return r;
  }
  void type(std::u32string_view text) {
    for (char32_t c : text) key(Msg::Char, false, false, c);
  }
  // The release point is worked out again after the press, so it still refers to the same
  // character if the press has moved the text.
  void click(int32_t index) {
    pointerAt(pointAt(entry, index), Msg::LeftPress);
    pointerAt(pointAt(entry, index), Msg::LeftRelease);
  }
  // Copies the range out of the entry's pointer, which is null when nothing is selected. Tests can
  // then compare by value, with nullopt for no selection, and keep the result while the entry
  // changes.
  std::optional<HighlightRange> selection() const {
    if (const HighlightRange* s = entry.selection()) return *s;
    return std::nullopt;
  }

  CopyLogClipboard clipboard;
  TextEntry& entry;
};

// The arguments of TextEntryWorld::key() as data, so a table row can list several presses. Fields
// left out mean no modifier and no character.
struct Key {
  Msg code;
  bool shift = false;
  bool control = false;
  char32_t typed = 0;
};

// Table of single-key behaviour. A row gives the state before the keys and the text, caret and
// selection after them; the fields with defaults come last so that rows for a plain single-line
// entry can leave them out.
TEST(TextEntry, EditingKeys) {
  struct Case {
    const char* what;
    std::u32string text;
    int32_t caret;
    HighlightRange selection;
    std::vector<Key> keys;
    std::u32string expectedText;
    int32_t expectedCaret;
    // An empty initialiser in a row means nullopt here, so the row demands that no selection is
    // left, not that it goes unchecked.
    std::optional<HighlightRange> expectedSelection;
    int32_t maxChars = 100;
    bool pushOut = false;
    bool multiLine = false;
  };
  // Units by index: "set" 0 to 3, "value" 4 to 9, the comma 9 to 10, "ok" 11 to 13. Control+Right
  // from 3 skips the blank and stops at 9; from 9 it passes only the comma. Control+Left from 11
  // goes back over the blank and the comma to 9.
  const std::u32string setValue = U"set value, ok";
  // Lines start at 0, 7 and 10. Down from column 4 lands at 9, the end of the two-character line,
  // but a second Down reaches 14, which is 10 + 4: the wanted column survives a line too short for
  // it.
  const std::u32string threeLines = U"abcdef\nxy\nlonger line";
  // Lines start at 0, 8 and 16. From caret 10, Home gives 8 and End gives 15, just before the
  // newline, while Control+End gives 19, the text's length.
  const std::u32string homeEnd = U"abc def\nghi jkl\nmno";
  // In the push-out rows the limit is 3. An X typed at 1 makes "aXbc", which loses its last
  // character and becomes "aXb". At 3 the X itself would be the one to fall off, so it is refused
  // and the caret stays.
  const Case cases[] = {
      // Control+V also delivers its control character (0x16).
      {"a control key's character keeps the selection",
       setValue,
       13,
       {0, 13},
       {{Msg::Char, false, true, 0x16}},
       setValue,
       13,
       HighlightRange{0, 13}},
      {"control right to a unit end",
       setValue,
       3,
       {},
       {{Msg::Right, false, true}},
       setValue,
       9,
       {}},
      {"control right over a comma",
       setValue,
       9,
       {},
       {{Msg::Right, false, true}},
       setValue,
       10,
       {}},
      {"control left to a unit start",
       setValue,
       11,
       {},
       {{Msg::Left, false, true}},
       setValue,
       9,
       {}},
      {"control left to the start", setValue, 4, {}, {{Msg::Left, false, true}}, setValue, 0, {}},
      {"shift left shrinks",
       setValue,
       5,
       {2, 5},
       {{Msg::Left, true}},
       setValue,
       4,
       HighlightRange{2, 4}},
      {"shift right meets the end", setValue, 4, {4, 5}, {{Msg::Right, true}}, setValue, 5, {}},
      {"shift right from nothing",
       setValue,
       1,
       {},
       {{Msg::Right, true}},
       setValue,
       2,
       HighlightRange{1, 2}},
      {"left collapses to the start", setValue, 5, {2, 5}, {{Msg::Left}}, setValue, 2, {}},
      {"right at the end stays", setValue, 13, {}, {{Msg::Right}}, setValue, 13, {}},
      {"down keeps the column",
       threeLines,
       4,
       {},
       {{Msg::Down}},
       threeLines,
       9,
       {},
       100,
       false,
       true},
      {"down twice",
       threeLines,
       4,
       {},
       {{Msg::Down}, {Msg::Down}},
       threeLines,
       14,
       {},
       100,
       false,
       true},
      {"up on the first line", threeLines, 3, {}, {{Msg::Up}}, threeLines, 3, {}, 100, false, true},
      {"shift down selects",
       threeLines,
       2,
       {},
       {{Msg::Down, true}},
       threeLines,
       9,
       HighlightRange{2, 9},
       100,
       false,
       true},
      {"home", homeEnd, 10, {}, {{Msg::Home}}, homeEnd, 8, {}, 100, false, true},
      {"end", homeEnd, 10, {}, {{Msg::End}}, homeEnd, 15, {}, 100, false, true},
      {"control end",
       homeEnd,
       10,
       {},
       {{Msg::End, false, true}},
       homeEnd,
       19,
       {},
       100,
       false,
       true},
      {"shift home",
       homeEnd,
       10,
       {},
       {{Msg::Home, true}},
       homeEnd,
       8,
       HighlightRange{8, 10},
       100,
       false,
       true},
      {"control backspace after a blank",
       U"set value",
       4,
       {},
       {{Msg::Backspace, false, true}},
       U"value",
       0,
       {}},
      {"control backspace at the end",
       U"set value",
       9,
       {},
       {{Msg::Backspace, false, true}},
       U"set ",
       4,
       {}},
      {"control backspace after a newline",
       U"ab\ncd",
       3,
       {},
       {{Msg::Backspace, false, true}},
       U"ab\ncd",
       3,
       {},
       100,
       false,
       true},
      {"backspace", U"set value", 3, {}, {{Msg::Backspace}}, U"se value", 2, {}},
      {"backspace at the start", U"set value", 0, {}, {{Msg::Backspace}}, U"set value", 0, {}},
      {"delete a selection", U"set value", 0, {0, 4}, {{Msg::Delete}}, U"value", 0, {}},
      {"delete at the end", U"set", 3, {}, {{Msg::Delete}}, U"set", 3, {}},
      {"typing replaces the selection",
       U"abc",
       2,
       {1, 2},
       {{Msg::Char, false, false, U'X'}},
       U"aXc",
       2,
       {},
       10},
      {"a full entry refuses", U"abc", 1, {}, {{Msg::Char, false, false, U'X'}}, U"abc", 1, {}, 3},
      {"push-out drops the last",
       U"abc",
       1,
       {},
       {{Msg::Char, false, false, U'X'}},
       U"aXb",
       2,
       {},
       3,
       true},
      {"push-out refuses past the limit",
       U"abc",
       3,
       {},
       {{Msg::Char, false, false, U'X'}},
       U"abc",
       3,
       {},
       3,
       true},
      {"newline becomes a blank", U"ab", 1, {}, {{Msg::Char, false, false, U'\n'}}, U"a b", 2, {}},
      {"newline in a multi-line entry",
       U"ab",
       1,
       {},
       {{Msg::Char, false, false, U'\n'}},
       U"a\nb",
       2,
       {},
       100,
       false,
       true},
      {"carriage return is never typed",
       U"ab",
       1,
       {},
       {{Msg::Char, false, false, U'\r'}},
       U"ab",
       1,
       {}},
      {"maxChars 0 refuses typing",
       U"ab",
       2,
       {},
       {{Msg::Char, false, false, U'x'}},
       U"ab",
       2,
       {},
       0},
      {"control A selects all",
       U"gain",
       1,
       {},
       {{Msg::SelectAll}},
       U"gain",
       4,
       HighlightRange{0, 4}},
      {"control A at the start",
       U"gain",
       0,
       {},
       {{Msg::SelectAll}},
       U"gain",
       4,
       HighlightRange{0, 4}},
      {"down on the last line",
       threeLines,
       12,
       {},
       {{Msg::Down}},
       threeLines,
       12,
       {},
       100,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world for each row, so no caret, selection or remembered column carries over from the
    // row before.
    TextEntryWorld world(nullptr, c.pushOut, c.multiLine);
    // The second argument is the character limit. It restrains typing and pasting but not
    // setText(): the row with limit 0 still starts with "ab".
    world.entry.setWidthChars(0, c.maxChars);
    world.editing(c.text, c.caret, c.selection);
    for (const Key& k : c.keys) world.key(k.code, k.shift, k.control, k.typed);
    EXPECT_EQ(world.entry.text, c.expectedText);
    EXPECT_EQ(world.entry.caret, c.expectedCaret);
    EXPECT_EQ(world.selection(), c.expectedSelection);
  }
}

// The text's units are "one" 0 to 3, "two" 4 to 7, "three" 8 to 13 and "four" 14 to 18, with the
// newline at 7. All presses at 5 therefore fall inside "two" on the first line.
TEST(TextEntry, RepeatedPressesSelectUnitLineAndText) {
  TextEntryWorld world(nullptr, false, true);
  world.entry.setWidthChars(0, 100);
  world.entry.setText(U"one two\nthree four");
  world.frame();
  world.click(5);  // idle: the edit opens with everything selected
  EXPECT_TRUE(world.entry.editing);
  EXPECT_EQ(world.entry.caret, 18);
  EXPECT_EQ(world.selection(), (HighlightRange{0, 18}));
  // The click that opened the edit does not count towards the run. This one only places the caret;
  // the next three widen the selection to the unit, the line and the whole text.
  world.click(5);
  EXPECT_EQ(world.entry.caret, 5);
  EXPECT_EQ(world.selection(), std::nullopt);
  world.click(5);
  EXPECT_EQ(world.selection(), (HighlightRange{4, 7}));
  world.click(5);
  EXPECT_EQ(world.selection(), (HighlightRange{0, 7}));
  world.click(5);
  EXPECT_EQ(world.selection(), (HighlightRange{0, 18}));

  // A drag after the unit press selects whole units.
  world.click(2);
  // The click at 2 broke the run at 5, so this click counts as a first one and the press after it
  // as the second, which selects the unit.
  world.click(5);
  world.pointerAt(pointAt(world.entry, 5), Msg::LeftPress);
  EXPECT_EQ(world.selection(), (HighlightRange{4, 7}));
  EXPECT_TRUE(inputState().pointerHidden);
  // Index 10 is in the middle of "three", yet the selection grows to that unit's end at 13. The
  // caret goes with the moving end, and the pointer stays hidden until the release.
  world.pointerAt(pointAt(world.entry, 10), Msg::LeftDrag);
  EXPECT_EQ(world.selection(), (HighlightRange{4, 13}));
  EXPECT_EQ(world.entry.caret, 13);
  world.pointerAt(pointAt(world.entry, 10), Msg::LeftRelease);
  EXPECT_FALSE(inputState().pointerHidden);
}

// Return has two roles here: with no edit open it starts one, and with one open it commits it.
// Escape closes the edit and brings back the bound text without a commit.
TEST(TextEntry, EscapeRestoresAndReturnCommits) {
  FakeBinding binding;
  binding.value = "Preset A";
  TextEntryWorld world(&binding);
  // No setText() was called: the text was loaded from the binding while the world was being built.
  EXPECT_EQ(world.entry.text, U"Preset A");
  world.makeCurrent();
  world.key(Msg::Return);
  world.type(U"Live");  // replaces the selected text
  EXPECT_EQ(world.entry.text, U"Live");
  EXPECT_EQ(world.key(Msg::Escape), 1);
  EXPECT_EQ(world.entry.text, U"Preset A");
  EXPECT_FALSE(world.entry.editing);
  EXPECT_EQ(world.entry.caret, kNone);
  EXPECT_TRUE(binding.commits.empty());
  EXPECT_EQ(world.key(Msg::Escape), 0);  // nothing open

  world.key(Msg::Return);
  world.type(U"Δέλτα");
  world.key(Msg::Return);
  // Comparing the whole log also proves that the cancelled "Live" was not committed late.
  EXPECT_EQ(binding.commits, std::vector<std::string>{"Δέλτα"});
  EXPECT_FALSE(world.entry.editing);
  EXPECT_EQ(world.entry.text, U"Δέλτα");

  // A press outside a modified edit commits it too.
  world.click(1);
  world.type(U"X");
  // A point well to the right of the entry, which starts at 10 and is 300 wide. Besides
  // committing, the press leaves no widget current.
  world.pointerAt({380, 180}, Msg::LeftPress);
  EXPECT_EQ(binding.commits.back(), "X");
  EXPECT_FALSE(world.entry.editing);
  EXPECT_EQ(world.view.hoverWidget, nullptr);
}

TEST(TextEntry, ACommitOverTheEditBufferIsRefusedVisibly) {
  FakeBinding binding;
  TextEntryWorld world(&binding);
  auto& tip = world.make<TextWidget>({0, 150}, {kNotFixed, kNotFixed}, 3);
  tip.setMode(kTextUnbounded);
  // Hidden beforehand, so that finding it shown later proves the refusal did it.
  tip.setVisible(false);
  world.view.tooltip = &tip;
  world.makeCurrent();
  world.key(Msg::Return);
  // 4,096 two-byte characters: 8,192 bytes, one more than the buffer holds
  // beside its terminator.
  world.clipboard.offered = std::string(4096 * 2, '\0');
  // Each pair of bytes is one UTF-8 "é". Characters and bytes must differ in number here, since
  // the entry counts the former and the edit buffer the latter.
  for (size_t i = 0; i < world.clipboard.offered->size(); i += 2) {
    (*world.clipboard.offered)[i] = static_cast<char>(0xC3);
    (*world.clipboard.offered)[i + 1] = static_cast<char>(0xA9);
  }
  world.entry.requestPaste();
  EXPECT_EQ(world.clipboard.requests, 1);
  world.key(Msg::ClipboardText);
  ASSERT_EQ(world.entry.length(), 4096);
  testing::internal::CaptureStderr();
  world.key(Msg::Return);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(binding.commits.empty());
  // The refused edit stays open with its text whole, so the user can shorten it and try again.
  EXPECT_TRUE(world.entry.editing);
  EXPECT_EQ(world.entry.length(), 4096);
  EXPECT_NE(err.find("Text too long"), std::string::npos);
  EXPECT_FALSE(tip.hidden);
  EXPECT_NE(tip.text.find(U"Text too long"), std::u32string::npos);

  // One Backspace removes a whole character, here two bytes: 4,095 x 2 = 8,190, within the 8,191
  // that fit beside the terminator.
  world.key(Msg::Backspace);  // 8,190 bytes fit
  world.key(Msg::Return);
  ASSERT_EQ(binding.commits.size(), 1u);
  EXPECT_EQ(binding.commits[0].size(), 8190u);
  EXPECT_FALSE(world.entry.editing);
  EXPECT_TRUE(tip.hidden);  // the message went with the edit
  EXPECT_TRUE(world.entry.refusal.empty());
}

TEST(TextEntry, PasswordsAreNeverCopied) {
  FakeBinding binding;
  binding.value = "secret";
  binding.isMasked = true;
  TextEntryWorld world(&binding);
  EXPECT_TRUE(world.entry.secret);
  EXPECT_TRUE(world.entry.run.mask);
  EXPECT_EQ(world.entry.text, U"");  // a password's text is not loaded
  world.makeCurrent();
  world.key(Msg::Return);
  world.type(U"hunter2");
  // Everything is selected first, so Copy and Cut fail because the entry is masked and not for
  // want of a selection.
  world.key(Msg::SelectAll);
  EXPECT_EQ(world.key(Msg::Copy), 0);
  // Cut must refuse as a whole. If it only skipped the copy, the typed text would be deleted with
  // nothing on the clipboard, which the text check below would catch.
  EXPECT_EQ(world.key(Msg::Cut), 0);
  EXPECT_TRUE(world.clipboard.copies.empty());
  EXPECT_EQ(world.entry.text, U"hunter2");

  // The counterpart with an unmasked binding, showing that the same keys do copy there. Ranges
  // count characters, not bytes: the two-byte omega is index 0, so "gain" is 6 to 10.
  FakeBinding plain;
  plain.value = "Ωmega gain";
  TextEntryWorld open(&plain);
  open.editing(U"Ωmega gain", 0, {6, 10});
  EXPECT_EQ(open.key(Msg::Copy), 1);
  EXPECT_EQ(open.clipboard.copies, std::vector<std::string>{"gain"});
  open.entry.setSelection(0, 5);
  EXPECT_EQ(open.key(Msg::Cut), 1);
  EXPECT_EQ(open.clipboard.copies.back(), "Ωmega");
  EXPECT_EQ(open.entry.text, U" gain");
}

// Without push-out, the room is the limit less the text that stays. With "abcd" and a limit of 5,
// replacing all four leaves room for 5, so "12345" fits; replacing two leaves room for 3, so
// "1234" is refused.
TEST(TextEntry, PasteHonoursTheLimits) {
  // A paste longer than the room (the selection it replaces counted as
  // room) is refused whole, the reason under the entry, never cut to fit.
  struct Case {
    const char* what;
    std::u32string text;
    int32_t caret;
    int32_t maxChars;
    bool pushOut;
    std::optional<std::string> offered;
    std::u32string expected;
    int32_t expectedCaret;
    // True only where the too-long message is expected. The row with limit 0 and the caret before
    // the end also leaves the text unchanged, but silently, so it keeps false.
    bool refused = false;
    HighlightRange selection = {};
  };
  // With push-out, "XY" at 1 in "abcde" makes "aXYbcde", which is cut back to the limit of 5 as
  // "aXYbc". With limit 0 a paste is taken only at the text's end.
  const Case cases[] = {
      {"carriage returns dropped, newline a blank", U"ab", 1, 100, false, "x\r\ny", U"ax yb", 4},
      {"fills the room exactly", U"abc", 3, 5, false, "12", U"abc12", 5},
      {"over the room refused whole", U"abc", 3, 5, false, "12345", U"abc", 3, true},
      {"the selection it replaces counts as room",
       U"abcd",
       4,
       5,
       false,
       "12345",
       U"12345",
       5,
       false,
       {0, 4}},
      {"over the room beside the selection",
       U"abcd",
       4,
       5,
       false,
       "1234",
       U"abcd",
       4,
       true,
       {0, 2}},
      {"push-out", U"abcde", 1, 5, true, "XY", U"aXYbc", 3},
      {"maxChars 0 appends at the end", U"ab", 2, 0, false, "long text", U"ablong text", 11},
      {"maxChars 0 elsewhere refuses", U"ab", 1, 0, false, "x", U"ab", 1},
      {"a full entry refuses", U"abc", 0, 3, false, "xyz", U"abc", 0, true},
      {"a refused transfer changes nothing", U"ab", 1, 100, false, std::nullopt, U"ab", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextEntryWorld world(nullptr, c.pushOut);
    auto& tip = world.make<TextWidget>({0, 150}, {kNotFixed, kNotFixed}, 3);
    tip.setMode(kTextUnbounded);
    tip.setVisible(false);
    world.view.tooltip = &tip;
    world.entry.setWidthChars(0, c.maxChars);
    world.editing(c.text, c.caret, c.selection);
    world.clipboard.offered = c.offered;
    world.entry.requestPaste();
    testing::internal::CaptureStderr();
    world.key(Msg::ClipboardText);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Pasted text too long") != std::string::npos, c.refused) << err;
    // Stderr must be silent unless the paste was refused for length or the transfer failed. The
    // failed transfer does print something, but not the too-long message, as the check above
    // shows.
    EXPECT_EQ(err.empty(), c.offered.has_value() && !c.refused) << err;
    EXPECT_EQ(world.entry.text, c.expected);
    EXPECT_EQ(world.entry.caret, c.expectedCaret);
    EXPECT_EQ(!tip.hidden, c.refused);
    if (c.refused) EXPECT_NE(tip.text.find(U"Pasted text too long"), std::u32string::npos);
  }
}

// Push and the two step messages mean different things by state. While rotaryActive is set, steps
// change the selected character; otherwise they move the caret or the selection along the text.
// Upwards the characters run from the full stop through 0 to 9 and then to the blank.
TEST(TextEntry, RotaryKnobEditsOneDigit) {
  TextEntryWorld world;
  world.entry.setWidthChars(0, 10);
  world.entry.setText(U"0.9");
  world.makeCurrent();
  auto step = [&](bool up) { world.key(up ? Msg::StepUp : Msg::StepDown); };
  world.key(Msg::Push);  // opens at 0 and selects the leading digit
  EXPECT_EQ(world.selection(), (HighlightRange{0, 1}));
  EXPECT_TRUE(world.entry.digitMode);
  EXPECT_FALSE(world.entry.rotaryActive);
  world.key(Msg::Push);
  EXPECT_TRUE(world.entry.rotaryActive);
  step(true);
  EXPECT_EQ(world.entry.text, U"1.9");
  step(false);
  step(false);
  EXPECT_EQ(world.entry.text, U"..9");  // 1, 0, full stop
  EXPECT_EQ(world.selection(), (HighlightRange{0, 1}));
  world.key(Msg::Push);  // ends the digit
  EXPECT_FALSE(world.entry.rotaryActive);
  // With the digit ended, the same step no longer changes text: it drops the selection and leaves
  // the caret at 1, after the character just edited.
  step(true);  // caret behind the selection
  EXPECT_EQ(world.selection(), std::nullopt);
  EXPECT_EQ(world.entry.caret, 1);
  step(true);  // over the full stop: selected
  EXPECT_EQ(world.selection(), (HighlightRange{1, 2}));
  step(true);  // a selection without the digit mode only goes
  EXPECT_EQ(world.selection(), std::nullopt);
  step(true);  // over the 9
  EXPECT_EQ(world.selection(), (HighlightRange{2, 3}));
  world.key(Msg::Push);
  step(true);  // 9 turns to a blank
  EXPECT_EQ(world.entry.text, U".. ");
  world.key(Msg::Push);  // a blank digit is removed
  EXPECT_EQ(world.entry.text, U"..");
  EXPECT_EQ(world.entry.caret, 2);
  // The 0 is put in at the caret, selected and made active in one press, so the next step would
  // already turn it.
  world.key(Msg::Push);  // no selection: a 0 is typed and taken
  EXPECT_EQ(world.entry.text, U"..0");
  EXPECT_EQ(world.selection(), (HighlightRange{2, 3}));
  EXPECT_TRUE(world.entry.rotaryActive);
  world.key(Msg::Escape);  // a cancel ends the digit mode too
  EXPECT_FALSE(world.entry.digitMode);
  EXPECT_FALSE(world.entry.rotaryActive);

  // Over 0.5 with the caret before the 5, a step selects the 5.
  TextEntryWorld other;
  other.entry.setWidthChars(0, 10);
  other.editing(U"0.5", 2);
  other.key(Msg::StepUp);
  EXPECT_EQ(other.selection(), (HighlightRange{2, 3}));
  other.entry.setSelection(0, 3);
  other.entry.setText(U"ab");
  other.entry.setSelection(0, 2);
  testing::internal::CaptureStderr();
  // Both letters are selected, not a single digit. Push reports this on stderr and drops the
  // selection.
  other.key(Msg::Push);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot rotary encode this selection"),
            std::string::npos);
  EXPECT_EQ(other.selection(), std::nullopt);
}

// Checks both the caret's rectangle and the pixels drawn for it. White text makes the caret's
// colour a known value to compare with.
TEST(TextEntry, CaretIsDrawnAtItsPlace) {
  TextEntryWorld world;
  world.entry.setWidthChars(0, 10);
  Style whiteText;
  whiteText.text.base = 0xFFFFFFFFu;
  world.entry.setStyle(&whiteText);
  world.editing(U"ab", 1);
  world.frame();
  const Rect r = world.entry.caretRect;
  ASSERT_FALSE(r.empty());
  const Point pen = world.entry.childrenOrigin + world.entry.startOf(1);
  EXPECT_EQ(r.x1 - r.x0, world.entry.caretWidth());
  // Inside the text the caret lies left of the pen, its right edge touching where the next
  // character starts.
  EXPECT_EQ(r.x0, pen.x - world.entry.caretWidth());
  EXPECT_EQ(r.y0, pen.y);
  // Checked first, since the pixel checks below mean nothing unless the style's white has reached
  // the text run.
  ASSERT_EQ(world.entry.run.colour, 0xFFFFFFFFu);
  EXPECT_EQ(world.pixel(r.x0, r.y0 + 1), 0xFFFFFFFFu);
  // x1 and y1 are exclusive, so this is the caret's last pixel. With the one near the top left it
  // shows the rectangle is filled across its width.
  EXPECT_EQ(world.pixel(r.x1 - 1, r.y1 - 1), 0xFFFFFFFFu);
  world.entry.setCaret(0, true, true);  // at the start the caret lies right of the pen
  EXPECT_EQ(world.entry.caretRect.x0, world.entry.childrenOrigin.x);
  EXPECT_EQ(world.entry.caretRect.x1 - world.entry.caretRect.x0, world.entry.caretWidth());
  world.key(Msg::Escape);
  EXPECT_TRUE(world.entry.caretRect.empty());
}

// Uses the plain text world because the entry has to be narrower than its text: 60 wide instead of
// 300.
TEST(TextEntry, ScrollsToKeepTheCaretInside) {
  TextWorld world;
  auto& entry = world.make<TextEntry>({10, 10}, {60, kNotFixed}, nullptr, false, false);
  entry.setWidthChars(0, 100);
  entry.setText(U"a long preset name that does not fit");
  world.frame();
  world.view.hoverWidget = &entry;
  world.view.hoverActive = 1;
  world.root.handleMessage(static_cast<int>(Msg::Return));  // caret at the end
  world.frame();
  const Rect inside = entry.outerRect;
  // A negative scroll shifts the text left, which brings its end and the caret there into view.
  EXPECT_LT(entry.scroll.x, 0);
  EXPECT_FALSE(entry.caretRect.empty());
  EXPECT_GE(entry.caretRect.x0, inside.x0);
  EXPECT_LE(entry.caretRect.x1, inside.x1 - entry.frameInsets().right);
  // The text's end sits at the content's right edge, not beyond.
  EXPECT_EQ(entry.run.entries.back().penX + entry.scroll.x + entry.caretWidth(),
            entry.size.x - entry.frameInsets().left - entry.frameInsets().right);
  world.root.handleMessage(static_cast<int>(Msg::Home));
  // Checked with no frame() in between: the key itself must bring the scroll back to zero and move
  // the caret rectangle.
  EXPECT_EQ(entry.scroll, (Point{0, 0}));
  EXPECT_EQ(entry.caretRect.x0, entry.childrenOrigin.x);
}

}  // namespace
}  // namespace quillon
