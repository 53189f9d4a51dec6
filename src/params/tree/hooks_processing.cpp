// Hooks of the processing pages: rules over several items of a page.
#include "params/tree/parametric_eq.h"
#include "params/tree/tree_rows.h"

namespace quillon {

void treeHook_equalizerEditable(TreeContext& ctx, TreeItem*) {
  parametricEqEditable(ctx.sink, kMainEq);
}
void treeHook_equalizerCurve(TreeContext& ctx, TreeItem*) {
  parametricEqRefresh(ctx.sink, kMainEq);
}
void treeHook_llbEditable(TreeContext& ctx, TreeItem*) {
  parametricEqEditable(ctx.sink, kLowLevelBoostEq);
}
void treeHook_llbCurve(TreeContext& ctx, TreeItem*) {
  parametricEqRefresh(ctx.sink, kLowLevelBoostEq);
}

}  // namespace quillon
