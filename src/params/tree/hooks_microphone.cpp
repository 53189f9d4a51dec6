// Hooks of the microphone processor area.
#include <cstdio>

#include "params/tree/tree_rows.h"

namespace {

constexpr int32_t kMicBands = 9;
constexpr double kGateOff = 0.3;  // the value of a gate's "off" end

}  // namespace

// The multiband's gate speeds are offered while some band in use has its
// gate freeze or slowdown above the "off" end, each only for a band in use.
void treeHook_micGateSpeeds(TreeContext& ctx, TreeItem*) {
  double bands = ctx.sink.value(PARAM_MULTIBAND3_MIC_Bands);
  bool gate = false;
  for (int32_t k = 0; k < kMicBands && k < bands; ++k) {
    gate = gate || ctx.sink.value(PARAM_MULTIBAND3_MIC_gate_threshold_hard_band0 + k) > kGateOff ||
           ctx.sink.value(PARAM_MULTIBAND3_MIC_gate_threshold_soft_band0 + k) > kGateOff;
  }
  for (int32_t k = 0; k < kMicBands; ++k) {
    bool offered = gate && k < bands;
    ctx.sink.applyPost(PARAM_MULTIBAND3_MIC_gate_speed_band0 + k, TREE_POST_avail, offered ? 1 : 0, 0, 0, nullptr);
  }
}

// A band's label shows its centre frequency as registered.
void treeHook_bandFrequencyLabel(TreeContext& ctx, TreeItem* item) {
  static thread_local char text[32];
  std::snprintf(text, sizeof text, "%.0f Hz", ctx.sink.value(PARAM_MULTIBAND3_MIC_Freq_band0 + item->loop[0]));
  item->initialText = text;
}

namespace {

bool micReadyToFilter(const TreeServices::DehummerState& d) {
  return d.filterHeld && d.filterMatches && !d.training;
}

}  // namespace

// The continuous-learning flag is the one of the processing settings, from
// which the switch further down the page is built.
void treeHook_micDehummerStatus(TreeContext& ctx, TreeItem* item) {
  TreeServices::DehummerState d = ctx.services.micDehummerState();
  const char* text = "Filtering based on previous training.";
  if (ctx.sink.effective(PARAM_pnr_on_MIC) == 0) {
    text = "Off.";
  } else if (d.training) {
    text = "Training...";
  } else if (!micReadyToFilter(d)) {
    text = "No filter data, please train based on silence with ONLY the disturbing tones present.";
  } else if (ctx.services.processingValue(PARAM_pnr_continuous_learning_MIC) != 0) {
    text = "Filtering based on continuous learning.";
  }
  ctx.sink.setText(item->id, text);
}

// Training starts while there is nothing to filter with; adding to the
// training only once there is.
void treeHook_micDehummerTraining(TreeContext& ctx, TreeItem* item) {
  bool ready = micReadyToFilter(ctx.services.micDehummerState());
  bool adding = item->id == PARAM_analysis_collect_data_add_MIC;
  ctx.sink.applyPost(item->id, TREE_POST_avail, ready == adding ? 1 : 0, 0, 0, nullptr);
}

void treeHook_micNoiseGateBandLevel(TreeContext& ctx, TreeItem* item) {
  ctx.services.updateMicNoiseGateBandLevel(item->loop[0]);
}

// The label above a band's controls is its centre frequency.
void treeHook_micNoiseGateBandLabel(TreeContext& ctx, TreeItem* item) {
  double hz = ctx.services.micNoiseGateBandFrequency(item->loop[0]);
  std::snprintf(item->name, sizeof item->name, "%d Hz", static_cast<int>(hz + 0.5));
}
