/*
 * Tests number and colour entry rows, from typed keys down to the parameter's value and back to
 * the text shown. NumberEntryWorld sends messages through the root, so an edit is opened, typed
 * and committed as a user would do it. A committed text goes through the parameter's parser, and
 * refresh then brings the resulting value back into the entry. The colour row is tested against
 * items of the default model and the theme's inputs.
 */
#include <gtest/gtest.h>

#include <thread>

#include "gui/toolkit/numeric_keypad.h"
#include "gui/widgets/hex_colour_entry.h"
#include "gui/widgets/number_entry.h"
#include "params/objects/int_params.h"
#include "widgets_bool_items.h"
#include "widgets_model_world.h"

namespace quillon {
namespace {

// Ids looked up in the default model and cast to PHex, so both have to name hex colour items
// there.
constexpr int32_t kSkinMainDark = 8583;
constexpr int32_t kSkinBlock = 8587;

struct NumberEntryWorld : widgets_test::ModelWorld {
  PDec* port(int32_t initial = 8000) {
    auto* p = new PDec(model, 8, 8, nextId++, 5, initial, "Key", nullptr, nullptr, "Port", "%d");
    p->finishConstruction();
    model->addItem(p, model->count());
    return p;
  }
  int key(Msg code, char32_t typed = 0) {
    // The message carries no character, so it is stored first. The default of 0 also clears one
    // left over from an earlier key.
    inputState().lastTypedChar = typed;
    return root.handleMessage(static_cast<int>(code));
  }
  // Opens an edit of the whole text, types a replacement and commits it.
  void typeAndCommit(NumberEntry& n, std::u32string_view text) {
    // Marks the entry as hovered by hand, so that the keys reach it without a pointer move.
    view.hoverWidget = &n.entry;
    view.hoverActive = 1;
    key(Msg::Return);
    // With everything selected, the first typed character replaces the old text instead of adding
    // to it.
    n.entry.selectAll();
    for (char32_t c : text) key(Msg::Char, c);
    key(Msg::Return);
  }
  int32_t nextId = 900000;
};

TEST(NumberEntry, TypedTextGoesThroughTheParametersParser) {
  struct Case {
    const char32_t* typed;
    int64_t value;
    bool refused;
    const char32_t* shown;
  };
  // The value it holds typed again is no refusal, though nothing changes.
  for (const Case& c : {Case{U"8080", 8080, false, U"8080"}, Case{U"port 443", 443, false, U"443"},
                        Case{U"8000", 8000, false, U"8000"}, Case{U"abc", 8000, true, nullptr},
                        Case{U"123456", 8000, true, nullptr}}) {
    // A new world puts the value back to 8000 for each case. "port 443" gives 443 because the
    // parser finds the number inside the text; "abc" and "123456" are refused and leave 8000.
    NumberEntryWorld w;
    PDec* p = w.port();
    auto& n = w.place<NumberEntry>({10, 10}, p);
    EXPECT_EQ(n.entry.text, U"8000");
    w.typeAndCommit(n, c.typed);
    EXPECT_EQ(p->live, c.value) << static_cast<int>(c.value);
    EXPECT_EQ(!n.entry.refusal.empty(), c.refused) << "a refused text says so";
    EXPECT_EQ(n.entry.editing != 0, c.refused) << "a refused edit stays open";
    // A refused case has a null expected text and its edit is still open, so the shown text is
    // compared only after an accepted one.
    if (!c.refused) {
      w.refresh();
      EXPECT_EQ(n.entry.text, c.shown);
    }
  }
}

TEST(NumberEntry, AChangeFromElsewhereWaitsWhileTheUserTypes) {
  NumberEntryWorld w;
  PDec* p = w.port();
  auto& n = w.place<NumberEntry>({10, 10}, p);
  w.view.hoverWidget = &n.entry;
  w.view.hoverActive = 1;
  w.key(Msg::Return);
  w.key(Msg::Char, U'9');
  const std::u32string typing = n.entry.text;
  // The thread is joined at once, so the new value is certainly set before the refresh that must
  // not overwrite the typing.
  std::thread([p] { p->setValue(1234); }).join();
  w.refresh();
  EXPECT_EQ(n.entry.text, typing);
  w.key(Msg::Escape);
  w.refresh();
  // The change was already applied while the edit was open, so after Escape the text is formatted
  // again from the value now held.
  n.refreshFormat();
  EXPECT_EQ(n.entry.text, U"1234");
}

TEST(NumberEntry, CompactHasNoCaptionAndThePartnerGreysOnlyTheCaption) {
  NumberEntryWorld w;
  PDec* p = w.port();
  Parameter* partner = widgets_test::addBoolItem(w.model, w.nextId++, "Enable Server");
  auto& compact = w.place<NumberEntry>({10, 10}, p, nullptr, false);
  EXPECT_EQ(compact.caption, nullptr);
  compact.setStateFlags(kStateFocus, true);
  EXPECT_TRUE(compact.entry.stateMask & kStateFocus);
  p->setEnabled(false);
  w.refresh();
  EXPECT_TRUE(compact.entry.stateMask & kStateGreyed);
  // The next entry shares this parameter, so it is enabled again to let the partner's effect be
  // seen alone.
  p->setEnabled(true);

  auto& n = w.place<NumberEntry>({10, 60}, p, partner, true);
  ASSERT_NE(n.caption, nullptr);
  EXPECT_EQ(n.caption->text, U"Port");
  partner->setEnabled(false);
  w.refresh();
  EXPECT_TRUE(n.caption->stateMask & kStateGreyed);
  EXPECT_FALSE(n.entry.stateMask & kStateGreyed) << "the number stays enabled";

  // Turning editing off reaches the entry's flag, its state and its cursor, without changing the
  // parameter.
  n.setEditable(false);
  EXPECT_FALSE(n.entry.editable);
  EXPECT_TRUE(n.entry.stateMask & kStateDisabled);
  EXPECT_EQ(n.entry.handlers->cursor, 0);
}

TEST(NumberEntry, APressThatOpensAnEditShowsTheKeypadUntilTheEditEnds) {
  NumberEntryWorld w;
  PDec* p = w.port();
  // The entry goes before the keypad it points at.
  auto& n = w.place<NumberEntry>({10, 10}, p);
  NumericKeypad& pad = w.make<NumericKeypad>({10, 100}, {kNotFixed, kNotFixed});
  pad.setVisible(false);
  n.setKeypad(&pad);
  const Point at = text_test::pointAt(n.entry, 1);
  w.pointerAt(at, Msg::PointerMove);
  w.pointerAt(at, Msg::LeftPress);
  w.pointerAt(at, Msg::LeftRelease);
  // Where the first click has not opened the edit, a second one on the same point does.
  if (!n.entry.editing) {
    w.pointerAt(at, Msg::LeftPress);
    w.pointerAt(at, Msg::LeftRelease);
  }
  ASSERT_TRUE(n.entry.editing);
  EXPECT_EQ(pad.target, &n.entry);
  EXPECT_FALSE(pad.hidden);
  // Ending the edit must both unlink and hide the keypad, or its keys would still go to this
  // entry.
  n.entry.cancelEdit();
  EXPECT_EQ(pad.target, nullptr);
  EXPECT_TRUE(pad.hidden);
}

TEST(HexColourEntry, TheSwatchShowsTheSkinColourItsModeNames) {
  NumberEntryWorld w;
  auto* dark = static_cast<PHex*>(w.param(kSkinMainDark));
  auto* block = static_cast<PHex*>(w.param(kSkinBlock));
  ASSERT_NE(dark, nullptr);
  ASSERT_NE(block, nullptr);
  auto& row = w.place<HexColourEntry>({10, 10}, dark);
  EXPECT_EQ(row.swatch.mode, 0);
  EXPECT_EQ(row.swatch.style, &row.swatch.own);
  // The theme input is compared with its top byte set, since skinColour returns an opaque colour.
  EXPECT_EQ(row.swatch.skinColour(), w.theme.inputs().mainDark | 0xFF000000u);
  EXPECT_EQ(row.children.size(), 2u);
  EXPECT_EQ(row.entry.caption->text, U"Title bar color");

  auto& blockRow = w.place<HexColourEntry>({10, 60}, block);
  EXPECT_EQ(blockRow.swatch.skinColour(), w.theme.inputs().block | 0xFF000000u);

  // Mode 5 is the entry alone; any other mode has a swatch, without a
  // style outside the five skin colours.
  EXPECT_FALSE(HexColourEntry::wantsSwatch(5));
  EXPECT_TRUE(HexColourEntry::wantsSwatch(3));
  // Mode 6 still makes a swatch, but with no style or frame, and its colour is a plain 0 without
  // the opaque top byte.
  ColourSwatch odd(&w.context, 6);
  EXPECT_EQ(odd.style, nullptr);
  EXPECT_EQ(odd.frame, nullptr);
  EXPECT_EQ(odd.skinColour(), 0u);
}

}  // namespace
}  // namespace quillon
