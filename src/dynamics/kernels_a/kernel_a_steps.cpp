#include <cmath>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__FMA__)
#include <immintrin.h>

#include <bit>
#include <cstring>

#include "dynamics/numeric_lanes.h"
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

// The four lanes of the transition analysis, written once over a form's
// arithmetic (Form::V its four-lane vector): the new statistics into s, the
// spread over the blend into rho, once the form's stands() answers that its
// results may be kept (s is untouched otherwise).
template <class Form>
bool transitionSteps(Form& o, const KernelAConstants& k, const KernelADerived& dk, BandState& s,
                     float x, float f, float rho[4]) {
  const auto c = o.load(k.transitionCoef);
  const auto keep = o.load(dk.transitionKeep);
  const auto X = o.splat(x);
  const auto xc = o.mul(X, c);
  const auto mean = o.fused(keep, o.load(s.transitionMean), xc);
  const auto P = o.fused(keep, o.load(s.transitionPower), o.mul(X, xc));
  const auto Pc = o.mul(P, c);
  const auto average = o.fused(keep, o.load(s.transitionPowerAverage), Pc);
  const auto square = o.fused(keep, o.load(s.transitionPowerSquare), o.mul(P, Pc));
  const auto dev = o.mul(o.sub(X, o.root(P)), o.splat(f));
  const auto spread = o.fused(keep, o.load(s.transitionSpread), o.mul(o.mul(dev, dev), c));
  const auto blend =
      o.fused(o.splat(1.0f - k.squaring), average, o.mul(o.splat(k.squaring), o.root(square)));
  const auto share = o.mul(spread, o.recip(o.atLeastOne(blend)));
  if (!o.stands()) return false;
  o.store(rho, share);
  o.store(s.transitionMean, mean);
  o.store(s.transitionPower, P);
  o.store(s.transitionPowerSquare, square);
  o.store(s.transitionPowerAverage, average);
  o.store(s.transitionSpread, spread);
  return true;
}

// Lane4's arithmetic: the vector unit's rules, which every other form keeps.
// fused(a, b, c) is a * b + c with one rounding; root the square root as the
// unit estimates it, recpe(rsqrte(v)); recip the reciprocal estimate.
struct LaneForm {
  using V = Lane4;
  static V load(const float* p) { return Lane4::load(p); }
  static V splat(float v) { return Lane4::splat(v); }
  static V mul(const V& a, const V& b) { return a * b; }
  static V sub(const V& a, const V& b) { return a - b; }
  static V fused(const V& a, const V& b, const V& c) { return fma4(a, b, c); }
  static V root(const V& v) { return recipEstimate4(rsqrtEstimate4(v)); }
  static V recip(const V& v) { return recipEstimate4(v); }
  static V atLeastOne(const V& v) { return max4(v, Lane4::splat(1.0f)); }
  static void store(float* p, const V& v) { v.store(p); }
  static bool stands() { return true; }
};

#if !defined(__ARM_NEON) && defined(__FMA__)
// Lane4's rules on whole SSE vectors, where Lane4 spends some twenty
// instructions a lane and operation: Lane4 takes the IEEE operation on
// flushed inputs and flushes its result (a NaN as the default NaN), and so
// does each step here, the estimates by their lane forms. The same bits for
// every input.
struct SseForm {
  using V = Floats4;
  static V flushed(V v) {
    const Ints4 bits = std::bit_cast<Ints4>(v);
    return std::bit_cast<V>((bits & 0x7F800000) == 0 ? bits & int32_t(0x80000000u) : bits);
  }
  static V result(V v) {
    const Ints4 nan = Ints4{} + int32_t(numeric_detail::defaultNaNBits);
    return std::bit_cast<V>(v != v ? nan : std::bit_cast<Ints4>(flushed(v)));
  }
  static V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return flushed(v);
  }
  static V splat(float v) { return flushed(splat4(v)); }
  static V mul(V a, V b) { return result(a * b); }
  static V sub(V a, V b) { return result(a - b); }
  static V fused(V a, V b, V c) {
    return result(std::bit_cast<V>(_mm_fmadd_ps(std::bit_cast<__m128>(a), std::bit_cast<__m128>(b),
                                                std::bit_cast<__m128>(c))));
  }
  static V recip(V v) { return result(armRecipEstimateLanes(v)); }
  static V root(V v) { return recip(result(armRsqrtEstimateLanes(v))); }
  // max4 with 1: the default NaN for a NaN (1 and a zero never tie).
  static V atLeastOne(V v) {
    const V one = splat4(1.0f);
    return v != v ? v : (v > one ? v : one);
  }
  static void store(float* p, V v) { std::memcpy(p, &v, sizeof v); }
  static bool stands() { return true; }
};
#endif

#if defined(__ARM_NEON)
// The vector unit itself, where Lane4 spends some twenty instructions an
// operation modelling it. The two differ only where a product or fused sum
// lies just under 2^-126 and rounds up to it: Lane4 keeps 2^-126 (its rule
// flushes after rounding), the unit gives 0 (it decides on the exact value).
// So a zero result of a product of two nonzero factors (a fused sum's too)
// sends the call to Lane4 instead (stands() is false), its statistics
// untouched; every other result is the rounded IEEE one in both.
struct NeonForm {
  using V = float32x4_t;
  uint32x4_t lost = vdupq_n_u32(0);
  // A zero r from nonzero a and b: a result the unit may have flushed.
  V watch(V r, V a, V b) {
    const uint32x4_t magnitude = vdupq_n_u32(0x7FFFFFFFu);
    auto nonzero = [&](V v) { return vtstq_u32(vreinterpretq_u32_f32(v), magnitude); };
    lost = vorrq_u32(lost, vbicq_u32(vandq_u32(nonzero(a), nonzero(b)), nonzero(r)));
    return r;
  }
  static V load(const float* p) { return vld1q_f32(p); }
  static V splat(float v) { return vdupq_n_f32(v); }
  V mul(V a, V b) { return watch(vmulq_f32(a, b), a, b); }
  static V sub(V a, V b) { return vsubq_f32(a, b); }
  V fused(V a, V b, V c) { return watch(vfmaq_f32(c, a, b), a, b); }
  static V root(V v) { return vrecpeq_f32(vrsqrteq_f32(v)); }
  static V recip(V v) { return vrecpeq_f32(v); }
  static V atLeastOne(V v) { return vmaxq_f32(v, vdupq_n_f32(1.0f)); }
  static void store(float* p, V v) { vst1q_f32(p, v); }
  bool stands() const {
    const uint32x2_t any = vorr_u32(vget_low_u32(lost), vget_high_u32(lost));
    return (vget_lane_u32(any, 0) | vget_lane_u32(any, 1)) == 0;
  }
};
#endif

}  // namespace

// Each statistic is new = input x c + (1 - c) x old, the input product
// rounded first and the decay fused into the sum. Roots and the divisor's
// reciprocal are the 8-bit estimates without refinement.
float kernelATransition(const KernelAConstants& k, const KernelADerived& dk, BandState& s, float x,
                        float f) {
  float rho[4];
#if defined(__ARM_NEON)
  NeonForm neon;
  LaneForm lanes;
  if (!transitionSteps(neon, k, dk, s, x, f, rho)) transitionSteps(lanes, k, dk, s, x, f, rho);
#elif defined(__FMA__)
  SseForm sse;
  transitionSteps(sse, k, dk, s, x, f, rho);
#else
  LaneForm lanes;
  transitionSteps(lanes, k, dk, s, x, f, rho);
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
