// Hooks of the CPU and latency page.
#include <sched.h>

#include "params/tree/tree_rows.h"

namespace quillon {

// The real-time priority goes up to what the system allows.
void treeHook_realtimePriorityMaximum(TreeContext& ctx, TreeItem* item) {
  int maximum = sched_get_priority_max(SCHED_FIFO);
  if (maximum < 0) maximum = 0;
  ctx.sink.applyPost(item->id, TREE_POST_max, maximum, 0, 0, nullptr);
}

void treeHook_framerate(TreeContext& ctx, TreeItem* item) {
  item->initial = ctx.services.framerate();
  item->hasInitial = 1;
}

void treeHook_applyCpuPreference(TreeContext& ctx, TreeItem*) { ctx.services.applyCpuPreference(); }

}  // namespace quillon
