#pragma once

#include <cstdint>
#include <vector>

#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/scroll_panel.h"

namespace quillon {

// One entry a selection moves through: a value and the widget that shows
// it. The defaults show the selected look as state bit 3, the mark as bit 4.
class SelectionItem {
 public:
  virtual ~SelectionItem() = default;
  virtual Widget& itemWidget() = 0;
  virtual const Widget& itemWidget() const = 0;
  virtual bool isItemWidget(const Widget* widget) const { return widget == &itemWidget(); }
  // Selects the item when the pointer lies on it; true when it did.
  virtual bool hitAndSelect() { return false; }
  virtual void setSelectedLook(bool on, bool scroll);
  // The item's activation (Return, the knob's push, a press).
  virtual void choose() {}
  virtual void setMarked(bool on);
  // Tree nodes open or close on a step; true when the key was used.
  virtual bool step(bool /*vertical*/, bool /*forward*/) { return false; }
  virtual bool isExcluded() const { return itemWidget().effectivelyHidden != 0; }

  int32_t value = 0;
};

// The button a list belongs to (a drop-down's), as the list tells it about
// choices and size changes.
class ListOwner {
 public:
  virtual ~ListOwner() = default;
  virtual bool isListOpen() const = 0;
  // A choice was made: the owner closes and takes the hover back.
  virtual void closeList() = 0;
  // The list's size changed: the owner measures and lays out again.
  virtual void listChanged() = 0;
  virtual Widget& ownerWidget() = 0;
  // The longest entry has this many characters: room for the value text.
  virtual void setMinimumChars(int32_t /*count*/) {}
};

class ItemSelection;

// The column the rows of a selection stand in; a row widget that leaves it
// leaves the selection too.
class ItemColumn : public BoxLayout {
 public:
  ItemColumn(WidgetContext* context, ItemSelection& selection)
      : BoxLayout(context, 1), selection(selection) {}
  int removeChild(Widget* child, bool clearParent) override;
  void forgetChild(Widget* child) override;

  ItemSelection& selection;
};

// The highlighted item of a list or tree: moved by the arrow keys and the
// knob, taken by Return or the knob's push, and by the pointer. Its handlers
// live on the host widget and act only while the host holds an active
// hover. The items are the concrete list's; the selection never owns them.
class ItemSelection {
 public:
  ItemSelection(WidgetContext* context, Widget* host, ListOwner* owner, bool markCommitted);
  virtual ~ItemSelection();
  ItemSelection(const ItemSelection&) = delete;
  ItemSelection& operator=(const ItemSelection&) = delete;

  virtual SelectionItem* lastItem();
  virtual SelectionItem* firstItem();
  // Takes the selected item's value; true when it differs from the last
  // committed one (or none was committed).
  virtual bool commit();
  // The not excluded neighbour of from in list, or from when there is none.
  virtual SelectionItem* previousItem(const std::vector<SelectionItem*>& list, SelectionItem* from);
  virtual SelectionItem* nextItem(const std::vector<SelectionItem*>& list, SelectionItem* from);
  // The neighbour a step key moves to.
  virtual SelectionItem* neighbour(bool vertical, bool forward, SelectionItem* from);

  // True when the selected item changed.
  bool select(SelectionItem* item, bool show, bool scroll);
  void clear();
  // Brings the selection into view (or makes one); non-zero when it
  // changed something.
  int ensureShown(bool quiet);
  void markValue(int32_t value);
  bool hostHoldsActiveHover() const;
  // Runs the commit's value bookkeeping alone; true when it changed.
  bool takeCommittedValue();

  Widget* host;
  // A row widget left the column: a selected row is dropped, its item
  // leaves the items.
  virtual void itemWidgetRemoved(Widget* widget);

  ItemColumn column;  // the rows, one under another
  Panel content;      // the scrolling view of the rows
  uint8_t markCommitted;
  // The keys move and take the selection while the list is on the screen,
  // wherever the pointer is (a drop-down's open list), not only while the
  // list holds the hover.
  uint8_t keysWhileShown = 0;
  ListOwner* owner;
  uint8_t hasCommitted = 0;
  int32_t committedValue = 0;
  uint8_t selectionShown = 0;
  SelectionItem* selected = nullptr;
  std::vector<SelectionItem*> items;
  std::vector<SelectionItem*> treeItems;

 private:
  static int onEscape(void* selection, void** slot);
  static int onStep(void* selection, void** slot);
  static int onChoose(void* selection, void** slot);
  static int onPress(void* selection, void** slot);
  // Key handlers' common start: 0 when the key is not for the list, 1
  // when it only brought the selection into view, -1 to go on.
  int keyPrologue();
  struct StepSlot {
    ItemSelection* selection;
    bool vertical;
    bool forward;
  };
  StepSlot steps_[6];
};

}  // namespace quillon
