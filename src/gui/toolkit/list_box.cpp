/*
 * Shows text rows as a selectable list and keeps an optional owner informed of size changes.
 * addTextItem creates and owns a row, and appendItem enters it in items and in the column. Hover
 * changes arrive in updateHoverState, which lights a selection or takes the row under the pointer.
 * A row's commit runs through commitSelection, which records the value and closes the owner's open
 * list.
 */
#include "gui/toolkit/list_box.h"

#include <algorithm>

#include "gui/toolkit/button_looks.h"
#include "gui/toolkit/gui_view.h"

namespace quillon {

namespace {

// The rectangle a pointer hit is judged by: the outer one when a frame
// gives the row insets, else what the row shows.
Rect hitRect(const Widget& w) {
  const FrameRecord* f = w.frame;
  const bool insets =
      f && (f->insetLeft || f->insetRight || f->insetTop || f->insetBottom || f->hasBorder());
  return insets ? w.outerRect : w.innerRect;
}

}  // namespace

// --- TextItem ---

TextItem::TextItem(WidgetContext* context, ListBox& owner, int32_t fontSlot,
                   std::u32string_view label, int32_t itemValue)
    : text(context, fontSlot, *this), list(nullptr) {
  value = itemValue;
  // list is still null here, so if setting the text wraps lines, textChanged returns early and the
  // owner hears nothing of a row that is not yet in the list.
  text.setText(label);
  list = &owner;
  text.keepThreeChars();
  text.setSizePolicy({4, 3});
  text.setFrame(button_looks::rowFrame());
  text.setStyle(button_looks::rowStyle(context->theme, owner.textStyle != 0));
}

bool TextItem::hitAndSelect() {
  if (text.mouseTransparent || !containsPoint(hitRect(text), inputState().pointer)) return false;
  if (list) list->select(this, true, false);
  return true;
}

bool TextItem::commit() { return list && list->commitSelection(); }

void TextItem::setAvailable(bool on) {
  available = on;
  text.setSuppressed(!on);
}

void TextItem::textChanged() {
  if (!list) return;
  list->contentChanged();
  list->updateMinimumChars();
}

void TextItem::RowText::wrapLines() {
  TextWidget::wrapLines();
  item.textChanged();
}

// --- ListBox ---

ListBox::ListBox(WidgetContext* context, ListOwner* owner, int16_t textStyle, bool markCommitted)
    : PlainContainer(context),
      ItemSelection(context, this, owner, markCommitted),
      textStyle(textStyle) {
  // A list box is what a drop-down opens: Up, Down and Return work in it
  // as soon as it shows.
  keysWhileShown = 1;
  addChild(&content);
  content.updateVisibility();
}

ListBox::~ListBox() {
  // The rows go first, without the selection looking at them.
  selected = nullptr;
  items.clear();
  ownedItems.clear();
  // content belongs to the ItemSelection base, which is destroyed before the PlainContainer base.
  // Taking it out now keeps the container from holding a child that no longer exists.
  removeChild(&content, true);
}

TextItem* ListBox::addTextItem(std::u32string_view label, int32_t value) {
  auto item =
      std::make_unique<TextItem>(context, *this, button_looks::labelSlot(textStyle), label, value);
  TextItem* row = item.get();
  ownedItems.push_back(std::move(item));
  appendItem(row);
  return row;
}

void ListBox::appendItem(TextItem* item) {
  if (!item) return;
  Widget& w = item->itemWidget();
  // A new row takes over the list's present state, since setEnabled reaches only the rows already
  // in the column.
  w.setStateFlags(kStateDisabled, !enabled);
  w.setStateFlags(kStateToggled, marked != 0);
  w.updateVisibility();
  items.push_back(item);
  column.addChild(&w);
  contentChanged();
  updateMinimumChars();
}

void ListBox::contentChanged() {
  if (owner) owner->listChanged();
}

void ListBox::updateMinimumChars() {
  int32_t n = 0;
  for (const SelectionItem* item : items) {
    // The cast relies on items holding TextItem objects only, which is what appendItem accepts.
    // Each row counts as at least 3: labels of 2 and 7 characters give 7, a single label of 2
    // gives 3.
    const auto& text = static_cast<const TextItem*>(item)->text.text;
    n = std::max<int32_t>(n, std::max<int32_t>(3, static_cast<int32_t>(text.size())));
  }
  // The count only grows: after 7 was applied, a longest label of 5 changes nothing, and the owner
  // keeps room for 7.
  if (n <= appliedChars) return;
  appliedChars = n;
  if (owner) owner->setMinimumChars(n);
}

bool ListBox::capturesPointer() const {
  const Widget* target = inputState().eventTarget;
  return target && Widget::isInside(target, this);
}

void ListBox::updateHoverState() {
  const GuiView& v = view();
  const bool hovered = v.hoverWidget == this && v.hoverActive;
  setStateFlags(kStateHover, hovered);
  if (!hovered) {
    selectionShown = 0;
    if (selected) selected->setSelectedLook(false, false);
    return;
  }
  const bool captured = capturesPointer();
  // Without the pointer in the list, the selected or first row is lit and the work ends. With it,
  // an existing selection is left as it is and the row under the pointer is taken; if nothing was
  // selected, the first row is selected unlit and this call does no hit test.
  if (ensureShown(captured) || !captured) return;
  for (SelectionItem* item : items)
    if (item->hitAndSelect()) return;
}

bool ListBox::hoverFromChild(int direction, Widget* from) {
  // With an owner, the move continues from the owner's widget, with this list passed as the child
  // it comes from.
  if (owner) return owner->ownerWidget().hoverFromChild(direction, this);
  clear();
  return PlainContainer::hoverFromChild(direction, from);
}

bool ListBox::passFocusToParent(int direction, Widget* from) {
  if (owner) return owner->ownerWidget().passFocusToParent(direction, this);
  return PlainContainer::passFocusToParent(direction, from);
}

bool ListBox::suppressionChanged(bool previous) {
  if (attached && owner) owner->listChanged();
  // A selected row that has become excluded is dropped, so keys do not act on a row that cannot be
  // seen.
  if (selected && selected->isExcluded()) select(nullptr, false, false);
  return PlainContainer::suppressionChanged(previous);
}

bool ListBox::commitSelection() {
  // A disabled list leaves the committed value untouched and does not close the owner's list.
  if (!enabled) return false;
  const bool changed = takeCommittedValue();
  if (owner && owner->isListOpen()) owner->closeList();
  return changed;
}

void ListBox::setEnabled(bool on) {
  enabled = on;
  host->setStateFlags(kStateDisabled, !on);
  for (Widget* row : column.children) row->setStateFlags(kStateDisabled, !on);
}

}  // namespace quillon
