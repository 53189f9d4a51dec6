/*
 * Keeps a drop-down button and its popup in step with a message list. One row per list slot is
 * built up front and only shown or hidden later, so row i stands for slot i for the button's whole
 * life. refreshRows() copies the slots into the rows, counts those in use and then calls
 * refreshTexts(), which words that count. Dismissals go the other way: rows and the clear button
 * call the list's dismiss() and leave the widgets alone, which change when the binding reports a
 * new value.
 */
#include "gui/scopes/message_list_button.h"

#include <algorithm>

#include "gui/text/text_helpers.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/widget_helpers.h"
#include "params/messages/message_list.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kMessageListTextSlot = 3;
constexpr int32_t kMessageListIconSlot = 15;
constexpr int16_t kClearKind = 0;
// The count texts are kept to the length of the model's text buffer.
constexpr size_t kCountTextLimit = 191;

// Turns a member function into the plain callback that message handlers take. The pointer must
// have been registered as a CorvaneKoekErrorRow, since a cast from void* does not adjust for a
// base class.
template <int (CorvaneKoekErrorRow::*Hook)()>
int rowHandler(void* row, void** /*slot*/) {
  return (static_cast<CorvaneKoekErrorRow*>(row)->*Hook)();
}

void onClearClick(void* button, int32_t /*value*/) {
  static_cast<CorvaneKoekErrorButton*>(button)->clearAllMessages();
}

std::u32string wideSingleLine(const std::string& text) {
  std::u32string out;
  assignUtf8(out, text.c_str(), true);
  return out;
}

}  // namespace

// With n = 3, "%d new" becomes "3 new" and "5%% %s" becomes "5% %s". A null format gives an empty
// text. A single % at the very end is copied as it is, because c[1] is then the terminator and
// matches neither case.
std::string formatMessageCount(const char* format, int32_t n) {
  std::string out;
  if (format == nullptr) return out;
  for (const char* c = format; *c != '\0' && out.size() < kCountTextLimit; ++c) {
    if (c[0] == '%' && c[1] == 'd') {
      out += std::to_string(n);
      ++c;
    } else if (c[0] == '%' && c[1] == '%') {
      out += '%';
      ++c;
    } else {
      out += *c;
    }
  }
  // The loop tests the length before each step, so a number added near the limit can still pass
  // it.
  if (out.size() > kCountTextLimit) out.resize(kCountTextLimit);
  return out;
}

// ------------------------------------------------------------ row

CorvaneKoekErrorRow::CorvaneKoekErrorRow(WidgetContext* context, CorvaneKoekErrorButton& owner,
                                         int32_t index)
    : BoxLayout(context, 0),
      owner(owner),
      index(index),
      text(context, kMessageListTextSlot),
      count(context, kMessageListTextSlot),
      closePart(context, kMessageListIconSlot, CorvaneKoekErrorButton::kCloseGlyph) {
  text.setWrapped();
  text.setSizePolicy({3, 3});
  closePart.enableHover(2);
  // A press has its own handler because it must first take the hover, while the other messages
  // require that the close part already holds it.
  closePart.addMessageHandler(static_cast<int>(Msg::LeftPress),
                              {this, &rowHandler<&CorvaneKoekErrorRow::onPress>});
  for (Msg code : {Msg::Compose, Msg::Return, Msg::Push})
    closePart.addMessageHandler(static_cast<int>(code),
                                {this, &rowHandler<&CorvaneKoekErrorRow::onActivate>});
  addChild(&text);
  text.updateVisibility();
  addChild(&count);
  count.updateVisibility();
  addChild(&closePart);
  closePart.updateVisibility();
}

CorvaneKoekErrorRow::~CorvaneKoekErrorRow() {
  // The parts are members and die before the BoxLayout base, so each is unlinked first if it still
  // hangs on this row.
  if (closePart.parent == this) removeChild(&closePart, true);
  if (count.parent == this) removeChild(&count, true);
  if (text.parent == this) removeChild(&text, true);
}

int CorvaneKoekErrorRow::onActivate() {
  if (closePart.view().hoverWidget != &closePart) return 0;
  return dismiss();
}

// Returns 0, not handled, unless the close part both takes the hover and then holds it actively;
// only then is the entry dismissed.
int CorvaneKoekErrorRow::onPress() {
  if (!closePart.takeHoverIfTarget()) return 0;
  if (!holdsActiveHover(closePart)) return 0;
  return dismiss();
}

int CorvaneKoekErrorRow::dismiss() {
  if (!closePart.view().hoverActive) return 0;
  PCorvaneKoekError* list = owner.list();
  // The press still counts as handled here, although there is no entry to dismiss.
  if (list == nullptr || index < 0 || index >= ErrorList::kSlots) return 1;
  // A free entry (dismissed in the browser meanwhile) changes nothing; the
  // list's dismissal also takes the overflow notice away.
  list->dismiss(index);
  return 1;
}

// ------------------------------------------------------------ button

