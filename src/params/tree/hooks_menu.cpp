// Hooks of the menu page and its notices.
#include "params/tree/tree_rows.h"

// Closing is confirmed on the main instance only: there its remembered
// answer is offered.
void treeHook_closeChoiceOffered(TreeContext& ctx, TreeItem*) {
  ctx.sink.applyPost(PARAM_close_dontshow, TREE_POST_avail, 1, 0, 0, nullptr);
}

// The switch shows the session's flag; the session keeps it, not the file.
void treeHook_newVersionNotice(TreeContext& ctx, TreeItem* item) {
  item->initial = ctx.services.newVersionNotice() ? 1 : 0;
  item->hasInitial = 1;
}
