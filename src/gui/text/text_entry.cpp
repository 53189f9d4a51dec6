/*
 * Runs an editable text field, from opening an edit through typing, selection and clipboard to
 * commit or cancel. Messages arrive in handleCode; changes to the text go through wrapLines for a
 * new layout and then setCaret, which scrolls the caret into view. The value itself lives in the
 * binding, or in savedText when there is none. beginEdit and cancelEdit both reload the text from
 * there, so commitText must succeed before cancelEdit or the typed text is lost. The keypad and
 * the tooltip are shared, and the entry gives them back when the edit ends.
 */
#include "gui/text/text_entry.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "gui/fonts/font_set.h"
#include "gui/toolkit/composite_widget.h"
#include "gui/toolkit/context_menu.h"
#include "gui/toolkit/cursor_shapes.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/numeric_keypad.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kEntryFontSlot = 9;
// The most an entry asks its row for, in digits of its font: a longer
// text scrolls inside the entry, so no text's length moves the page's
// columns or narrows the side bar beside it.
constexpr int32_t kNormalWidthDigits = 40;

bool isDigitOrStop(char32_t c) { return c == U'.' || (c >= U'0' && c <= U'9'); }

// The knob's digit cycle: blank, full stop, 0..9, blank again.
bool inDigitCycle(char32_t c) { return c == U' ' || isDigitOrStop(c); }

// The character must be in the cycle already. Adding 11 steps back without going negative: from
// blank, (0 + 11) % 12 = 11 gives 9, and 9 stepped up gives (11 + 1) % 12 = 0, blank again.
char32_t nextInDigitCycle(char32_t c, bool up) {
  static constexpr char32_t kCycle[12] = {U' ', U'.', U'0', U'1', U'2', U'3',
                                          U'4', U'5', U'6', U'7', U'8', U'9'};
  const int at = c == U' ' ? 0 : c == U'.' ? 1 : static_cast<int>(c - U'0') + 2;
  return kCycle[(at + (up ? 1 : 11)) % 12];
}

// UTF-8 needs at most four bytes per character, plus the terminator; the buffer is then cut back
// to the length really written.
std::string toUtf8(const std::u32string& text) {
  std::string utf8(text.size() * 4 + 1, '\0');
  utf32ToUtf8(utf8.data(), utf8.size(), text);
  utf8.resize(std::char_traits<char>::length(utf8.data()));
  return utf8;
}

}  // namespace

TextEntry::TextEntry(WidgetContext* context, EntryBinding* binding, bool pushOut, bool multiLine)
    : TextWidget(context, kEntryFontSlot),
      pushOut(pushOut),
      multiLine(multiLine),
      binding(binding) {
  // The frame: a thin inset around the text and the caret's width in its
  // spare value, both from the line span so they follow the zoom.
  const int32_t span = run.cache->lineSpan;
  // The lower bounds keep the frame and caret visible at small sizes: a span of 24 gives insets of
  // 4 and 2 and a caret of 2, while a span of 8 still gives 2, 1 and 1.
  entryFrame_.insetLeft = entryFrame_.insetRight = std::max(2, span / 6);
  entryFrame_.insetTop = entryFrame_.insetBottom = std::max(1, span / 12);
  entryFrame_.pointX = std::max(1, span / 12);
  frame = &entryFrame_;
  keepChars = -1;
  mode = multiLine ? kTextWrapped : kTextPlain;
  setSizePolicy({4, 3});
  registerHandlers(std::integer_sequence<int, 0, 2, 3, 4, 5, 23, 24, 25, 26, 33, 34, 35, 36, 37, 38,
                                         39, 41, 43, 44, 45, 46, 47, 48, 49, 50>{});
  enableHover(kTextCursor);
  // A restricted view gets no paste or copy rows, and further down no reset rows either.
  if (!context->view || !context->view->restricted) {
    addContextMenu(ContextMenu::kPasteRow,
                   {this,
                    [](void* entry, void**) {
                      static_cast<TextEntry*>(entry)->requestPaste();
                      return 1;
                    }},
                   [this] { return editable != 0; });
    // Copy takes the selection, or the whole value when nothing is
    // selected: a right press on a value copies it as it reads.
    addContextMenu(ContextMenu::kCopyRow,
                   {this,
                    [](void* data, void**) {
                      auto* entry = static_cast<TextEntry*>(data);
                      if (entry->selection() != nullptr) return entry->copySelection() ? 1 : 0;
                      return !entry->secret && entry->copyToClipboard(0, entry->length()) ? 1 : 0;
                    }},
                   [this] { return !secret && (selection() != nullptr || !text.empty()); });
  }
  if (binding) {
    secret = binding->masked();
    run.mask = secret;
    // Reads the limits and style from the binding and ends in cancelEdit, which loads the value's
    // text for the first time.
    applyFont();
    if (binding->canRestore() && (!context->view || !context->view->restricted)) {
      offerRestore(ContextMenu::kFactoryRow, 1);
      offerRestore(ContextMenu::kLoadedRow, 2);
    }
  } else {
    savedText = text;
  }
}

TextEntry::~TextEntry() {
  // The keypad would otherwise keep a pointer to a destroyed entry, and an entry destroyed in
  // mid-drag would leave the pointer hidden, as its release never arrives here.
  releaseKeyboard();
  if (inputState().pointerHidden && !(pressPos == Point{kNone, kNone}))
    inputState().pointerHidden = false;
}

