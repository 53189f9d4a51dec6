#include "multiband/stage/band_clipper.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "dsp/neon_compare.h"
#endif

#include "dsp/fft.h"
#include "dynamics/numeric_lanes.h"

namespace quillon {

namespace {

// The soft curve a x / (|x| + b) has slope 1.13 at zero and tends to a.
constexpr float kSoftLimit = 1.8849558f;  // 1 + 1 / 1.13
constexpr float kSoftKnee = 0.88495576f;  // 1 / 1.13
constexpr float kLevelGuard = 9.9999997e-10f;

#if defined(__ARM_NEON)
// ARM's compiler computes the Floats8 loops below on VFP, lane by lane
// (NEON flushes subnormals, so it never takes float vectors there). The
// NEON loops take a vector only when its values keep every operation's
// result normal or zero: then VMUL, VSUB, VADD and the compares are the
// IEEE operations VFP performs, lane for lane. Magnitudes bounded by
// powers of two (as float bits): samples and clip levels within
// 2^-100..2^100, so a difference of two is a multiple of 2^-123 and a
// product within range; the level curve within 2^-40..2^40 for a level
// within 2^-60..2^60; the transformed residual from 2^-80, so that its
// scaled value (the scale is 2^-order, order up to 12) stays above 2^-100.
// A vector with any other value (subnormal, tiny, huge, infinite, NaN) is
// done by the scalar rules.
constexpr uint32_t kBandSampleLow = 27u << 23, kBandSampleHigh = 227u << 23;
constexpr uint32_t kBandCurveLow = 87u << 23, kBandCurveHigh = 167u << 23;
constexpr uint32_t kBandLevelLow = 67u << 23, kBandLevelHigh = 187u << 23;
constexpr uint32_t kBandResidualLow = 47u << 23;
// The bin weights within 2^-30..2^30 (a factor from 2^-59 up, at most 1)
// and the transformed residual's values from 2^-60: products from 2^-119.
constexpr uint32_t kBandWeightLow = 97u << 23, kBandWeightHigh = 157u << 23;
constexpr uint32_t kBandBinLow = 67u << 23;

// Whether the whole-array bin pass below gives VFP's bits for these
// weights (v null: the split's alone) and this spectrum, bins4 bins: the
// weights zero or normal, the factor min(2 v w, 1) too (at least
// 2^(1 + ev + ew) from the smallest nonzero magnitudes' exponents), and
// nothing infinite or NaN. A weighted bin may come out subnormal, flushed
// to a zero of its sign by NEON: the inverse transform's denormal policy
// reads a subnormal input as that same zero. So a stop band's weights far
// below the fixed bounds above keep the vector form.
// The weights' part alone (bandClipWeightsPlain).
bool binWeightsExact(const float* w, const float* v, int32_t bins4) {
  NeonMagnitudeRange wr, vr;
  for (int32_t i = 0; i < bins4; i += 4) {
    wr.add(vld1q_f32(w + i));
    if (v) vr.add(vld1q_f32(v + i));
  }
  const int32_t ew = int32_t(wr.leastExponent());
  const int32_t ev = v ? int32_t(vr.leastExponent()) : 127;
  if (ew == 0 || ev == 0 || wr.mostBits() > kBandWeightHigh ||
      (v && vr.mostBits() > kBandWeightHigh))
    return false;
  // Unbiased: 1 + (ev - 127) + (ew - 127) >= -126.
  return ev + ew >= 127;
}

bool binPassExact(const float* w, const float* v, const float* d, int32_t bins4) {
  NeonMagnitudeRange dr;
  for (int32_t i = 0; i < 2 * bins4; i += 4) dr.add(vld1q_f32(d + i));
  return dr.mostBits() <= kBandSampleHigh && binWeightsExact(w, v, bins4);
}

// Lanes whose magnitude is neither 0 nor within [low, high].
inline uint32x4_t bandLanesOutside(float32x4_t v, uint32_t low, uint32_t high) {
  const uint32x4_t a = vandq_u32(vreinterpretq_u32_f32(v), vdupq_n_u32(0x7fffffffu));
  // a - 1 wraps for 0; below low - 1 is 0 < a < low.
  return vorrq_u32(vcltq_u32(vsubq_u32(a, vdupq_n_u32(1u)), vdupq_n_u32(low - 1u)),
                   vcgtq_u32(a, vdupq_n_u32(high)));
}

inline float32x4_t bandNegate(float32x4_t v) {
  // The sign flipped as bits: GCC 12 takes vnegq_f32 to VFP lane by lane
  // through the stack.
  return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(v), vdupq_n_u32(0x80000000u)));
}

