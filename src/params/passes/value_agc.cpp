// Value-pass hooks of the AGC pages and the single-band compressor: the
// wideband meter, the legacy band labels, the dynamic speed marks, the
// detection-type labels and the resistance display factors.
#include "params/model/model.h"
#include "params/objects/float_params.h"
#include "params/objects/parameter.h"
#include "params/objects/text_params.h"
#include "params/passes/item_setters.h"
#include "params/passes/model_sink.h"
#include "params/passes/pass_driver.h"
#include "params/tree/choice_lists.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"
#include "params/tree/tree_rows.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr double kLegacyAgc = 1;
constexpr double kAnalogCompressor = 2;

// A dynamic speed adjustment, the attack and release times its relative
// speeds are shown in, and those two relative speeds.
struct DynamicSpeedItems {
  int32_t hookItem;  // the item after whose copy the changes are taken
  int32_t adjustment;
  int32_t attack;
  int32_t release;
  int32_t faster;
  int32_t slower;
};

const DynamicSpeedItems kDynamicSpeeds[] = {
    {PARAM_AGC2_dynamicattackrelease_dynamic_speed_change,
     PARAM_AGC2_dynamicattackrelease_dynamic_speed_change, PARAM_AGC2_downspeed, PARAM_AGC2_upspeed,
     PARAM_AGC2_dynamicattackrelease_dynamic_speed_change_rel_fast,
     PARAM_AGC2_dynamicattackrelease_dynamic_speed_change_rel_slow},
    {PARAM_Singleband1A_dynamicattackrelease_dynamic_threshold_slow,
     PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change, PARAM_Singleband1_downspeed,
     PARAM_Singleband1_upspeed,
     PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change_rel_fast,
     PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change_rel_slow},
};

void markEveryView(Model& model, int32_t id) {
  if (Parameter* p = model.getParam(id)) p->markViewChanged(-1, 1);
}

}  // namespace

// The wideband meter shows while the AGC reports a wideband part; the
// legacy AGC has one only with its third band.
void valueHook_agcWidebandMeter(PassContext& ctx, Parameter& p) {
  bool wideband = ctx.reads.agcWidebandActive();
  if (ctx.reads.v(PARAM_Agc_Type12) == kLegacyAgc)
    wideband = wideband && ctx.reads.v(PARAM_Dualband_UseTwoBands) > 2;
  p.setAvailable(wideband);
}

void valueHook_agcWidebandFlag(PassContext& ctx, Parameter& p) {
  p.setAvailable(ctx.reads.agcWidebandActive());
}

// A changed adjustment, attack or release time redraws the two relative
// speeds in every view. All three marks are taken, each on every pass.
void valueHook_dynamicSpeedsChanged(PassContext& ctx, Parameter& p) {
  for (const DynamicSpeedItems& s : kDynamicSpeeds) {
    if (s.hookItem != p.id) continue;
    bool changed = takeChange(ctx.model, s.adjustment);
    changed = takeChange(ctx.model, s.attack) || changed;
    changed = takeChange(ctx.model, s.release) || changed;
    if (!changed) return;
    markEveryView(ctx.model, s.faster);
    markEveryView(ctx.model, s.slower);
    return;
  }
}

// The legacy AGC's first band label covers band 2 too while it has more
// than one band (band 2 shares band 1's settings).
void valueHook_agcLegacyBandLabel(PassContext& ctx, Parameter& p) {
  if (p.id == PARAM_DUALBAND_BANDLABEL3)
    setText(p, "Band 3");
  else
    setText(p, ctx.reads.v(PARAM_Dualband_UseTwoBands) < 2 ? "Band 1" : "Band 1 + 2");
}

// Both styles of the compressor detect with the same values and keys; the
// digital style's labels say what each does in the analog style.
void valueHook_compressorDetectionList(PassContext& ctx, Parameter& p) {
  bool analog = ctx.reads.v(PARAM_Singleband1_Type12) == kAnalogCompressor;
  int32_t list = analog ? TREE_LIST_PARAM_NATURALDYNAMICS_DetectionType_band0
                        : TREE_LIST_PARAM_Singleband1_DetectionType;
  ModelTreeSink sink(ctx.model, ctx.reads.f);
  sink.applyPost(p.id, TREE_POST_list, 0, 0, list, nullptr);
}

// With its auto fix on, a resistance shows its value times the factor the
// compressor computed for it; else as it is.
void valueHook_resistanceScale(PassContext& ctx, Parameter& p) {
  auto* f = dynamic_cast<PFloat*>(&p);
  if (f == nullptr) return;
  bool attack = p.id == PARAM_Singleband1A_attackResistance;
  int32_t autoFix = attack ? PARAM_Singleband1A_attackResistance_AutoFix
                           : PARAM_Singleband1A_releaseResistance_AutoFix;
  const float& factor = attack ? ctx.settings.singlebandAttackResistanceFactor
                               : ctx.settings.singlebandReleaseResistanceFactor;
  f->setDisplayScale(ctx.reads.v(autoFix) != 0 ? loadSetting(factor) : 1.0f);
}

// The AGC runs with the band count the page shows: both value passes hand
// it on as the count in use, by the state passes' own rule.
void valueHook_agcBandsInUse(PassContext& ctx, Parameter& p) { agcBandCountInUse(ctx, p, 0); }

}  // namespace quillon
