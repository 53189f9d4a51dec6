// Hooks of the system pages.
#include "params/tree/tree_rows.h"

namespace quillon {

void treeHook_uptimeText(TreeContext& ctx, TreeItem* item) {
  item->initialText = ctx.services.uptimeText();
}

void treeHook_neonSwitch(TreeContext& ctx, TreeItem* item) {
  item->initial = ctx.services.vectorCodeEnabled() ? 1 : 0;
  // Marks initial as set, as registerItem does for a value from the table.
  item->hasInitial = 1;
}

void treeHook_guiValue(TreeContext& ctx, TreeItem* item) {
  // The id already includes the loop offset, so one hook serves many items.
  item->initial = ctx.services.guiValue(item->id);
  item->hasInitial = 1;
}

}  // namespace quillon