// The smallest nonzero magnitude of four lanes kept doubled less one (a
// zero wraps to the largest word), as NeonMagnitudeRange keeps it.
inline uint32x4_t bandLeastDoubled(uint32x4_t least, float32x4_t v) {
  return vminq_u32(least, vsubq_u32(vshlq_n_u32(vreinterpretq_u32_f32(v), 1), vdupq_n_u32(1u)));
}
inline uint32_t bandLanesLeast(uint32x4_t v) {
  const uint32x2_t p = vpmin_u32(vget_low_u32(v), vget_high_u32(v));
  return std::min(vget_lane_u32(p, 0), vget_lane_u32(p, 1));
}
inline uint32_t bandLanesMost(uint32x4_t v) {
  const uint32x2_t p = vpmax_u32(vget_low_u32(v), vget_high_u32(v));
  return std::max(vget_lane_u32(p, 0), vget_lane_u32(p, 1));
}

// A plain frame's clip leaves residuals of at most 2^99 (a sample then
// under 2^99 + 2^100 in magnitude, its transform's bins under 2^113, the
// bins weighted back under 2^126: nothing in the bin pass or the final
// sum overflows or is infinite or NaN).
constexpr uint32_t kBandDeepestHigh = 226u << 23;
// A transformed residual under 2^-113 in magnitude can make a product with
// 1 / N (N up to 2^12) under 2^-126, which NEON flushes.
constexpr uint32_t kBandTinyResidual = 14u << 23;
#endif

