// The envelope law shared by the gain kernels of families B to E.
//
// One sample: detector input (feedback mix or pure feedback, optional input
// limit, floor relative to the level in the step-table groups), gate, error
// in the group's domain, carried error with its attack and release keep
// factors, optional shaping, depth option, attack cap with its oil memory,
// release-speed limit with its own, level step (amplitude, power or through
// the logarithmic step table), idle drift, table lookup from the old level,
// hold window and output.
//
// Every p + q*r that the law states as one step is fused (std::fma); min and
// max are written as the compare-select whose NaN side the law fixes.
#pragma once

#include <cmath>
#include <cstdint>

#include "dynamics/band_state.h"
#include "dynamics/kernels_be/kernel_be_switches.h"
#include "dynamics/numeric.h"

namespace quillon {

// Bits of kernelOptions (the settings' release type): the release, and the
// release-speed limit, scaled by the depth of the curve gain.
inline constexpr int32_t kReleaseByDepth = 1;
inline constexpr int32_t kReleaseLimitByDepth = 2;

// Everything a kernel reads, gathered once per call.
struct KernelBEParams {
  const float* detector = nullptr;         // the channel's row
  const float* gainIn = nullptr;           // release weight per sample
  const float* stepWeight = nullptr;       // per-sample weight of every level step
  float* out = nullptr;                    // the channel's gain row
  const float* gainTable = nullptr;        // detector feedback gain, kGainTableSize entries
  const float* gainTableFb = nullptr;      // output curve gain, kGainTableSize entries
  const float* logTable = nullptr;         // step table row, kLogTableRow entries
  const float* releasePowerRow = nullptr;  // kPowerTableSize entries (exponential release)

