// Hooks of the processing pages: rules over several items of a page.
#include <initializer_list>

#include "params/tree/tree_rows.h"

namespace {

// A drawn equalizer with its parametric settings: a switch choosing them,
// a legacy switch, six bands and the two shelves.
struct ParametricEq {
  int32_t drawn;
  int32_t use;
  int32_t legacy;
  int32_t gain0, frequency0, q0;
  std::initializer_list<int32_t> shelves;
};

constexpr int32_t kParametricBands = 6;

const ParametricEq kMainEq{PARAM_equalizer_peq, PARAM_EQ_PEQ_on, PARAM_EQ_PEQ_legacy, PARAM_EQ_PEQ_Gain_0,
                           PARAM_EQ_PEQ_Frequency_0, PARAM_EQ_PEQ_Q_0,
                           {PARAM_EQ_PEQ_Gain_LF, PARAM_EQ_PEQ_Frequency_LF, PARAM_EQ_PEQ_Q_LF, PARAM_EQ_PEQ_Gain_HF,
                            PARAM_EQ_PEQ_Frequency_HF, PARAM_EQ_PEQ_Q_HF, PARAM_EQ_PEQ_Gain_LF_ZUVIV,
                            PARAM_EQ_PEQ_Frequency_LF_ZUVIV, PARAM_EQ_PEQ_Q_LF_ZUVIV}};

const ParametricEq kLowLevelBoostEq{PARAM_Llb_peq, PARAM_Llb_PEQ_on, PARAM_Llb_PEQ_legacy, PARAM_Llb_PEQ_Gain_0,
                                    PARAM_Llb_PEQ_Frequency_0, PARAM_Llb_PEQ_Q_0,
                                    {PARAM_Llb_PEQ_Gain_LF, PARAM_Llb_PEQ_Frequency_LF, PARAM_Llb_PEQ_Q_LF,
                                     PARAM_Llb_PEQ_Gain_HF, PARAM_Llb_PEQ_Frequency_HF, PARAM_Llb_PEQ_Q_HF}};

// Takes the change marks of every parametric setting; any change since the
// last look forces the drawn curve to be recomputed.
bool parametricChanged(TreeSink& sink, const ParametricEq& eq) {
  bool changed = sink.takeViewChanged(eq.use);
  changed |= sink.takeViewChanged(eq.legacy);
  for (int32_t b = 0; b < kParametricBands; ++b) {
    changed |= sink.takeViewChanged(eq.gain0 + b);
    changed |= sink.takeViewChanged(eq.frequency0 + b);
    changed |= sink.takeViewChanged(eq.q0 + b);
  }
  for (int32_t id : eq.shelves) changed |= sink.takeViewChanged(id);
  return changed;
}

// The drawn curve is edited by hand only while the parametric settings are
// not in use.
void drawnEditable(TreeSink& sink, const ParametricEq& eq) {
  bool parametric = sink.effective(eq.use) == 1;
  sink.applyPost(eq.drawn, TREE_POST_edit, parametric ? 0 : 1, 0, 0, nullptr);
}

void refreshCurve(TreeSink& sink, const ParametricEq& eq) {
  bool force = parametricChanged(sink, eq);
  sink.applyPost(eq.drawn, TREE_POST_curve, 0, force ? 1 : 0, 0, nullptr);
}

}  // namespace

void treeHook_equalizerEditable(TreeContext& ctx, TreeItem*) { drawnEditable(ctx.sink, kMainEq); }
void treeHook_equalizerCurve(TreeContext& ctx, TreeItem*) { refreshCurve(ctx.sink, kMainEq); }
void treeHook_llbEditable(TreeContext& ctx, TreeItem*) { drawnEditable(ctx.sink, kLowLevelBoostEq); }
void treeHook_llbCurve(TreeContext& ctx, TreeItem*) { refreshCurve(ctx.sink, kLowLevelBoostEq); }
