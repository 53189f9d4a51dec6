// Hooks of the enable pass over the processing pages: the equaliser curves'
// refresh and the AGC's band-split clamp, which reach more items than the
// one the pass stands on.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "params/float_params.h"
#include "params/model.h"
#include "params/parameter.h"
#include "params/passes/pass_driver.h"
#include "params/peq_param.h"
#include "params/tree/param_ids.h"

namespace {

// A parametric equaliser: its curve, its switch and the items whose changes
// redraw the curve. Bands 0..5 lie at consecutive ids from gain0, freq0 and
// q0; an absent item is -1.
struct PeqItems {
  int32_t curve, on, legacy, gain0, freq0, q0;
  int32_t extra[9];  // LF, HF and the second LF band: gain, frequency, Q
};

constexpr int32_t kBands = 6;

const PeqItems kPeqs[] = {
    {PARAM_equalizer_peq, PARAM_EQ_PEQ_on, PARAM_EQ_PEQ_legacy, PARAM_EQ_PEQ_Gain_0, PARAM_EQ_PEQ_Frequency_0,
     PARAM_EQ_PEQ_Q_0,
     {PARAM_EQ_PEQ_Gain_LF, PARAM_EQ_PEQ_Frequency_LF, PARAM_EQ_PEQ_Q_LF, PARAM_EQ_PEQ_Gain_HF,
      PARAM_EQ_PEQ_Frequency_HF, PARAM_EQ_PEQ_Q_HF, PARAM_EQ_PEQ_Gain_LF_ZUVIV, PARAM_EQ_PEQ_Frequency_LF_ZUVIV,
      PARAM_EQ_PEQ_Q_LF_ZUVIV}},
    {PARAM_Llb_peq, PARAM_Llb_PEQ_on, PARAM_Llb_PEQ_legacy, PARAM_Llb_PEQ_Gain_0, PARAM_Llb_PEQ_Frequency_0,
     PARAM_Llb_PEQ_Q_0,
     {PARAM_Llb_PEQ_Gain_LF, PARAM_Llb_PEQ_Frequency_LF, PARAM_Llb_PEQ_Q_LF, PARAM_Llb_PEQ_Gain_HF,
      PARAM_Llb_PEQ_Frequency_HF, PARAM_Llb_PEQ_Q_HF, -1, -1, -1}},
    {PARAM_Dualband_peq, PARAM_AGC2_PEQ_on, PARAM_AGC2_PEQ_legacy, PARAM_AGC2_PEQ_Gain_0, PARAM_AGC2_PEQ_Frequency_0,
     PARAM_AGC2_PEQ_Q_0,
     {PARAM_AGC2_PEQ_Gain_LF, PARAM_AGC2_PEQ_Frequency_LF, PARAM_AGC2_PEQ_Q_LF, PARAM_AGC2_PEQ_Gain_HF,
      PARAM_AGC2_PEQ_Frequency_HF, PARAM_AGC2_PEQ_Q_HF, PARAM_AGC2_PEQ_Gain_LF_ZUVIV,
      PARAM_AGC2_PEQ_Frequency_LF_ZUVIV, PARAM_AGC2_PEQ_Q_LF_ZUVIV}},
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

// An equaliser curve redraws for the curve view when any of its items
// changed since the last pass.
void peqRefresh(PassContext& ctx, Parameter& p, int32_t) {
  auto* curve = dynamic_cast<PPeq*>(&p);
  if (curve == nullptr) return;
  bool changed = false;
  for (const PeqItems& q : kPeqs) {
    if (q.curve == p.id) changed = takeChanges(ctx.reads, q);
  }
  curve->updateResponse(4, changed);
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