bool TextEntry::controlHeld() const {
  const InputState& input = inputState();
  return input.modifierDown[InputState::ControlLeft] ||
         input.modifierDown[InputState::ControlRight];
}

bool TextEntry::isCurrent() const {
  const GuiView* v = context->view;
  return v && v->hoverWidget == this && v->hoverActive;
}

void TextEntry::updateHoverState() { setStateFlags(kStateHover, editable && isCurrent()); }

bool TextEntry::hoverFromChild(int direction, Widget* from) {
  // Hover moving on through a child closes an open edit by way of activate, so an editable entry's
  // text is committed rather than dropped.
  if (editing) activate();
  return TextWidget::hoverFromChild(direction, from);
}

// A running drag keeps the hover.
bool TextEntry::yieldsHover() const { return pressPos == Point{kNone, kNone}; }

// --- storage and binding ---

void TextEntry::wrapLines() {
  // Marks the edit as changed for a reload as well as for typing, which is why beginEdit and
  // cancelEdit clear the mark after their restoreText.
  modified = 1;
  relayoutText();
}

void TextEntry::reserveText() {
  TextWidget::reserveText();
  if (!binding) savedText.reserve(text.capacity());
}

bool TextEntry::setMinChars(int32_t count) {
  // The count serves both as the width to reserve and as the most characters the entry takes.
  maxChars = count;
  return TextWidget::setMinChars(count);
}

bool TextEntry::setWidthChars(int32_t minimum, int32_t maximum) {
  const bool maxChanged = maximum != maxChars;
  maxChars = maximum;
  const bool raised = TextWidget::setMinChars(std::max(minimum, maximum));
  return maxChanged || raised;
}

void TextEntry::applyFont() {
  if (!binding) return;
  maxChars = binding->maxChars();
  // The width covers the larger of the limit and the width the binding asks for.
  TextWidget::setMinChars(std::max(maxChars, binding->widthChars()));
  secret = binding->masked();
  run.mask = secret;
  altStyle = binding->altStyle();
  // Ends an open edit without committing it, so text typed so far is replaced by the binding's.
  cancelEdit();
}

bool TextEntry::measureChildren() {
  // The base class's own answer is not enough, since the cap below may undo or cause a change; the
  // sizes before and after are compared instead.
  const Point before[3] = {naturalSize, shortSize, fullSize};
  TextWidget::measureChildren();
  LayoutCursor cursor;
  // Measuring only leaves the entry's real layout in run untouched.
  cursor.measureOnly = 1;
  cursor.cache = run.cache;
  for (int32_t i = 0; i < kNormalWidthDigits; ++i) run.appendGlyph(U'0', cursor);
  const int32_t normal = std::max(cursor.widest, cursor.penX) + caretWidth();
  // With digits 10 wide and a caret of 2, the cap is 402: a text 900 wide asks for 402, one 120
  // wide keeps 120. The short size may not exceed the full one.
  fullSize.x = std::min(fullSize.x, normal);
  shortSize.x = std::min(shortSize.x, fullSize.x);
  return !(before[0] == naturalSize) || !(before[1] == shortSize) || !(before[2] == fullSize);
}

void TextEntry::textChanged() {
  if (!binding) savedText = text;
}

bool TextEntry::restoreText() {
  std::u32string restored;
  if (binding) {
    const std::string utf8 = binding->editText();
    utf8ToUtf32(restored, utf8.c_str(), utf8.size(), !multiLine);
  } else {
    restored = savedText;
  }
  // False tells the caller that nothing was laid out again; cancelEdit then has to place the text
  // itself.
  if (restored == text) return false;
  text = std::move(restored);
  wrapLines();
  textChanged();
  return true;
}

// True means the value now holds the text, or that there is no binding to ask. On false the text
// and the edit are left alone, so callers must not go on to cancelEdit.
bool TextEntry::commitText() {
  if (!binding) {
    textChanged();
    return true;
  }
  const std::string utf8 = toUtf8(text);
  // Cutting the text to the buffer would lose its end without a word: the
  // commit is refused and the edit stays open, so nothing typed is lost.
  if (utf8.size() >= static_cast<size_t>(kEditBufferBytes)) {
    // The limit counts the terminator: were it 256, a text of 255 bytes would pass and one of 256
    // be refused.
    char message[160];
    std::snprintf(message, sizeof message,
                  "Text too long: %zu bytes, at most %d can be stored. Shorten it and press "
                  "Return again.",
                  utf8.size(), kEditBufferBytes - 1);
    refusal = message;
    std::fprintf(stderr, "%s\n", message);
    showRefusal();
    return false;
  }
  // The parameter's own parser decides; a text it refuses changes nothing,
  // and the edit stays open with the reason shown.
  if (!binding->commit(utf8.c_str())) {
    refusal = binding->refusalReason();
    if (refusal.empty()) refusal = "\"" + utf8 + "\" is not a valid value here.";
    std::fprintf(stderr, "%s\n", refusal.c_str());
    showRefusal();
    return false;
  }
  refusal.clear();
  return true;
}

