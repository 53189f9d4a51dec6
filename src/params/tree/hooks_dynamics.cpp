// Hooks of the dynamics pages: rules that read more than earlier settings.
#include "params/tree/tree_rows.h"

namespace {

// The wideband level meter and its label are shown only while the AGC
// stage reports a wideband level; with the legacy AGC it also needs more
// than two bands.
bool agcWidebandShown(TreeContext& ctx) {
  TreeSink& sink = ctx.sink;
  bool wideband = ctx.services.processingValue(ID_Agc_OutBar_S) != 0;
  if (sink.value(PARAM_Agc_Type12) == 1) return wideband && sink.value(PARAM_Dualband_UseTwoBands) > 2;
  return wideband;
}

}  // namespace

void treeHook_agcWidebandMeter(TreeContext& ctx, TreeItem* item) {
  ctx.sink.applyPost(item->id, TREE_POST_avail, agcWidebandShown(ctx) ? 1 : 0, 0, 0, nullptr);
}
