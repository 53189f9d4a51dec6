// Hooks of the menu page and its notices.
#include "params/tree/tree_rows.h"

// Closing is confirmed on the main instance only: there its remembered
// answer is offered.
void treeHook_closeChoiceOffered(TreeContext& ctx, TreeItem*) {
  ctx.sink.applyPost(PARAM_close_dontshow, TREE_POST_avail, 1, 0, 0, nullptr);
}
