// Hooks of the state pass over the repair section and the top of the
// processing section: the status texts, the dehummer's training switches
// and the values the pass hands to the processing side on every run.
#include <cstdio>

#include "params/model/model.h"
#include "params/objects/float_params.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/item_setters.h"
#include "params/passes/pass_driver.h"
#include "params/tree/dehummer_status.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"

namespace quillon {

namespace {

void showText(Parameter& p, const char* text) {
  if (auto* s = dynamic_cast<PString*>(&p)) s->setText(text);
}

}  // namespace

void repairDehummerStatus(PassContext& ctx, Parameter& p, int32_t) {
  PassReads& r = ctx.reads;
  DehummerState state = ctx.services.dehummers().state(false);
  showText(p, dehummerStatusText(r.e(PARAM_pnr_on) != 0, state,
                                 r.v(PARAM_pnr_continuous_learning) != 0));
}

// A changed training switch sets the training flag; both show it.
void repairDehummerTrainingSwitches(PassContext& ctx, Parameter&, int32_t) {
  syncDehummerTraining(ctx.reads.treeSink(), ctx.services.dehummers(), kDehummerTraining);
}

void phaseInversionStatus(PassContext& ctx, Parameter& p, int32_t) {
  char text[128];
  phaseInversionStatusText(ctx.reads.e(PARAM_StereoImage_PhaseFix_Enabled) != 0,
                           ctx.services.phaseInversionShift(), text, sizeof text);
  showText(p, text);
}

// Boosting after the processing lifts the limit; with the limit on the
// post amplifier stops at 0 dB.
void postAmpLimit(PassContext& ctx, Parameter&, int32_t) {
  PassReads& r = ctx.reads;
  if (r.v(PARAM_PostAmp) > 1.0) setSwitch(ctx.model, PARAM_PostAmpLimit, false);
  if (auto* amp = dynamic_cast<PFloat*>(ctx.model.getParam(PARAM_PostAmp))) {
    amp->setMaximum(r.v(PARAM_PostAmpLimit) != 0 ? 1.0f : 10.0f);
  }
}

void noiseGateBandLevel(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_noiseGateLevel(ctx, p);
}

void quickAdjustToSettings(PassContext& ctx, Parameter&, int32_t) {
  PassReads& r = ctx.reads;
  ctx.services.applyQuickAdjust(r.e(PARAM_multiband3_on) != 0 && r.e(PARAM_multiband5_on) != 0);
}

void loudnessMeasurementOutput(PassContext& ctx, Parameter&, int32_t) {
  ctx.services.setLoudnessMeasurement(ctx.reads.field(OUTPUT_FM_RF_On) != 0);
}

}  // namespace quillon
