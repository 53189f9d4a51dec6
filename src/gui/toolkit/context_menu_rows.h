#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "gui/toolkit/messages.h"

namespace quillon {

class Widget;

// One context-menu item a widget offers (Widget::addContextMenu): the row
// it fills, what choosing it runs, and whether it is enabled, shown and
// what text the row carries.
struct ContextMenuItem : OwnedHandlerObject {
  int32_t rowId = 0;
  MessageHandler action;
  std::function<bool()> enabled;  // none: enabled
  std::function<bool()> visible;  // none: shown
  std::function<std::string()> text;
};

// The window's one context menu as the opener fills it: six fixed rows in
// groups, a separator after each group. The menu widget implements it.
class ContextMenuRows {
 public:
  static constexpr int kRows = 6;
  virtual ~ContextMenuRows() = default;
  virtual int32_t rowId(int row) const = 0;
  virtual int rowGroup(int row) const = 0;
  // The row takes the item's action and text and shows itself; a disabled
  // row shows the disabled look and the cursor 4.
  virtual void showRow(int row, const MessageHandler& action, const std::string& text,
                       bool disabled) = 0;
  virtual void hideRow(int row) = 0;
  virtual void hideSeparators() = 0;
  virtual void showSeparator(int group) = 0;
  virtual Widget& menuWidget() = 0;
};

// The right-press handler of a widget with context-menu items: fills the
// rows of the view's context menu from the items and opens it at the
// pointer; 0 when the widget is not the event target or no row is shown.
int openContextMenu(void* widget, void** slot);

}  // namespace quillon
