// Value-pass hooks of the processing pages: the curves of the parametric
// equalisers, the band labels, the band-pass displays with their
// transmitter text, and display factors the processing side keeps.
#include <cstdio>

#include "params/displays/peq_param.h"
#include "params/displays/status.h"
#include "params/model/model.h"
#include "params/objects/float_params.h"
#include "params/objects/parameter.h"
#include "params/objects/text_params.h"
#include "params/passes/item_setters.h"
#include "params/passes/model_sink.h"
#include "params/passes/pass_driver.h"
#include "params/tree/param_ids.h"
#include "params/tree/parametric_eq.h"
#include "params/tree/pass_hooks.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// Pass A leaves a forced recomputation pending until the curve reports it;
// pass B (response mode 2) drops it once the curve has been looked at.
void dropPendingAfterPassB(PassContext& ctx, PPeq& curve) {
  if (ctx.pass == Pass::B) curve.responsePending = 0;
}

// The drawn curve is edited by hand unless the parametric settings are in
// use; a disabled choice counts as not in use.
void parametricEditable(PassContext& ctx, const ParametricEq& eq) {
  bool parametric = ctx.reads.e(eq.use) == 1;
  if (Parameter* curve = ctx.model.getParam(eq.drawn)) curve->setRemoteEditable(!parametric);
}

// Takes the change marks of every parametric setting and recomputes the
// drawn curve, forced when one of them changed since the last pass.
void parametricCurve(PassContext& ctx, const ParametricEq& eq) {
  ModelTreeSink sink(ctx.model, ctx.reads.f);
  parametricEqRefresh(sink, eq);
  if (auto* curve = dynamic_cast<PPeq*>(ctx.model.getParam(eq.drawn)))
    dropPendingAfterPassB(ctx, *curve);
}

// The band labels and the frequencies they show, a run of bands each.
struct LabelRun {
  int32_t firstLabel;
  int32_t firstFrequency;
  int32_t bands;
};

const LabelRun kLabelRuns[] = {
    {PARAM_NCME_Label_band0, PARAM_NCME_Freq_band0, 9},
    {PARAM_NATURALDYNAMICS_Label_band0, PARAM_NATURALDYNAMICS_Freq_band0, 9},
    {PARAM_AGC2_Label_band0, PARAM_AGC2_Freq_band0, 3},
    // The fourth AGC band's frequency comes from a later series of ids.
    {PARAM_AGC2_Label_band3, PARAM_AGC2_Freq_band3, 1},
};

}  // namespace

// A band count warns before a change, as the state pass keeps it.
void valueHook_bandsWarningValue(PassContext& ctx, Parameter& p) { bandsWarning(ctx, p, 0); }

void valueHook_curveResponse(PassContext& ctx, Parameter& p) {
  auto* curve = dynamic_cast<PPeq*>(&p);
  if (curve == nullptr) return;
  curve->updateResponse(valuePassCurveRefresh(ctx), false);
}

void valueHook_equalizerEditable(PassContext& ctx, Parameter&) { parametricEditable(ctx, kMainEq); }
void valueHook_equalizerCurve(PassContext& ctx, Parameter&) { parametricCurve(ctx, kMainEq); }
void valueHook_llbEqualizerEditable(PassContext& ctx, Parameter&) {
  parametricEditable(ctx, kLowLevelBoostEq);
}
void valueHook_llbEqualizerCurve(PassContext& ctx, Parameter&) {
  parametricCurve(ctx, kLowLevelBoostEq);
}
void valueHook_agcSideChainEditable(PassContext& ctx, Parameter&) {
  parametricEditable(ctx, kAgcSideChainEq);
}
void valueHook_agcSideChainCurve(PassContext& ctx, Parameter&) {
  parametricCurve(ctx, kAgcSideChainEq);
}
void valueHook_reverbPeqEditable(PassContext& ctx, Parameter&) {
  parametricEditable(ctx, kReverbEq);
}
void valueHook_reverbPeqRefresh(PassContext& ctx, Parameter&) { parametricCurve(ctx, kReverbEq); }

// The compact band-pass displays follow the filters as soon as the
// band-pass page has been copied, so the transmitter text below them is
// built from this pass's values.
void valueHook_bandpassDisplays(PassContext& ctx, Parameter&) { updateBandpassMiniInfo(ctx); }

void valueHook_transmitterText(PassContext& ctx, Parameter& p) {
  auto* display = dynamic_cast<PBandpassMini*>(ctx.model.getParam(ID_BANDPASSMINI_HPF));
  if (display != nullptr) setText(p, display->transmitterText());
}

// A band label shows its band's centre frequency in whole hertz.
void valueHook_bandLabel(PassContext& ctx, Parameter& p) {
  for (const LabelRun& run : kLabelRuns) {
    int32_t band = p.id - run.firstLabel;
    if (band < 0 || band >= run.bands) continue;
    char text[32];
    std::snprintf(text, sizeof text, "%.0f Hz", ctx.reads.v(run.firstFrequency + band));
    setText(p, text);
    return;
  }
}

// An Auto EQ band's output level shows in the step its band computed.
void valueHook_ncmeOutputStep(PassContext& ctx, Parameter& p) {
  int32_t band = p.id - PARAM_NCME_amplification_out_band0;
  auto* f = dynamic_cast<PFloat*>(&p);
  if (f != nullptr) f->setDisplayScale(ctx.reads.autoEqOutputStep(band));
}

}  // namespace quillon