// A reset row: shown while the stored value exists, enabled while the
// value differs from it, labelled with it; choosing it restores the value
// and shows it.
void TextEntry::offerRestore(int32_t row, int32_t variant) {
  // The action is fixed here, but the three functions below ask the binding when they are called,
  // so the row follows the value as it changes.
  MessageHandler action{
      this, variant == 1 ? &TextEntry::restoreStoredValue<1> : &TextEntry::restoreStoredValue<2>};
  addContextMenu(
      row, action, [this, variant] { return binding->differsFromStored(variant); },
      [this, variant] { return binding->storedAvailable(variant); },
      [this, variant] { return binding->storedText(variant); });
}

void TextEntry::showRefusal() {
  GuiView* v = context->view;
  if (!v || !v->tooltip) return;
  TextWidget& tip = *v->tooltip;
  std::u32string message;
  utf8ToUtf32(message, refusal.c_str(), refusal.size(), true);
  // The tooltip is placed relative to its parent's children, so that origin is taken off the
  // entry's lower left corner.
  const Point parentOrigin = tip.parent ? tip.parent->childrenOrigin : Point{};
  tip.setPosition(Point{outerRect.x0, outerRect.y1} - parentOrigin);
  tip.setText(message);
  // Marks the tooltip as this entry's, which cancelEdit checks before hiding it.
  v->tooltipTarget = this;
  if (tip.hidden) tip.setVisible(true);
}

// --- edit lifecycle ---

void TextEntry::beginEdit(int32_t caretAt, bool keepVisible) {
  // Set before the text is reloaded and placed, since placement depends on it.
  editing = 1;
  restoreText();
  // Placement differs while editing (always plain).
  remeasureAndPlace();
  // A negative caretAt means the end of the text.
  setCaret(caretAt < 0 ? length() : caretAt, true, keepVisible);
  // Must follow restoreText, whose layout sets the mark; otherwise pressing elsewhere would commit
  // an edit nobody changed.
  modified = 0;
}

void TextEntry::activate() {
  // One call serves both ways: it opens a closed entry that holds the hover, and commits and
  // closes an open one. A refused commit leaves the edit open, and a read-only entry just closes.
  if (!editing) {
    if (isCurrent()) beginEdit(-1, true);
    return;
  }
  if (!editable) {
    cancelEdit();
    return;
  }
  if (!commitText()) return;
  cancelEdit();
}

void TextEntry::cancelEdit() {
  // Taken before the state is cleared; the placement, the tooltip and the editEnded call depend on
  // it, as cancelEdit also runs on closed entries.
  const bool wasOpen = editing || caret >= 0;
  editing = 0;
  digitMode = 0;
  rotaryActive = 0;
  setSelection(kNone, kNone);
  setCaret(kNone, true, false);
  // A reload that changed the text has laid it out already. Otherwise the text must still be
  // placed again, because it is placed differently while editing.
  if (!restoreText() && wasOpen) remeasureAndPlace();
  modified = 0;
  scroll = {};
  visibleAreaChanged();
  // A refusal shown for this edit goes with it.
  refusal.clear();
  // The tooltip is shared, so it is hidden only while it belongs to this entry.
  if (wasOpen && context->view && context->view->tooltipTarget == this && context->view->tooltip &&
      !context->view->tooltip->hidden)
    context->view->tooltip->setVisible(false);
  releaseKeyboard();
  // Called last, when the entry is closed and its text reloaded, so the listener sees the settled
  // state.
  if (wasOpen && editEnded) editEnded();
}

void TextEntry::releaseKeyboard() {
  // The keypad serves several entries in turn; one that no longer owns it must not hide it from
  // another.
  if (keyboard == nullptr || keyboard->target != this) return;
  keyboard->target = nullptr;
  keyboard->setVisible(false);
  keyboard->updateVisibility();
}

// --- caret and selection ---

void TextEntry::setCaret(int32_t index, bool moveAnchor, bool keepVisible) {
  // An unchanged index leaves the anchor alone even when moveAnchor is set, but can still scroll.
  // An index below zero takes the caret away and drops the pressed state.
  if (index != caret) {
    invalidateRect(caretRect);
    if (moveAnchor) anchor = index;
    caret = index;
    setStateFlags(kStatePressed, index >= 0);
    if (parent) {
      if (index >= 0)
        parent->scrollIntoView(this);
      else
        parent->forgetScrollTarget(this);
    }
  }
  if (keepVisible) positionChildren();
}

void TextEntry::setSelection(int32_t a, int32_t b) {
  // Equal ends count as no selection, so shrinking one to nothing with Shift and an arrow removes
  // it.
  if (a == b || a == kNone || b == kNone) {
    if (currentHighlight < 0) return;
    // The highlighted state can affect placement, so the text is placed again when removing this
    // range changes that state.
    const bool before = hasHighlightedState();
    highlights.erase(highlights.begin() + currentHighlight);
    currentHighlight = -1;
    invalidateRect(outerRect);
    if (before != hasHighlightedState()) remeasureAndPlace();
    return;
  }
  // The ends are put in order, which loses the direction. Callers that extend a selection find the
  // fixed end as the one where the caret is not.
  const HighlightRange range{std::min(a, b), std::max(a, b)};
  if (currentHighlight >= 0) {
    HighlightRange& current = highlights[static_cast<size_t>(currentHighlight)];
    if (current == range) return;
    current = range;
    invalidateRect(outerRect);
    return;
  }
  // The index is noted before the range is added, so it names the place after the highlights
  // already there.
  currentHighlight = static_cast<int32_t>(highlights.size());
  addHighlight(range);
}