CorvaneKoekErrorButton::CorvaneKoekErrorButton(WidgetContext* context, Parameter* parameter)
    : DropDownButton(context, ButtonRecord{viewPopupLayer(context)}, U"", true, kWarningGlyph,
                     kMessageListIconSlot),
      messageList(context, 1),
      emptyText(context, kMessageListTextSlot),
      clearButton(context, ClickAction{this, &onClearClick}, kClearKind),
      item_(parameter),
      binding(*this, *this, parameter) {
  rows.reserve(ErrorList::kSlots);
  for (int32_t i = 0; i < ErrorList::kSlots; ++i) {
    rows.push_back(std::make_unique<CorvaneKoekErrorRow>(context, *this, i));
    // Rows start hidden; refreshRows() shows those whose slot is in use.
    rows.back()->setSuppressed(true);
    messageList.addChild(rows.back().get());
    rows.back()->updateVisibility();
  }
  clearButton.setLabel(0, kMessageListTextSlot);
  popup.addChild(&messageList);
  messageList.updateVisibility();
  popup.addChild(&emptyText);
  emptyText.updateVisibility();
  popup.addChild(&clearButton);
  clearButton.updateVisibility();
  // Attached once all parts are in place, since a refresh touches the rows, both texts and the
  // clear button. The call after it fills in the first state.
  binding.attach();
  refreshRows();
}

CorvaneKoekErrorButton::~CorvaneKoekErrorButton() {
  // Ends the refreshes before the parts they write to are taken apart. The popup's children are
  // then unlinked, and the rows leave messageList before rows.clear() destroys them.
  binding.detach();
  if (clearButton.parent == &popup) popup.removeChild(&clearButton, true);
  if (emptyText.parent == &popup) popup.removeChild(&emptyText, true);
  if (messageList.parent == &popup) popup.removeChild(&messageList, true);
  for (auto& row : rows)
    if (row->parent == &messageList) messageList.removeChild(row.get(), true);
  rows.clear();
}

// The kind is checked before the cast, so callers get null for a missing item or one of another
// kind, and each of them tests for it.
PCorvaneKoekError* CorvaneKoekErrorButton::list() {
  return item_ != nullptr && item_->kind == TYPE_CORVANEKOEKERROR
             ? static_cast<PCorvaneKoekError*>(item_)
             : nullptr;
}

Parameter* CorvaneKoekErrorButton::parameter() { return list(); }

// Uses the shownCount that refreshRows() stored, so a caption change can reword the texts without
// reading the list again.
void CorvaneKoekErrorButton::refreshTexts() {
  PCorvaneKoekError* p = list();
  if (p == nullptr) return;
  std::string countText;
  if (shownCount == 0)
    countText = p->noneText;
  else if (shownCount == 1)
    countText = p->oneText;
  else
    countText = formatMessageCount(p->manyFormat, shownCount);
  if (valueText) showText(*valueText, wideSingleLine(countText));
  showText(emptyText, wideSingleLine(p->noneText));
  if (auto* label = static_cast<TextWidget*>(clearButton.label))
    showText(*label, wideSingleLine(p->clearLabel));
}

void CorvaneKoekErrorButton::refreshRows() {
  PCorvaneKoekError* p = list();
  if (p == nullptr) return;
  int32_t shown = 0;
  for (int32_t i = 0; i < ErrorList::kSlots; ++i) {
    const ErrorListEntry& entry = p->list.slots[i];
    CorvaneKoekErrorRow& row = *rows[static_cast<size_t>(i)];
    // A count of 0 marks a free slot. Slots in use need not be adjacent, so all are visited.
    // Counts of 1, 0 and 3 give two shown rows, the first with an empty count text and the third
    // with "(3)"; shownCount is 2, as repeats are not added up.
    const bool inUse = entry.count != 0;
    if (inUse) {
      ++shown;
      showText(row.text, wideSingleLine(entry.text));
      showText(row.count, entry.count >= 2 ? wideSingleLine("(" + std::to_string(entry.count) + ")")
                                           : std::u32string());
    }
    row.setSuppressed(!inUse);
  }
  shownCount = shown;
  // Exactly one of the list and the empty text is left unsuppressed.
  messageList.setSuppressed(shown == 0);
  emptyText.setSuppressed(shown != 0);
  refreshTexts();
}

int32_t CorvaneKoekErrorButton::popupWidth() {
  int32_t w = 0;
  for (Widget* part : {static_cast<Widget*>(&messageList), static_cast<Widget*>(&clearButton),
                       static_cast<Widget*>(&emptyText)}) {
    Point minimum, preferred;
    part->measureHints(minimum, preferred);
    w = std::max(w, preferred.x);
  }
  // With preferred widths of 180, 120 and 90 and a sizeUnit of 80, the result is 160. A sizeUnit
  // of 0 leaves it at 180.
  if (sizeUnit > 0) w = std::min(w, 2 * sizeUnit);
  return w;
}

bool CorvaneKoekErrorButton::updateLayout() {
  measureChildren();
  lastPopupWidth = popupWidth();
  // The popup is never narrower than the button: a content width of 160 under a button 200 wide
  // gives 200.
  const int32_t inner = std::max(lastPopupWidth, size.x);
  minimumPopupWidth = inner;
  // Parents are told only when the width and then the size hints really changed and the widget is
  // visible, which spares needless layout passes.
  if (inner != innerWidth) {
    innerWidth = inner;
    if (popup.updateSizeHints() && !popup.effectivelyHidden && popup.parent)
      popup.parent->childrenChanged();
  }
  if (updateSizeHints() && !effectivelyHidden && parent != nullptr) parent->childrenChanged();
  return true;
}

int CorvaneKoekErrorButton::clearAllMessages() {
  PCorvaneKoekError* p = list();
  // -1 stands in place of a slot index and addresses the whole list.
  return p != nullptr && p->dismiss(-1) ? 1 : 0;
}

}  // namespace quillon
