// Hooks of the state passes over the bass and loudness section and the menu
// bar: the values the section latches for its later rows, and the rules that
// reach another item than their own or the processing side.
#include <algorithm>
#include <cmath>

#include "params/displays/peq_param.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/passes/pass_driver.h"
#include "params/tree/held_slots.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"

namespace quillon {

namespace {

// The curve of an equaliser item, or null.
PPeq* curveOf(PassContext& ctx, int32_t id) { return dynamic_cast<PPeq*>(ctx.model.getParam(id)); }

// 20 log10(1 + v) in single precision, a negative v counting as 0.
float distortionLevel(float v) {
  constexpr float kDbPerNeper = 8.685889f;  // 20 / ln 10
  return std::log(1.0f + std::max(v, 0.0f)) * kDbPerNeper;
}

}  // namespace

// At the section's first page: the loudness switch as the previous run left
// it, for every row of the section that follows it.
void latchLoudnessSwitch(PassContext& ctx, Parameter&, int32_t) {
  PassReads& r = ctx.reads;
  r.held[kHeldLoudnessOnEffective] = r.e(PARAM_LoudnessOn);
  r.held[kHeldLoudnessOnLive] = r.v(PARAM_LoudnessOn);
}

// At the lossy-codec group: whether the output runs without a transmitter
// (or with a separately processed streaming path), once per pass.
void latchFmAmOutput(PassContext& ctx, Parameter&, int32_t) {
  ctx.reads.held[kHeldFmAmOutput] = fmAmOutputCondition(ctx) ? 1.0 : 0.0;
}

// The Deepcore curve is drawn by hand unless its parametric band is in use.
// The switch's change mark is taken here for the curve refresh below.
void korbEqualizerEditable(PassContext& ctx, Parameter& p, int32_t) {
  PassReads& r = ctx.reads;
  r.held[kHeldKorbEqualizerChanged] = r.chg(p.id) ? 1.0 : 0.0;
  bool parametric = r.en(p.id) && r.v(p.id) == 1;
  if (Parameter* curve = ctx.model.getParam(PARAM_korb_equalizer_peq))
    curve->setRemoteEditable(!parametric);
}

// After the parametric band's rows: a change of the switch or the band
// since the last look recomputes the curve once.
void korbEqualizerCurve(PassContext& ctx, Parameter&, int32_t) {
  PassReads& r = ctx.reads;
  bool changed = r.held[kHeldKorbEqualizerChanged] != 0;
  changed |= r.chg(PARAM_KORB_EQ_PEQ_Frequency_0);
  changed |= r.chg(PARAM_KORB_EQ_PEQ_Q_0);
  r.held[kHeldKorbEqualizerChanged] = 0;
  if (PPeq* curve = curveOf(ctx, PARAM_korb_equalizer_peq))
    curve->updateResponse(PPeq::kRefreshKeep, changed);
}

// The Tarvine Bass page shows while its stage is on or while deprecated
// settings are shown.
void tarvineBassPageAvailability(PassContext& ctx, Parameter&, int32_t) {
  PassReads& r = ctx.reads;
  if (Parameter* page = ctx.model.getParam(ID_SUBLEVEL_BASSVELBRAN)) {
    page->setAvailable(r.dep() || r.e(PARAM_BassVelbran_Enabled) != 0);
  }
}

// The highs stage's seven gates open at the noise level the value pass
// stored, weighted per gate, never below a floor that keeps a silent gate
// from dividing by zero.
void highsGateLevels(PassContext& ctx, Parameter&, int32_t) {
  ProcessingSettings& s = ctx.settings;
  const float noise = loadSetting(s.PARAM_wena_NoiseLevel) * 409.6f;
  for (int32_t k = 0; k < 7; ++k) {
    storeSetting(s.highsGateLevel[k], std::max(0.1f, loadSetting(s.highsGateWeight[k]) * noise));
  }
}

// The per-frequency distortion curve starts at the controlled distortion's
// base: the record's curve block and the curve item's own copy take the
// level, and both state passes show it in its curve view, redrawn when its
// own checks ask for it.
void distortionCurveLevel(PassContext& ctx, Parameter& p, int32_t) {
  float level =
      distortionLevel(static_cast<float>(ctx.reads.v(PARAM_ControlledDistortion_lowerlimit)));
  ctx.settings.PARAM_Distortion_per.setParameter(level);
  auto* curve = dynamic_cast<PPeq*>(&p);
  if (curve == nullptr) return;
  curve->setResponseFloor(level);
  curve->setView(PPeq::kCurveView, false);
}

// The legacy-clipper warning shows on the first pass after settings were
// applied with both legacy modes on, and hides once either is off.
void legacyClipperWarning(PassContext& ctx, Parameter&, int32_t) {
  PassReads& r = ctx.reads;
  bool both = r.e(PARAM_loudHighsGapProtection_high_frequency_priority_legacy_on) != 0 &&
              r.e(PARAM_clipper_bass_high_imd_reduction_legacy) != 0;
  Parameter* warning = ctx.model.getParam(PARAM_WARNING_LEGACYCLIPPER);
  if (ctx.legacyClipperWarningPending) {
    ctx.legacyClipperWarningPending = false;
    if (warning != nullptr) warning->setVisibleInView(-1, both);
  } else if (ctx.legacyClipperWarningShown && !both && warning != nullptr) {
    warning->setVisibleInView(-1, false);
  }
  ctx.legacyClipperWarningShown = both;
}

// The Kelvomask tuning switches are not saved while the legacy highs
// priority is offered (enabled) but off.
void kelvomaskUnsaved(PassContext& ctx, Parameter& p, int32_t) {
  constexpr int32_t kLegacyPriority =
      PARAM_loudHighsGapProtection_high_frequency_priority_legacy_on;
  if (ctx.reads.en(kLegacyPriority) && ctx.reads.v(kLegacyPriority) == 0) p.setSaveMode(false);
}

// The enable pass shows the Deepcore curve in its curve view, redrawn when
// its parametric band changed since the last look.
void korbEqualizerView(PassContext& ctx, Parameter& p, int32_t) {
  PassReads& r = ctx.reads;
  bool changed = r.chg(PARAM_KORB_EQ_PEQ_on);
  changed |= r.chg(PARAM_KORB_EQ_PEQ_Frequency_0);
  changed |= r.chg(PARAM_KORB_EQ_PEQ_Q_0);
  if (auto* curve = dynamic_cast<PPeq*>(&p)) curve->setView(PPeq::kCurveView, changed);
}

}  // namespace quillon