void TextEntry::selectAll() {
  setCaret(length(), true, true);
  if (!text.empty()) setSelection(0, length());
}

void TextEntry::positionChildren() {
  Point offset = scroll;
  // With the caret at the start the text goes back to its unscrolled place.
  if (caret <= 0 || run.entries.empty()) {
    offset = {};
  } else {
    const int32_t w = caretWidth();
    // The entry before the caret holds the pen after its character, which is where the caret
    // stands.
    const RunEntry& before = run.entries[std::min<size_t>(caret, run.entries.size()) - 1];
    const Insets f = frameInsets();
    const int32_t measuredSize[2] = {run.measuredWidth, run.measuredHeight};
    const int32_t sides[2] = {f.left + f.right, f.top + f.bottom};
    for (int axis = 0; axis < 2; ++axis) {
      const int32_t p = axis ? before.lineTop : before.penX;
      const int32_t e = axis ? p + run.cache->lineSpan : p + w;
      // The offset at which the text's end meets the content's end. After a deletion the scroll is
      // pulled back to it, but not past 0, so no needless gap stays behind the text.
      const int32_t least = childrenOffset[axis] + contentSize[axis] - measuredSize[axis];
      int32_t& o = offset[axis];
      if (o < least) o = std::min(least, 0);
      // With room 100 and the caret's far edge at 130, the offset becomes -30. To the left a
      // margin is kept: with a caret 2 wide and its edge at 40, offset -50 becomes 4 - 40 = -36,
      // which puts that edge at 4.
      const int32_t room = size[axis] - sides[axis];
      if (e + o > room)
        o = room - e;
      else if (e + o < 0)
        o = axis ? -p : 2 * w - e;
    }
  }
  if (!(offset == scroll)) {
    scroll = offset;
    invalidateRect(outerRect);
  }
  visibleAreaChanged();
}

void TextEntry::visibleAreaChanged() {
  Rect r{};
  if (!effectivelyHidden && editing && caret >= 0) {
    const int32_t w = caretWidth();
    const Point at = startOf(caret);
    // The caret sits just left of its character: 2 wide at x 30 it covers 28 to 30. At the line
    // start there is no room for that, so it covers 0 to 2.
    const int32_t x0 = at.x < w ? at.x : at.x - w;
    const Point shift = scroll + childrenOrigin;
    r = intersect(
        Rect{x0 + shift.x, x0 + w + shift.x, at.y + shift.y, at.y + run.cache->lineSpan + shift.y},
        outerRect);
  }
  if (r == caretRect) return;
  // Both places are repainted: the old one to wipe the caret, the new one to show it.
  invalidateRect(caretRect);
  invalidateRect(r);
  caretRect = r;
}

void TextEntry::drawOverlay(Canvas& canvas) {
  // While the knob edits digits, the highlighted character marks the place instead of the caret.
  if (caret < 0 || run.alphaOverride == 0 || (digitMode && selection())) return;
  const Rect r = intersect(caretRect, canvas.clip);
  if (r.empty()) return;
  const uint32_t colour = (run.colour & 0xFFFFFFu) | uint32_t{run.alphaOverride} << 24;
  if (run.alphaOverride == 0xFF)
    canvas.fillRect(r, colour);
  else
    blendHighlight(canvas, r, colour);
}

// --- units and lines ---

int32_t TextEntry::unitStartBefore(int32_t index) const {
  // The units must be in ascending order: the last start below the index wins. With units 0-3 and
  // 4-7, index 5 gives 4 and index 4 gives 0, so repeated steps keep moving left.
  int32_t start = 0;
  if (breaks)
    for (const auto& [s, e] : breaks->units)
      if (s < index) start = s;
  return start;
}

int32_t TextEntry::unitEndAfter(int32_t index) const {
  // The first end beyond the index wins: with units 0-3 and 4-7, index 3 gives 7. Without units
  // the end of the text is taken.
  if (breaks)
    for (const auto& [s, e] : breaks->units)
      if (e > index) return e;
  return length();
}

HighlightRange TextEntry::unitAt(int32_t index) const {
  // A press at the end or on a newline takes the unit before it.
  if (index > 0 && (index >= length() || text[static_cast<size_t>(index)] == 10)) --index;
  // Stays empty when there are no units, which pressAt tests for. An index in a gap takes the unit
  // before the gap.
  HighlightRange unit{};
  if (breaks)
    for (const auto& [s, e] : breaks->units)
      if (s <= index) unit = {s, e};
  return unit;
}

int32_t TextEntry::lineStart(int32_t index) const {
  // The search starts one before the index, so a caret on a newline still belongs to the line that
  // newline ends. In "ab\ncd", index 2 gives 0 and index 3 gives 3.
  const size_t at =
      index > 0 ? text.rfind(U'\n', static_cast<size_t>(index - 1)) : std::u32string::npos;
  return at == std::u32string::npos ? 0 : static_cast<int32_t>(at) + 1;
}

