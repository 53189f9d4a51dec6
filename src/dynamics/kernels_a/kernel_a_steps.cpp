#include <cmath>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "dynamics/kernels_a/kernel_a.h"

namespace quillon {

namespace {

using kernel_a_detail::clampTo;

// Inverse square root of a level's power sum, in double precision.
float inverseRoot(float v) { return static_cast<float>(1.0 / std::sqrt(static_cast<double>(v))); }

// The window level: the centre level, pulled towards the fast level as the
// threshold gain moves away from the centre.
float windowLevel(const BandState& s, float g0, float gapBoost) {
  float lo = 0.0f, hi = 1.0f;
  if (g0 < s.centreLevel) {
    const float r = g0 / s.centreLevel;
    hi = minSelect(1.122f * r, 1.0f) * minSelect(1.4142f * r, 1.0f);
    lo = (1.0f - hi) * s.fastLevel;
  } else if (g0 > 2.0f * s.centreLevel) {
    hi = 2.0f * s.centreLevel / maxSelect(2.0f * s.slowLevel, g0);
    lo = (1.0f - hi) * s.fastLevel;
  }
  const float gap = std::fma(gapBoost, s.slowLevel - s.fastLevel, s.fastLevel);
  const float Hc = maxSelect(minSelect(s.centreLevel, gap), s.fastLevel);
  return std::fma(Hc, hi, lo);
}

// Square root as the vector unit estimates it: recpe(rsqrte(v)).
Lane4 rootEstimate4(const Lane4& v) { return recipEstimate4(rsqrtEstimate4(v)); }

}  // namespace

KernelADerived deriveKernelA(const KernelAConstants& k) {
  KernelADerived dk;
  dk.invThreshold = 1.0f / k.threshold;
  dk.invBandWeight = 1.0f / k.bandWeight;
  dk.invWindowSpan = 1.0f / maxSelect(k.bandWeight - 1.0f, 0.00001f);
  dk.invInputGate = 1.0f / (k.inputGateHigh - k.inputGateLow);
  dk.invDynamicGate = 1.0f / (k.gateSlow - k.gateFreeze);
  dk.invDrop = 1.0f / (k.dropLevelStart - k.dropLevelEnd);
  dk.thresholdFloor = k.threshold / 16.0f;
  dk.centreShare = minSelect(2.0f * k.detectSpeed, 1.0f);
  dk.invRiseCeiling = 1.0f / k.riseCeiling;
  dk.invGateDepth = 1.0f / k.gateDepth;
  dk.curveScale = k.gainTableScale * k.bandWeight;
  dk.dropExcess = k.dropSpeedup - 1.0f;
  for (int j = 0; j < 4; ++j) dk.transitionKeep[j] = 1.0f - k.transitionCoef[j];
  return dk;
}

namespace {

// The four lanes of the transition analysis with Lane4's arithmetic: the
// new statistics into s, the spread over the blend into rho.
void transitionLanes(const KernelAConstants& k, const KernelADerived& dk, BandState& s, float x,
                     float f, float rho[4]) {
  const Lane4 c = Lane4::load(k.transitionCoef);
  const Lane4 keep = Lane4::load(dk.transitionKeep);
  const Lane4 X = Lane4::splat(x);
  const Lane4 xc = X * c;
  const Lane4 mean = fma4(keep, Lane4::load(s.transitionMean), xc);
  const Lane4 P = fma4(keep, Lane4::load(s.transitionPower), X * xc);
  const Lane4 Pc = P * c;
  const Lane4 average = fma4(keep, Lane4::load(s.transitionPowerAverage), Pc);
  const Lane4 square = fma4(keep, Lane4::load(s.transitionPowerSquare), P * Pc);
  const Lane4 dev = (X - rootEstimate4(P)) * Lane4::splat(f);
  const Lane4 spread = fma4(keep, Lane4::load(s.transitionSpread), (dev * dev) * c);
  const Lane4 blend = fma4(Lane4::splat(1.0f - k.squaring), average,
                           Lane4::splat(k.squaring) * rootEstimate4(square));
  (spread * recipEstimate4(max4(blend, Lane4::splat(1.0f)))).store(rho);
  mean.store(s.transitionMean);
  P.store(s.transitionPower);
  square.store(s.transitionPowerSquare);
  average.store(s.transitionPowerAverage);
  spread.store(s.transitionSpread);
}

#if defined(__ARM_NEON)
// The same on the vector unit itself, where Lane4 spends some twenty
// instructions an operation modelling it. The two differ only where a
// product or fused sum lies just under 2^-126 and rounds up to it: Lane4
// keeps 2^-126 (its rule flushes after rounding), the unit gives 0 (it
// decides on the exact value). So a zero result of a product of two nonzero
// factors (a fused sum's too) sends the call to Lane4 instead, its
// statistics untouched; every other result is the rounded IEEE one in both.
// Answers whether the unit's results stand.
bool transitionNeon(const KernelAConstants& k, const KernelADerived& dk, BandState& s, float x,
                    float f, float rho[4]) {
  const uint32x4_t magnitude = vdupq_n_u32(0x7FFFFFFFu);
  uint32x4_t lost = vdupq_n_u32(0);
  // A zero r from nonzero a and b: a result the unit may have flushed.
  auto watch = [&](float32x4_t r, float32x4_t a, float32x4_t b) {
    auto nonzero = [&](float32x4_t v) { return vtstq_u32(vreinterpretq_u32_f32(v), magnitude); };
    lost = vorrq_u32(lost, vbicq_u32(vandq_u32(nonzero(a), nonzero(b)), nonzero(r)));
    return r;
  };
  auto product = [&](float32x4_t a, float32x4_t b) { return watch(vmulq_f32(a, b), a, b); };
  // a * b + c, fused, as fma4(a, b, c).
  auto fused = [&](float32x4_t a, float32x4_t b, float32x4_t c) {
    return watch(vfmaq_f32(c, a, b), a, b);
  };
  auto root = [](float32x4_t v) { return vrecpeq_f32(vrsqrteq_f32(v)); };
  const float32x4_t c = vld1q_f32(k.transitionCoef);
  const float32x4_t keep = vld1q_f32(dk.transitionKeep);
  const float32x4_t X = vdupq_n_f32(x);
  const float32x4_t xc = product(X, c);
  const float32x4_t mean = fused(keep, vld1q_f32(s.transitionMean), xc);
  const float32x4_t P = fused(keep, vld1q_f32(s.transitionPower), product(X, xc));
  const float32x4_t Pc = product(P, c);
  const float32x4_t average = fused(keep, vld1q_f32(s.transitionPowerAverage), Pc);
  const float32x4_t square = fused(keep, vld1q_f32(s.transitionPowerSquare), product(P, Pc));
  const float32x4_t dev = product(vsubq_f32(X, root(P)), vdupq_n_f32(f));
  const float32x4_t spread =
      fused(keep, vld1q_f32(s.transitionSpread), product(product(dev, dev), c));
  const float32x4_t blend = fused(vdupq_n_f32(1.0f - k.squaring), average,
                                  product(vdupq_n_f32(k.squaring), root(square)));
  const float32x4_t share = product(spread, vrecpeq_f32(vmaxq_f32(blend, vdupq_n_f32(1.0f))));
  const uint32x2_t any = vorr_u32(vget_low_u32(lost), vget_high_u32(lost));
  if ((vget_lane_u32(any, 0) | vget_lane_u32(any, 1)) != 0) return false;
  vst1q_f32(rho, share);
  vst1q_f32(s.transitionMean, mean);
  vst1q_f32(s.transitionPower, P);
  vst1q_f32(s.transitionPowerSquare, square);
  vst1q_f32(s.transitionPowerAverage, average);
  vst1q_f32(s.transitionSpread, spread);
  return true;
}
#endif

}  // namespace

// Each statistic is new = input x c + (1 - c) x old, the input product
// rounded first and the decay fused into the sum. Roots and the divisor's
// reciprocal are the 8-bit estimates without refinement.
float kernelATransition(const KernelAConstants& k, const KernelADerived& dk, BandState& s, float x,
                        float f) {
  float rho[4];
#if defined(__ARM_NEON)
  if (!transitionNeon(k, dk, s, x, f, rho)) transitionLanes(k, dk, s, x, f, rho);
#else
  transitionLanes(k, dk, s, x, f, rho);
#endif

  float d = minSelect(minSelect(3.0f * rho[0], 1.6666666f * rho[1]), rho[2]);
  // Similarity of the fastest and slowest means: follows a fall at once,
  // rises by at most transitionRise per sample (a true division).
  const float m0 = s.transitionMean[0], m3 = s.transitionMean[3];
  const float closeness = (minSelect(m0, m3) + 1.0f) / (maxSelect(m0, m3) + 1.0f);
  s.transitionSimilarity = minSelect(closeness, s.transitionSimilarity + k.transitionRise);
  const float* pa = s.transitionPowerAverage;
  if (pa[0] > 1.05f * pa[1] || pa[1] > 1.1f * pa[2] || pa[2] > 1.2f * pa[3]) {
    d = d * minSelect(5.0f * (s.transitionSimilarity * s.transitionSimilarity), 1.0f);
  }
  return d;
}

KernelASample analyseKernelASample(const KernelAConstants& k, const KernelADerived& dk,
                                   BandState& s, float x, float gIn) {
  KernelASample a;
  const float T = k.threshold;
  a.windowLevel = windowLevel(s, T / maxSelect(x, T), k.gapBoost);

  // Release factor: input gate, dynamic gate and gate mix.
  const float xr = x * dk.invThreshold;
  a.inputGate = maxSelect((xr - k.inputGateLow) * dk.invInputGate, 0.0f) * gIn;
  a.inputGateCapped = minSelect(a.inputGate, 1.0f);
  const float v = minSelect((a.windowLevel * xr - k.gateFreeze) * dk.invDynamicGate, 1.0f);
  const float mix = maxSelect(s.gateMix, 0.0f);
  const float open = std::fma(maxSelect(v, 0.0f), 1.0f - mix, mix);
  a.releaseFactor = maxSelect(minSelect(a.inputGateCapped, open), 0.0f);

  a.dynamics = kernelATransition(k, dk, s, x, a.releaseFactor);

  // Drop protection: the speed factor (its sum fused).
  a.dropLevel = 1.0f - clampTo((a.windowLevel * xr - k.dropLevelEnd) * dk.invDrop, 0.0f, 1.0f);
  a.dropLink = maxSelect(minSelect(k.dropLinkLevel, a.dropLevel), a.dropLevel * k.dropLinkScale);
  a.speedFactor = std::fma(a.dropLink, dk.dropExcess, 1.0f) * k.speedScale;
  return a;
}

void kernelABlockStep(const KernelAConstants& k, const KernelADerived& dk, BandState& s,
                      KernelAChannelState& chs, float gain) {
  const float m = chs.blockMin;
  const float oldMinAverage = s.blockGainMinAverage;
  s.densityAverage =
      std::fma(1.0f - k.densityAverageCoef, s.densityAverage, k.densityAverageCoef * s.densityPeak);
  s.blockGainMinAverage = std::fma(1.0f - k.blockMinAverageCoef, s.blockGainMinAverage,
                                   k.blockMinAverageCoef * s.blockGainMin);
  const float t = m / s.gainPeakHold;
  s.densityPeak = maxSelect(k.densityPeakDecay * s.densityPeak, oldMinAverage / t);
  s.blockGainMin = minSelect(t, k.blockMinRise * s.blockGainMin);
  s.gainPeakHold = maxSelect(k.gainPeakDecay * s.gainPeakHold, gain);
  const float z = maxSelect(1.0f - 8.0f / s.densityPeak, 0.0f) *
                  maxSelect(s.densityPeak / s.densityAverage - 2.0f, 0.0f);
  const float y = std::fma(z, 0.0625f, 1.0f);
  chs.densityAttackBoost = 1.0f - 1.0f / y;
  chs.densityWindowScale = y * dk.invWindowSpan;
  chs.blockMin = 1.0f;
}

template <bool gateConstant>
float finishKernelASample(const KernelAConstants& k, const KernelADerived& dk, BandState& s,
                          float f, float headroom) {
  // Output: the gain curve read at the window position (index wraps at
  // 2048); the lower entry's weight is (1 - pos) + j, the sum fused.
  const float pos = s.windowPosition * dk.curveScale;
  const int32_t j = truncSatI32(pos) & 2047;
  const float fj = static_cast<float>(j);
  const float out = std::fma(k.gainTable[j], (1.0f - pos) + fj, (pos - fj) * k.gainTable[j + 1]);

  // Level estimates: weighted means in the inverse-power domain, moving
  // further as the release factor grows and the level nears the gate depth.
  const float gf = k.gateDepth * headroom;
  auto share = [&](float level) {
    return minSelect(gateConstant ? level * dk.invGateDepth : level / gf, 1.0f);
  };
  const float rate = k.detectSpeed * f;
  const float slowShare = share(s.slowLevel);
  const float slowWeight = (slowShare * slowShare) * rate;
  const float slowTarget = maxSelect(0.5f * s.fastLevel, headroom);
  s.slowLevel = maxSelect(inverseRoot((1.0f - slowWeight) / (s.slowLevel * s.slowLevel) +
                                      slowWeight / (slowTarget * slowTarget)),
                          k.gainFloor);
  s.centreLevel = std::fma(1.0f - dk.centreShare, s.centreLevel, dk.centreShare * s.slowLevel);
  const float o = share(s.fastLevel);
  s.gateOccupancy = std::fma(1.0f - k.sampleDuration, s.gateOccupancy, k.sampleDuration * o);
  const float fastShare = maxSelect((1.0f - s.gateOccupancy) * k.gateEscape, o);
  const float m2 = fastShare * fastShare;
  float sum;
  if constexpr (gateConstant) {
    // The fast level moves toward 1: both uses of rate x m2 fused.
    sum = std::fma(rate, m2, std::fma(-rate, m2, 1.0f) / (s.fastLevel * s.fastLevel));
  } else {
    const float fastWeight = m2 * rate;
    sum = (1.0f - fastWeight) / (s.fastLevel * s.fastLevel) + fastWeight / (headroom * headroom);
  }
  s.fastLevel = maxSelect(inverseRoot(sum), k.gainFloor);
  return out;
}

template float finishKernelASample<false>(const KernelAConstants&, const KernelADerived&,
                                          BandState&, float, float);
template float finishKernelASample<true>(const KernelAConstants&, const KernelADerived&, BandState&,
                                         float, float);

}  // namespace quillon
