/*
 * Holds down the highs and the bass of interleaved stereo in a feedback loop. Each block is
 * filtered with the gains the previous block left behind, the output's band powers are summed as
 * it is written, and the gains then move for the next block. Filter state, smoothed powers and
 * gains all persist between calls, so blocks must arrive in order, after a setup that designs the
 * filters for the sample rate.
 */
#include "fm/bs412/band_limiters.h"

#include <algorithm>
#include <cmath>

#include "fm/bs412/power_window.h"

namespace quillon {

namespace {

constexpr double kPi = 3.14159265358979323846;
// BS.1770's low-frequency weighting: a second-order high-pass.
constexpr double kWeightingHz = 38.13547087602444;
constexpr double kWeightingQ = 0.5003270373238773;
// The measured powers settle with this time constant (s); the gains close
// this share of their distance per second (a loop with the measurement's
// lag that does not ring).
constexpr float kMeasureSeconds = 0.1f;
constexpr float kApproachPerSecond = 5.0f;
// Largest fall and rise of a band's gain, dB per second.
constexpr float kFallDbPerSecond = 10.0f;
constexpr float kRiseDbPerSecond = 2.0f;

// The bilinear transform's k = tan(pi f / rate). Capping f at 0.45 of the rate keeps the tangent
// positive and finite: at 8000 Hz the 5000 Hz edge becomes 3600 Hz, k about 6.3.
double prewarp(double hz, double rate) { return std::tan(kPi * std::min(hz, 0.45 * rate) / rate); }

}  // namespace

float BandLimiters::step(const Pole& p, PoleState& s, float x) {
  const float y = p.b0 * x + p.b1 * s.x1 - p.a1 * s.y1;
  s.x1 = x;
  s.y1 = y;
  return y;
}

float BandLimiters::step(const Section& f, SectionState& s, float x) {
  const float y = f.b0 * x + f.b1 * s.x1 + f.b2 * s.x2 - f.a1 * s.y1 - f.a2 * s.y2;
  // The older sample must be shifted first, or x2 would receive the new x; the same holds for y2
  // below.
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

void BandLimiters::setUp(float rate) {
  rate_ = rate;
  // Without a positive rate the filters are still designed, for 48000 Hz, but rate_ keeps the
  // value given and process() then never moves the gains.
  const double r = rate > 0.0f ? rate : 48000.0;
  {
    // High-pass pair: the coefficients give 0 at DC and 1 at half the sample rate. The sqrt(2)
    // terms make the second-order section a Butterworth, 3 dB down at the edge.
    const double k = prewarp(kHighEdgeHz, r);
    highPole_ = {static_cast<float>(1.0 / (1.0 + k)), static_cast<float>(-1.0 / (1.0 + k)),
                 static_cast<float>((k - 1.0) / (k + 1.0))};
    const double norm = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    highSection_ = {static_cast<float>(norm), static_cast<float>(-2.0 * norm),
                    static_cast<float>(norm), static_cast<float>(2.0 * (k * k - 1.0) * norm),
                    static_cast<float>((1.0 - std::sqrt(2.0) * k + k * k) * norm)};
  }
  {
    // Low-pass pair: 1 at DC and 0 at half the sample rate, so the shelf subtracts deep bass in
    // full.
    const double k = prewarp(kLowEdgeHz, r);
    lowPole_ = {static_cast<float>(k / (1.0 + k)), static_cast<float>(k / (1.0 + k)),
                static_cast<float>((k - 1.0) / (k + 1.0))};
    const double norm = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    lowSection_ = {static_cast<float>(k * k * norm), static_cast<float>(2.0 * k * k * norm),
                   static_cast<float>(k * k * norm), static_cast<float>(2.0 * (k * k - 1.0) * norm),
                   static_cast<float>((1.0 - std::sqrt(2.0) * k + k * k) * norm)};
  }
  {
    const double k = prewarp(kWeightingHz, r);
    const double norm = 1.0 / (1.0 + k / kWeightingQ + k * k);
    lowWeighting_ = {static_cast<float>(norm), static_cast<float>(-2.0 * norm),
                     static_cast<float>(norm), static_cast<float>(2.0 * (k * k - 1.0) * norm),
                     static_cast<float>((1.0 - k / kWeightingQ + k * k) * norm)};
  }
  // The emphasis depends on the rate too, and process() redesigns it only when its seconds change.
  designEmphasis(emphasisSeconds_);
  reset();
}

// The emphasis of the highs' measurement: a zero at the time constant's
// corner (matched to the z-plane, unity at DC), 9.7 dB at 10 kHz for 50 us
// at 48 kHz where the first-order emphasis gives 10.4.
void BandLimiters::designEmphasis(float seconds) {
  emphasisSeconds_ = seconds;
  const double r = rate_ > 0.0f ? rate_ : 48000.0;
  if (!(seconds > 0.0f)) {
    highEmphasis_ = Pole{};
    return;
  }
  // For 50 us at 48 kHz p is about 0.659 and g about 2.93, so the taps 2.93 and -1.93 sum to 1 at
  // DC.
  const double p = std::exp(-1.0 / (r * seconds));
  const double g = 1.0 / (1.0 - p);
  highEmphasis_ = {static_cast<float>(g), static_cast<float>(-g * p), 0.0f};
}

void BandLimiters::reset() {
  for (Channel& c : channels_) c = Channel{};
  highGain_ = lowGain_ = programmeGain_ = 1.0f;
  highPower_ = lowPower_ = 0.0f;
}

// Filter state comes in through `c`, not from the members, so one const routine serves both the
// real state and a throwaway copy.
void BandLimiters::runSamples(Channel (&c)[2], float* pairs, int32_t from, int32_t to,
                              float cutHigh, float cutLow, float whole, bool weightLow,
                              bool emphasised, float inverseReference, Sums* sums) const {
  const Pole hp = highPole_, lp = lowPole_;
  const Section hs = highSection_, ls = lowSection_;
  for (int32_t i = from; i < to; ++i) {
    float band[2][2];  // [channel][high, low] of the output
    for (int32_t ch = 0; ch < 2; ++ch) {
      Channel& s = c[ch];
      const float x = pairs[2 * i + ch];
      const float high = step(hp, s.highShelf, x);
      const float low = step(lp, s.lowShelf, x);
      // Both bands are taken from the same input x, then subtracted. With a high gain of 0.5
      // cutHigh is 0.5, and at the top of the spectrum, where high equals x, half remains.
      const float y = (x - cutHigh * high - cutLow * low) * whole;
      pairs[2 * i + ch] = y;
      const float bandHigh = step(hs, s.highMeasure, y);
      const float mh = emphasised ? step(highEmphasis_, s.highEmphasis, bandHigh) : bandHigh;
      const float bass = step(ls, s.lowMeasure, y);
      const float ml = weightLow ? step(lowWeighting_, s.lowWeight, bass) : bass;
      band[ch][0] = mh;
      band[ch][1] = ml;
    }
    if (sums) {
      sums->high += mpxPower(band[0][0], band[1][0], inverseReference);
      sums->low += mpxPower(band[0][1], band[1][1], inverseReference);
    }
  }
}

// Example: twice the limit is a distance of -3 dB. With dt = 0.01 s the share is 0.05, giving
// -0.15 dB, which the fall limit holds to -0.1 dB. Silence has no logarithm, so it takes a fixed
// positive distance and the gain rises.
float BandLimiters::moveGain(float gain, double power, float limit, float dt) const {
  // The distance in dB (amplitude) that would bring the band to its limit.
  const float distance =
      power > 0.0 ? static_cast<float>(10.0 * std::log10(limit / power)) : kRiseDbPerSecond;
  const float step = std::clamp(distance * std::min(kApproachPerSecond * dt, 1.0f),
                                -kFallDbPerSecond * dt, kRiseDbPerSecond * dt);
  const float moved = gain * std::pow(10.0f, step / 20.0f);
  // The range is 0.1 to 1: no band is boosted, and the low gain stays above zero for the division
  // in process().
  return std::clamp(moved, std::pow(10.0f, kDeepestDb / 20.0f), 1.0f);
}

void BandLimiters::process(const Settings& s, float* pairs, int32_t n, int32_t fresh,
                           float inverseReference) {
  const float coupling = std::clamp(s.lowCoupling, 0.0f, 1.0f);
  // Splits the bass gain into two factors whose product is lowGain_: a gain of 0.25 with coupling
  // 0.5 gives 0.5 on the whole programme and 0.5 on the shelf.
  programmeGain_ = std::pow(lowGain_, coupling);
  const float lowShelf = lowGain_ / programmeGain_;
  fresh = std::clamp(fresh, 0, n);
  const float emphasis = s.highsEmphasisSeconds > 0.0f ? s.highsEmphasisSeconds : 0.0f;
  if (emphasis != emphasisSeconds_) {
    designEmphasis(emphasis);
    // Only the emphasis history is cleared; the shelves carry on, so the audio path is
    // undisturbed.
    for (Channel& c : channels_) c.highEmphasis = PoleState{};
  }
  const bool emphasised = emphasis > 0.0f;
  Sums sums;
  runSamples(channels_, pairs, 0, fresh, 1.0f - highGain_, 1.0f - lowShelf, programmeGain_,
             s.weightLow, emphasised, inverseReference, &sums);
  if (fresh < n) {
    // The overlapping samples, filtered on from the new samples' state
    // (the next block starts again from that state).
    Channel ahead[2] = {channels_[0], channels_[1]};
    // No sums here: these samples return as new ones in the next block and would be counted twice.
    runSamples(ahead, pairs, fresh, n, 1.0f - highGain_, 1.0f - lowShelf, programmeGain_,
               s.weightLow, emphasised, inverseReference, nullptr);
  }
  // With no new samples there is no mean to take, so powers and gains hold.
  if (fresh <= 0 || rate_ <= 0.0f) return;
  const float dt = static_cast<float>(fresh) / rate_;
  // Derived from the block's duration, so settling time does not depend on block size: 480 samples
  // at 48 kHz give a of about 0.095.
  const float a = 1.0f - std::exp(-dt / kMeasureSeconds);
  highPower_ += a * (static_cast<float>(sums.high / fresh) - highPower_);
  lowPower_ += a * (static_cast<float>(sums.low / fresh) - lowPower_);
  highGain_ = moveGain(highGain_, highPower_, s.highLimit, dt);
  lowGain_ = moveGain(lowGain_, lowPower_, s.lowLimit, dt);
}

}  // namespace quillon