int32_t TextEntry::lineEnd(int32_t index) const {
  const size_t at = text.find(U'\n', static_cast<size_t>(std::max(index, 0)));
  return at == std::u32string::npos ? length() : static_cast<int32_t>(at);
}

// --- pointer ---

void TextEntry::preparePress() {
  InputState& input = inputState();
  const Point recorded = input.pressPosition[0];
  // The recorded press is preferred because the pointer may have moved since; without one the
  // present pointer is used.
  pressPos = recorded == Point{kNone, kNone} ? input.pointer : recorded;
  // The pointer stays hidden while the button is down; the release shows it again, and so does the
  // destructor if the release never comes.
  input.pointerHidden = true;
  pressIndex = indexAtPoint(pressPos);
}

void TextEntry::pressAt(int32_t index) {
  GuiView& v = view();
  if (editable && keyboard != nullptr && keyboard->target != this) {
    keyboard->target = this;
    keyboard->setVisible(true);
    keyboard->updateVisibility();
  }
  if (!editable && v.restricted) return;
  if (!editing) {
    // The press that opens the edit selects the whole value, so typing replaces it. The text
    // scrolls to its end only if the press was there; otherwise it stays as the user saw it.
    beginEdit(-1, index == length());
    if (!text.empty()) setSelection(0, length());
    dragUnit = 0;
    return;
  }
  const HighlightRange* sel = selection();
  // Further presses at one place widen the selection: first the unit, then its line, then the
  // whole text, then back to a bare caret. A step whose range is empty, or a line equal to the
  // unit, is passed over. The press index must already be set by preparePress.
  if (index == pressIndex && index == anchor && !text.empty()) {
    const HighlightRange unit = unitAt(index);
    const HighlightRange line{lineStart(unit.from), lineEnd(unit.from)};
    if (!sel && unit.to > unit.from) {
      dragUnit = 1;
      setCaret(unit.to, false, true);
      setSelection(unit.from, unit.to);
    } else if (sel && *sel == unit && !(unit == line) && line.to > line.from) {
      dragUnit = 2;
      setCaret(line.to, false, true);
      setSelection(line.from, line.to);
    } else if (unit.to == unit.from || (sel && *sel == line) || line.to == line.from) {
      setCaret(length(), false, true);
      setSelection(0, length());
    } else {
      setSelection(kNone, kNone);
      setCaret(index, true, true);
      dragUnit = 0;
    }
  } else {
    setSelection(kNone, kNone);
    setCaret(index, true, true);
    dragUnit = 0;
  }
  // The caret may now stand at the far end of the selection; keeping the anchor at the pressed
  // index is what lets the next press be recognised as a repeat.
  anchor = index;
}

void TextEntry::dragTo(int32_t q) {
  const int32_t p = pressIndex;
  if (dragUnit == 0) {
    setSelection(p, q);
    setCaret(q, false, true);
    return;
  }
  HighlightRange pressed, pointed;
  if (dragUnit == 1) {
    pressed = unitAt(p);
    pointed = unitAt(q);
    // A pointer exactly at a unit's end still takes that unit and not the one starting there, so
    // with units 0-3 and 3-4 a drag to index 3 stops at 3.
    if (q < length() && text[static_cast<size_t>(q)] != 10 && breaks)
      for (const auto& [s, e] : breaks->units)
        if (e >= q) {
          pointed = {s, e};
          break;
        }
  } else {
    pressed = {lineStart(p), lineEnd(p)};
    pointed = {lineStart(q), lineEnd(q)};
  }
  // The unit first pressed stays selected in whichever direction the drag goes. Pressing in 4-7
  // and dragging back into 0-3 selects 0 to 7 with the caret at 0.
  if (q >= p) {
    setSelection(pressed.from, pointed.to);
    setCaret(pointed.to, false, true);
  } else {
    setSelection(pointed.from, pressed.to);
    setCaret(pointed.from, false, true);
  }
}

// --- keys ---

void TextEntry::caretHorizontal(bool right) {
  const bool shift = inputState().shiftHeld();
  const HighlightRange* sel = selection();
  auto step = [&](int32_t from) {
    if (controlHeld()) return right ? unitEndAfter(from) : unitStartBefore(from);
    return std::clamp(from + (right ? 1 : -1), 0, length());
  };
  if (!shift) {
    // A plain arrow with a selection goes to that side of it and no further, even with Control
    // held.
    if (sel) {
      const int32_t to = right ? sel->to : sel->from;
      setSelection(kNone, kNone);
      setCaret(to, true, true);
      return;
    }
    setCaret(step(caret), true, true);
    return;
  }
  if (right ? caret >= length() : caret <= 0) return;
  const int32_t target = step(caret);
  // The end away from the caret stays fixed. From caret 2, Shift+Right selects 2-3 and then 2-4;
  // Shift+Left shrinks it, and at 2 both ends meet and the selection goes.
  const int32_t other = !sel ? caret : caret == sel->from ? sel->to : sel->from;
  setSelection(other, target);
  setCaret(target, true, true);
}