// framePlain: set when every sample of the frame is 0 or within the NEON
// sample bounds (found out by the NEON form's hard clip; false elsewhere).
float clipResidual(const BandClipCall& k, int32_t n, bool& framePlain) {
  framePlain = false;
  const float* x = k.frame;
  const float* e = k.levelCurve;
  float* d = k.residual;
  float peak = 0.0f;
  if (k.soft) {
    const float a0 = kSoftLimit * k.level;
    const float b0 = kSoftKnee * a0;
    for (int32_t i = 0; i < n; ++i) {
      const float a = a0 * e[i];
      const float b = b0 * e[i];
      const float c = x[i] >= 0.0f ? a * x[i] / (x[i] + b) : -(a * x[i] / (x[i] - b));
      d[i] = c - x[i];
      peak = std::max(peak, std::fabs(d[i]));
    }
  } else {
    // Eight samples at a time, each lane with the scalar form's operations.
    // The deepest residual is kept as the bits of |d|, which order alike
    // for every value but NaN; a NaN counts as 0, as std::max(peak, NaN)
    // keeps the peak. So the maximum is the scalar one in any order.
    const Floats8 level = {k.level, k.level, k.level, k.level, k.level, k.level, k.level, k.level};
    constexpr int32_t kMagnitude = 0x7fffffff, kInfinity = 0x7f800000;
    Ints8 deepest = {};
    int32_t i = 0;
#if defined(__ARM_NEON)
    const uint32_t levelBits = std::bit_cast<uint32_t>(k.level);
    int32_t deepestOdd = 0;
    uint32x4_t deepestLanes = vdupq_n_u32(0);
    if (k.curvePlain && levelBits >= kBandLevelLow && levelBits <= kBandLevelHigh) {
      // The curve known within its bounds: every l = level e is normal,
      // within 2^-100..2^100, and NEON's product. Then the clamp is VMIN
      // and VMAX (the C++ selections' result for every sample but a NaN,
      // which leaves a NaN residual; a subnormal sample compares as the
      // zero it is flushed to and leaves, as in C++, a residual of +0). The
      // frame keeps these results where its samples are zero or from
      // 2^-100 and its residuals at most 2^99 (no infinity, no NaN);
      // otherwise the form below does it again.
      const float32x4_t lv = vdupq_n_f32(k.level);
      // The magnitudes doubled as words (the sign shifted out), as in
      // NeonMagnitudeRange: a shift takes a register of its own.
      uint32x4_t least = vdupq_n_u32(~0u), most = vdupq_n_u32(0);
      for (int32_t j = 0; j + 4 <= n; j += 4) {
        const float32x4_t xv = vld1q_f32(x + j);
        const float32x4_t l = vmulq_f32(lv, vld1q_f32(e + j));
        const float32x4_t dv = vsubq_f32(vmaxq_f32(vminq_f32(l, xv), bandNegate(l)), xv);
        vst1q_f32(d + j, dv);
        most = vmaxq_u32(most, vshlq_n_u32(vreinterpretq_u32_f32(dv), 1));
        least = bandLeastDoubled(least, xv);
      }
      const uint32_t deepestBits = bandLanesMost(most) >> 1;
      if ((n & 3) == 0 && bandLanesLeast(least) >= (kBandSampleLow << 1) - 1u &&
          deepestBits <= kBandDeepestHigh) {
        framePlain = true;
        return std::bit_cast<float>(deepestBits);
      }
    }
    if (levelBits >= kBandLevelLow && levelBits <= kBandLevelHigh) {
      const float32x4_t lv = vdupq_n_f32(k.level);
      // The whole frame on NEON, the bounds checked once at the end: a frame
      // within them keeps these results; any other is done again below,
      // vector by vector (the inputs are not written).
      NeonMagnitudeRange samples, curve;
      const int32_t body = n & ~3;
      for (int32_t j = 0; j < body; j += 4) {
        const float32x4_t xv = vld1q_f32(x + j), ev = vld1q_f32(e + j);
        samples.add(xv);
        curve.add(ev);
        const float32x4_t l = vmulq_f32(lv, ev);
        const float32x4_t low = vbslq_f32(neonBelow(l, xv), l, xv);
        const float32x4_t minus = bandNegate(l);
        const float32x4_t dv = vsubq_f32(vbslq_f32(neonBelow(low, minus), minus, low), xv);
        vst1q_f32(d + j, dv);
        deepestLanes =
            vmaxq_u32(deepestLanes, vandq_u32(vreinterpretq_u32_f32(dv), vdupq_n_u32(0x7fffffffu)));
      }
      if (samples.inside(kBandSampleLow, kBandSampleHigh) &&
          curve.inside(kBandCurveLow, kBandCurveHigh)) {
        i = body;
        framePlain = true;
      } else {
        deepestLanes = vdupq_n_u32(0);
      }
      for (; i + 4 <= n; i += 4) {
        const float32x4_t xv = vld1q_f32(x + i), ev = vld1q_f32(e + i);
        if (neonAnyLane(vorrq_u32(bandLanesOutside(xv, kBandSampleLow, kBandSampleHigh),
                                  bandLanesOutside(ev, kBandCurveLow, kBandCurveHigh)))) {
          // The Floats8 lane's rule, on VFP.
          for (int32_t j = i; j < i + 4; ++j) {
            const float l = k.level * e[j];
            const float low = l < x[j] ? l : x[j];
            const float c = low < -l ? -l : low;
            d[j] = c - x[j];
            const int32_t bits = std::bit_cast<int32_t>(d[j]) & kMagnitude;
            deepestOdd = std::max(deepestOdd, bits > kInfinity ? 0 : bits);
          }
          continue;
        }
        const float32x4_t l = vmulq_f32(lv, ev);
        const float32x4_t minus = bandNegate(l);
        const float32x4_t low = vbslq_f32(neonBelow(l, xv), l, xv);
        const float32x4_t c = vbslq_f32(neonBelow(low, minus), minus, low);
        const float32x4_t dv = vsubq_f32(c, xv);
        vst1q_f32(d + i, dv);
        // Finite by the bounds: no NaN to leave out.
        deepestLanes =
            vmaxq_u32(deepestLanes, vandq_u32(vreinterpretq_u32_f32(dv), vdupq_n_u32(0x7fffffffu)));
      }
    }
    const uint32x2_t pair = vpmax_u32(vget_low_u32(deepestLanes), vget_high_u32(deepestLanes));
    deepest[0] =
        std::max(deepestOdd, int32_t(std::max(vget_lane_u32(pair, 0), vget_lane_u32(pair, 1))));
#endif
    for (; i + 8 <= n; i += 8) {
      Floats8 xv, ev;
      std::memcpy(&xv, x + i, sizeof xv);
      std::memcpy(&ev, e + i, sizeof ev);
      const Floats8 l = level * ev;
      const Floats8 low = l < xv ? l : xv;
      const Floats8 c = low < -l ? -l : low;
      const Floats8 dv = c - xv;
      std::memcpy(d + i, &dv, sizeof dv);
      Ints8 bits = std::bit_cast<Ints8>(dv) & kMagnitude;
      bits = bits > kInfinity ? 0 : bits;
      deepest = deepest < bits ? bits : deepest;
    }
    int32_t most = 0;
    for (int32_t lane = 0; lane < 8; ++lane) most = std::max(most, int32_t{deepest[lane]});
    peak = std::bit_cast<float>(most);
    for (; i < n; ++i) {
      const float l = k.level * e[i];
      const float c = std::max(std::min(x[i], l), -l);
      d[i] = c - x[i];
      peak = std::max(peak, std::fabs(d[i]));
    }
  }
  return peak;
}

}  // namespace

