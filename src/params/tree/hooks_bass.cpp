// Hooks of the bass, highs and limiting pages: rules that reach another
// item than the one just registered, or values that no table read gives.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "params/tree/tree_rows.h"

namespace quillon {

namespace {

// The base level of the per-frequency distortion curve: the controlled
// distortion's base as decibels above silence, a negative base counting as 0.
double distortionBaseLevel(TreeSink& sink) {
  double base = sink.value(PARAM_ControlledDistortion_lowerlimit);
  return 20.0 * std::log10(std::max(base, 0.0) + 1.0);
}

}  // namespace

// A Bass EQ band's label shows its centre frequency as registered just before.
void treeHook_bassEqBandLabel(TreeContext& ctx, TreeItem* item) {
  static thread_local char text[32];
  int32_t band = item->id - PARAM_NCME_BASS_Label_band0;
  std::snprintf(text, sizeof text, "%.0f Hz", ctx.sink.value(PARAM_NCME_BASS_Freq_band0 + band));
  item->initialText = text;
}

// The clipper drive is kept by the processing object one below its value.
void treeHook_clipperDrive(TreeContext& ctx, TreeItem* item) {
  item->initial = ctx.services.processingValue(item->id) + 1.0;
  item->hasInitial = 1;
}

// The Deepcore curve is drawn by hand unless its parametric band is in use.
void treeHook_korbEqualizerEditable(TreeContext& ctx, TreeItem*) {
  bool parametric = ctx.sink.effective(PARAM_KORB_EQ_PEQ_on) == 1;
  ctx.sink.applyPost(PARAM_korb_equalizer_peq, TREE_POST_edit, parametric ? 0 : 1, 0, 0, nullptr);
}

// Takes the change marks of the parametric band; a change since the last
// look forces the curve to be recomputed.
void treeHook_korbEqualizerCurve(TreeContext& ctx, TreeItem*) {
  bool changed = ctx.sink.takeViewChanged(PARAM_KORB_EQ_PEQ_on);
  changed |= ctx.sink.takeViewChanged(PARAM_KORB_EQ_PEQ_Frequency_0);
  changed |= ctx.sink.takeViewChanged(PARAM_KORB_EQ_PEQ_Q_0);
  ctx.sink.applyPost(PARAM_korb_equalizer_peq, TREE_POST_curve, 0, changed ? 1 : 0, 0, nullptr);
}

// The Tarvine Bass page shows while its stage is on or while deprecated
// settings are shown.
void treeHook_tarvineBassPageAvailability(TreeContext& ctx, TreeItem*) {
  bool deprecated = ctx.services.processingValue(PARAM_Force_show_deprecated_settings) != 0;
  bool on = ctx.sink.effective(PARAM_BassVelbran_Enabled) != 0;
  ctx.sink.applyPost(ID_SUBLEVEL_BASSVELBRAN, TREE_POST_avail, deprecated || on ? 1 : 0, 0, 0,
                     nullptr);
}

// The settings record's distortion curve takes its base level before the
// curve item copies it.
void treeHook_distortionFilterBaseLevel(TreeContext& ctx, TreeItem*) {
  ctx.sink.applyPost(PARAM_Distortion_per, TREE_POST_filt, distortionBaseLevel(ctx.sink), 0, 0,
                     nullptr);
}

// The curve item's own copy of the design takes the same base level.
void treeHook_distortionCurveBaseLevel(TreeContext& ctx, TreeItem*) {
  ctx.sink.applyPost(PARAM_Distortion_per, TREE_POST_floor, distortionBaseLevel(ctx.sink), 0, 0,
                     nullptr);
}

// The vevav's seven gates open at the noise level weighted per gate, never
// below a floor that keeps a silent gate from dividing by zero.
void treeHook_vevavGateLevels(TreeContext& ctx, TreeItem* item) {
  constexpr int32_t kGates = 7;
  double noise = ctx.sink.value(item->id);
  for (int32_t k = 0; k < kGates; ++k) {
    ctx.services.setVevavGateLevel(k,
                                   std::max(noise * 409.6 * ctx.services.vevavGateWeight(k), 0.1));
  }
}

// A band's mix shows in the level the stage computed for its output.
void treeHook_bassEqOutputFactor(TreeContext& ctx, TreeItem* item) {
  double factor =
      ctx.services.displayFactor(TREE_FACTOR_BLOCK_NCME_BASS, item->loop[0], TREE_FACTOR_output);
  ctx.sink.applyPost(item->id, TREE_POST_scale, factor, 0, 0, nullptr);
}

}  // namespace quillon
