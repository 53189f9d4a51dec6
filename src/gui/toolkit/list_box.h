#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/item_selection.h"

namespace quillon {

class ListBox;

// One row of a list box: a value and the text that shows it.
class TextItem : public SelectionItem {
 public:
  TextItem(WidgetContext* context, ListBox& list, int32_t fontSlot, std::u32string_view text,
           int32_t value);

  Widget& itemWidget() override { return text; }
  const Widget& itemWidget() const override { return text; }
  bool hitAndSelect() override;
  void choose() override { commit(); }
  // Runs the list's commit.
  bool commit();
  // A row that cannot be chosen is suppressed (it leaves the list).
  void setAvailable(bool on);
  // The text was re-wrapped: the list and its owner measure again.
  void textChanged();

  class RowText : public TextWidget {
   public:
    RowText(WidgetContext* context, int32_t fontSlot, TextItem& item)
        : TextWidget(context, fontSlot), item(item) {}
    void wrapLines() override;
    TextItem& item;
  };

  uint8_t flag = 0;
  uint8_t available = 1;
  RowText text;
  ListBox* list;
};

// The list of choices a drop-down opens, and the preset pages embed: rows
// of text in a scrolling column, a highlighted row moved by the pointer and
// the keys, and the committed value. A chosen row closes the owner button.
class ListBox : public PlainContainer, public ItemSelection {
 public:
  // textStyle picks the rows' font slot by button kind (2, 3, 4; else the
  // normal rows).
  ListBox(WidgetContext* context, ListOwner* owner, int16_t textStyle = 0,
          bool markCommitted = false);
  ~ListBox() override;

  TextItem* addTextItem(std::u32string_view text, int32_t value);
  void appendItem(TextItem* item);

  virtual bool commitSelection();
  virtual void setEnabled(bool on);
  virtual SelectionItem* lastSelectableItem() { return lastItem(); }
  virtual SelectionItem* firstSelectableItem() { return firstItem(); }

  void updateHoverState() override;
  bool hoverFromChild(int direction, Widget* from) override;
  bool passFocusToParent(int direction, Widget* from) override;
  bool suppressionChanged(bool previous) override;
  bool commit() override { return commitSelection(); }

  // The rows changed: the owner lays out again.
  void contentChanged();
  // The owner learns the longest row's character count when it grew.
  void updateMinimumChars();
  // Whether the current pointer message is the list's own.
  bool capturesPointer() const;

  uint8_t enabled = 1;
  uint8_t marked = 0;
  int16_t textStyle;
  int32_t appliedChars = 0;
  std::vector<std::unique_ptr<TextItem>> ownedItems;
};

}  // namespace quillon