bool bandClipCurvePlain(const float* curve, int32_t n) {
#if defined(__ARM_NEON)
  if (n < 4 || (n & 3) != 0) return false;
  const uint32x4_t magnitude = vdupq_n_u32(0x7fffffffu);
  uint32x4_t least = vdupq_n_u32(~0u), most = vdupq_n_u32(0);
  for (int32_t i = 0; i < n; i += 4) {
    const uint32x4_t a = vandq_u32(vreinterpretq_u32_f32(vld1q_f32(curve + i)), magnitude);
    least = vminq_u32(least, a);
    most = vmaxq_u32(most, a);
  }
  return bandLanesLeast(least) >= kBandCurveLow && bandLanesMost(most) <= kBandCurveHigh;
#else
  (void)curve;
  (void)n;
  return false;
#endif
}

bool bandClipWeightsPlain(const float* split, const float* refilter, int32_t order) {
#if defined(__ARM_NEON)
  return binWeightsExact(split, refilter, ((int32_t{1} << order) / 2 + 1) & ~3);
#else
  (void)split;
  (void)refilter;
  (void)order;
  return false;
#endif
}

float clipBandFrame(const BandClipCall& k) {
  const int32_t n = int32_t{1} << k.order;
  const int32_t half = n / 2;
  bool framePlain;
  const float peak = clipResidual(k, n, framePlain);
  const float t = k.level + kLevelGuard;
  const float indication = t / (t + peak);

  float* d = k.residual;
  const FftSetup* setup = fftSetupTable[k.order];
  realFftForward(setup, d, d, k.fftWork);
  d[n] = d[1];
  d[1] = 0.0f;
  d[n + 1] = 0.0f;
  const float* w = k.splitWeights;
  const float* v = k.refilterWeights;
  int32_t bin = 0;
#if defined(__ARM_NEON)
  const float32x4_t two = vdupq_n_f32(2.0f), one = vdupq_n_f32(1.0f);
  // Weights and spectrum checked first, as whole arrays: where they show
  // the vector form exact every bin takes it.
  const int32_t bins4 = (half + 1) & ~3;
  // A plain frame's bins are zero or normal (the transform flushes what it
  // makes) and under 2^113: with weights the caller has found plain, no
  // look at them.
  if (framePlain && k.weightsPlain) {
    // Four bins a vector, their real and imaginary parts apart (VLD2 and
    // VST2); std::min(g, 1) as VMIN, g being zero or normal.
    auto weigh = [&](float32x4_t f) __attribute__((always_inline)) {
      float32x4x2_t parts = vld2q_f32(d + 2 * bin);
      parts.val[0] = vmulq_f32(parts.val[0], f);
      parts.val[1] = vmulq_f32(parts.val[1], f);
      vst2q_f32(d + 2 * bin, parts);
    };
    if (v)
      for (; bin < bins4; bin += 4)
        weigh(vminq_f32(vmulq_f32(vmulq_f32(two, vld1q_f32(v + bin)), vld1q_f32(w + bin)), one));
    else
      for (; bin < bins4; bin += 4) weigh(vminq_f32(vmulq_f32(two, vld1q_f32(w + bin)), one));
  } else if (binPassExact(w, v, d, bins4)) {
    for (; bin < bins4; bin += 4) {
      const float32x4_t wv = vld1q_f32(w + bin);
      const float32x4_t g =
          v ? vmulq_f32(vmulq_f32(two, vld1q_f32(v + bin)), wv) : vmulq_f32(two, wv);
      const float32x4_t f = vbslq_f32(neonBelow(one, g), one, g);
      const float32x4x2_t pairs = vzipq_f32(f, f);
      float* b = d + 2 * bin;
      vst1q_f32(b, vmulq_f32(vld1q_f32(b), pairs.val[0]));
      vst1q_f32(b + 4, vmulq_f32(vld1q_f32(b + 4), pairs.val[1]));
    }
  }
  for (; bin + 4 <= half + 1; bin += 4) {
    const float32x4_t wv = vld1q_f32(w + bin);
    uint32x4_t outside = bandLanesOutside(wv, kBandWeightLow, kBandWeightHigh);
    float32x4_t g = vmulq_f32(two, wv);
    if (v) {
      const float32x4_t vv = vld1q_f32(v + bin);
      outside = vorrq_u32(outside, bandLanesOutside(vv, kBandWeightLow, kBandWeightHigh));
      g = vmulq_f32(vmulq_f32(two, vv), wv);
    }
    // std::min(g, 1) of each bin, twice over for its two values.
    const float32x4_t f = vbslq_f32(neonBelow(one, g), one, g);
    const float32x4x2_t pairs = vzipq_f32(f, f);
    float* b = d + 2 * bin;
    const float32x4_t d0 = vld1q_f32(b), d1 = vld1q_f32(b + 4);
    outside = vorrq_u32(outside, vorrq_u32(bandLanesOutside(d0, kBandBinLow, kBandSampleHigh),
                                           bandLanesOutside(d1, kBandBinLow, kBandSampleHigh)));
    if (neonAnyLane(outside)) {
      for (int32_t j = bin; j < bin + 4; ++j) {
        const float fj = std::min(v ? 2.0f * v[j] * w[j] : 2.0f * w[j], 1.0f);
        d[2 * j] *= fj;
        d[2 * j + 1] *= fj;
      }
      continue;
    }
    vst1q_f32(b, vmulq_f32(d0, pairs.val[0]));
    vst1q_f32(b + 4, vmulq_f32(d1, pairs.val[1]));
  }
#endif
  for (; bin <= half; ++bin) {
    const float f = std::min(v ? 2.0f * v[bin] * w[bin] : 2.0f * w[bin], 1.0f);
    d[2 * bin] *= f;
    d[2 * bin + 1] *= f;
  }
  d[1] = d[n];
  realFftBackward(setup, d, d, k.fftWork);
  const float inv = 1.0f / static_cast<float>(n);
  float* x = k.frame;
  const Floats8 scale = {inv, inv, inv, inv, inv, inv, inv, inv};
  int32_t i = 0;
#if defined(__ARM_NEON)
  const float32x4_t sv = vdupq_n_f32(inv);
  // The samples' bounds are the clip's finding: each is zero or from
  // 2^-100, under 2^101, and the transformed residual r is zero or normal
  // (the transform flushes what it makes) and under 2^126. NEON's x + r / N
  // is then VFP's wherever r / N is normal; where it is not (r under
  // 2^-113) VFP's r / N is under 2^-126, which leaves a sample from 2^-100
  // as it is (under half its step) and NEON's flushed zero does too; only a
  // zero sample takes VFP's r / N itself where that is not zero (a zero
  // product has the flushed zero's sign). So such values, seen by their
  // least magnitude, are set after the pass.
  if (framePlain) {
    uint32x4_t least = vdupq_n_u32(~0u);
    for (; i + 4 <= n; i += 4) {
      const float32x4_t dv = vld1q_f32(d + i);
      vst1q_f32(x + i, vaddq_f32(vld1q_f32(x + i), vmulq_f32(dv, sv)));
      least = bandLeastDoubled(least, dv);
    }
    if (bandLanesLeast(least) < (kBandTinyResidual << 1) - 1u)
      for (int32_t j = 0; j < i; ++j) {
        const uint32_t bits = std::bit_cast<uint32_t>(d[j]) & 0x7fffffffu;
        if (bits == 0 || bits >= kBandTinyResidual) continue;
        const float r = d[j] * inv;
        if (r != 0.0f && x[j] == 0.0f) x[j] = r;
      }
  }
  for (; i + 4 <= n; i += 4) {
    const float32x4_t xv = vld1q_f32(x + i), dv = vld1q_f32(d + i);
    if (neonAnyLane(vorrq_u32(bandLanesOutside(xv, kBandSampleLow, kBandSampleHigh),
                              bandLanesOutside(dv, kBandResidualLow, kBandSampleHigh)))) {
      for (int32_t j = i; j < i + 4; ++j) x[j] += d[j] * inv;
      continue;
    }
    vst1q_f32(x + i, vaddq_f32(xv, vmulq_f32(dv, sv)));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    Floats8 xv, dv;
    std::memcpy(&xv, x + i, sizeof xv);
    std::memcpy(&dv, d + i, sizeof dv);
    xv += dv * scale;
    std::memcpy(x + i, &xv, sizeof xv);
  }
  for (; i < n; ++i) x[i] += d[i] * inv;
  return indication;
}

}  // namespace quillon
