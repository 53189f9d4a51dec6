/*
 * Binds four equalizers to their item ids and applies the same two rules to whichever one is
 * passed in: locking the drawn curve against hand edits, and refreshing it. The rules keep no
 * state of their own; switches and change marks are read through the sink, and a refresh uses up
 * the marks it reads.
 */
#include "params/tree/parametric_eq.h"

#include "params/tree/tree_rows.h"

namespace quillon {

// The main equalizer, the low level boost's and the AGC side chain's.
const ParametricEq kMainEq{
    PARAM_equalizer_peq,
    PARAM_EQ_PEQ_on,
    PARAM_EQ_PEQ_legacy,
    PARAM_EQ_PEQ_Gain_0,
    PARAM_EQ_PEQ_Frequency_0,
    PARAM_EQ_PEQ_Q_0,
    {PARAM_EQ_PEQ_Gain_LF, PARAM_EQ_PEQ_Frequency_LF, PARAM_EQ_PEQ_Q_LF, PARAM_EQ_PEQ_Gain_HF,
     PARAM_EQ_PEQ_Frequency_HF, PARAM_EQ_PEQ_Q_HF, PARAM_EQ_PEQ_Gain_LF_ZUVIV,
     PARAM_EQ_PEQ_Frequency_LF_ZUVIV, PARAM_EQ_PEQ_Q_LF_ZUVIV}};
// Lists six shelf ids where the other equalizers list nine; the loop over shelves takes either
// length.
const ParametricEq kLowLevelBoostEq{
    PARAM_Llb_peq,
    PARAM_Llb_PEQ_on,
    PARAM_Llb_PEQ_legacy,
    PARAM_Llb_PEQ_Gain_0,
    PARAM_Llb_PEQ_Frequency_0,
    PARAM_Llb_PEQ_Q_0,
    {PARAM_Llb_PEQ_Gain_LF, PARAM_Llb_PEQ_Frequency_LF, PARAM_Llb_PEQ_Q_LF, PARAM_Llb_PEQ_Gain_HF,
     PARAM_Llb_PEQ_Frequency_HF, PARAM_Llb_PEQ_Q_HF}};
const ParametricEq kAgcSideChainEq{
    PARAM_Dualband_peq,
    PARAM_AGC2_PEQ_on,
    PARAM_AGC2_PEQ_legacy,
    PARAM_AGC2_PEQ_Gain_0,
    PARAM_AGC2_PEQ_Frequency_0,
    PARAM_AGC2_PEQ_Q_0,
    {PARAM_AGC2_PEQ_Gain_LF, PARAM_AGC2_PEQ_Frequency_LF, PARAM_AGC2_PEQ_Q_LF,
     PARAM_AGC2_PEQ_Gain_HF, PARAM_AGC2_PEQ_Frequency_HF, PARAM_AGC2_PEQ_Q_HF,
     PARAM_AGC2_PEQ_Gain_LF_ZUVIV, PARAM_AGC2_PEQ_Frequency_LF_ZUVIV, PARAM_AGC2_PEQ_Q_LF_ZUVIV}};
const ParametricEq kReverbEq{
    PARAM_reverb_equalizer_peq,
    PARAM_REVERB_EQ_PEQ_on,
    -1,
    PARAM_REVERB_EQ_PEQ_Gain_0,
    PARAM_REVERB_EQ_PEQ_Frequency_0,
    PARAM_REVERB_EQ_PEQ_Q_0,
    {PARAM_REVERB_EQ_PEQ_Gain_LF, PARAM_REVERB_EQ_PEQ_Frequency_LF, PARAM_REVERB_EQ_PEQ_Q_LF,
     PARAM_REVERB_EQ_PEQ_Gain_HF, PARAM_REVERB_EQ_PEQ_Frequency_HF, PARAM_REVERB_EQ_PEQ_Q_HF,
     PARAM_REVERB_EQ_PEQ_Gain_LF_ZUVIV, PARAM_REVERB_EQ_PEQ_Frequency_LF_ZUVIV,
     PARAM_REVERB_EQ_PEQ_Q_LF_ZUVIV}};

namespace {

// Band b's item is the series' first id plus b, so the ids of each series must stay consecutive:
// gain0 + 0 to gain0 + 5.
constexpr int32_t kParametricBands = 6;

// Taking a mark clears it, and |= evaluates its right side even when changed is already true. A
// short-circuiting || would leave later marks standing and force another refresh on the next call.
bool parametricChanged(TreeSink& sink, const ParametricEq& eq) {
  bool changed = sink.takeViewChanged(eq.use);
  if (eq.legacy >= 0) changed |= sink.takeViewChanged(eq.legacy);
  for (int32_t b = 0; b < kParametricBands; ++b) {
    changed |= sink.takeViewChanged(eq.gain0 + b);
    changed |= sink.takeViewChanged(eq.frequency0 + b);
    changed |= sink.takeViewChanged(eq.q0 + b);
  }
  for (int32_t id : eq.shelves) changed |= sink.takeViewChanged(id);
  return changed;
}

}  // namespace

void parametricEqEditable(TreeSink& sink, const ParametricEq& eq) {
  // effective gives 0 while the switch item is disabled, so a disabled switch leaves the curve
  // editable even if its value is 1.
  bool parametric = sink.effective(eq.use) == 1;
  sink.applyPost(eq.drawn, TREE_POST_edit, parametric ? 0 : 1, 0, 0, nullptr);
}

void parametricEqRefresh(TreeSink& sink, const ParametricEq& eq) {
  // The curve post goes out on every call; the marks only decide whether it carries the force
  // flag.
  bool force = parametricChanged(sink, eq);
  sink.applyPost(eq.drawn, TREE_POST_curve, 0, force ? 1 : 0, 0, nullptr);
}

}  // namespace quillon