void TextEntry::caretVertical(bool down) {
  const bool shift = inputState().shiftHeld();
  const int32_t start = lineStart(caret), end = lineEnd(caret);
  int32_t target = caret;
  if (down ? end < length() : start > 0) {
    // The column is taken from the anchor, which moves up and down leave in place. Going from
    // column 8 through a line of 3 characters to a longer one therefore returns to column 8.
    const int32_t column = anchor - lineStart(anchor);
    // The character before the line's start is the newline that ends the line above, so lineStart
    // from there finds that line.
    const int32_t lineFrom = down ? end + 1 : lineStart(start - 1);
    target = std::min(lineFrom + column, lineEnd(lineFrom));
  }
  const HighlightRange* sel = selection();
  if (!shift) {
    if (sel) {
      const int32_t to = down ? sel->to : sel->from;
      setSelection(kNone, kNone);
      setCaret(to, true, true);
      return;
    }
    if (down ? caret >= length() : caret <= 0) return;
    setCaret(target, false, true);
    return;
  }
  if (down ? caret >= length() : caret <= 0) return;
  const int32_t other = !sel ? caret : caret == sel->from ? sel->to : sel->from;
  setSelection(other, target);
  setCaret(target, false, true);
}

void TextEntry::caretHomeEnd(bool end) {
  const int32_t target = controlHeld() ? (end ? length() : 0)
                         : end         ? lineEnd(caret)
                                       : lineStart(caret);
  if (inputState().shiftHeld()) {
    const HighlightRange* sel = selection();
    const int32_t other = !sel ? caret : caret == sel->from ? sel->to : sel->from;
    setSelection(other, target);
  } else {
    setSelection(kNone, kNone);
  }
  setCaret(target, true, true);
}

void TextEntry::removeRange(int32_t from, int32_t to) {
  // The selection's indices refer to the old text, so it goes first. The layout must come before
  // setCaret, which reads the new entries to scroll.
  setSelection(kNone, kNone);
  text.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
  wrapLines();
  setCaret(from, true, true);
}

bool TextEntry::deleteSelection() {
  const HighlightRange* sel = selection();
  if (!sel) return false;
  // A copy, because removeRange erases the highlight that sel points to.
  const HighlightRange range = *sel;
  removeRange(range.from, range.to);
  return true;
}

void TextEntry::deleteForward() {
  // A selection is deleted in place of the character; the short circuit then skips the single
  // removal.
  if (!editable || deleteSelection() || caret >= length()) return;
  removeRange(caret, caret + 1);
}

void TextEntry::backspace() {
  if (!editable || deleteSelection() || caret <= 0) return;
  if (!controlHeld()) {
    removeRange(caret - 1, caret);
  } else if (text[static_cast<size_t>(caret - 1)] != 10) {
    // With Control held nothing is removed right after a newline, so a search for the unit's start
    // cannot reach back across the line break.
    removeRange(unitStartBefore(caret), caret);
  }
}

void TextEntry::insertAt(int32_t at, char32_t c) { text.insert(text.begin() + at, c); }

bool TextEntry::typeCharacter() {
  if (!editable || caret < 0) return false;
  char32_t c = inputState().lastTypedChar;
  // A control key's character (Control+V gives 0x16 beside its paste) is
  // no typing: it must not wipe the selection a paste it refuses keeps.
  if (c == 0 || c == 127 || (c < 32 && c != 10 && c != 13)) return false;
  const bool hadSelection = selection() != nullptr;
  if (hadSelection) {
    const HighlightRange range = *selection();
    setSelection(kNone, kNone);
    text.erase(static_cast<size_t>(range.from), static_cast<size_t>(range.to - range.from));
    // Set directly and not through setCaret, which would scroll by entries that no longer match
    // the text.
    caret = range.from;
    anchor = caret;
  }
  if (c == 10 && !multiLine) c = U' ';
  // Carriage returns are never typed; a full entry takes nothing, unless it
  // pushes its last character out.
  const bool typed = c != 13 && (pushOut ? caret < maxChars : length() < maxChars);
  if (typed) {
    insertAt(caret, c);
    // With maxChars 5, typing 9 at index 2 of "12345" gives "129345" and then "12934".
    if (pushOut && length() > maxChars) text.resize(static_cast<size_t>(maxChars));
  }
  // Erasing a selection alone also needs a new layout, even when the character itself was not
  // taken.
  if (typed || hadSelection) {
    wrapLines();
    setCaret(caret + (typed ? 1 : 0), true, true);
  }
  // True means that the key was used up, not that a character went in: a full entry answers true
  // as well.
  return true;
}

// --- clipboard ---

bool TextEntry::copySelection() {
  const HighlightRange* sel = selection();
  if (!sel || secret) return false;
  return copyToClipboard(sel->from, sel->to);
}

bool TextEntry::cutSelection() {
  // Nothing is deleted unless the copy succeeded, so a failed cut loses no text. In a read-only
  // entry a cut acts as a copy.
  if (!copySelection()) return false;
  if (editable) deleteSelection();
  return true;
}

void TextEntry::requestPaste() {
  if (!editing) {
    beginEdit(-1, true);
    if (!text.empty()) setSelection(0, length());
  }
  GuiView* v = context->view;
  if (!v || !v->clipboard) return;
  // The text arrives later as a message of its own. The mark is set before the request, so an
  // answer delivered during the call would be accepted too.
  pastePending = 1;
  v->clipboard->requestPaste();
}

