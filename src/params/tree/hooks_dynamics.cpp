// Hooks of the dynamics pages: rules that read more than earlier settings.
#include <cstdio>

#include "params/tree/choice_lists.h"
#include "params/tree/parametric_eq.h"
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

// A band label starts as the band's centre frequency.
void frequencyLabel(TreeContext& ctx, TreeItem* item, int32_t frequencyId) {
  static thread_local char text[32];
  std::snprintf(text, sizeof text, "%.0f Hz", ctx.sink.value(frequencyId));
  item->initialText = text;
}

// The AGC side chain's equalizer.
const ParametricEq kAgcSideChainEq{PARAM_Dualband_peq, PARAM_AGC2_PEQ_on, PARAM_AGC2_PEQ_legacy, PARAM_AGC2_PEQ_Gain_0,
                                   PARAM_AGC2_PEQ_Frequency_0, PARAM_AGC2_PEQ_Q_0,
                                   {PARAM_AGC2_PEQ_Gain_LF, PARAM_AGC2_PEQ_Frequency_LF, PARAM_AGC2_PEQ_Q_LF,
                                    PARAM_AGC2_PEQ_Gain_HF, PARAM_AGC2_PEQ_Frequency_HF, PARAM_AGC2_PEQ_Q_HF,
                                    PARAM_AGC2_PEQ_Gain_LF_ZUVIV, PARAM_AGC2_PEQ_Frequency_LF_ZUVIV,
                                    PARAM_AGC2_PEQ_Q_LF_ZUVIV}};

// Whether the compressor's dynamic adjustment or the times it scales changed
// since the last look; taken once, used by both relative speed items.
thread_local bool compressorDynamicChanged = false;

}  // namespace

void treeHook_agcWidebandMeter(TreeContext& ctx, TreeItem* item) {
  ctx.sink.applyPost(item->id, TREE_POST_avail, agcWidebandShown(ctx) ? 1 : 0, 0, 0, nullptr);
}

// The fourth AGC band's frequency comes from a later series of ids.
void treeHook_agc2BandLabel(TreeContext& ctx, TreeItem* item) {
  int32_t band = item->loop[0];
  frequencyLabel(ctx, item, band <= 2 ? PARAM_AGC2_Freq_band0 + band : PARAM_AGC2_Freq_band3);
}

// The legacy AGC's first band label covers band 2 too while it has more
// than one band (band 2 shares band 1's settings).
void treeHook_agcLegacyBandLabel(TreeContext& ctx, TreeItem* item) {
  if (item->id == PARAM_DUALBAND_BANDLABEL3) {
    item->initialText = "Band 3";
  } else {
    item->initialText = ctx.sink.value(PARAM_Dualband_UseTwoBands) > 1 ? "Band 1 + 2" : "Band 1";
  }
}

void treeHook_agcSideChainEditable(TreeContext& ctx, TreeItem*) { parametricEqEditable(ctx.sink, kAgcSideChainEq); }
void treeHook_agcSideChainCurve(TreeContext& ctx, TreeItem*) { parametricEqRefresh(ctx.sink, kAgcSideChainEq); }

// With the auto fix on, a shape shows its value times the factor the
// compressor computed for it; else as it is.
void treeHook_compressorShapeScale(TreeContext& ctx, TreeItem* item) {
  int32_t autoFix = item->id == PARAM_Singleband1A_attackResistance ? PARAM_Singleband1A_attackResistance_AutoFix
                                                                     : PARAM_Singleband1A_releaseResistance_AutoFix;
  double factor = ctx.sink.value(autoFix) != 0 ? ctx.services.processingValue(item->id) : 1;
  ctx.sink.applyPost(item->id, TREE_POST_scale, factor, 0, 0, nullptr);
}

void treeHook_compressorTakeDynamicChanges(TreeContext& ctx, TreeItem*) {
  bool changed = ctx.sink.takeViewChanged(PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change);
  changed |= ctx.sink.takeViewChanged(PARAM_Singleband1_downspeed);
  changed |= ctx.sink.takeViewChanged(PARAM_Singleband1_upspeed);
  compressorDynamicChanged = changed;
}

// A relative speed shows in units of the times it scales: redraw it in
// every view when one of them changed.
void treeHook_compressorMarkDynamicChanged(TreeContext& ctx, TreeItem* item) {
  if (compressorDynamicChanged) ctx.sink.applyPost(item->id, TREE_POST_mark, -1, 1, 0, nullptr);
}

// The analog style keeps the detection list it was built with; the digital
// style shows the same values with labels that describe it.
void treeHook_compressorDetectionList(TreeContext& ctx, TreeItem* item) {
  bool analog = ctx.sink.value(PARAM_Singleband1_Type12) == 2;
  int32_t list = analog ? TREE_LIST_PARAM_NATURALDYNAMICS_DetectionType_band0 : TREE_LIST_PARAM_Singleband1_DetectionType;
  ctx.sink.applyPost(item->id, TREE_POST_list, 0, 0, list, nullptr);
}
