// Hooks of the state and enable passes over the processing pages: the
// equaliser curves' refresh, the AGC's band-split clamp and band count, and
// the compressors' lists and displays, which reach more items than the one
// the pass stands on or the processing side.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>

#include "params/displays/peq_param.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/parameter.h"
#include "params/passes/pass_driver.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"

namespace quillon {

namespace {

// A parametric equaliser: its curve, its switch, the items whose changes
// redraw the curve and the last of them in the walk. Bands 0..5 lie at
// consecutive ids from gain0, freq0 and q0; an absent item is -1.
struct PeqItems {
  int32_t curve, on, legacy, gain0, freq0, q0;
  int32_t extra[9];  // LF, HF and the second LF band: gain, frequency, Q
  int32_t last;
};

constexpr int32_t kBands = 6;

const PeqItems kPeqs[] = {
    {PARAM_equalizer_peq,
     PARAM_EQ_PEQ_on,
     PARAM_EQ_PEQ_legacy,
     PARAM_EQ_PEQ_Gain_0,
     PARAM_EQ_PEQ_Frequency_0,
     PARAM_EQ_PEQ_Q_0,
     {PARAM_EQ_PEQ_Gain_LF, PARAM_EQ_PEQ_Frequency_LF, PARAM_EQ_PEQ_Q_LF, PARAM_EQ_PEQ_Gain_HF,
      PARAM_EQ_PEQ_Frequency_HF, PARAM_EQ_PEQ_Q_HF, PARAM_EQ_PEQ_Gain_LF_ZUVIV,
      PARAM_EQ_PEQ_Frequency_LF_ZUVIV, PARAM_EQ_PEQ_Q_LF_ZUVIV},
     PARAM_EQ_PEQ_Q_LF_ZUVIV},
    {PARAM_Llb_peq,
     PARAM_Llb_PEQ_on,
     PARAM_Llb_PEQ_legacy,
     PARAM_Llb_PEQ_Gain_0,
     PARAM_Llb_PEQ_Frequency_0,
     PARAM_Llb_PEQ_Q_0,
     {PARAM_Llb_PEQ_Gain_LF, PARAM_Llb_PEQ_Frequency_LF, PARAM_Llb_PEQ_Q_LF, PARAM_Llb_PEQ_Gain_HF,
      PARAM_Llb_PEQ_Frequency_HF, PARAM_Llb_PEQ_Q_HF, -1, -1, -1},
     PARAM_Llb_PEQ_Q_HF},
    {PARAM_Dualband_peq,
     PARAM_AGC2_PEQ_on,
     PARAM_AGC2_PEQ_legacy,
     PARAM_AGC2_PEQ_Gain_0,
     PARAM_AGC2_PEQ_Frequency_0,
     PARAM_AGC2_PEQ_Q_0,
     {PARAM_AGC2_PEQ_Gain_LF, PARAM_AGC2_PEQ_Frequency_LF, PARAM_AGC2_PEQ_Q_LF,
      PARAM_AGC2_PEQ_Gain_HF, PARAM_AGC2_PEQ_Frequency_HF, PARAM_AGC2_PEQ_Q_HF,
      PARAM_AGC2_PEQ_Gain_LF_ZUVIV, PARAM_AGC2_PEQ_Frequency_LF_ZUVIV, PARAM_AGC2_PEQ_Q_LF_ZUVIV},
     PARAM_AGC2_PEQ_Q_LF_ZUVIV},
    {PARAM_reverb_equalizer_peq,
     PARAM_REVERB_EQ_PEQ_on,
     -1,
     PARAM_REVERB_EQ_PEQ_Gain_0,
     PARAM_REVERB_EQ_PEQ_Frequency_0,
     PARAM_REVERB_EQ_PEQ_Q_0,
     {PARAM_REVERB_EQ_PEQ_Gain_LF, PARAM_REVERB_EQ_PEQ_Frequency_LF, PARAM_REVERB_EQ_PEQ_Q_LF,
      PARAM_REVERB_EQ_PEQ_Gain_HF, PARAM_REVERB_EQ_PEQ_Frequency_HF, PARAM_REVERB_EQ_PEQ_Q_HF,
      PARAM_REVERB_EQ_PEQ_Gain_LF_ZUVIV, PARAM_REVERB_EQ_PEQ_Frequency_LF_ZUVIV,
      PARAM_REVERB_EQ_PEQ_Q_LF_ZUVIV},
     PARAM_REVERB_EQ_PEQ_Q_LF_ZUVIV},
};

// The equaliser that `id` is the curve, the switch or the last item of.
const PeqItems* peqOf(int32_t id) {
  for (const PeqItems& q : kPeqs) {
    if (q.curve == id || q.on == id || q.last == id) return &q;
  }
  return nullptr;
}

void refreshCurve(Model& model, int32_t id, bool changed) {
  if (auto* curve = dynamic_cast<PPeq*>(model.getParam(id)))
    curve->updateResponse(PPeq::kRefreshKeep, changed);
}

// Band counts whose change warns first.
struct BandsWarning {
  int32_t bands, warning;
};
const BandsWarning kBandsWarnings[] = {
    {PARAM_NCME_Bands, PARAM_WARNING_NCMEBANDS},
    {PARAM_NATURALDYNAMICS_Bands, PARAM_WARNING_NDBANDS},
    {PARAM_NCME_BASS_Bands, PARAM_WARNING_NCMEBASSBANDS},
    {PARAM_MULTIBAND3_MIC_Bands, PARAM_WARNING_MB3MICBANDS},
};

// A compressor's relative speed changes, shown against its dynamic speed
// change and its attack and release speeds.
struct RelativeSpeeds {
  int32_t fast, slow, dynamic, attack, release;
};
const RelativeSpeeds kRelativeSpeeds[] = {
    {PARAM_AGC2_dynamicattackrelease_dynamic_speed_change_rel_fast,
     PARAM_AGC2_dynamicattackrelease_dynamic_speed_change_rel_slow,
     PARAM_AGC2_dynamicattackrelease_dynamic_speed_change, PARAM_AGC2_downspeed,
     PARAM_AGC2_upspeed},
    {PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change_rel_fast,
     PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change_rel_slow,
     PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change, PARAM_Singleband1_downspeed,
     PARAM_Singleband1_upspeed},
};

// Takes the change mark of every item of the equaliser (all of them, also
// once one has answered) and tells whether any was set.
bool takeChanges(PassReads& r, const PeqItems& q) {
  bool changed = false;
  for (int32_t id : {q.on, q.legacy}) changed |= r.chg(id);
  for (int32_t k = 0; k < kBands; ++k) {
    changed |= r.chg(q.gain0 + k);
    changed |= r.chg(q.freq0 + k);
    changed |= r.chg(q.q0 + k);
  }
  for (int32_t id : q.extra) {
    if (id >= 0) changed |= r.chg(id);
  }
  return changed;
}

// The AGC's band-split frequencies, band 0 first.
const int32_t kAgcSplits[] = {PARAM_AGC2_Freq_band0, PARAM_AGC2_Freq_band1, PARAM_AGC2_Freq_band2,
                              PARAM_AGC2_Freq_band3, PARAM_AGC2_Freq_band4};

}  // namespace

// The state pass: the curve is drawn by hand only while the parametric
// settings are not in use.
void peqEditable(PassContext& ctx, Parameter& p, int32_t) {
  const PeqItems* q = peqOf(p.id);
  if (q == nullptr) return;
  bool parametric = ctx.reads.en(q->on) && ctx.reads.v(q->on) == 1;
  if (Parameter* curve = ctx.model.getParam(q->curve)) curve->setRemoteEditable(!parametric);
}

// The state pass, after an equaliser's last item: a change of any of its
// items redraws the curve. A curve without parametric items (none in the
// table) is refreshed unforced.
void peqCurveAfterItems(PassContext& ctx, Parameter& p, int32_t) {
  const PeqItems* q = peqOf(p.id);
  if (q == nullptr) {
    refreshCurve(ctx.model, p.id, false);
    return;
  }
  refreshCurve(ctx.model, q->curve, takeChanges(ctx.reads, *q));
}

void bandpassMiniInfo(PassContext& ctx, Parameter&, int32_t) { updateBandpassMiniInfo(ctx); }

// Changing a band count warns first.
void bandsWarning(PassContext&, Parameter& p, int32_t) {
  for (const BandsWarning& w : kBandsWarnings) {
    if (w.bands != p.id) continue;
    if (auto* e = dynamic_cast<PEnum*>(&p)) e->setWarningId(w.warning);
  }
}

// A changed dynamic speed change, attack or release speed rebuilds the
// shown values of both relative speed changes (all three marks are taken).
void relativeSpeedsFollow(PassContext& ctx, Parameter& p, int32_t) {
  PassReads& r = ctx.reads;
  for (const RelativeSpeeds& s : kRelativeSpeeds) {
    if (s.fast != p.id) continue;
    bool changed = r.chg(s.dynamic);
    changed |= r.chg(s.attack);
    changed |= r.chg(s.release);
    if (!changed) continue;
    for (int32_t id : {s.fast, s.slow}) {
      if (Parameter* item = ctx.model.getParam(id)) item->markViewChanged(-1, 1);
    }
  }
}

// The enable pass shows an equaliser in its curve view, redrawn when any of
// its items changed since the last pass, and shows it disabled while its
// parametric settings are off (a switch that is not enabled counts as off).
void peqRefresh(PassContext& ctx, Parameter& p, int32_t) {
  auto* curve = dynamic_cast<PPeq*>(&p);
  if (curve == nullptr) return;
  bool changed = false;
  for (const PeqItems& q : kPeqs) {
    if (q.curve != p.id) continue;
    changed = takeChanges(ctx.reads, q);
    bool parametric = ctx.reads.en(q.on) && ctx.reads.v(q.on) == 1;
    curve->setDisplayOption(parametric ? 0 : 1);
  }
  curve->setView(PPeq::kCurveView, changed);
}

// A changed AGC band split is kept inside [lo, hi]: lo the band below (its
// own range minimum for band 0), hi the band above while one is in use (its
// own range maximum otherwise), never below lo.
void agcBandSplitClamp(PassContext& ctx, Parameter& p, int32_t) {
  auto* f = dynamic_cast<PFloat*>(&p);
  const int32_t* at = std::find(std::begin(kAgcSplits), std::end(kAgcSplits), p.id);
  if (f == nullptr || at == std::end(kAgcSplits)) return;
  auto band = static_cast<int32_t>(at - kAgcSplits);
  bool valueChanged = p.takeViewChanged(kPassView);
  bool stateChanged = p.takeViewStateChanged(kPassView);
  if (!valueChanged && !stateChanged) return;
  PassReads& r = ctx.reads;
  double bands = r.v(PARAM_AGC2_UseTwoBands);
  if (bands < 0) bands = 2;
  double lo = band > 0 ? r.v(kAgcSplits[band - 1]) : f->minimum;
  double hi = bands - 1 > band ? std::max(lo, r.v(kAgcSplits[band + 1])) : f->maximum;
  double now = f->getValue(5);
  float clamped = static_cast<float>(std::max(lo, std::min(now, hi)));
  if (clamped != f->getValue(5)) f->setValue(clamped);
  p.takeViewChanged(kPassView);
}

// The band count the current AGC runs goes to the processing side with
// every pass: its choice, a negative choice running two bands.
void agcBandCountInUse(PassContext& ctx, Parameter&, int32_t) {
  const double bands = ctx.reads.v(PARAM_AGC2_UseTwoBands);
  storeSetting(ctx.settings.agcBandsInUse, bands >= 0 ? static_cast<int32_t>(bands) : 2);
}

// The first single-band compressor offers the detection types of the
// algorithm its type selects.
void singleband1DetectionList(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_compressorDetectionList(ctx, p);
}

// A resistance with its auto fix on shows what the compressor computed.
void singleband1Resistance(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_resistanceScale(ctx, p);
}

}  // namespace quillon
