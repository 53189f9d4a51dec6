/*
 * Widgets store their menu items among their handlers' owned objects; a right press then fills the
 * view's shared menu from those items, row by row, and opens it at the pointer. The callbacks run
 * at each opening, so texts and states are current.
 */
#include "gui/toolkit/context_menu_rows.h"

#include <memory>
#include <utility>

#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/widget.h"

namespace quillon {

void Widget::addContextMenu(int32_t rowId, MessageHandler action, std::function<bool()> enabled,
                            std::function<bool()> visible, std::function<std::string()> text) {
  auto item = std::make_unique<ContextMenuItem>();
  item->rowId = rowId;
  item->action = action;
  item->enabled = std::move(enabled);
  item->visible = std::move(visible);
  item->text = std::move(text);
  // One right-press entry serves every item of the widget.
  addMessageHandler(static_cast<int>(Msg::RightPress), {this, &openContextMenu});
  handlers->ownedObjects.push_back(std::move(item));
}

int openContextMenu(void* data, void** /*slot*/) {
  Widget& w = *static_cast<Widget*>(data);
  if (!w.takeHoverIfTarget()) return 0;
  GuiView& v = w.view();
  auto* rows = dynamic_cast<ContextMenuRows*>(v.contextMenu);
  if (!rows) return 0;
  rows->hideSeparators();
  bool anyShown = false;
  int previousGroup = -1;
  for (int row = 0; row < ContextMenuRows::kRows; ++row) {
    const ContextMenuItem* item = nullptr;
    // The first item with a matching row id wins; a later duplicate is ignored.
    for (const auto& owned : w.handlers->ownedObjects) {
      const auto* candidate = dynamic_cast<const ContextMenuItem*>(owned.get());
      if (candidate && candidate->rowId == rows->rowId(row)) {
        item = candidate;
        break;
      }
    }
    // An item without a visible callback counts as shown. Unoffered rows must be hidden, since
    // another widget's opening may have left them showing.
    if (!item || (item->visible && !item->visible())) {
      rows->hideRow(row);
      continue;
    }
    rows->showRow(row, item->action, item->text ? item->text() : std::string(),
                  item->enabled ? !item->enabled() : false);
    const int group = rows->rowGroup(row);
    // The separator follows the last shown group, so skipped groups add none: rows in groups 0 and
    // 3 alone show only separator 0.
    if (previousGroup >= 0 && group != previousGroup) rows->showSeparator(previousGroup);
    previousGroup = group;
    anyShown = true;
  }
  if (!anyShown) return 0;
  v.contextMenuOwner = &w;
  Widget& menu = rows->menuWidget();
  if (menu.hidden) menu.setVisible(true);
  menu.setPosition(inputState().pointer);
  if (v.hoverWidget == &w) w.clearHover();
  menu.updateHover(1);
  return 1;
}

}  // namespace quillon
