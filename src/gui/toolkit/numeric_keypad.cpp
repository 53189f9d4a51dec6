/*
 * Builds a grid of keys and turns each click into an edit of one text entry, `target`. A click
 * reaches a plain function with the key as its argument, and that function passes it on through
 * the key's `keypad` pointer. The handlers read `target` afresh at each click and do nothing to
 * the entry when it is null. A caret of 0 or more stands for an open edit, which typing, erasing
 * and cancelling need.
 */
#include "gui/toolkit/numeric_keypad.h"

#include "gui/text/text_entry.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/widget_helpers.h"

namespace quillon {

namespace {

void digitClicked(void* key, int32_t) {
  auto* k = static_cast<KeypadKey*>(key);
  k->keypad->onDigitKey(*k);
}
void cancelClicked(void* key, int32_t) { static_cast<KeypadKey*>(key)->keypad->onCancel(); }
void backspaceClicked(void* key, int32_t) { static_cast<KeypadKey*>(key)->keypad->onBackspace(); }
void enterClicked(void* key, int32_t) { static_cast<KeypadKey*>(key)->keypad->onEnter(); }

}  // namespace

KeypadKey::KeypadKey(WidgetContext* context, NumericKeypad& owner, int32_t fontSlot, char32_t glyph,
                     void (*onClick)(void*, int32_t))
    : LabeledButton(context, ClickAction{this, onClick}, 0, 0), character(glyph), keypad(&owner) {
  glyphLabel = std::make_unique<SimpleLabel>(context, fontSlot, glyph);
  label = glyphLabel.get();
  addChild(glyphLabel.get());
  glyphLabel->updateVisibility();
  setDistribution(kEqual);
}

KeypadKey::~KeypadKey() {
  // `label` points at the object `glyphLabel` owns, so it is cleared first and the base destructor
  // finds no dangling pointer.
  label = nullptr;
  glyphLabel.reset();
}

NumericKeypad::NumericKeypad(WidgetContext* context) : BoxLayout(context, 1) {
  addMessageHandler(static_cast<int>(Msg::LeftPress), {this, &NumericKeypad::onPress});
  static constexpr char32_t kRows[4][3] = {
      {U'7', U'8', U'9'}, {U'4', U'5', U'6'}, {U'1', U'2', U'3'}, {U'-', U'0', U'.'}};
  // Four rows come from `kRows`; the fifth pass (r = 4) has no entry there and makes the command
  // icons instead.
  for (int r = 0; r < 5; ++r) {
    auto row = std::make_unique<BoxLayout>(context, 0);
    row->setDistribution(kEqual);
    BoxLayout& box = *row;
    rowStore_.push_back(std::move(row));
    rows.push_back(&box);
    addChild(&box);
    if (r < 4) {
      for (char32_t c : kRows[r]) {
        KeypadKey& key = addKey(box, kCharacterSlot, c, digitClicked);
        key.isDigitStyle = c >= U'0' && c <= U'9' ? 1 : 0;
      }
    } else {
      cancelKey = &addKey(box, kIconSlot, kCancelGlyph, cancelClicked);
      addKey(box, kIconSlot, kBackspaceGlyph, backspaceClicked);
      enterKey = &addKey(box, kIconSlot, kEnterGlyph, enterClicked);
    }
    box.updateVisibility();
  }
  hidden = 1;
  updateVisibility();
  setSizePolicy(Point{4, 3});
}

NumericKeypad::~NumericKeypad() {
  // Every key first, then the rows that held them.
  keys.clear();
  cancelKey = enterKey = nullptr;
  // Left to member destruction, `rowStore_`, declared last, would go first and take the rows away
  // before their keys.
  keyStore_.clear();
  rows.clear();
  rowStore_.clear();
}

KeypadKey& NumericKeypad::addKey(BoxLayout& row, int32_t slot, char32_t glyph,
                                 void (*onClick)(void*, int32_t)) {
  auto key = std::make_unique<KeypadKey>(context, *this, slot, glyph, onClick);
  KeypadKey& k = *key;
  keyStore_.push_back(std::move(key));
  keys.push_back(&k);
  row.addChild(&k);
  k.updateVisibility();
  return k;
}

int NumericKeypad::onPress(void* data, void**) {
  auto* self = static_cast<NumericKeypad*>(data);
  const GuiView& v = self->view();
  // A press between the keys stays on the keypad while it holds the hover.
  return v.hoverWidget == self ? v.hoverActive : 0;
}

bool NumericKeypad::onDigitKey(KeypadKey& key) {
  // `typeCharacter` takes no argument, so the character travels through the shared input state and
  // must be stored before the call. It is stored even when no edit is open.
  inputState().lastTypedChar = key.character;
  if (target == nullptr || target->caret < 0) return false;
  return target->typeCharacter();
}

void NumericKeypad::onCancel() {
  if (target != nullptr && target->caret >= 0) target->cancelEdit();
}

void NumericKeypad::onBackspace() {
  TextEntry* t = target;
  if (t == nullptr || t->caret < 0 || !t->editable) return;
  if (const HighlightRange* selection = t->selection()) {
    // Copied, so that both ends stay fixed while `removeRange` changes the entry.
    const HighlightRange range = *selection;
    t->removeRange(range.from, range.to);
    return;
  }
  const int32_t caret = t->caret;
  if (caret <= 0) return;
  const int32_t d = caret - 1;
  int32_t from = d;
  if (controlHeld() && t->breaks != nullptr) {
    // Back over the word list: the word holding the character before the
    // caret goes from its start; a word before it (the caret follows blanks)
    // goes with the blanks, unless it ends a line: then only what follows
    // the line feed goes.
    const auto& words = t->breaks->words;
    // Walking from the end, the first word that starts at or before d decides. With words 0-2 and
    // 3-6, a caret at 6 gives d = 5 and erases 3 to 6; a caret at 3 gives d = 2, skips the second
    // word and erases 0 to 3. If no word qualifies, only the character at d goes.
    for (auto w = words.rbegin(); w != words.rend(); ++w) {
      const auto [start, end] = *w;
      if (start > d) continue;
      if (end > d && end - start != 1) {
        from = start;
      } else if (end > 0 && t->text[static_cast<size_t>(end - 1)] == U'\n') {
        from = end;
      } else {
        from = start;
      }
      break;
    }
  }
  if (from < caret) t->removeRange(from, caret);
}

void NumericKeypad::onEnter() {
  TextEntry* t = target;
  if (t == nullptr) return;
  if (t->caret >= 0) {
    // The text is applied while the edit is still open, as `cancelEdit` ends it. An entry that is
    // not editable is only closed.
    if (t->editable) t->commitText();
    t->cancelEdit();
    return;
  }
  const GuiView& v = view();
  if (v.hoverWidget == t && v.hoverActive) t->pressAt(t->length());
}

}  // namespace quillon
