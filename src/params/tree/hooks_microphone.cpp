// Hooks of the microphone processor area.
#include <cstdio>

#include "params/tree/dehummer_status.h"
#include "params/tree/multiband_layout.h"
#include "params/tree/tree_rows.h"

namespace quillon {

namespace {

constexpr double kMicGateOff = 0.3;  // the value of a gate's "off" end

}  // namespace

// The multiband's gate speeds are offered while some band in use has its
// gate freeze or slowdown above the "off" end, each only for a band in use.
void treeHook_micGateSpeeds(TreeContext& ctx, TreeItem*) {
  double bands = ctx.sink.value(PARAM_MULTIBAND3_MIC_Bands);
  bool gate = false;
  for (int32_t k = 0; k < kMicBands && k < bands; ++k) {
    gate = gate ||
           ctx.sink.value(PARAM_MULTIBAND3_MIC_gate_threshold_hard_band0 + k) > kMicGateOff ||
           ctx.sink.value(PARAM_MULTIBAND3_MIC_gate_threshold_soft_band0 + k) > kMicGateOff;
  }
  for (int32_t k = 0; k < kMicBands; ++k) {
    bool offered = gate && k < bands;
    ctx.sink.applyPost(PARAM_MULTIBAND3_MIC_gate_speed_band0 + k, TREE_POST_avail, offered ? 1 : 0,
                       0, 0, nullptr);
  }
}

// A band's label shows its centre frequency as registered.
void treeHook_bandFrequencyLabel(TreeContext& ctx, TreeItem* item) {
  static thread_local char text[32];
  std::snprintf(text, sizeof text, "%.0f Hz",
                ctx.sink.value(PARAM_MULTIBAND3_MIC_Freq_band0 + item->loop[0]));
  item->initialText = text;
}

// The continuous-learning flag is the one of the processing settings, from
// which the switch further down the page is built.
void treeHook_micDehummerStatus(TreeContext& ctx, TreeItem* item) {
  DehummerState d = ctx.services.dehummers().state(true);
  bool continuous = ctx.services.processingValue(PARAM_pnr_continuous_learning_MIC) != 0;
  ctx.sink.setText(item->id,
                   dehummerStatusText(ctx.sink.effective(PARAM_pnr_on_MIC) != 0, d, continuous));
}

void treeHook_micDehummerTrainingFlag(TreeContext& ctx, TreeItem* item) {
  initialTraining(ctx, *item, kMicDehummerTraining);
}

void treeHook_micDehummerTraining(TreeContext& ctx, TreeItem* item) {
  offerDehummerTraining(ctx, *item, kMicDehummerTraining);
}

void treeHook_micNoiseGateBandLevel(TreeContext& ctx, TreeItem* item) {
  ctx.services.updateMicNoiseGateBandLevel(item->loop[0]);
}

void treeHook_micNoiseGateBandLabel(TreeContext& ctx, TreeItem* item) {
  setBandFrequencyLabel(*item, ctx.services.micNoiseGateBandFrequency(item->loop[0]));
}

}  // namespace quillon
