// The family-A gain computer, written once over its switches.
//
// An adaptive, slowly self-adjusting compressor: a gain follows the
// threshold-to-level ratio with programme-dependent attack and release
// speeds; the window position follows that gain through a V or U shaped
// window; the output is a static curve read at the window position. Around
// it: a four-time-scale analysis that detects changes of material and
// measures how dynamic it is, input and dynamic gates, drop protection, a
// headroom tracker, a peak ceiling and a peak-limit count. The switches
// (kernel_a_switches.h) are template arguments, so the sample loop tests none.
#pragma once

#include <cmath>
#include <cstdint>

#include "dynamics/band_state.h"
#include "dynamics/kernels_a/kernel_a_context.h"
#include "dynamics/kernels_a/kernel_a_switches.h"
#include "dynamics/numeric.h"

namespace quillon {

namespace kernel_a_detail {

// min and max are written value first, bound second: a NaN value gives the
// bound (minSelect / maxSelect return their second operand when unordered).
// A clamp takes the upper bound first.
inline float clampTo(float v, float lo, float hi) { return maxSelect(minSelect(v, hi), lo); }

}  // namespace kernel_a_detail

// The record a call starts from, with the density measures raised to at
// least 0.000001.
inline BandState loadKernelAState(const BandState& record) {
  BandState s = record;
  s.densityPeak = maxSelect(s.densityPeak, 0.000001f);
  s.densityAverage = maxSelect(s.densityAverage, 0.000001f);
  return s;
}

// Stores the family-A words, the spare pair left as the record has it
// (carriedThrough goes back as it was loaded).
inline void saveKernelAState(const BandState& s, BandState& record) {
  const float* from = s.words();
  float* to = record.words();
  for (int w = kFamilyAFirstWord; w < band_word::spare; ++w) to[w] = from[w];
  for (int w = band_word::spareEnd; w <= kFamilyALastWord; ++w) to[w] = from[w];
}

// The attack term of the gain step before the cap at 1: the density boost
// 1 + depth x boost (fused) times the ratio term, which grows with the square
// of the gain ratio s in the node form (s^2 a0/4) and linearly in the AGC
// form (s a0/2); both agree at s = 2.
template <AttackForm form>
inline float attackTerm(float depth, float boost, float s, float a0) {
  const float a = form == AttackForm::node ? (s * s) * (a0 * 0.25f) : s * (a0 * 0.5f);
  return std::fma(depth, boost, 1.0f) * a;
}

// A release step of a gain: it grows by q x (e + (1 - e) x gain), e the
// share of the additive part, both sums fused.
inline float releaseStep(float gain, float q, float e) {
  return std::fma(std::fma(q, 1.0f - e, 1.0f), gain, e * q);
}

// The step of the window position by the change `delta` of the gain (seen
// through the window), before the bounds: the share w of the step that the
// window shape gives (the peak-guarded cut taken as `cutGuard`). `fused`
// takes position + delta x w as one fused multiply-add.
template <int attackShape, bool releaseU, bool fused = false>
inline float windowCandidate(float position, float delta, float wp, float cut, bool cutGuard) {
  float w = releaseU ? wp * wp : wp;
  if (delta * wp < 0.0f) {
    if constexpr (attackShape == 1) {
      w = wp * wp;
    } else if constexpr (attackShape == 0) {
      w = wp;
    } else {
      w = 1.0f;
    }
    if (attackShape != -1 && cutGuard) w = maxSelect(w - cut, 0.0f);
  }
  if constexpr (fused) return std::fma(delta, w, position);
  return position + delta * w;
}

// The peak follower of the ceiling, one sample (speed factor ks, limit P1 of
// the follower): the follower recovers by 1 + 0.075 ks (fused) and never
// passes P1; its average closes 0.0375 ks of the distance (the second product
// fused), stays at or above the follower and within 12 times it. Returns the
// ceiling factor D = max(4 + (1 - average / follower) x 0.5 (fused), 1): 4 on
// steady programme, 1 after a jump of the level by 7 or more.
inline float peakFollowerStep(BandState& s, float ks, float P1) {
  const float follow = minSelect(std::fma(ks, 0.075f, 1.0f) * s.peakGainFollow, P1);
  const float c = ks * 0.0375f;
  float average = std::fma(1.0f - c, s.peakGainAverage, c * follow);
  average = minSelect(maxSelect(average, follow), 12.0f * follow);
  s.peakGainFollow = follow;
  s.peakGainAverage = average;
  return maxSelect(std::fma(1.0f - average / follow, 0.5f, 4.0f), 1.0f);
}

// The soft ceiling of the target (level headroom H, ceiling factor D): above
// D x H the target is pulled back, to D x H itself from 1.4142 D x H on.
inline float peakCeiling(float target, float headroom, float d) {
  if (d * headroom < target) {
    target = minSelect(target, headroom * (d + maxSelect(1.4142f - target / (d * headroom), 0.0f)));
  }
  return target;
}

// The peak-form count of an attack sample: the overshoot v of the peak
// detector p seen through the window (position wp) relative to the gain G
// (inverse inv), as a gain ratio; above the peak-limit level its power
// (v / ratio)^2, formed as the quotient of the quarter squares, weights the
// attack term and the count. 0 when the sample is no overshoot.
inline float peakOvershootPower(float p, float inv, float wp, float G, float ratio, float threshold,
                                float invThreshold, float limitLevel) {
  const float v = maxSelect((p * inv) * wp, threshold) * (G * invThreshold);
  if (!(v > limitLevel)) return 0.0f;
  return (0.25f * (v * v)) / (0.25f * (ratio * ratio));
}

// Constants derived once per call.
struct KernelADerived {
  float invThreshold, invBandWeight, invWindowSpan, invInputGate, invDynamicGate, invDrop;
  float thresholdFloor;     // T / 16, the largest headroom
  float centreShare;        // min(1, 2 kappa)
  float invRiseCeiling;     // 1 / riseCeiling
  float invGateDepth;       // 1 / gateDepth
  float curveScale;         // curve index per unit of window position
  float dropExcess;         // dropSpeedup - 1
  float transitionKeep[4];  // 1 - transitionCoef
};
KernelADerived deriveKernelA(const KernelAConstants& k);

// A level's drift toward the rise ceiling with speed z: the distance times
// the reciprocal of the ceiling, bounded to the rise limit (upper bound
// first) and added weighted by the idle ramp (fused).
inline float riseLevel(const KernelAConstants& k, const KernelADerived& dk, float level, float z,
                       float idleRamp) {
  using kernel_a_detail::clampTo;
  const float lim = k.riseLimit * level;
  return std::fma(clampTo(((k.riseCeiling - level) * dk.invRiseCeiling) * z, -lim, lim), idleRamp,
                  level);
}

// What a sample's analysis yields for the switch-dependent steps.
struct KernelASample {
  float windowLevel;
  float inputGate;        // input gate weight (before the cap at 1)
  float inputGateCapped;  // input gate weight, at most 1
  float releaseFactor;
  float dynamics;     // how dynamic the material is (transition analysis)
  float dropLevel;    // drop protection level
  float dropLink;     // drop level linked across the bands
  float speedFactor;  // speed of the attack and release steps
};

// The transition analysis on four time scales (one four-lane vector with
// the vector unit's arithmetic): updates the lane statistics and the
// similarity of the fastest and slowest means, returns the dynamics measure.
float kernelATransition(const KernelAConstants& k, const KernelADerived& dk, BandState& s, float x,
                        float f);

// The steps that no switch changes, run out of line so that each member
// carries only its own steps: the window level, the release factor, the
// transition analysis on four time scales and the drop protection.
KernelASample analyseKernelASample(const KernelAConstants& k, const KernelADerived& dk,
                                   BandState& s, float x, float gIn);

// The block step (every 16 full-rate samples): gain peak, block minimum and
// density measures, and the channel's attack boost and window scale.
void kernelABlockStep(const KernelAConstants& k, const KernelADerived& dk, BandState& s,
                      KernelAChannelState& chs, float gain);

// The output gain read from the curve at the window position, then the
// level estimates (slow, centre, fast) and the gate occupancy. `gateConstant`
// (no headroom tracker): the gate depth is a per-call constant, so its
// quotients are products with the reciprocal and the fast level's step fuses
// its weight into both sums.
template <bool gateConstant>
float finishKernelASample(const KernelAConstants& k, const KernelADerived& dk, BandState& s,
                          float f, float headroom);

// One call's worth of samples [from, to). `counting` marks the loop before
// the hop index, where the peak-limit count grows. Returns the count.
template <TierA tier, KeysA keys, bool counting>
float runKernelASpan(const KernelAConstants& k, BandState& s, KernelAChannelState& chs,
                     const KernelAIo& io, int from, int to, KernelAHopReport* last) {
  using kernel_a_detail::clampTo;
  static_assert(tier.count != PeakCount::peak || tier.inverse == GainInverse::both,
                "the peak-form count reads the detector through 1/G");
  constexpr bool inverseAttack = tier.inverse == GainInverse::both;
  constexpr bool inverseRelease = tier.inverse != GainInverse::divide;
  constexpr bool fusedMove = !tier.roundedWindowStep && keys.attackShape == 1 && keys.releaseU;
  const KernelADerived dk = deriveKernelA(k);
  const float T = k.threshold;
  const float bw = k.bandWeight;
  const float a0 = k.attackCoef;
  const float e = k.exponentialRelease;
  float count = 0.0f;
  KernelASample a{};

  for (int i = from; i < to; ++i) {
    const float x = io.detector[i];
    const float p = tier.peakDetector ? io.peak[i] : x;
    const float c = io.gainCurve[i];
    const float G = s.adaptiveGain;
    a = analyseKernelASample(k, dk, s, x, io.gainIn[i << k.rateShift]);
    const float f = a.releaseFactor, u = a.inputGate, u1 = a.inputGateCapped;
    const float ks = a.speedFactor;

    // Attack target A: the gain that brings the peak detector, seen
    // through the window position, to the threshold; block minimum.
    const float A = T / maxSelect(p * s.windowPosition / G, T);
    chs.blockMin = minSelect(A, chs.blockMin);
    chs.blockCount += k.rateFactor;
    if (chs.blockCount > 15) {
      chs.blockCount &= 15;
      kernelABlockStep(k, dk, s, chs, G);
    }

    // Headroom tracker and the rise of the two levels.
    // Release speed-up on dynamic material.
    const float dynamicSpeedup = std::fma(k.releaseSpeed, a.dynamics * a.dynamics, 1.0f);
    if constexpr (tier.headroomTracker) {
      const float H = T / maxSelect(x, dk.thresholdFloor);
      if (H < s.levelHeadroom) {
        const float r = s.levelHeadroom / H;
        float a = tier.form == AttackForm::node ? 0.25f * a0 * (r * r) : a0 * 0.5f * r;
        if (r > k.peakLimitLevel) a = a * k.peakLimitAttackFactor;
        s.levelHeadroom = s.levelHeadroom / (1.0f + minSelect(a, 1.0f));
      } else {
        float q = 10.0f;
        if constexpr (keys.progressive) q = q * (1.0f - G);
        q = q * f * ks * dynamicSpeedup;
        s.levelHeadroom = minSelect(minSelect(H, 16.0f), releaseStep(s.levelHeadroom, q, e));
        if constexpr (keys.rise) {
          const float z = (1.0f - maxSelect(u1, 0.0f)) * k.riseRate;
          s.fastLevel = riseLevel(k, dk, s.fastLevel, z, s.idleRamp);
          s.slowLevel = riseLevel(k, dk, s.slowLevel, z, s.idleRamp);
        }
      }
    }
    const float headroom = tier.headroomTracker ? s.levelHeadroom : 1.0f;

    // Gain step: the new target g of the adaptive gain; gr is the
    // window position seen relative to the gain.
    const float R = (s.attackDepth + 1.0f) * A;
    float gr, g, wp;
    if (R < G) {
      s.releaseRamp = 0.0f;
      const float ratio = G / A;
      float inv = 0.0f, depth;
      if constexpr (inverseAttack) {
        inv = 1.0f / G;
        gr = s.windowPosition * inv;
        depth = maxSelect(std::fma(-A, inv, 1.0f), 0.0f);
      } else {
        gr = s.windowPosition / G;
        depth = maxSelect(1.0f - A / G, 0.0f);
      }
      float t = attackTerm<tier.form>(minSelect(depth, 1.0f), chs.densityAttackBoost, ratio, a0);
      if constexpr (tier.count == PeakCount::simple) {
        if (ratio > k.peakLimitLevel) {
          t = t * k.peakLimitAttackFactor;
          if constexpr (counting) count += 1.0f;
        }
      } else if constexpr (tier.count == PeakCount::peak) {
        const float power = peakOvershootPower(io.peak[i], inv, s.windowPosition, G, ratio, T,
                                               dk.invThreshold, k.peakLimitLevel);
        if (power != 0.0f) {
          t = t * (k.peakLimitAttackFactor * power);
          if constexpr (counting) count += power;
        }
      }
      const float n = G / std::fma(minSelect(t, 1.0f), c, 1.0f);
      const float pr = n / R;
      const float b = maxSelect(k.denseTarget - pr, 0.0f) * 0.44052863f / pr;
      const float b1 = minSelect(std::fma(std::fabs(b - 0.4f), 0.5f, 0.82f), 1.0f) * b;
      const float shortfall = std::fma(1.0f - pr, 1.4142f, 1.0f);
      const float b2 = maxSelect(maxSelect(shortfall, 0.0f) * a0, (G - n) / n);
      s.attackDepth =
          minSelect(maxSelect(minSelect(b1, b2 + s.attackDepth), s.attackDepth), k.denseExcess);
      s.gateMix = k.gateMixStart;
      g = maxSelect(n, k.gainFloor);
      const float centre =
          std::fma(gr - 1.0f, (1.0f - k.windowCentre) * chs.densityWindowScale, k.windowCentre);
      wp = maxSelect(minSelect(centre, 1.0f), 0.0f);
    } else {
      float inv = 0.0f, wg;
      if constexpr (inverseRelease) {
        inv = 1.0f / G;
        gr = s.windowPosition * inv;
        wg = a.windowLevel * inv;
      } else {
        gr = s.windowPosition / G;
        wg = a.windowLevel / G;
      }
      const float rr = wg * wg;
      if constexpr (tier.form == AttackForm::node) {
        s.releaseRamp = minSelect(std::fma(k.rampStep, rr, s.releaseRamp), 1.0f);
      } else {
        s.releaseRamp = minSelect(s.releaseRamp + k.rampStep, 1.0f);
      }
      s.gateMix = minSelect(s.gateMix + k.gateMixRise, 1.0f);
      const float wf = a.windowLevel / s.fastLevel;
      const float kc = maxSelect(dynamicSpeedup / (wf * wf), 1.0f);
      // The release drive: the node form adds the excess of the window
      // level over the gain; the AGC form drives with f alone,
      // progressive release first.
      float q;
      if constexpr (tier.form == AttackForm::node) {
        q = (rr > 1.0f ? rr - 1.0f + f : f * rr) * ks;
        if constexpr (keys.progressive && tier.progressiveFirst) q = (1.0f - G) * q;
        q = q * (kc * s.releaseRamp);
        if constexpr (keys.progressive && !tier.progressiveFirst) q = q * (1.0f - G);
      } else {
        q = keys.progressive ? (1.0f - G) * f : f;
        q = ((q * ks) * kc) * s.releaseRamp;
      }
      const float nt = minSelect(minSelect(R, 1.0f), releaseStep(G, q, e));
      s.attackDepth = maxSelect(
          inverseRelease ? std::fma(G - nt, inv, s.attackDepth) : s.attackDepth - (nt - G) / G,
          0.0f);
      const float span = minSelect((G / s.windowPosition - 1.0f) * dk.invWindowSpan, 1.0f);
      wp = maxSelect(std::fma(span, 1.0f - k.windowCentre, k.windowCentre), 0.0f);
      if constexpr (keys.rise) {
        const float bg = 1.0f - maxSelect(u1, 0.0f);
        const float pull = (bg * (k.riseRate * dk.invRiseCeiling)) * (k.riseCeiling - nt);
        g = std::fma(clampTo(pull, -k.riseLimit * nt, k.riseLimit * nt), s.idleRamp, nt);
        s.idleRamp =
            !(u < 0.99f) ? 0.0f : minSelect(std::fma(k.quietStep, 1.0f - u, s.idleRamp), 1.0f);
      } else {
        g = nt;
      }
    }

    // Peak ceiling.
    if constexpr (tier.peakCeiling) {
      const float d = peakFollowerStep(s, ks, minSelect(T / x, 1.0f));
      g = peakCeiling(g, headroom, d);
    }

    // Window step.
    const float g0 = T / maxSelect(p, T);
    const float guard = g0 + k.denseExcess * g0;
    const float moved = windowCandidate<keys.attackShape, keys.releaseU, fusedMove>(
        s.windowPosition, (g - G) * gr, wp, k.windowCentreCut, guard > s.windowPosition);
    s.windowPosition =
        minSelect(minSelect(dk.invBandWeight, g * bw), maxSelect(g * dk.invBandWeight, moved));
    s.adaptiveGain = g;

    // Output gain and level estimates.
    io.gainOut[i] = finishKernelASample<!tier.headroomTracker>(k, dk, s, f, headroom);
    if constexpr (!tier.headroomTracker) s.levelHeadroom = 1.0f;
  }

  if (last != nullptr && to > from) {
    const float headroom = tier.headroomTracker ? s.levelHeadroom : 1.0f;
    last->dropLevel = a.dropLevel;
    last->releaseFactor = a.releaseFactor;
    last->dropLink = a.dropLink;
    last->headroomOpen = minSelect(a.windowLevel / (headroom * k.gateDepth), 1.0f);
    last->gateEscape = (1.0f - s.gateOccupancy) * k.gateEscape;
  }
  return count;
}

// One whole call of a member: load, loop before the hop index, live save,
// loop from the hop index, restart save. `report` receives the live save's
// meter values; returns whether a live save was made.
template <TierA tier, KeysA keys>
bool runKernelA(const KernelAConstants& k, KernelAChannelState& chs, const KernelAIo& io, int first,
                int stop, KernelAHopReport& report) {
  BandState s = loadKernelAState(*io.startRecord);
  const int hop = k.hopIndex;
  const int limit = stop < hop ? stop : hop;
  const float count = runKernelASpan<tier, keys, true>(k, s, chs, io, first, limit, &report);
  const bool live = limit == hop && hop > first;
  if (live) {
    report.countShare = tier.count == PeakCount::none ? 0.0f : count / static_cast<float>(hop);
    saveKernelAState(s, *io.liveRecord);
  }
  const int from = first > hop ? first : hop;
  if (from < stop) runKernelASpan<tier, keys, false>(k, s, chs, io, from, stop, nullptr);
  saveKernelAState(s, *io.restartRecord);
  return live;
}

}  // namespace quillon
