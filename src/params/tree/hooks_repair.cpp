// Hooks of the repair area and the start of the processing area.
#include <cmath>
#include <cstdio>

#include "params/tree/tree_rows.h"

namespace {

bool readyToFilter(const TreeServices::DehummerState& d) {
  return d.filterHeld && d.filterMatches && !d.training;
}

}  // namespace

void treeHook_dehummerStatus(TreeContext& ctx, TreeItem* item) {
  TreeServices::DehummerState d = ctx.services.dehummerState();
  const char* text = "Filtering based on previous training.";
  if (ctx.sink.effective(PARAM_pnr_on) == 0) {
    text = "Off.";
  } else if (d.training) {
    text = "Training...";
  } else if (!readyToFilter(d)) {
    text = "No filter data, please train based on silence with ONLY the disturbing tones present.";
  } else if (d.continuousLearning) {
    text = "Filtering based on continuous learning.";
  }
  ctx.sink.setText(item->id, text);
}

// Training starts while there is nothing to filter with; adding to the
// training only once there is.
void treeHook_dehummerTraining(TreeContext& ctx, TreeItem* item) {
  bool ready = readyToFilter(ctx.services.dehummerState());
  bool adding = item->id == PARAM_analysis_collect_data_add;
  ctx.sink.applyPost(item->id, TREE_POST_avail, ready == adding ? 1 : 0, 0, 0, nullptr);
}

void treeHook_noiseGateBandLevel(TreeContext& ctx, TreeItem* item) {
  ctx.services.updateNoiseGateBandLevel(item->loop[0]);
}

// The label above a band's controls is its centre frequency.
void treeHook_noiseGateBandLabel(TreeContext& ctx, TreeItem* item) {
  double hz = ctx.services.noiseGateBandFrequency(item->loop[0]);
  std::snprintf(item->name, sizeof item->name, "%d Hz", static_cast<int>(hz + 0.5));
}

// A changed azimuth limit redraws the azimuth display in every view.
void treeHook_azimuthFollowsLimit(TreeContext& ctx, TreeItem* item) {
  if (ctx.sink.takeViewChanged(PARAM_StereoLimitAzimuth)) {
    ctx.sink.applyPost(item->id, TREE_POST_mark, -1, 1, 0, nullptr);
  }
}

void treeHook_phaseInversionStatus(TreeContext& ctx, TreeItem* item) {
  char text[128];
  double q = ctx.services.phaseInversionCorrection();
  if (ctx.sink.effective(PARAM_StereoImage_PhaseFix_Enabled) == 0) {
    std::snprintf(text, sizeof text, "Off.");
  } else if (q < 0.001) {
    std::snprintf(text, sizeof text, "Input phase ok.");
  } else if (q < 0.999) {
    std::snprintf(text, sizeof text, "SHIFTING INPUT PHASE BY %d DEGREES.", static_cast<int>(std::fma(q, 180.0, 0.5)));
  } else {
    std::snprintf(text, sizeof text, "INPUT IS IN ANTI-PHASE, INVERTING.");
  }
  ctx.sink.setText(item->id, text);
}

// With the limit on the post amplifier stops at 0 dB.
void treeHook_postAmpMaximum(TreeContext& ctx, TreeItem*) {
  double maximum = ctx.sink.value(PARAM_PostAmpLimit) != 0 ? 1.0 : 10.0;
  ctx.sink.applyPost(PARAM_PostAmp, TREE_POST_max, maximum, 0, 0, nullptr);
}

void treeHook_quickAdjustToSettings(TreeContext& ctx, TreeItem*) { ctx.services.copyQuickAdjustToSettings(); }

void treeHook_ituFollowsHeavyElements(TreeContext& ctx, TreeItem*) { ctx.services.ituFollowsHeavyElements(); }
