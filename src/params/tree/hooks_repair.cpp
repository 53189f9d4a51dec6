// Hooks of the repair area and the start of the processing area.
#include <cmath>
#include <cstdio>

#include "params/tree/dehummer_status.h"
#include "params/tree/tree_rows.h"

namespace quillon {

void treeHook_dehummerStatus(TreeContext& ctx, TreeItem* item) {
  // The state is read once into d, so the status text and the learning flag, passed as its own
  // argument, come from the same reading.
  DehummerState d = ctx.services.dehummers().state(false);
  ctx.sink.setText(
      item->id, dehummerStatusText(ctx.sink.effective(PARAM_pnr_on) != 0, d, d.continuousLearning));
}

void treeHook_dehummerTrainingFlag(TreeContext& ctx, TreeItem* item) {
  initialTraining(ctx, *item, kDehummerTraining);
}

// Works on the same kDehummerTraining as treeHook_dehummerTrainingFlag, so both hooks concern one
// training.
void treeHook_dehummerTraining(TreeContext& ctx, TreeItem* item) {
  offerDehummerTraining(ctx, *item, kDehummerTraining);
}

void treeHook_noiseGateBandLevel(TreeContext& ctx, TreeItem* item) {
  // loop[0] is the band number that registerItem saved for this item from the loop around its row.
  ctx.services.updateNoiseGateBandLevel(item->loop[0]);
}

void treeHook_noiseGateBandLabel(TreeContext& ctx, TreeItem* item) {
  setBandFrequencyLabel(*item, ctx.services.noiseGateBandFrequency(item->loop[0]));
}

// A changed azimuth limit redraws the azimuth display in every view.
void treeHook_azimuthFollowsLimit(TreeContext& ctx, TreeItem* item) {
  if (ctx.sink.takeViewChanged(PARAM_StereoLimitAzimuth)) {
    // The changed mark is taken under the limit's id, but the mark set here goes to the item that
    // carries the hook.
    ctx.sink.applyPost(item->id, TREE_POST_mark, -1, 1, 0, nullptr);
  }
}

void treeHook_phaseInversionStatus(TreeContext& ctx, TreeItem* item) {
  char text[128];
  phaseInversionStatusText(ctx.sink.effective(PARAM_StereoImage_PhaseFix_Enabled) != 0,
                           ctx.services.phaseInversionCorrection(), text, sizeof text);
  ctx.sink.setText(item->id, text);
}

// With the limit on the post amplifier stops at 0 dB.
void treeHook_postAmpMaximum(TreeContext& ctx, TreeItem*) {
  // The maximum is a factor, not decibels: 1.0 is 0 dB, and 10.0 is +20 dB as an amplitude factor.
  // It is set on PARAM_PostAmp by id, whichever item runs the hook.
  double maximum = ctx.sink.value(PARAM_PostAmpLimit) != 0 ? 1.0 : 10.0;
  ctx.sink.applyPost(PARAM_PostAmp, TREE_POST_max, maximum, 0, 0, nullptr);
}

void treeHook_quickAdjustToSettings(TreeContext& ctx, TreeItem*) {
  ctx.services.copyQuickAdjustToSettings();
}

void treeHook_ituFollowsHeavyElements(TreeContext& ctx, TreeItem*) {
  ctx.services.ituFollowsHeavyElements();
}

}  // namespace quillon
