#include "gui/widgets/entry_row.h"

#include <memory>

#include "gui/text/text_entry.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/cursor_shapes.h"
#include "gui/widgets/param_binding.h"
#include "params/objects/parameter.h"

namespace quillon::entry_row {

bool ownerGreyed(const Parameter* item, const Parameter* owner) {
  const Parameter* source = owner != nullptr ? owner : item;
  return source != nullptr && !source->shownEnabled();
}

namespace {

// The entry takes typing only while its setting is editable and enabled: a
// greyed entry is read (and copied) but not changed, as the browser locks
// the fields it greys. An edit open when the setting goes greyed ends
// without taking its text.
void applyTyping(TextEntry& entry, bool editable, const Parameter* item) {
  const bool takes = editable && (item == nullptr || item->shownEnabled());
  if (takes == (entry.editable != 0) && entry.handlers) return;
  entry.editable = takes;
  if (!entry.handlers) entry.handlers = std::make_unique<MessageHandlerTable>();
  entry.handlers->cursor = takes ? kTextCursor : 0;
  if (!takes && entry.editing) entry.cancelEdit();
  entry.updateHoverState();
}

}  // namespace

void refreshActive(BoxLayout& row, TextEntry& entry, TextWidget* caption, const Parameter& item,
                   const Parameter* owner, bool editable) {
  const bool grey = !item.shownEnabled();
  applyStateBits(row, kStateGreyed, grey);
  applyStateBits(entry, kStateGreyed, grey);
  if (caption != nullptr) applyStateBits(*caption, kStateGreyed, ownerGreyed(&item, owner));
  applyTyping(entry, editable, &item);
}

void setEditable(BoxLayout& row, TextEntry& entry, TextWidget* caption, bool editable,
                 const Parameter* item) {
  row.BoxLayout::setStateFlags(kStateDisabled, !editable);
  applyStateBits(entry, kStateDisabled, !editable);
  if (caption != nullptr) applyStateBits(*caption, kStateDisabled, !editable);
  applyTyping(entry, editable, item);
}

void setStateFlags(BoxLayout& row, TextEntry& entry, TextWidget* caption, uint64_t mask, bool on,
                   bool captionGreyed) {
  row.BoxLayout::setStateFlags(mask, on);
  applyStateBits(entry, mask, on);
  if (caption == nullptr) return;
  applyStateBits(*caption, mask, mask == kStateGreyed ? captionGreyed : on);
}

void refreshSearch(BoxLayout& row, TextEntry& entry, TextWidget* caption,
                   const std::u32string& text, bool hit) {
  if (caption != nullptr) caption->findText(text, hit ? 1 : 0);
  const bool want = !text.empty() && hit;
  if ((entry.focusable != 0) != want) {
    entry.focusable = want;
    row.updateFocusability();
  }
}

}  // namespace quillon::entry_row