void TextEntry::pasteClipboard() {
  GuiView* v = context->view;
  if (!editable || !editing || !v || !v->clipboard) return;
  pastePending = 0;
  std::string utf8;
  if (!v->clipboard->takePasted(&utf8)) {
    std::fprintf(stderr, "Clipboard too large and INCR mechanism not implemented\n");
    positionChildren();
    return;
  }
  std::u32string pasted;
  utf8ToUtf32(pasted, utf8.c_str(), utf8.size(), false);
  std::erase(pasted, U'\r');
  // A paste cut to what fits would lose its end without a word: a text
  // longer than the room the entry has (the selection it replaces
  // included) is refused whole, its size and the room under the entry,
  // and the entry keeps what it held.
  if (!pushOut && maxChars > 0) {
    const HighlightRange* sel = selection();
    const int32_t selected = sel ? sel->to - sel->from : 0;
    // The selection counts as free space, since the paste replaces it: with maxChars 10, 8
    // characters held and 3 selected, 5 fit.
    const int64_t room = static_cast<int64_t>(maxChars) - (length() - selected);
    if (static_cast<int64_t>(pasted.size()) > room) {
      char message[200];
      std::snprintf(message, sizeof message,
                    "Pasted text too long: %zu characters, at most %lld fit here. Nothing was "
                    "pasted.",
                    pasted.size(), static_cast<long long>(room < 0 ? 0 : room));
      refusal = message;
      std::fprintf(stderr, "%s\n", message);
      showRefusal();
      return;
    }
  }
  // Comes after the size check, so a refused paste leaves the selection and its text in place.
  deleteSelection();
  // The index at which inserting must stop, so that the text after the caret still fits: with
  // maxChars 10, 6 characters and the caret at 2, the limit is 6 and 4 go in.
  const int32_t limit = pushOut ? maxChars : maxChars - (length() - caret);
  // No limit only for an entry without maxChars pasted into at its end; a
  // full entry (the limit index at the caret) takes nothing.
  const bool unlimited = maxChars == 0 && caret == length();
  if (!unlimited && caret >= limit) {
    positionChildren();
    return;
  }
  int32_t at = caret;
  for (char32_t c : pasted) {
    if (c == 10 && !multiLine) c = U' ';
    if (!unlimited) {
      if (at >= limit) break;
      // A full entry gives up its last character for each one inserted, which keeps the length at
      // maxChars.
      if (pushOut && length() >= maxChars) text.pop_back();
    }
    insertAt(at++, c);
  }
  // The layout runs once for the whole paste; until then at, not the caret, tracks the place.
  wrapLines();
  setCaret(at, true, true);
}

// --- rotary knob ---

void TextEntry::rotaryStep(bool up) {
  if (!isCurrent() || !editing) return;
  if (const HighlightRange* sel = selection()) {
    const HighlightRange range = *sel;
    // With a digit taken up by a push, turning changes the character itself; otherwise turning
    // moves the caret along the text.
    if (rotaryActive) {
      const char32_t c = text[static_cast<size_t>(range.from)];
      if (inDigitCycle(c)) {
        // The new character goes through typeCharacter, which replaces the selected one and lays
        // the text out; the selection it clears is then set again for the next step.
        inputState().lastTypedChar = nextInDigitCycle(c, up);
        typeCharacter();
        setSelection(range.from, range.from + 1);
        setCaret(range.from + 1, true, true);
        return;
      }
      rotaryActive = 0;
    }
    setSelection(kNone, kNone);
    setCaret(up ? range.to : range.from, true, true);
    return;
  }
  if (up ? caret >= length() : caret <= 0) return;
  // The character passed over is the one after the caret going up and the one before it going
  // down. A digit or full stop is selected on the way: in "4 Hz" a step up from 0 selects "4", and
  // the next step only drops that selection.
  const int32_t over = up ? caret : caret - 1;
  setCaret(up ? caret + 1 : caret - 1, true, true);
  if (isDigitOrStop(text[static_cast<size_t>(over)])) setSelection(over, over + 1);
}

void TextEntry::rotaryPush() {
  if (!isCurrent()) return;
  if (!editing) {
    beginEdit(0, true);
    // Steps over the first character at once, so a leading digit is selected and a second push can
    // take it up.
    if (!text.empty()) rotaryStep(true);
    digitMode = 1;
    return;
  }
  const HighlightRange* sel = selection();
  if (rotaryActive) {
    rotaryActive = 0;
    // Turning a digit to blank and pushing is how the knob deletes a character; another value
    // simply stays.
    if (sel && text[static_cast<size_t>(sel->from)] == U' ')
      removeRange(sel->from, sel->from + 1);
    else
      invalidateRect(outerRect);
    return;
  }
  if (!sel) {
    inputState().lastTypedChar = U'0';
    // A full entry uses up the key without inserting it, so the text is looked at before a
    // character is selected.
    if (typeCharacter() && caret > 0 && text[static_cast<size_t>(caret - 1)] == U'0')
      setSelection(caret - 1, caret);
    rotaryActive = 1;
    digitMode = 1;
    return;
  }
  const HighlightRange range = *sel;
  if (range.to - range.from > 1) std::fprintf(stderr, "Selection too long, encoding first digit\n");
  // A longer selection is narrowed to its first digit or full stop, since the knob changes one
  // character at a time.
  for (int32_t i = range.from; i < range.to; ++i) {
    if (!isDigitOrStop(text[static_cast<size_t>(i)])) continue;
    setSelection(i, i + 1);
    setCaret(i + 1, true, true);
    rotaryActive = 1;
    digitMode = 1;
    return;
  }
  std::fprintf(stderr, "Cannot rotary encode this selection\n");
  setSelection(kNone, kNone);
}

