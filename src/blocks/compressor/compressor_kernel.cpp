/*
 * Turns the sub-block energies of one stereo block into compressor gains and, when given buffers,
 * applies them sample by sample. Levels lead to a curve gain, which the main and secondary gains
 * chase with separate fall and rise laws; their mix T becomes the end point of the block's gain
 * ramp, and a second ramp limits peaks ahead of time. The per-sample loop takes the lower of the
 * two ramps, passes it through a hold band and crossfades into what the output already holds.
 * Gains, histories and meters live in HistoryBlock, so the blocks of one stream must be run in
 * order on the same state.
 */
#include "blocks/compressor/compressor_kernel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace quillon {

namespace {

constexpr float kLevelScale = 3.2998314f;  // sub-block amplitude to level
constexpr float kFallSpeedScale = 0.048828125f;

// Both helpers return the first argument when either one is not a number, so argument order
// matters: minf(1, NaN) is 1, but minf(NaN, 1) is NaN. clamp01 puts its constants first and so
// turns NaN into 0.
inline float minf(float a, float b) { return b < a ? b : a; }
inline float maxf(float a, float b) { return b > a ? b : a; }
inline float clamp01(float x) { return minf(1.0f, maxf(0.0f, x)); }

template <CompressorMix kMix>
inline float mixTarget(float t, float g) {
  if constexpr (kMix == CompressorMix::kDirect) {
    return t;
  } else if constexpr (kMix == CompressorMix::kLinear) {
    return g + (1.0f - g) * t;
  } else {
    return 1.0f / (g + (1.0f - g) / t);
  }
}

// Factor of the gain multiplier option for a gain `gain` against its
// reference `ref` (the plain multiplier while the blend is at most 1.0001).
inline float multiplierFactor(const HistoryBlock& s, float ref, float gain) {
  // The early return also keeps the division below away from a zero divisor. Otherwise the factor
  // is 1 while gain is at or above ref and grows as gain falls below it: multiplier 1.5, blend 3
  // and ref / gain = 2 give 1 + 0.5 * 1 / 2 = 1.25.
  if (s.multiplierBlend <= 1.0001f) return s.multiplier;
  return 1.0f +
         (s.multiplier - 1.0f) * (maxf(ref / gain, 1.0f) - 1.0f) / (s.multiplierBlend - 1.0f);
}

// The rise of a block-rate gain towards min(ceiling, Gk): progress and
// boost accelerate it after a fall.
inline float riseGain(const HistoryBlock& s, float gain, float mainGain, float gk, float r,
                      float& progress, float boost, int32_t n) {
  // Two candidates race: x approaches the target exponentially, while gain grows by a small factor
  // per step. The larger one wins, bounded by the ceiling and gk.
  float x = minf(1.0f, gain * s.gainScale);
  const float target = s.altRiseLaw ? 100.0f * minf(gk, 2.0f * mainGain) : 1.0f;
  // One step per two samples ties the rise to elapsed samples and not to the number of calls.
  // Progress starts at 0 after a fall, so the rise begins slowly: with r = 0.001 and boost 2,
  // progress is 0.2 after 100 steps and e is 0.0002.
  for (int32_t k = 0; k < n / 2; ++k) {
    progress = minf(1.0f, progress + r * boost);
    const float e = r * progress;
    x = e * target + (1.0f - e) * x;
    gain = gain * (1.0f + s.riseAcceleration * e);
  }
  return minf(maxf(x * s.gainCeiling, gain), minf(s.gainCeiling, gk));
}

// A deep fall is placed where the peaks first rise: the shares move towards
// the running-maximum increments.
inline void shapeFall(float (*shares)[2], const float (*increments)[2], int32_t m, int32_t c,
                      float beta) {
  // The negated test also turns away a NaN beta. With beta at most 1 the blend keeps the sum of
  // the shares times the sub-block length at or below 1, so a fall can't pass its target.
  if (!(beta > 0.0f)) return;
  for (int32_t i = 0; i < m; ++i)
    shares[i][c] = beta * increments[i][c] + (1.0f - beta) * shares[i][c];
}

// The per-sample state of the gain curve inside a kernel block.
struct SampleRun {
  // Carries the ramps, held gains and meter sums from one span to the next. The sums are double
  // because thousands of small additions would lose precision in float.
  float v[2], uu[2], h[2], largest[2];
  double sumH[2], sumT[2];
};

// What is fixed for every sample of one kernel call.
struct SampleConstants {
  float cap, gainScale, g, ratio;
};

template <CompressorMix kMix, bool kPlain>
inline float curveTarget(const SampleConstants& k, float t) {
  // With a unit scale and cap, min(cap, scale * t) is t itself where t is
  // at most 1 and never NaN, as the unlinked ramps' min with 1 makes it.
  const float tc = kPlain ? t : minf(k.cap, k.gainScale * t);
  return mixTarget<kMix>(tc, k.g);
}

// Linked, a channel may exceed the gain implied by the other channel's limit by at most 12.5 %,
// which protects the stereo balance. For v = (0.8, 0.4) and u = (1, 0.2), t1 is 0.2 and t0 is
// 1.125 * 0.2 * 0.8 / 0.4 = 0.45. Unlinked, the leading 1 also replaces a NaN, which the plain
// form of curveTarget relies on.
template <bool kLinked>
inline void ramps(float v0, float v1, float u0, float u1, float& t0, float& t1) {
  if constexpr (kLinked) {
    t0 = minf(minf(v0, u0), 1.125f * u1 * v0 / v1);
    t1 = minf(minf(v1, u1), 1.125f * u0 * v1 / v0);
  } else {
    t0 = minf(1.0f, minf(v0, u0));
    t1 = minf(1.0f, minf(v1, u1));
  }
}

// A bit comparison tells +0 from -0 and lets a repeated NaN count as unchanged, which == would not
// do.
inline bool sameBits(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// Samples [from, to) of one 256-sample sub-block, whose ramp steps (dv) and
// peak-limit increments (du) are those of every sample in it; kFade: the
// crossfade into the previous kernel block's output, which takes no meter
// sums. Each channel runs its sample's operations in the order of the plain
// per-sample rule. Where a step leaves its ramp's bits as they were (a
// zero step, or one below half a unit of the ramp's last place), every
// sample's target is the same, and once the hold band gives the same gain
// twice it gives it for the rest of the stretch: those samples take only
// the product, the crossfade and the meter sums.
template <CompressorMix kMix, bool kLinked, bool kPlain, bool kFade>
void runSpan(SampleRun& run, const SampleConstants& k, const float (&dv)[2], const float (&du)[2],
             const float* source, float* output, const float* fade, int32_t from, int32_t to) {
  float v0 = run.v[0], v1 = run.v[1], u0 = run.uu[0], u1 = run.uu[1];
  float h0 = run.h[0], h1 = run.h[1], big0 = run.largest[0], big1 = run.largest[1];
  double sh0 = run.sumH[0], sh1 = run.sumH[1], st0 = run.sumT[0], st1 = run.sumT[1];
  const float ratio = k.ratio;
  int32_t i = from;
  const bool still = sameBits(v0 + dv[0], v0) && sameBits(v1 + dv[1], v1) &&
                     sameBits(u0 + du[0], u0) && sameBits(u1 + du[1], u1);
  if (still && to - from >= 2) {
    float t0, t1;
    ramps<kLinked>(v0, v1, u0, u1, t0, t1);
    const float m0 = curveTarget<kMix, kPlain>(k, t0), m1 = curveTarget<kMix, kPlain>(k, t1);
    // Samples run one by one until the hold band has settled on both.
    for (; i < to; ++i) {
      // The hold band: h keeps its value while it lies between the target and target * ratio. With
      // ratio 1.1 and h = 0.5, a target of 0.48 leaves 0.5, a target of 0.4 lowers it to 0.44 and
      // a target of 0.6 raises it to 0.6 at once.
      const float n0 = minf(maxf(h0, m0), m0 * ratio);
      const float n1 = minf(maxf(h1, m1), m1 * ratio);
      const bool settled = sameBits(n0, h0) && sameBits(n1, h1);
      h0 = n0;
      h1 = n1;
      // Leaves before sample i is written, so the loop below produces it exactly once.
      if (settled) break;
      const float y0 = source[2 * i] * h0, y1 = source[2 * i + 1] * h1;
      if constexpr (kFade) {
        output[2 * i] = fade[i] * y0 + (1.0f - fade[i]) * output[2 * i];
        output[2 * i + 1] = fade[i] * y1 + (1.0f - fade[i]) * output[2 * i + 1];
      } else {
        output[2 * i] = y0;
        output[2 * i + 1] = y1;
        sh0 += h0;
        sh1 += h1;
        st0 += m0;
        st1 += m1;
      }
      big0 = maxf(big0, h0);
      big1 = maxf(big1, h1);
    }
    // i < to means the gain settled rather than the span running out. As the gain is now constant,
    // the maximum needs one update instead of one per sample.
    if (i < to) {
      big0 = maxf(big0, h0);
      big1 = maxf(big1, h1);
      const double dh0 = h0, dh1 = h1, dm0 = m0, dm1 = m1;
      for (; i < to; ++i) {
        const float y0 = source[2 * i] * h0, y1 = source[2 * i + 1] * h1;
        if constexpr (kFade) {
          output[2 * i] = fade[i] * y0 + (1.0f - fade[i]) * output[2 * i];
          output[2 * i + 1] = fade[i] * y1 + (1.0f - fade[i]) * output[2 * i + 1];
        } else {
          output[2 * i] = y0;
          output[2 * i + 1] = y1;
          sh0 += dh0;
          sh1 += dh1;
          st0 += dm0;
          st1 += dm1;
        }
      }
    }
  }
  const float dv0 = dv[0], dv1 = dv[1], du0 = du[0], du1 = du[1];
  for (; i < to; ++i) {
    // The ramps advance before they are used, so the first sample already includes a step and the
    // last one of a sub-block reaches its end value.
    v0 += dv0;
    v1 += dv1;
    u0 += du0;
    u1 += du1;
    float t0, t1;
    ramps<kLinked>(v0, v1, u0, u1, t0, t1);
    const float m0 = curveTarget<kMix, kPlain>(k, t0), m1 = curveTarget<kMix, kPlain>(k, t1);
    h0 = minf(maxf(h0, m0), m0 * ratio);
    h1 = minf(maxf(h1, m1), m1 * ratio);
    const float y0 = source[2 * i] * h0, y1 = source[2 * i + 1] * h1;
    if constexpr (kFade) {
      output[2 * i] = fade[i] * y0 + (1.0f - fade[i]) * output[2 * i];
      output[2 * i + 1] = fade[i] * y1 + (1.0f - fade[i]) * output[2 * i + 1];
    } else {
      output[2 * i] = y0;
      output[2 * i + 1] = y1;
      sh0 += h0;
      sh1 += h1;
      st0 += m0;
      st1 += m1;
    }
    big0 = maxf(big0, h0);
    big1 = maxf(big1, h1);
  }
  run.v[0] = v0;
  run.v[1] = v1;
  run.uu[0] = u0;
  run.uu[1] = u1;
  run.h[0] = h0;
  run.h[1] = h1;
  run.largest[0] = big0;
  run.largest[1] = big1;
  run.sumH[0] = sh0;
  run.sumH[1] = sh1;
  run.sumT[0] = st0;
  run.sumT[1] = st1;
}

// The samples of one kernel call, sub-block by sub-block, the crossfade
// stretch apart.
template <CompressorMix kMix, bool kLinked, bool kPlain>
void runSamples(SampleRun& run, const SampleConstants& k, const float (*step)[2],
                const float (*increments)[2], const float* source, float* output, const float* fade,
                int32_t n, int32_t fadeEnd) {
  // The step rows cover max(n / 256, 1) sub-blocks, so a block longer than 256 samples has to be a
  // multiple of 256.
  for (int32_t from = 0; from < n; from += 256) {
    const int32_t i = from >> 8;
    const int32_t to = std::min(from + 256, n);
    const float(&dv)[2] = step[i];
    const float(&du)[2] = increments[i];
    // Cuts the sub-block where the crossfade ends. For n = 256 with fadeEnd 128, both spans fall
    // in sub-block 0 and share its steps; for n = 2048 with fadeEnd 1024, four sub-blocks fade and
    // four don't.
    const int32_t split = std::clamp(fadeEnd, from, to);
    if (split > from)
      runSpan<kMix, kLinked, kPlain, true>(run, k, dv, du, source, output, fade, from, split);
    if (to > split)
      runSpan<kMix, kLinked, kPlain, false>(run, k, dv, du, source, output, fade, split, to);
  }
}

}  // namespace

// E holds the energy sums of the sub-blocks on entry and is overwritten with fall shares. source
// and output are interleaved stereo; if either is null, the gains still advance but no sample is
// processed. A bad n or j returns before the state changes.
template <CompressorMix kMix>
void runCompressorKernel(HistoryBlock* state, int32_t j, const float* source, float* output,
                         float g, int32_t n, float (*E)[2]) {
  HistoryBlock& s = *state;
  if (n <= 0 || j < 0 || j >= HistoryBlock::kIndexes) return;
  ++s.kernelCalls;
  // For n = 2048 there are 8 sub-blocks of 256 samples; for n = 128 there is one of 128.
  const int32_t L = std::min(n, 256);
  const int32_t m = std::max(n / 256, 1);
  const float cL = kLevelScale / std::sqrt(static_cast<float>(L));
  float A[HistoryBlock::kSubBlocks][2];
  float Et[2], As[2], Am[2];
  float(*R)[2] = s.peakRatio[j];

  // 1-4: amplitudes, peak ratios, shares and running-maximum increments.
  for (int32_t c = 0; c < 2; ++c) {
    // The sums and the maximum start at 1, so silence can't cause a division by zero further down.
    Et[c] = 1.0f;
    As[c] = 1.0f;
    const float allowed = s.peakFactor[c] * s.effectiveTarget[c];
    for (int32_t i = 0; i < m; ++i) {
      A[i][c] = std::sqrt(E[i][c]);
      Et[c] += E[i][c];
      As[c] += A[i][c];
      // The gain at which this sub-block would just reach its allowed level. With a positive
      // allowance a silent sub-block gives infinity, meaning no limit, and adds 0 to the overshoot
      // meter.
      R[i][c] = allowed / (cL * A[i][c]);
      s.peakOvershoot[c] = maxf(s.peakOvershoot[c], 1.0f / (R[i][c] + 1e-7f));
    }
    if (s.couplingOn && s.coupledRows[j]) {
      const HistoryBlock::PairRow& other = *s.coupledRows[j];
      // Coupling can lower these ratios but not raise them.
      for (int32_t i = 0; i < m; ++i) R[i][c] = minf(R[i][c], s.couplingFactor * other[i][c]);
    }
    Am[c] = 1.0f;
    for (int32_t i = 0; i < m; ++i) Am[c] = maxf(Am[c], A[i][c]);
    float runningMax = 0.0f;
    for (int32_t i = 0; i < m; ++i) {
      const float next = maxf(runningMax, A[i][c]);
      // A sub-block counts only by how far it exceeds the earlier ones. Amplitudes 2, 6, 4 give
      // increments 2, 4, 0 and so 1/3, 2/3 and 0 of the fall, before the division by L makes them
      // per-sample values.
      s.maxIncrements[i][c] = (next - runningMax) / (static_cast<float>(L) * Am[c]);
      runningMax = next;
      // From here on E no longer holds energies but per-sample shares of a gain fall, in
      // proportion to amplitude: 2, 6, 4 give 2/13, 6/13 and 4/13 over their sub-blocks. The extra
      // 1 in As keeps the total below 1.
      E[i][c] = A[i][c] / (static_cast<float>(L) * As[c]);
    }
  }

  // 5: block level, averaged over the last r blocks for short blocks.
  float level[2];
  for (int32_t c = 0; c < 2; ++c) level[c] = kLevelScale * std::sqrt(Et[c] / static_cast<float>(n));
  if (n < 4096) {
    // n = 1024 averages 4 blocks and n = 256 stops at 8. The lift grows slowly with r, to about
    // 1.09 for r = 4. The ring index wraps with r - 1 as a mask, which needs r to be a power of
    // two.
    const int32_t r = std::min(4096 / n, 8);
    const float lift = std::pow(static_cast<float>(r), 1.0f / 16.0f);
    const int32_t at = s.levelRingIndex & 7;
    for (int32_t c = 0; c < 2; ++c) s.levelRing[at][c] = level[c] * lift;
    s.levelRingIndex = (at + 1) & (r - 1);
    for (int32_t c = 0; c < 2; ++c) {
      float sum = 0.0f;
      for (int32_t k = 0; k < r; ++k) sum += s.levelRing[k][c] * s.levelRing[k][c];
      level[c] = std::sqrt(sum / static_cast<float>(r));
    }
  }
  for (int32_t c = 0; c < 2; ++c) s.lastLevels[c] = level[c];

  // 6-8: target gain, start of the peak-limit curve, curve gain.
  float G[2], u[2], Gk[2], factorGk[2] = {1.0f, 1.0f};
  // Common level of the pair as a root mean square. stereoIndependence blends from this at 0 to
  // the channel's own level at 1.
  const float P = std::sqrt((level[0] * level[0] + level[1] * level[1]) * 0.5f);
  const float a = s.stereoIndependence;
  for (int32_t c = 0; c < 2; ++c) {
    G[c] = minf(1.0f, s.peakFactor[c] * s.effectiveTarget[c] / level[c]);
    if (s.couplingOn && s.coupledRows[j])
      G[c] = minf(G[c], s.couplingFactor * s.coupledGainLimit[j][c]);
    const float ref = s.rows[HistoryBlock::kRowMultiplierRef][j][c];
    if (s.multiplierOn) G[c] *= multiplierFactor(s, ref * s.peakFactor[c], G[c]);
    s.targetGainRow[j][c] = G[c];
    if (s.shortBlockPeakLimit) {
      // With the short-block limit on, the limit curve starts at the stricter of target gain and
      // first peak ratio. Otherwise longer blocks start at the looser one, and blocks up to 512
      // samples use the target gain alone.
      u[c] = minf(G[c], R[0][c]);
    } else {
      u[c] = n <= 512 ? G[c] : maxf(G[c], R[0][c]);
    }
    // The second operand stops a quiet partner from hiding a loud channel. With independence 0,
    // levels 1000 and nearly 0 share about 707, but a peak factor of 1.5 raises the loud channel
    // to 2 * 1000 / 2.5 = 800.
    const float linked =
        maxf(a * level[c] + (1.0f - a) * P, 2.0f * level[c] / (s.peakFactor[c] + 1.0f));
    if (s.softCurve) {
      // The soft curve starts to reduce at half the target level. At the target itself x is 0.5
      // and the gain 0.75 where the hard curve still gives 1; at twice the target it is 0.4375
      // against 0.5.
      const float x = minf(1.0f, s.effectiveTarget[c] / (2.0f * linked));
      Gk[c] = x * (2.0f - x);
    } else {
      Gk[c] = minf(1.0f, s.effectiveTarget[c] / linked);
    }
    if (s.multiplierOn) {
      factorGk[c] = multiplierFactor(s, ref, Gk[c]);
      Gk[c] *= factorGk[c];
    }
  }

  // 9: speeds.
  float f = 1.0f;
  // Below fullRiseLevel the rise slows in proportion to the louder channel. A zero setting turns
  // this off and skips the division.
  if (s.fullRiseLevel != 0.0f) f = minf(1.0f, maxf(level[0], level[1]) / s.fullRiseLevel);
  s.levelSpeedFactor = f;
  const float r = s.riseStep * f * s.riseSpeedMul;
  const float sp = s.fallStep;

  // 10: level history and transient boost.
  for (int32_t k = 4; k > 0; --k) {
    s.levelHistory[k][0] = s.levelHistory[k - 1][0];
    s.levelHistory[k][1] = s.levelHistory[k - 1][1];
  }
  s.levelHistory[0][0] = level[0];
  s.levelHistory[0][1] = level[1];
  const float Q = std::clamp(5.001e-6f / s.riseSpeed, 0.5f, 2.0f);
  for (int32_t c = 0; c < 2; ++c) {
    // A fall sets the countdown to 1, so the boost is judged in the call after it, when one newer
    // level is known.
    if (s.boostCountdown[c] <= 0) continue;
    --s.boostCountdown[c];
    const float(*h)[2] = s.levelHistory;
    // Compares the recent levels with the older ones. The current level is in both maxima, so a
    // sound that stays loud gives a ratio of 1 and no extra boost. With Q = 1, a ratio of 2 gives
    // 2 + 16 * 0.5 = 10, and the cap of 16 is reached at 2.375.
    const float ratio =
        maxf(maxf(h[1][c], h[2][c]), h[0][c]) / maxf(maxf(h[3][c], h[4][c]), h[0][c]);
    const float b = minf(2.0f + 16.0f * Q * maxf(ratio - 1.5f, 0.0f), 16.0f * Q);
    s.riseBoost[c] = maxf(s.riseBoost[c], b);
    s.riseBoost[2 + c] = maxf(s.riseBoost[2 + c], b);
  }

  // 11-12: main gain.
  const float nf = static_cast<float>(n);
  // Threshold for placing a fall at the peaks: shapeFall starts once old gain over new gain
  // exceeds D and takes over completely 1/15 above it.
  const float D = maxf(1.0f, minf(1.5f, 1.0f + 0.03f * sp * nf) - 10.0f * sp);
  float gNew[2], qNew[2], T[2];
  for (int32_t c = 0; c < 2; ++c) {
    const float gc = s.mainGain[c];
    if (gc > Gk[c]) {
      // The fall speeds up with block length and with how far the gain sits above the curve. The
      // cap of 0.975 keeps a single block from closing the whole gap.
      const float alpha = minf(0.975f, sp * nf * (gc / Gk[c]) * kFallSpeedScale);
      gNew[c] = alpha * Gk[c] + (1.0f - alpha) * gc;
      // The next rise has to build its speed up again from zero, with the boost back at its base
      // of 2.
      s.riseProgress[c] = 0.0f;
      s.riseBoost[c] = 2.0f;
      s.boostCountdown[c] = 1;
      shapeFall(E, s.maxIncrements, m, c, minf(1.0f, 15.0f * maxf(gc / gNew[c] - D, 0.0f)));
    } else if (n > 1) {
      gNew[c] = riseGain(s, gc, gc, Gk[c], r, s.riseProgress[c], s.riseBoost[c], n);
    } else {
      gNew[c] = gc;
    }
  }

  // 13: secondary gain.
  for (int32_t c = 0; c < 2; ++c) {
    const float qc = s.secondaryGain[c];
    qNew[c] = qc;
    if (!s.secondaryOn) continue;
    // The memory of the last deep fall fades by 0.95 for each 1/21.533 s of audio (2048 samples at
    // 44100 Hz), whatever the block size.
    const float d =
        std::pow(0.95f, static_cast<float>(s.advance) * 21.533203125f / maxf(s.sampleRate, 1.0f));
    s.secondaryEventWeight[c] *= d;
    if (qc > Gk[c]) {
      // The part of the fall taken at once. With start 2 and span 2, a gain three times the curve
      // gain gives w = 0.5, so qNew lands halfway between the curve gain and the smoothed fall.
      const float w = clamp01((qc / Gk[c] - s.secondaryRatioStart) / s.secondaryRatioSpan);
      if (w > 0.0f) {
        const float(*h)[2] = s.levelHistory;
        // The quietest of the four earlier levels tells an onset from steady sound. If it is far
        // below the present level, M goes to 0 and the mix leans on the secondary gain; if it is
        // close, M rises towards the main gain. A recent event keeps more of the old mix.
        const float before = minf(minf(h[1][c], h[2][c]), minf(h[3][c], h[4][c]));
        const float M =
            clamp01(2.0f * s.secondaryRatioStart * (before + 1.0f) / (level[c] + 1.0f) - 0.5f);
        const float ew = s.secondaryEventWeight[c];
        s.secondaryMix[c] = M * (1.0f - ew) + ew * s.secondaryMix[c];
        s.secondaryEventWeight[c] = 1.0f;
      }
      const float alpha = minf(0.975f, sp * nf * (qc / Gk[c]) * kFallSpeedScale);
      qNew[c] = w * Gk[c] + (1.0f - w) * (alpha * Gk[c] + (1.0f - alpha) * qc);
      s.riseProgress[2 + c] = 0.0f;
      s.riseBoost[2 + c] = 2.0f;
      s.boostCountdown[c] = 1;
      shapeFall(E, s.maxIncrements, m, c, minf(1.0f, 15.0f * maxf(qc / qNew[c] - D, 0.0f)));
    } else if (n > 1) {
      // mainGain still holds the previous call's value here, since gNew is stored further down.
      qNew[c] =
          riseGain(s, qc, s.mainGain[c], Gk[c], r, s.riseProgress[2 + c], s.riseBoost[2 + c], n);
    }
  }

  // 14-16: floor and ceiling rows, output targets, rows for the owner.
  float Ec[2];
  for (int32_t c = 0; c < 2; ++c) {
    // The ceiling is applied after the floor, so it wins where the two rows conflict.
    if (s.floorMode) {
      gNew[c] = maxf(gNew[c], s.rows[HistoryBlock::kRowFloorMain][j][c]);
      qNew[c] = maxf(qNew[c], s.rows[HistoryBlock::kRowFloorSecondary][j][c]);
    }
    if (s.ceilingMode) {
      gNew[c] = minf(gNew[c], s.rows[HistoryBlock::kRowCeilingMain][j][c]);
      qNew[c] = minf(qNew[c], s.rows[HistoryBlock::kRowCeilingSecondary][j][c]);
    }
    T[c] = gNew[c];
    if (s.secondaryOn) {
      const float mix = s.secondaryMix[c];
      // A mix of 1 uses the main gain alone; lower values bring in the curve gain, held at or
      // below the main gain but not under the secondary one.
      T[c] = mix * gNew[c] + (1.0f - mix) * maxf(minf(Gk[c], gNew[c]), qNew[c]);
    }
    if (s.creepingCeilingOn) {
      // The ceiling creeps up by 0.035 % per 2048 samples but follows T down at once. From 0.5
      // with T = 0.8 and an advance of 2048 it becomes 0.500175, and T is cut to about 0.5252. The
      // minimum of 0.0025 matters because growth by a factor could not leave zero.
      const float k = std::pow(1.00035f, static_cast<float>(s.advance) / 2048.0f);
      const float ceiling = s.creepingCeiling[c] * k;
      s.creepingCeiling[c] = maxf(0.0025f, minf(ceiling, T[c]));
      T[c] = minf(T[c], 1.05f * ceiling);
    }
    // outputGain is still the previous block's T. The raised rows take the larger of old and new
    // gain, because a falling ramp starts from the old one.
    const float o = s.outputGain[c];
    s.rows[HistoryBlock::kRowMainGain][j][c] = gNew[c];
    s.rows[HistoryBlock::kRowSecondaryGain][j][c] = qNew[c];
    s.rows[HistoryBlock::kRowOutputTarget][j][c] = T[c];
    s.rows[HistoryBlock::kRowMainRaised][j][c] = maxf(gNew[c], o);
    s.rows[HistoryBlock::kRowSecondaryRaised][j][c] = maxf(qNew[c], o);
    s.rows[HistoryBlock::kRowTargetRaised][j][c] = maxf(T[c], o);
    Ec[c] = maxf(o, gNew[c]);
    s.mainGain[c] = gNew[c];
    s.secondaryGain[c] = qNew[c];
  }
  if (s.stereoPeakLink) Ec[0] = Ec[1] = maxf(Ec[0], Ec[1]);

  // 17: the look-ahead peak-limit curve over the sub-blocks.
  const bool shortLimit = s.shortBlockPeakLimit != 0;
  float uStart[2];
  for (int32_t c = 0; c < 2; ++c) {
    float uu = minf(u[c], Ec[c]);
    uStart[c] = uu;
    for (int32_t i = 0; i < m; ++i) {
      // Looking at the next sub-block's ratio as well brings the limit down one sub-block before
      // the peak arrives.
      float ai = minf(R[i][c], R[std::min(i + 1, m - 1)][c]);
      if (n <= 512 && !shortLimit) ai = 0.0f;
      const float Ci = shortLimit ? minf(minf(Ec[c], G[c]), ai) : minf(Ec[c], maxf(ai, G[c]));
      float ahead = 1.0f;
      if (i + 2 < m) {
        // The lowest ratio from two sub-blocks ahead onward. While a stricter peak is still to
        // come, the limit may rise by at most a factor of 1 + 0.0005 * 256 = 1.128 per full
        // sub-block.
        ahead = R[i + 2][c];
        for (int32_t k = i + 3; k < m; ++k) ahead = minf(ahead, R[k][c]);
      }
      float target = minf(Ci, maxf(ahead, (1.0f + 0.0005f * static_cast<float>(L)) * uu));
      if (n == 1024) target = (minf(Ec[c], G[c]) + target) * 0.5f;
      target = minf(target, Ec[c]);
      const float from = minf(uu, Ec[c]);
      s.limitIncrements[i][c] = (target - from) / static_cast<float>(L);
      // Recomputed from the stored step rather than copied from target, so the next sub-block
      // continues from the increment the sample loop will use.
      uu = from + static_cast<float>(L) * s.limitIncrements[i][c];
      const bool restart = s.firstCall[1] && i == 0;
      s.minPeakLimit[c] = restart ? uu : minf(s.minPeakLimit[c], uu);
    }
    // The curve gain already contains this factor, so the limit's start and steps are scaled alike
    // to keep the two ramps comparable.
    if (s.multiplierOn) {
      uStart[c] *= factorGk[c];
      for (int32_t i = 0; i < m; ++i) s.limitIncrements[i][c] *= factorGk[c];
    }
  }
  // Cleared after the channel loop so that both channels restart their minimum on the first call.
  s.firstCall[1] = 0;

  // 18: the ramp from the previous output gain to T.
  float v[2], step[HistoryBlock::kSubBlocks][2];
  for (int32_t c = 0; c < 2; ++c) {
    const float o = s.outputGain[c];
    const float delta = T[c] - o;
    // A fall is spread over the block by the shares, while a rise takes T from the first sample
    // on. With gain 1, T = 0.5 and unshaped shares 2/13, 6/13, 4/13, the ramp ends at 1 - 0.5 *
    // 12/13 = 0.538.
    if (delta < 0.0f) {
      v[c] = o;
      for (int32_t i = 0; i < m; ++i) step[i][c] = delta * E[i][c];
      if (n >= 768) {
        // Takes the first sub-block's whole fall up front and moves the other steps one sub-block
        // earlier, so the gain is down before the peak that asked for it. The last sub-block then
        // stays flat.
        v[c] += 256.0f * step[0][c];
        for (int32_t i = 0; i + 1 < m; ++i) step[i][c] = step[i + 1][c];
        step[m - 1][c] = 0.0f;
      }
    } else {
      v[c] = T[c];
      for (int32_t i = 0; i < m; ++i) step[i][c] = 0.0f;
    }
  }
  const float cap = s.compositePowerCapped ? 0.5f : 1.0f;
  for (int32_t c = 0; c < 2; ++c) {
    const float t = minf(cap, s.gainScale * minf(1.0f, T[c]));
    // The gain pair is published before the early return below, so calls without buffers deliver
    // it too.
    s.outputPair[c] = mixTarget<kMix>(t, g);
    s.outputGain[c] = T[c];
  }
  // Calls without buffers stop here and leave the fade table, the last applied gain and the meters
  // as they were.
  if (!output || !source) return;

  // 19: fade table of the crossfade between kernel blocks.
  if (n != s.fadeKey) {
    const int32_t half = std::min(n / 2, static_cast<int32_t>(HistoryBlock::kFadeFloats));
    for (int32_t k = 0; k < half; ++k)
      s.fade[k] = static_cast<float>((1.0 - std::cos(3.14159265358979323846 * k / (n / 2))) * 0.5);
    s.fadeKey = n;
  }

  // 20: per sample.
  SampleRun run = {{v[0], v[1]}, {uStart[0], uStart[1]}, {s.lastApplied[0], s.lastApplied[1]},
                   {0.0f, 0.0f}, {0.001, 0.001},         {0.001, 0.001}};
  const SampleConstants constants = {cap, s.gainScale, g, s.holdBandRatio};
  const bool linked = s.stereoPeakLink != 0;
  const bool plain = !linked && cap == 1.0f && s.gainScale == 1.0f;
  // For j = 0 the output is simply overwritten; later kernel blocks blend their first half into
  // the samples already there.
  const int32_t fadeEnd = j > 0 ? n / 2 : 0;
  using Run = void (*)(SampleRun&, const SampleConstants&, const float(*)[2], const float(*)[2],
                       const float*, float*, const float*, int32_t, int32_t);
  const Run samples = linked  ? runSamples<kMix, true, false>
                      : plain ? runSamples<kMix, false, true>
                              : runSamples<kMix, false, false>;
  samples(run, constants, step, s.limitIncrements, source, output, s.fade, n, fadeEnd);
  const float* h = run.h;
  const double* sumH = run.sumH;
  const double* sumT = run.sumT;
  const float* largest = run.largest;
  v[0] = run.v[0];
  v[1] = run.v[1];

  // 21: meters.
  for (int32_t c = 0; c < 2; ++c) {
    s.lastApplied[c] = h[c];
    // Shows how far the hold band kept the applied gain above its target on average, over the
    // samples outside the crossfade.
    s.meanRatio[c] = static_cast<float>(sumH[c] / sumT[c]);
    s.maxAppliedGain[c] = largest[c];
    const float held = G[c] / v[c];
    // minGainFirst restarts on the first call with buffers, while minGainReset can only go down
    // here and has to be raised again from outside.
    s.minGainFirst[c] = s.firstCall[0] ? held : minf(s.minGainFirst[c], held);
    s.minGainReset[c] = minf(s.minGainReset[c], held);
    s.unity[c] = 1.0f;
  }
  s.firstCall[0] = 0;
}

// The template body lives in this source file, so the three mixes are instantiated here for
// callers elsewhere to link against.
template void runCompressorKernel<CompressorMix::kDirect>(HistoryBlock*, int32_t, const float*,
                                                          float*, float, int32_t, float (*)[2]);
template void runCompressorKernel<CompressorMix::kLinear>(HistoryBlock*, int32_t, const float*,
                                                          float*, float, int32_t, float (*)[2]);
template void runCompressorKernel<CompressorMix::kInverse>(HistoryBlock*, int32_t, const float*,
                                                           float*, float, int32_t, float (*)[2]);

void runCompressorKernelDirect(HistoryBlock* s, int32_t j, const float* source, float* output,
                               float g, int32_t n, float (*energies)[2]) {
  runCompressorKernel<CompressorMix::kDirect>(s, j, source, output, g, n, energies);
}
void runCompressorKernelLinearMix(HistoryBlock* s, int32_t j, const float* source, float* output,
                                  float g, int32_t n, float (*energies)[2]) {
  runCompressorKernel<CompressorMix::kLinear>(s, j, source, output, g, n, energies);
}
void runCompressorKernelInverseMix(HistoryBlock* s, int32_t j, const float* source, float* output,
                                   float g, int32_t n, float (*energies)[2]) {
  runCompressorKernel<CompressorMix::kInverse>(s, j, source, output, g, n, energies);
}

}  // namespace quillon