  float levelFloor = 0;          // lowest level
  float levelFloor2 = 0;         // its square (power group)
  float levelParam = 0;          // table position = levelParam / L
  float weight = 1;              // hold-window width R (>= 1)
  float weightInverse = 1;       // 1 / R
  float cap = 1;                 // output ceiling
  float attackRate = 0;          // rise coefficient of a level step
  float releaseFactor = 0;       // fall coefficient (scale included unless unit)
  float releaseStepScaled = 0;   // scale x release step (release-speed limit)
  float releaseStepInverse = 0;  // its reciprocal, one division per call
  float attackDecay = 0;         // keep factor of a positive carry
  float releaseDecay = 0;        // keep factor of a negative carry (no exponential release)
  float expReleaseLevel = 0;     // exponential release position: L / (this + share * L)
  float linearReleaseShare = 1;
  float feedbackAmount = 0;
  float limitLevel = 0;
  float relativeReleaseDistance = 0;
  float gatedReleaseCoef = 0;  // keep factor of the gate level
  float gateThreshold = 0;
  float gateSlope = 1;
  bool adaptiveRiseOn = false;
  // The two gain tables as gainQuadsInLaneRange lays them out where it found
  // them in range, else nullptr.
  const float* gainQuads = nullptr;
  float adaptiveRise = 0;       // idle drift: step limit relative to L
  float adaptiveRate = 0;       // idle drift: speed
  float adaptiveDecay = 0;      // idle drift: ramp rise
  float adaptiveLevelStep = 0;  // idle drift: target level
  float peakBlendA = 0;         // share taken off a negative error and kept carry
  float peakBlendB = 0;         // share taken off a negative new carry
  float attackStartFactor = 0;
  float releaseOnset = 1;        // fresh-release factor, active below 1
  int32_t kernelOptions = 0;     // kReleaseByDepth, kReleaseLimitByDepth
  float compensatedRelease = 0;  // weight of a new error in its mean (power group)
  float crestAllowance = 0;
  float powerReleaseBoost = 0;
  float releaseLimit = 0;      // allowed release per sample (release-speed limit)
  float releaseLimitRise = 0;  // per-sample rise of the release allowance
  float releaseOilEffect = 0;
  float releaseOilRise = 0;  // squared in the power groups by the caller
  float attackLimit = 0;     // allowed attack per sample relative to L (or L^2)
  float attackOilEffect = 0;
  float attackOilRise = 0;         // squared in the power groups by the caller
  float logFloor = 0;              // lowest step-table value (set per group and scale)
  float relativeReleaseStep = 0;   // lowest relative step (group Q)
  float windowHalfLifeFactor = 0;  // smoother share (windowInside)
  float windowRiseFactor = 1;
  float windowFallFactor = 1;
};

// The shared words (indexed by band_word) and the level.
struct KernelBEState {
  float word[kBandKernelWords];
  float level;
};

namespace kernel_be_detail {

inline float positive(float v) { return v > 0.0f ? v : 0.0f; }  // NaN -> 0
inline float negative(float v) { return v < 0.0f ? v : 0.0f; }  // NaN -> 0

// Gate factor from the smoothed input: 0 below the threshold, 1 above the ramp.
inline float gateFactor(const KernelBEParams& p, float gateLevel) {
  float a = positive(gateLevel - p.gateThreshold) * p.gateSlope;
  return a < 1.0f ? a : 1.0f;
}

// Step table: position from the bits of q >= 1 (64 entries per octave,
// 11-bit wrap), linear on the low 17 bits.
inline float stepTableValue(const float* row, float q) {
  uint32_t n = floatBits(q) - 0x3F800000u;
  uint32_t j = (n >> 17) & 2047u;
  float phi = float(n & 0x1FFFFu) * 7.62939453125e-6f;
  return std::fma(row[j], 1.0f - phi, phi * row[j + 1]);
}

// Linear lookup of a gain table (kGainTableSize entries) at position t
// (>= 0 wise).
struct TablePosition {
  uint32_t index;
  float frac;
  float low;
};
// truncSatU32 and its value back as a float. On 32-bit ARM the VFP's own
// conversions are these (toward zero, saturating, NaN -> 0), one
// instruction each, where the portable form tests both ends with a compare
// and branch apiece.
struct TruncatedU32 {
  uint32_t u;
  float f;
};
inline TruncatedU32 truncatedU32(float t) {
#if defined(__arm__) && defined(__ARM_NEON)
  float bits, back;
  asm("vcvt.u32.f32 %0, %1" : "=t"(bits) : "t"(t));
  asm("vcvt.f32.u32 %0, %1" : "=t"(back) : "t"(bits));
  return {floatBits(bits), back};
#else
  const uint32_t u = truncSatU32(t);
  return {u, float(u)};
#endif
}
inline TablePosition tablePosition(float t) {
  const TruncatedU32 c = truncatedU32(t);
  const uint32_t u = c.u;
  const float uf = c.f;
  return {u < 2048u ? u : 2048u, t - uf, (1.0f - t) + uf};
}
// The pair's address formed once: indexed twice, the 32-bit ARM build
// shifted and added for each of the two reads.
inline float tableValue(const float* table, TablePosition pos) {
  const float* pair = table + pos.index;
  return std::fma(pair[0], pos.low, pos.frac * pair[1]);
}

}  // namespace kernel_be_detail

// One sample of the law on the shared words w (indexed by band_word) and the
// level.
// x: detector, q: release weight, gw: step weight.
// OptionsOff: the caller has found kReleaseByDepth clear and, in the gated
// forms, the idle drift off, so the sample skips their tests (kernelBERun
// picks it once per call; the law is the same).
template <KernelBESwitches S, bool OptionsOff = false>
[[gnu::always_inline]] inline float kernelBESample(const KernelBEParams& p, float* w, float& level,
                                                   float x, float q, float gw) {
  using namespace kernel_be_detail;
  using namespace band_word;
  constexpr bool power = isPowerGroup(S.group);
  constexpr bool stepTable = isStepTableGroup(S.group);
  constexpr bool shaped = S.shaping && !S.windowInside;
  const float L = level;
  const float invL = 1.0f / L;
  const float invL2 = invL * invL;

  // Release keep factor G and the fall coefficient of this sample.
  float G = p.releaseDecay;
  float fallBase = p.releaseFactor;
  float r = 1.0f;
  if constexpr (S.exponentialRelease) {
    r = L / std::fma(p.linearReleaseShare, L, p.expReleaseLevel);
    float pos = r > 256.0f || r != r ? 256.0f : r;
    const TruncatedU32 c = truncatedU32(pos);
    uint32_t k = c.u;
    float f = pos - c.f;
    G = std::fma(p.releasePowerRow[k], (1.0f - pos) + c.f, f * p.releasePowerRow[k + 1]);
    fallBase = (r * r) * p.releaseFactor;
  }

  // Detector input.
  float y0;
  if constexpr (S.windowInside)
    y0 = x * w[detectorGain];
  else
    y0 = std::fma(w[detectorGain] - 1.0f, p.feedbackAmount, 1.0f) * x;
  float y = y0;
  if constexpr (S.limitFirst) {
    float m = x * w[detectorGain];
    if (!(m >= 1.0f)) m = 1.0f;
    float held = m >= p.limitLevel ? p.limitLevel : m;
    y = (held / m) * y0;
  }
  if constexpr (stepTable) {
    float fl = p.relativeReleaseDistance * L;
    if (!(y >= fl)) y = fl;
  }

  // Gate.
  float a = 1.0f;
  if constexpr (!S.directForm) {
    w[gateLevel] = std::fma(p.gatedReleaseCoef, w[gateLevel], (1.0f - p.gatedReleaseCoef) * y);
    a = gateFactor(p, w[gateLevel]);
  }

  // Error.
  float e;
  if constexpr (S.group == kGroupW) {
    float e0 = std::fma(y, y, -(L * L));
    float ra = sqrtEst((y * y) * invL2);
    float den = ra - p.crestAllowance;
    if (!(den >= 1.0f)) den = 1.0f;
    if (den > 10.0f) den = 10.0f;
    e = e0 / den;
    w[smoothedDrive] =
        std::fma(p.compensatedRelease, e, (1.0f - p.compensatedRelease) * w[smoothedDrive]);
    float mx = e > w[smoothedDrive] ? e : w[smoothedDrive];
    float u = negative(mx) * invL2;
    float fb = std::fma(p.powerReleaseBoost, u * u, 1.0f);
    e = std::fma(negative(e), fb, positive(e));
  } else if constexpr (power) {
    e = std::fma(y, y, -(L * L));
  } else {
    e = y - L;
  }
  if constexpr (shaped) e = std::fma(-p.peakBlendA, negative(e), e);

  // Carried error: the peak-like groups forget a negative carry on a rising error.
  float A = positive(w[levelCarry]) * p.attackDecay;
  constexpr bool dropOnRise = S.group == kGroupP || S.group == kGroupQ;
  if (!dropOnRise || !(e > 0.0f)) A = std::fma(G, negative(w[levelCarry]), A);
  float boost = 0.0f;
  if constexpr (shaped) {
    if (p.releaseOnset < 1.0f && e < 0.0f) {
      float z = ((1.0f - G) * A) / e;
      if (z >= 0.0f && z < 1.0f) e = e * std::fma(1.0f - p.releaseOnset, z, p.releaseOnset);
    }
    if (p.attackStartFactor > 0.0f && e > 0.0f) {
      boost = (((e / (1.0f - G)) - e) - A) * p.attackStartFactor;
      if (!(boost >= 0.0f)) boost = 0.0f;
    }
  }
  if (!OptionsOff && (p.kernelOptions & kReleaseByDepth))
    e = std::fma(sqrtEst(1.0f - w[curveGain]), negative(e), positive(e));
  float d = e + A;
  if constexpr (shaped) {
    d = std::fma(-p.peakBlendA, negative(A), d);
    d = std::fma(-p.peakBlendB, negative(d), d);
  }

  // Release-speed limit: the falling rate is held to an allowance that
  // closes as the input nears the level, widened by the release oil temperature.
  if constexpr (S.limitedRelease) {
    float rel = p.kernelOptions & kReleaseLimitByDepth ? (1.0f - w[curveGain]) * p.releaseLimit
                                                       : p.releaseLimit;
    // Without exponential release the step is the same for every sample, so
    // its reciprocal is formed once per call; with it the step follows the
    // release position and is divided per sample.
    float k = S.exponentialRelease ? rel / (p.releaseStepScaled * r) : rel * p.releaseStepInverse;
    float oil = std::fma(p.releaseOilEffect, w[releaseOilTemperature], 1.0f);
    float lim = power ? ((L * L) * k) * oil : (oil * L) * k;
    float dist = (L - y) * (invL * 100.0f);
    float allowance = w[releaseRamp] < dist ? w[releaseRamp] : dist;
    allowance = positive(allowance) + p.releaseLimitRise;
    if (!(allowance < 1.0f)) allowance = 1.0f;
    w[releaseRamp] = allowance;
    float cut = -(allowance * lim);
    float limited = cut > d ? cut : d;
    float rem = negative(d - limited);
    float ceiling = positive(-0.01f * d);
    if constexpr (power) {
      float c1 = std::fma(1.0f - p.releaseOilRise, w[releaseOilTemperatureSq],
                          (sqrtEst(-rem) * invL2) * p.releaseOilRise);
      if (c1 >= w[releaseOilTemperatureSq]) w[releaseOilTemperatureSq] = c1;
      if (!(w[releaseOilTemperatureSq] <= ceiling * ceiling))
        w[releaseOilTemperatureSq] = ceiling * ceiling;
      w[releaseOilTemperature] = sqrtEst(w[releaseOilTemperatureSq]);
    } else {
      float c1 = std::fma(1.0f - p.releaseOilRise, w[releaseOilTemperature],
                          -((p.releaseOilRise * invL) * rem));
      if (c1 >= w[releaseOilTemperature]) w[releaseOilTemperature] = c1;
      if (w[releaseOilTemperature] > ceiling) w[releaseOilTemperature] = ceiling;
    }
    d = limited;
  }
  // Attack cap: the rising rate is held to a share of the level (of its
  // square in the power groups), widened by the attack oil temperature.
  float v;
  if constexpr (S.attackCap) {
    float capLevel = power ? p.attackLimit * (L * L) : p.attackLimit * L;
    float A2 = std::fma(p.attackOilEffect, w[attackOilTemperature], 1.0f) * capLevel;
    float rate = d;
    float held = rate < A2 ? rate : A2;
    float excess = positive(rate - held);
    if (boost > 0.0f) {
      float t = rate + boost;
      v = t < A2 ? t : A2;
    } else {
      v = held;
    }
    float bound = 0.01f * rate;
    if (bound < 0.0f) bound = 0.0f;
    if constexpr (power) {
      float h = std::fma(1.0f - p.attackOilRise, w[attackOilTemperatureSq],
                         excess * (p.attackOilRise * invL2));
      if (h >= w[attackOilTemperatureSq]) w[attackOilTemperatureSq] = h;
      if (bound * bound < w[attackOilTemperatureSq]) w[attackOilTemperatureSq] = bound * bound;
      w[attackOilTemperature] = sqrtEst(w[attackOilTemperatureSq]);
    } else {
      float t = std::fma(1.0f - p.attackOilRise, w[attackOilTemperature],
                         (excess * invL) * p.attackOilRise);
      if (t >= w[attackOilTemperature]) w[attackOilTemperature] = t;
      if (bound < w[attackOilTemperature]) w[attackOilTemperature] = bound;
    }
    d = held;
  } else {
    v = boost + d;
  }

  w[levelCarry] = d;

  // Level step.
  float step = v;
  if constexpr (stepTable) {
    float omega = 1.0f - p.attackDecay;
    float rho = std::fma(std::fma(omega, positive(v), negative(v) * (1.0f - G)), invL2, 2.0f);
    if (!(rho >= 1.0f)) rho = 1.0f;
    float lambda = stepTableValue(p.logTable, rho);
    if (!(lambda >= p.logFloor)) lambda = p.logFloor;
    float sigma = lambda;
    if constexpr (S.exponentialRelease)
      sigma = std::fma(positive(lambda), 1.0f / omega, negative(lambda) / (1.0f - G));
    if constexpr (S.group == kGroupQ) {
      float lowest = p.relativeReleaseStep / fallBase;
      if (!(sigma >= lowest)) sigma = lowest;
    }
    step = sigma * L;
  }
  float fall = (fallBase * q) * a;
  float bracket = std::fma(positive(step), p.attackRate, fall * negative(step));
  float newL = L;
  bool applied = true;
  if constexpr (S.group == kGroupW) {
    float P0 = L * L;
    float P1;
    if constexpr (S.rmsWindow) {
      float D = gw * bracket;
      applied = !(e * D < 0.0f);
      P1 = P0 + D;
    } else {
      P1 = std::fma(gw, bracket, P0);
    }
    if (applied) {
      if (!(P1 >= p.levelFloor2)) P1 = p.levelFloor2;
      newL = std::sqrt(P1);
    }
  } else {
    if constexpr (S.rmsWindow) {
      float D = gw * bracket;
      applied = !(e * D < 0.0f);
      newL = L + D;
    } else {
      newL = std::fma(gw, bracket, L);
    }
    if (applied) {
      if (!(newL >= p.levelFloor)) newL = p.levelFloor;
    } else {
      newL = L;
    }
    if constexpr (stepTable) {
      if (applied) w[levelCarry] = newL * (w[levelCarry] * invL);
    }
  }

  // Idle drift toward the idle level while the gate is closed.
  if constexpr (!S.directForm) {
    if (!OptionsOff && p.adaptiveRiseOn) {
      float h = ((1.0f - q * a) * p.adaptiveRate) * (p.adaptiveLevelStep - newL);
      float bound = newL * p.adaptiveRise;
      if (!(h <= bound)) h = bound;
      if (h < -bound) h = -bound;
      newL = std::fma(h, w[idleRamp], newL);
      if (a < 0.99f) {
        float ramp = std::fma(1.0f - a, p.adaptiveDecay, w[idleRamp]);
        w[idleRamp] = ramp < 1.0f ? ramp : 1.0f;
      } else {
        w[idleRamp] = 0.0f;
      }
    }
  }
  level = newL;

  // Gains at the old level, hold window and output.
  TablePosition pos = tablePosition(p.levelParam * invL);
  w[detectorGain] = tableValue(p.gainTable, pos);
  w[curveGain] = tableValue(p.gainTableFb, pos);
  float target = p.cap * w[curveGain];
  float upper = p.weight * target;
  if (w[heldGain] >= upper) w[heldGain] = upper;
  float lower = p.weightInverse * target;
  if (!(w[heldGain] >= lower)) w[heldGain] = lower;
  if constexpr (S.windowInside) {
    float s =
        std::fma(p.windowHalfLifeFactor, target, (1.0f - p.windowHalfLifeFactor) * w[heldGain]);
    float rise = w[heldGain] * p.windowRiseFactor;
    float fallLimit = w[heldGain] * p.windowFallFactor;
    float g = rise < 1.0f ? rise : 1.0f;
    if (s < g) g = s;
    if (g < fallLimit) g = fallLimit;
    w[heldGain] = g;
  }
  float o = p.weight * w[heldGain];
  return o <= p.cap ? o : p.cap;
}

// Samples [from, to) of one call on the words and level given, gains into
// out. The loop works on copies: out is a float row the compiler cannot
// tell apart from the parameters and the words, so without them every
// store would reload both; with them the words stay in registers.
// The run-time options (release by depth, idle drift) are tested once here:
// in the loop each cost a compare and a branch a sample, which the compiler
// did not move out of it.
template <KernelBESwitches S, bool OptionsOff>
[[gnu::always_inline]] inline void kernelBELoop(const KernelBEParams& params, float* words,
                                                float& level, float* out, int from, int to) {
  const KernelBEParams p = params;
  float w[kBandKernelWords];
  // Unrolled, every index of w is a constant and the words live in
  // registers; copied in a loop they stayed on the stack, stored every sample.
#pragma GCC unroll 16
  for (int j = 0; j < kBandKernelWords; ++j) w[j] = words[j];
  float L = level;
  for (int i = from; i < to; ++i)
    out[i] = kernelBESample<S, OptionsOff>(p, w, L, p.detector[i], p.gainIn[i], p.stepWeight[i]);
#pragma GCC unroll 16
  for (int j = 0; j < kBandKernelWords; ++j) words[j] = w[j];
  level = L;
}
template <KernelBESwitches S>
void kernelBERun(const KernelBEParams& params, float* words, float& level, float* out, int from,
                 int to) {
  const bool optionsOff =
      !(params.kernelOptions & kReleaseByDepth) && (S.directForm || !params.adaptiveRiseOn);
  if (optionsOff)
    kernelBELoop<S, true>(params, words, level, out, from, to);
  else
    kernelBELoop<S, false>(params, words, level, out, from, to);
}

// Samples [from, to) of one call.
template <KernelBESwitches S>
void kernelBESegment(const KernelBEParams& p, KernelBEState& st, int from, int to) {
  kernelBERun<S>(p, st.word, st.level, p.out, from, to);
}

}  // namespace quillon
