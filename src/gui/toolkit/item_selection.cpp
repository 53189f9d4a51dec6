/*
 * Moves a highlight through a list of items by keys and chooses the highlighted one, through
 * handlers placed on the host widget. Step and choose keys first pass keyPrologue, which may use
 * up the key just to bring the selection up; after that select moves it or the item's choose runs.
 * The selected item and selectionShown are separate state: an item can stay selected while its
 * highlight is off. Rows leaving the column report here first, so selected and items drop them.
 */
#include "gui/toolkit/item_selection.h"

#include <algorithm>

#include "gui/toolkit/gui_view.h"

namespace quillon {

void SelectionItem::setSelectedLook(bool on, bool scroll) {
  Widget& w = itemWidget();
  w.setStateFlags(kStateSelected, on);
  if (on && scroll) w.scrollIntoViewFromChild();
}

void SelectionItem::setMarked(bool on) { itemWidget().setStateFlags(kStatePressed, on); }

ItemSelection::ItemSelection(WidgetContext* context, Widget* host, ListOwner* owner,
                             bool markCommitted)
    : host(host),
      column(context, *this),
      content(context, &column),
      markCommitted(markCommitted),
      owner(owner),
      steps_{{this, false, false}, {this, false, false}, {this, false, true},
             {this, false, true},  {this, true, false},  {this, true, true}} {
  column.setDistribution(kFromStart);
  host->addMessageHandler(static_cast<int>(Msg::Escape), {this, &ItemSelection::onEscape});
  // Each key is paired with the steps_ entry at the same index, so the two orders must stay in
  // step: Left and StepDown go back, Right and StepUp go forward, and Up and Down do the same with
  // vertical set. The handlers keep raw pointers into this object.
  const Msg stepKeys[6] = {Msg::Left, Msg::StepDown, Msg::Right, Msg::StepUp, Msg::Up, Msg::Down};
  for (int i = 0; i < 6; ++i)
    host->addMessageHandler(static_cast<int>(stepKeys[i]), {&steps_[i], &ItemSelection::onStep});
  for (Msg key : {Msg::Return, Msg::Compose, Msg::Push})
    host->addMessageHandler(static_cast<int>(key), {this, &ItemSelection::onChoose});
  host->addMessageHandler(static_cast<int>(Msg::LeftPress), {this, &ItemSelection::onPress});
  host->addMessageHandler(static_cast<int>(Msg::PointerMove), {host, &Widget::onPointerMotion});
  host->handlers->hoverEnabled = 1;
}

ItemSelection::~ItemSelection() = default;

int ItemColumn::removeChild(Widget* child, bool clearParent) {
  // Runs before the base call so that a selected item can still take its look off its widget while
  // the widget is in the column.
  selection.itemWidgetRemoved(child);
  return BoxLayout::removeChild(child, clearParent);
}

void ItemColumn::forgetChild(Widget* child) {
  selection.itemWidgetRemoved(child);
  BoxLayout::forgetChild(child);
}

void ItemSelection::itemWidgetRemoved(Widget* widget) {
  if (selected && selected->isItemWidget(widget)) {
    selected->setSelectedLook(false, false);
    selected = nullptr;
    selectionShown = 0;
  }
  const auto at = std::find_if(items.begin(), items.end(), [widget](SelectionItem* item) {
    return item->isItemWidget(widget);
  });
  if (at != items.end()) items.erase(at);
}

SelectionItem* ItemSelection::lastItem() {
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (!(*it)->isExcluded()) return *it;
  return nullptr;
}

SelectionItem* ItemSelection::firstItem() {
  for (SelectionItem* item : items)
    if (!item->isExcluded()) return item;
  return nullptr;
}

// Skips excluded items by recursion. With A, B, C and B excluded, a step back from C tries B,
// recurses and returns A. If A is excluded too, the inner call returns B, which is excluded, so C
// itself comes back and the selection stays put. A null from is not found in the list and is
// returned as it is.
SelectionItem* ItemSelection::previousItem(const std::vector<SelectionItem*>& list,
                                           SelectionItem* from) {
  const auto at = std::find(list.begin(), list.end(), from);
  if (at == list.end() || at == list.begin()) return from;
  SelectionItem* before = *(at - 1);
  if (!before->isExcluded()) return before;
  SelectionItem* further = previousItem(list, before);
  return further->isExcluded() ? from : further;
}

SelectionItem* ItemSelection::nextItem(const std::vector<SelectionItem*>& list,
                                       SelectionItem* from) {
  const auto at = std::find(list.begin(), list.end(), from);
  if (at == list.end() || at + 1 == list.end()) return from;
  SelectionItem* after = *(at + 1);
  if (!after->isExcluded()) return after;
  SelectionItem* further = nextItem(list, after);
  return further->isExcluded() ? from : further;
}

SelectionItem* ItemSelection::neighbour(bool /*vertical*/, bool forward, SelectionItem* from) {
  return forward ? nextItem(items, from) : previousItem(items, from);
}

// The result tells only whether the item changed, not its look. With show false an item takes over
// the current selectionShown, so it is lit if the list was already showing its highlight. A null
// item with show false turns the flag off; with show true the flag stays on without a selection.
bool ItemSelection::select(SelectionItem* item, bool show, bool scroll) {
  bool changed = false;
  if (item != selected) {
    if (selected) selected->setSelectedLook(false, false);
    selected = item;
    changed = true;
  }
  if (show) {
    selectionShown = 1;
    if (!item) return changed;
  } else if (!item) {
    selectionShown = 0;
    return changed;
  }
  item->setSelectedLook(selectionShown != 0, scroll);
  return changed;
}

void ItemSelection::clear() {
  // The selected item is kept, so a later ensureShown lights the same item again instead of
  // starting from the first.
  selectionShown = 0;
  if (selected) selected->setSelectedLook(false, false);
}

// A quiet call leaves an existing selection alone, and when there is none it picks the first
// usable item without turning the highlight on. If treeItems has entries, only they are searched,
// with no fallback to items when all of them are excluded.
int ItemSelection::ensureShown(bool quiet) {
  if (selected) {
    if (quiet || selectionShown) return 0;
    selectionShown = 1;
    selected->setSelectedLook(true, true);
    return 1;
  }
  SelectionItem* first = nullptr;
  if (!treeItems.empty()) {
    for (SelectionItem* item : treeItems)
      if (!item->isExcluded()) {
        first = item;
        break;
      }
  } else {
    first = firstItem();
  }
  if (!first) return 0;
  select(first, !quiet, true);
  return 1;
}

void ItemSelection::markValue(int32_t value) {
  bool marked = false;
  for (SelectionItem* item : items) {
    // Only the first item with the value is marked: values are the keys.
    const bool on = !marked && item->value == value;
    marked |= on;
    if (on)
      item->setMarked(true);
    else
      item->itemWidget().setStateFlags(kStatePressed, false);
  }
}

bool ItemSelection::takeCommittedValue() {
  const int32_t value = selected ? selected->value : 0;
  // No selection counts as value 0. hasCommitted is needed because committedValue also starts at
  // 0: without it, a first commit of 0 would report no change.
  const bool changed = !hasCommitted || value != committedValue;
  committedValue = value;
  hasCommitted = 1;
  if (markCommitted) markValue(value);
  return changed;
}

bool ItemSelection::commit() {
  const bool changed = takeCommittedValue();
  if (owner && owner->isListOpen()) owner->closeList();
  return changed;
}

bool ItemSelection::hostHoldsActiveHover() const {
  const GuiView& v = host->view();
  return v.hoverWidget == host && v.hoverActive;
}

int ItemSelection::keyPrologue() {
  const bool shown = keysWhileShown && host->attached && !host->effectivelyHidden;
  if (!hostHoldsActiveHover() && !shown) return 0;
  // ensureShown returns 1 when it had to light or pick an item, and that uses up the key. It
  // returns 0 both when an item is already lit and when none can be picked, so callers going on
  // with -1 must still check selected for null.
  if (ensureShown(false)) return 1;
  return -1;
}

int ItemSelection::onEscape(void* data, void** /*slot*/) {
  auto* s = static_cast<ItemSelection*>(data);
  s->clear();
  return 0;
}

int ItemSelection::onStep(void* data, void** /*slot*/) {
  const StepSlot& slot = *static_cast<StepSlot*>(data);
  ItemSelection& s = *slot.selection;
  // In an open drop-down the current choice is where the keys start: the
  // first step already moves from it.
  const bool fromCurrent = s.keysWhileShown && s.selected != nullptr;
  if (const int r = s.keyPrologue(); r >= 0 && !(r == 1 && fromCurrent)) return r;
  if (s.selected && s.selected->step(slot.vertical, slot.forward)) return 1;
  s.select(s.neighbour(slot.vertical, slot.forward, s.selected), true, true);
  return 1;
}

int ItemSelection::onChoose(void* data, void** /*slot*/) {
  auto* s = static_cast<ItemSelection*>(data);
  if (const int r = s->keyPrologue(); r >= 0) return r;
  if (s->selected) s->selected->choose();
  return 1;
}

// A press whose target is the host itself chooses the selected item, provided the host really
// holds an active hover after takeHover. A press with another target just turns the highlight off
// and returns 0.
int ItemSelection::onPress(void* data, void** /*slot*/) {
  auto* s = static_cast<ItemSelection*>(data);
  if (inputState().eventTarget == s->host) {
    s->host->takeHover();
    if (s->hostHoldsActiveHover()) {
      const bool wasShown = s->selectionShown != 0;
      SelectionItem* item = s->selected;
      if (item) item->choose();
      // The choice may have closed the list and dropped the selection.
      s->selectionShown = wasShown && s->selected;
      if (s->selected) s->selected->setSelectedLook(s->selectionShown != 0, s->selectionShown != 0);
      return 1;
    }
    return 0;
  }
  s->clear();
  return 0;
}

}  // namespace quillon
