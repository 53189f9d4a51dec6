#pragma once

// The one gain law of the multiband kernel family, templated on its six
// switches and on the operation order of the member's group. Included only
// by the member units (members_*.cpp), which instantiate it per grid row.
//
// One call processes one channel of one frame: entry validation, the two
// envelope passes, the fast follower's pre-pass and the backward spread of
// its burst weights (F), the main pass split at the hop point, where the
// state is committed and one dithered histogram entry is made, and, with
// the look-ahead limit stage (G), the path that the look-ahead distance,
// `deferApply` and the slope switch choose.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "multiband/kernels/kernel_members.h"
#include "multiband/stage/multiband_gain.h"

namespace quillon {

namespace kernel_detail {

inline constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// A stored gain outside [1e-11, 1e5) or NaN restarts at 1.0.
inline float validGain(float v) { return v >= 1e-11f && v < 100000.0f ? v : 1.0f; }
// Levels below 1.0 (or NaN) count as 1.0 for the curve.
inline float atLeastOne(float x) { return x >= 1.0f ? x : 1.0f; }
// Truncation toward zero of a table position, kept inside [0, top]; NaN and
// negative positions give 0 (a cast of such a float would be undefined).
inline int32_t indexOf(float v, int32_t top) {
  if (!(v > 0.0f)) return 0;
  return v >= static_cast<float>(top) ? top : static_cast<int32_t>(v);
}

// Look-ahead distance in samples; a negative, NaN or sub-half-sample time
// gives 0 (the fused path).
inline int32_t lookAheadPoints(float ms, float rate) {
  const float v = std::fma(ms * 0.001f, rate, 0.5f);
  if (!(v >= 1.0f)) return 0;
  return v >= 1.0e6f ? 1000000 : static_cast<int32_t>(v);
}

template <KernelOrder O>
struct StaticCurve {
  const float* ratio;
  const float* knee;
  float kneeLow, kneeHigh, threshold, kneeScale;