// --- messages ---

int TextEntry::handleCode(int code) {
  InputState& input = inputState();
  GuiView& v = view();
  switch (static_cast<Msg>(code)) {
    case Msg::PointerMove:
      return onPointerMotion(this, nullptr);
    case Msg::LeftPress: {
      if (takeHoverIfTarget()) {
        // In an open edit the press index must be ready before pressAt compares it; a press that
        // opens the edit is recorded afterwards, once there is a caret.
        if (editing) preparePress();
        if (v.hoverWidget == this) pressAt(indexAtPoint(input.pointer));
        if (caret >= 0 && pressPos == Point{kNone, kNone}) preparePress();
        return 1;
      }
      // Presses on the slider, the keypad or this entry's menu belong to the edit and must not
      // close it.
      if ((slider && slider->isUnderPointer()) || (keyboard && keyboard->isUnderPointer()) ||
          v.contextMenuOwner == this)
        return 0;
      // A press elsewhere commits a changed text and drops an unchanged one; if the commit is
      // refused the edit stays open.
      if (editing) {
        if (editable && modified)
          activate();
        else
          cancelEdit();
      }
      if (!isCurrent()) return 0;
      clearHover();
      input.eventTarget = nullptr;
      // With the hover cleared, a pointer move sent from the root lets the hover be worked out
      // afresh at the place of the press.
      if (v.root) v.root->handleMessage(static_cast<int>(Msg::PointerMove));
      return 1;
    }
    case Msg::LeftRelease: {
      if (pressPos == Point{kNone, kNone}) return 0;
      pressPos = {kNone, kNone};
      input.pointerHidden = false;
      return 1;
    }
    case Msg::DerivedPress:
      if (input.eventTarget != this || !takeHover()) return 0;
      pressAt(indexAtPoint(input.pointer));
      return 1;
    case Msg::LeftDrag:
      if (pressPos == Point{kNone, kNone}) return 0;
      dragTo(indexAtPoint(input.pointer));
      return 1;
    case Msg::SelectAll:
      if (caret < 0) return 0;
      selectAll();
      return 1;
    case Msg::Copy:
      return copySelection() ? 1 : 0;
    case Msg::Cut:
      return cutSelection() ? 1 : 0;
    case Msg::Paste:
      // Control+V or Shift+Insert: the clipboard's text arrives as code 41.
      if (caret < 0 || !editable) return 0;
      requestPaste();
      return 1;
    case Msg::Escape: {
      // Read before cancelEdit clears it, so Escape counts as used only when there was an edit to
      // close.
      const bool open = editing != 0;
      cancelEdit();
      return open ? 1 : 0;
    }
    case Msg::Compose:
    case Msg::Return: {
      if (!editing) {
        if (!isCurrent()) return 0;
        // Opening by key behaves like a press at the end: the edit starts with the whole value
        // selected and the keypad attached.
        pressAt(length());
        return 1;
      }
      if (!editable) {
        cancelEdit();
        return 1;
      }
      const bool newline = static_cast<Msg>(code) == Msg::Return && multiLine && input.shiftHeld();
      if (static_cast<Msg>(code) == Msg::Compose || newline) {
        // In a multi-line entry Shift+Return types a newline, and plain Return commits. Compose
        // types a blank during an edit.
        input.lastTypedChar = newline ? U'\n' : U' ';
        return typeCharacter() ? 1 : 0;
      }
      // The key is used up even when the commit is refused; the edit then stays open with the
      // reason shown.
      if (commitText()) cancelEdit();
      return 1;
    }
    case Msg::Backspace:
      if (caret < 0) return 0;
      backspace();
      return 1;
    case Msg::Delete:
      if (caret < 0) return 0;
      deleteForward();
      return 1;
    case Msg::Home:
    case Msg::End:
      if (caret < 0) return 0;
      caretHomeEnd(static_cast<Msg>(code) == Msg::End);
      return 1;
    case Msg::ClipboardText:
      // Only an entry that asked for the clipboard takes the text that arrives.
      if (!pastePending) return 0;
      pasteClipboard();
      return 1;
    case Msg::StepUp:
    case Msg::StepDown:
      if (!isCurrent() || !editing) return 0;
      rotaryStep(static_cast<Msg>(code) == Msg::StepUp);
      return 1;
    case Msg::Push:
      if (!isCurrent()) return 0;
      rotaryPush();
      return 1;
    case Msg::Char:
      if (!editing) return 0;
      return typeCharacter() ? 1 : 0;
    case Msg::Left:
    case Msg::Right:
      if (caret < 0) return 0;
      caretHorizontal(static_cast<Msg>(code) == Msg::Right);
      return 1;
    case Msg::Up:
    case Msg::Down:
      if (caret < 0) return 0;
      caretVertical(static_cast<Msg>(code) == Msg::Down);
      return 1;
    default:
      return 0;
  }
}

}  // namespace quillon
