// Hooks of the processing pages: rules over several items of a page.
#include <initializer_list>

#include "params/tree/tree_rows.h"

namespace {

// The parametric settings of the equalizer; a change in any of them since
// the last look forces the drawn curve to be recomputed.
constexpr int32_t kParametricBands = 6;

bool parametricChanged(TreeSink& sink) {
  bool changed = false;
  for (int32_t id : {PARAM_EQ_PEQ_on, PARAM_EQ_PEQ_legacy}) changed |= sink.takeViewChanged(id);
  for (int32_t b = 0; b < kParametricBands; ++b) {
    changed |= sink.takeViewChanged(PARAM_EQ_PEQ_Gain_0 + b);
    changed |= sink.takeViewChanged(PARAM_EQ_PEQ_Frequency_0 + b);
    changed |= sink.takeViewChanged(PARAM_EQ_PEQ_Q_0 + b);
  }
  for (int32_t id : {PARAM_EQ_PEQ_Gain_LF, PARAM_EQ_PEQ_Frequency_LF, PARAM_EQ_PEQ_Q_LF, PARAM_EQ_PEQ_Gain_HF,
                     PARAM_EQ_PEQ_Frequency_HF, PARAM_EQ_PEQ_Q_HF, PARAM_EQ_PEQ_Gain_LF_ZUVIV,
                     PARAM_EQ_PEQ_Frequency_LF_ZUVIV, PARAM_EQ_PEQ_Q_LF_ZUVIV}) {
    changed |= sink.takeViewChanged(id);
  }
  return changed;
}

}  // namespace

// The drawn equalizer is edited by hand only while the parametric settings
// are not in use.
void treeHook_equalizerEditable(TreeContext& ctx, TreeItem*) {
  bool parametric = ctx.sink.effective(PARAM_EQ_PEQ_on) == 1;
  ctx.sink.applyPost(PARAM_equalizer_peq, TREE_POST_edit, parametric ? 0 : 1, 0, 0, nullptr);
}

void treeHook_equalizerCurve(TreeContext& ctx, TreeItem*) {
  bool force = parametricChanged(ctx.sink);
  ctx.sink.applyPost(PARAM_equalizer_peq, TREE_POST_curve, 0, force ? 1 : 0, 0, nullptr);
}