  // x is already at least 1.0.
  float operator()(float x) const {
    if (x >= kneeHigh) {
      const float v = O == KernelOrder::Group43 ? 128.0f * threshold / x : threshold / x * 128.0f;
      const int32_t i = indexOf(v, 128);
      const float f = v - static_cast<float>(i);
      return (1.0f - f) * ratio[i] + f * ratio[i + 1];
    }
    if (x <= kneeLow) return ratio[128];
    const float v = x * kneeScale;
    const int32_t i = indexOf(v, 1 << 20) & 127;
    const float f = v - static_cast<float>(i);
    return (1.0f - f) * knee[i] + f * knee[i + 1];
  }
};

// Linear interpolation in a 704-point ramp table at position w; the index
// stops at 638 but the fraction does not, so the last segment extends. The
// first group fuses the attack's interpolation into one rounding.
template <KernelOrder O, bool Attack>
inline float rampAt(const float* T, float w, float& fraction) {
  const int32_t j = indexOf(w, 638);
  fraction = w - static_cast<float>(j);
  if constexpr (O == KernelOrder::Group14 && Attack) {
    return std::fma(fraction, T[j + 1] - T[j], T[j]);
  } else {
    return T[j] + fraction * (T[j + 1] - T[j]);
  }
}

// One follower (the band gain or the fast gain) and its release bookkeeping.
struct Follower {
  float gain, ramp, sum;
};

// What a follower's step reads, fixed for the call.
struct FollowerLaw {
  const float* attack;
  const float* release;
  float steady;       // constant part of the blend-form release
  float drift;        // band gain: per-sample rise
  float driftFactor;  // fast gain: 1 + its per-sample rise, formed once per call
};

struct StepContext {
  float rampStep, gateReciprocal, inertia, speed, toUnity, feedback, ceiling;
};

// The detection gain that multiplies both curve inputs: 1, the gain itself,
// or 1 + feedback (gain - 1).
template <Feedback FB, KernelOrder O>
inline float detectionGain(float gain, float feedback) {
  if constexpr (FB == Feedback::One) {
    return gain;
  } else if constexpr (FB == Feedback::Mix) {
    if constexpr (O == KernelOrder::Group43) return std::fma(feedback, gain - 1.0f, 1.0f);
    return 1.0f + feedback * (gain - 1.0f);
  } else {
    return 1.0f;
  }
}

// One sample of a follower: attack toward the curve's gain at the level, or
// release toward the curve's gain at the held level, then the drift.
template <Feedback FB, Recovery C, bool D, bool Cap, bool Slow, KernelOrder O>
inline void followerStep(Follower& s, float level, float held, const StaticCurve<O>& curve,
                         const FollowerLaw& law, const StepContext& k) {
  const float g = s.gain;
  const float det = detectionGain<FB, O>(g, k.feedback);
  const float x = atLeastOne(level);
  float xa = FB == Feedback::Zero ? x : x * det;
  if constexpr (Cap) {
    // The curve never sees more than the ceiling over the gain: the part of
    // a peak above it is the limit factor's.
    const float b = x * g;
    if constexpr (O == KernelOrder::Group44) {
      xa = std::min(b, k.ceiling) / b * x;
      if constexpr (FB != Feedback::Zero) xa = xa * det;
    } else {
      xa = xa * (std::min(b, k.ceiling) / b);
    }
  }
  const float target = curve(xa);
  float next = g;
  float ramp;
  if (target < g) {
    const float w = O == KernelOrder::Group43 ? 64.0f * g / target : g / target * 64.0f;
    float fraction;
    next = g * rampAt<O, true>(law.attack, w, fraction);
    // Past the table's end the extended segment can fall below zero; an
    // attack never takes a follower below its own target.
    if (fraction > 1.0f && next < target) next = target;
    ramp = k.rampStep;
    s.sum = 0.0f;
  } else {
    ramp = s.ramp + k.rampStep;
    if constexpr (C != Recovery::DriftOnly) {
      const float p = atLeastOne(held);
      const float peakTarget = curve(FB == Feedback::Zero ? p : p * det);
      if (peakTarget > g) {
        const float c = s.ramp;
        const float q = s.sum;
        const float weight = std::min(k.gateReciprocal * held, 1.0f);
        const float accel = 1.0f + k.inertia * q;
        float fraction;
        float inc;
        if constexpr (!D) {
          if constexpr (O == KernelOrder::Group14) {
            const float t = rampAt<O, false>(law.release, peakTarget / g * 64.0f, fraction);
            inc = t * (((accel * c) * weight) * weight);
          } else {
            const float w =
                O == KernelOrder::Group43 ? 64.0f * peakTarget / g : peakTarget / g * 64.0f;
            const float t = rampAt<O, false>(law.release, w, fraction);
            inc = t * accel * c * (weight * weight);
          }
        } else {
          if constexpr (O == KernelOrder::Group14) {
            const float u = k.toUnity + (1.0f - k.toUnity) * (1.0f / peakTarget);
            const float t = rampAt<O, false>(law.release, 64.0f / (u * g), fraction);
            const float d = accel * k.speed * t * weight * weight + (1.0f - k.speed) * law.steady;
            inc = d * c;
          } else {
            const float w =
                O == KernelOrder::Group43
                    ? 64.0f / (g * (k.toUnity + (1.0f - k.toUnity) / peakTarget))
                    : 64.0f / ((k.toUnity + (1.0f - k.toUnity) * (1.0f / peakTarget)) * g);
            const float t = rampAt<O, false>(law.release, w, fraction);
            inc = c * (k.speed * accel * t * (weight * weight) + (1.0f - k.speed) * law.steady);
          }
        }
        next = g * (1.0f + inc);
        s.sum = q + inc;
        if (peakTarget < next) next = peakTarget;
      }
    }
  }
  s.ramp = std::min(ramp, 1.0f);
  if constexpr (C != Recovery::ReleaseOnly) {
    if constexpr (Slow) {
      next = next + law.drift * next;
    } else {
      next = next * law.driftFactor;
    }
    next = std::min(next, 1.0f);
  }
  s.gain = next;
}

// The limit factor of one sample for the gain F: the look-ahead envelope
// after the gain under the ceiling, rising by at most `recovery` per sample,
// never below what brings the held peak after the gain to the ceiling.
inline float limitFactor(float previous, float F, float ahead, float held, float ceiling,
                         float recovery) {
  float t = ahead * F;
  if (t < 1.0f) t = 1.0f;
  float u = ceiling / t;
  if (u > 1.0f) u = 1.0f;
  const float qr = recovery * previous;
  if (qr < u) u = qr;
  float p = held * F;
  if (p < ceiling) p = ceiling;
  const float w = ceiling / p;
  return u >= w ? u : w;
}

inline void slopeBackward(float* a, int32_t n) {
  float v = a[n - 1];
  for (int32_t k = n - 1; k >= 0; --k) {
    v = v * 1.0075f;
    if (a[k] < v) v = a[k];
    a[k] = v;
  }
}

// One dithered histogram entry for the band gain at the hop point.
template <KernelOrder O>
inline void countGain(MultibandGain& gc, int32_t ch, float gain) {
  uint32_t seed = gc.ditherSeed.load(kRelaxed);
  uint32_t next = 0;
  do {
    next = seed * 214013u + 2531011u;
  } while (!gc.ditherSeed.compare_exchange_weak(seed, next, kRelaxed, kRelaxed));
  const float u = static_cast<float>((next >> 16) & 0x7FFFu) / 32768.0f;
  const float v = O == KernelOrder::Group14 ? std::fma(gain, 128.0f, u) : gain * 128.0f + u;
  const int32_t bin = indexOf(v, 127);
  auto& cell = gc.gainHistogram[ch][bin];
  cell.store(cell.load(kRelaxed) + 1, kRelaxed);
  gc.gainHistogramTotal[ch].store(gc.gainHistogramTotal[ch].load(kRelaxed) + 1, kRelaxed);
}

}  // namespace kernel_detail

template <Feedback FB, Recovery C, bool G, bool F, bool D, bool L, KernelOrder O>
void multibandKernel(MultibandGain& gc, int32_t ch, int32_t deferApply, const KernelArgs& args) {
  using namespace kernel_detail;
  const CompressorSettings& h = *gc.settings;
  const DynamicsBandSettings& band = *h.bandSettings;
  const KernelBlockWords& block = gc.kernelBlock;
  KernelChannelWords& words = gc.kernelWords[ch];
  const int32_t n = gc.blockSize;
  const int32_t hop = std::clamp(n - gc.overlap, 0, n);
  const float rate = gc.sampleRate;

  // Entry.
  const bool restart = gc.minGainRestart[ch].load(kRelaxed) != 0;
  const float startGain = validGain(words.slowGain);
  const float reference = validGain(words.fastGainPrev);
  const float fastStart = validGain(words.fastGain);
  words.fastGainPrev = fastStart;
  Follower slow{startGain, words.slowRamp, words.slowReleaseSum};
  float Q = gc.hopGain[ch];
  float least = gc.minGain[ch].load(kRelaxed);

  const float* level = gc.levelSignal + ch * kBandRow;
  float* ahead = gc.kernelLevel + ch * kBandRow;
  float* held = gc.levelEnvelope + ch * kBandRow;
  float* x = gc.bandSignal + ch * kBandRow;
  float* first = gc.kernelGain[ch];  // burst weights, then the band gains (G)
  float* second = gc.gainCurve[ch];  // fast gains, then the combined gains (G)

  // Envelope passes: backward into the look-ahead envelope, forward raising
  // the held peak.
  if (n > 0) {
    const float c1 =
        std::pow(1.0f - h.limiterAttackDistortion, 44100.0f / std::max(rate, 1.0f)) - 1.0f;
    float e = 0.0f;
    for (int32_t i = n - 1; i >= 0; --i) {
      const float v = level[i];
      e = std::fma(std::max(e - v, 0.0f), c1, e);
      if (e < v) e = v;
      ahead[i] = e;
      if (held[i] < v) held[i] = v;
    }
    for (int32_t i = 0; i < n; ++i) {
      const float v = level[i];
      e = std::fma(std::max(e - v, 0.0f), c1, e);
      if (e < v) e = v;
      if (held[i] < e) held[i] = e;
    }
  }

  const float ceiling = band.limit / std::max(gc.densityFactor, 0.01f);
  const float recovery = gc.limiterRelease;
  const StaticCurve<O> curve{
      gc.ratioCurve,
      gc.kneeCurve,
      args.kneeLow,
      args.kneeHigh,
      args.threshold,
      O == KernelOrder::Group14 ? 128.0f / args.kneeHigh : 128.0f * (1.0f / args.kneeHigh)};
  const StepContext k{
      args.rampStep,        args.gateReciprocal, h.releaseInertia, block.dynamicSpeed,
      block.dynamicToUnity, band.feedback,       ceiling};
  const FollowerLaw slowLaw{gc.attackCurve, gc.releaseCurve, args.slowConstRelease, block.slowDrift,
                            1.0f};

  // Fast follower pre-pass, its burst weights and their backward spread.
  if constexpr (F) {
    const FollowerLaw fastLaw{gc.fastAttackCurve, gc.fastReleaseCurve, args.fastConstRelease,
                              block.fastDrift, 1.0f + block.fastDrift};
    Follower fast{fastStart, words.fastRamp, words.fastReleaseSum};
    float hold = words.burstHold;
    const float minimumDrop = h.burstMinimumDrop;
    auto fastSample = [&](int32_t i) {
      followerStep<FB, C, D, false, false, O>(fast, level[i], held[i], curve, fastLaw, k);
      const float S = fast.gain;
      float d = reference / (minimumDrop * S) - 1.0f;
      if (d < 0.0f) d = 0.0f;
      if (d > 0.5f) d = 0.5f;
      d = d + d;
      const float room = startGain / S - 1.0f;
      if (d >= hold) hold = d;
      if (room < hold) hold = room;
      if (!(hold > 0.0f)) hold = 0.0f;
      first[i] = std::max(hold - 0.1f, 0.0f) * 1.1111112f;
      second[i] = S;
    };
    for (int32_t i = 0; i < hop; ++i) fastSample(i);
    words.fastGain = fast.gain;
    words.fastRamp = fast.ramp;
    words.burstHold = hold;
    words.fastReleaseSum = fast.sum;
    for (int32_t i = hop; i < n; ++i) fastSample(i);
    const int32_t end = n - 1 - gc.overlap / 100;
    if (end >= 1) {
      float v = first[end];
      for (int32_t j = end - 1; j >= 0; --j) {
        v = v * 0.9996f;
        if (first[j] >= v) v = first[j];
        first[j] = v;
      }
    }
  }

  // The band gain of one sample and the gain it applies (blended with the
  // fast follower where F).
  const float blendRatio = h.fastAttackRatio;
  auto slowSample = [&](int32_t i) {
    followerStep<FB, C, D, L, true, O>(slow, level[i], held[i], curve, slowLaw, k);
    const float g = slow.gain;
    if constexpr (F) {
      const float w = first[i];
      const float s = second[i];
      float b;
      if constexpr (O == KernelOrder::Group43) {
        b = (1.0f - w) * g + blendRatio * w * s;
        return std::min(g, b);
      } else {
        b = std::fma(blendRatio, s * w, (1.0f - w) * g);
        return g < b ? g : b;
      }
    } else {
      return g;
    }
  };
  auto limitSample = [&](int32_t i, float gain) {
    Q = limitFactor(Q, gain, ahead[i], held[i], ceiling, recovery);
    least = restart ? std::min(Q, 1.0f) : std::min(least, Q);
  };
  float applied = 1.0f;
  auto commit = [&](bool withLimit) {
    words.slowGain = slow.gain;
    words.reportGain = slow.gain;
    words.committedGain = hop > 0 ? applied : 1.0f;
    words.slowRamp = slow.ramp;
    words.slowReleaseSum = slow.sum;
    if (withLimit) gc.hopGain[ch] = Q;
    countGain<O>(gc, ch, slow.gain);
  };
  const float og = args.outputGain;

  if constexpr (!G) {
    auto direct = [&](int32_t i) {
      applied = slowSample(i);
      limitSample(i, applied);
      x[i] = og * x[i] * applied * Q;
    };
    for (int32_t i = 0; i < hop; ++i) direct(i);
    commit(true);
    for (int32_t i = hop; i < n; ++i) direct(i);
  } else {
    const int32_t N = lookAheadPoints(h.lookAheadTime, rate);
    if (N != 0) {
      // Gain pass; the limit pass then reads every sample's gain N ahead.
      auto gainOnly = [&](int32_t i) {
        applied = slowSample(i);
        first[i] = applied;
      };
      for (int32_t i = 0; i < hop; ++i) gainOnly(i);
      commit(false);
      for (int32_t i = hop; i < n; ++i) gainOnly(i);
      if (deferApply == 0) {
        gc.limitBandGain(ch, N, og);
        return;
      }
      for (int32_t i = 0; i < n; ++i) {
        const float a = first[i];
        const float b = first[std::min(i + N, n - 1)];
        const float f = b < a ? b : a;
        limitSample(i, f);
        second[i] = Q * f;
        if (i == hop - 1) gc.hopGain[ch] = Q;
      }
    } else {
      auto fused = [&](int32_t i) {
        applied = slowSample(i);
        limitSample(i, applied);
        second[i] = applied * Q;
      };
      for (int32_t i = 0; i < hop; ++i) fused(i);
      commit(true);
      for (int32_t i = hop; i < n; ++i) fused(i);
      const bool slope = h.gainSlopeLimit != 0;
      if (slope && n >= 1) {
        slopeBackward(second, n);
        float v = second[0];
        for (int32_t i = 0; i < n; ++i) {
          v = v * 1.0075f;
          if (second[i] < v) v = second[i];
          if (deferApply != 0) {
            second[i] = v;
          } else {
            x[i] = x[i] * og * v;
          }
        }
      } else if (deferApply == 0) {
        for (int32_t i = 0; i < n; ++i) x[i] = x[i] * og * second[i];
      }
    }
  }
  gc.minGain[ch].store(least, kRelaxed);
  if (restart) gc.minGainRestart[ch].store(0, kRelaxed);
}

}  // namespace quillon
