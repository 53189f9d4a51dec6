// The shaping steps of the spectral worker: the envelope limiter shared by
// the hole filler and the highs generator, the hole filler's shaping and
// its sub-frame pass with the codec detector, the highs shaping with its
// peak-distance measure, and the bass exciter's gain curves.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/restoration/half_spectrum.h"
#include "blocks/restoration/spectral_worker.h"
#include "blocks/restoration/spectral_worker_channel.h"
#include "dsp/sort_floats.h"

namespace quillon {

namespace {

// k counts bins, not floats, so the spectrum must reach to index 2k + 1.
inline float magnitudeOf(const float* spectrum, int32_t k) {
  return std::sqrt(spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1]);
}

inline void scaleBin(float* spectrum, int32_t k, float g) {
  spectrum[2 * k] *= g;
  spectrum[2 * k + 1] *= g;
}

}  // namespace

// The candidate never rises above the running envelope of the reference:
// per bin a gain from the largest values of the W bins below it, with a
// running correction at the window's centre. With `boost` each bin also
// gets an octave boost of 1 .. 2 from the same window one octave down.
void SpectralWorker::envelopeLimit(Channel& ch, int32_t n, int32_t w, float ceiling, bool boost) {
  // The loop has to climb: the window sums of bin i use limitGain of the bins below it, which this
  // same pass has just set. With w = 20, bin 100 looks at bins 80 to 99, and its boost window at
  // 40 to 49. All sums and maxima start at 1, so silence divides by no zero.
  const int32_t half = w / 2;
  float r = 1.0f;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t lo = std::max(i - w, 0);
    float sp = 1.0f, sm = 1.0f, xp = 1.0f, xm = 1.0f;
    for (int32_t j = lo; j < i; ++j) {
      const float limited = ch.limitGain[j] * ch.envelopeSource[j];
      sp += limited;
      sm += ch.referenceMagnitude[j];
      xp = std::max(xp, limited);
      xm = std::max(xm, ch.referenceMagnitude[j]);
    }
    if (boost) {
      float q = 1.0f;
      for (int32_t j = lo / 2; j < i / 2; ++j) q += ch.envelopeSource[j];
      float ratio = lo / 2 >= i / 2 ? 2.0f * sp : 2.0f * sp / q;
      ratio = std::min(ratio, 1.0f);
      // The boost compares the limited sum with the octave below. A ratio of 1 gives boost 2, 0.9
      // gives 1.6, and 0.75 or less gives 1. An empty lower window counts as ratio 1.
      ch.boostGain[i] = 2.0f - std::min(4.0f * (1.0f - ratio), 1.0f);
    }
    float y = std::max({xm, xp, 2.0f * ch.referenceMagnitude[i]});
    y = std::min(y, ceiling);
    // An allowed level of 9 against a candidate of 19 gives 10 / 20 = 0.5. The gain only lowers,
    // and the added 1 keeps quiet bins from producing extreme ratios.
    ch.limitGain[i] = std::min((y + 1.0f) / (ch.candidateMagnitude[i] + 1.0f), 1.0f);
    // r is held between the reference sum and the limited sum, with the reference sum winning.
    // With sp = 8, sm = 5 and r = 1 it becomes 5, and the bin at the window's centre is scaled by
    // 0.625. Once the limited sum is no larger than the reference sum the factor is 1.
    r = std::max(std::min(r, sp), sm);
    if (i >= half) ch.limitGain[i - half] *= std::min(r / sp, 1.0f);
  }
  // The top half window was not reached by the centre correction, so it takes the gain of the last
  // corrected bin: for n = 512 and w = 23 bins 501 to 512 copy bin 500. This also gives bin n its
  // only value.
  const int32_t from = std::max(n - half, 0);
  const float last = ch.limitGain[std::max(n - half - 1, 0)];
  for (int32_t i = from; i <= n; ++i) ch.limitGain[i] = last;
}

// Shapes b in place against a through a chain of gains. candidateMagnitude is scaled together with
// b at each step up to the hole weights, because the following steps judge the candidate by its
// current level and do not measure it again. Here n is the number of bins up to Nyquist, half the
// transform length.
void SpectralWorker::shapeHoleFill(Channel& ch, const float* a, float* b, int32_t n,
                                   float holeLevel, float levelFactor, float* weights,
                                   int32_t* topOut) {
  const SpectralWorkerSettings& s = s_;
  const float sr = std::max(f_.rate, 1.0f);
  // The envelope window is 1,000 Hz wide: 23 bins for n = 512 at 44,100 Hz.
  const int32_t w = static_cast<int32_t>(0.5f + 2.0f * n * 1000.0f / sr);
  const int32_t c = std::min(static_cast<int32_t>(2.0f * n * referenceCutoffHz_ / sr), n);
  const float level = holeLevel * s.holeThreshold;
  const float ceiling = std::sqrt(static_cast<float>(std::max(w, 1))) * level;
  const float k = s.strength * (1.0f - s.voiceEffect * voiceLevel_);

  for (int32_t i = 0; i < n; ++i) {
    ch.referenceMagnitude[i] = magnitudeOf(a, i);
    ch.candidateMagnitude[i] = magnitudeOf(b, i);
    // Above the cut-off the reference holds nothing to follow, so the envelope continues on the
    // already limited candidate.
    ch.envelopeSource[i] = i < c ? ch.referenceMagnitude[i] : ch.candidateMagnitude[i];
  }
  // The level ratio step below also scales bin n, so its magnitude is needed although the loop
  // stops before it.
  ch.candidateMagnitude[n] = magnitudeOf(b, n);
  envelopeLimit(ch, n, w, ceiling, false);
  for (int32_t i = 0; i < n; ++i) {
    const float limit = s.useBoostGain ? ch.boostGain[i] * ch.limitGain[i] : ch.limitGain[i];
    const float g = k * std::min(limit, 1.0f);
    scaleBin(b, i, g);
    ch.candidateMagnitude[i] *= g;
  }

  // Level ratio of the reference to the candidate over windows of n/16
  // bins, weighted by how far the reference stands above the hole level.
  float* ratio = ch.levelRatio;
  // For n = 512 the window is 32 bins and needs a total weight above 16, so more than half of it
  // must stand out over the hole level. Below 16 bins the window would be empty, and the ratio is
  // simply 1.
  const int32_t span = n / 16;
  const int32_t minWeight = n / 32;
  if (n < 16) {
    std::fill(ratio, ratio + n + 1, 1.0f);
  } else {
    auto weightOf = [&](int32_t j) {
      return std::clamp(ch.referenceMagnitude[j] - holeLevel, 0.0f, 1.0f);
    };
    double sa = 0.0, sb = 0.0, sw = 0.0;
    for (int32_t j = 0; j < span; ++j) {
      const float wj = weightOf(j);
      sa += wj * ch.referenceMagnitude[j];
      sb += wj * ch.candidateMagnitude[j];
      sw += wj;
    }
    ratio[0] = 1.0f;
    int32_t lastValid = -1;
    float lastRatio = 1.0f;
    // Each step adds the entering bin and takes the leaving one off, so the cost does not grow
    // with the window. The sums are doubles to keep the rounding of these repeated updates small.
    for (int32_t t = 1; t <= n - span; ++t) {
      const int32_t in = t + span - 1, outBin = t - 1;
      const float wi = in < n ? weightOf(in) : 0.0f;
      const float wo = weightOf(outBin);
      sa += wi * (in < n ? ch.referenceMagnitude[in] : 0.0f) - wo * ch.referenceMagnitude[outBin];
      sb += wi * (in < n ? ch.candidateMagnitude[in] : 0.0f) - wo * ch.candidateMagnitude[outBin];
      sw += wi - wo;
      if (sw > minWeight) {
        ratio[t] = std::min(static_cast<float>(std::max(sa, 1.0) / std::max(sb, 1.0)), 1.0f);
        // Windows without enough weight hold the last ratio until a valid one follows, then the
        // gap is redrawn as a straight line: 0.4 at 10 and 0.8 at 14 give 0.5, 0.6 and 0.7 between
        // them.
        if (lastValid >= 0 && t - lastValid > 1) {
          const float from = ratio[lastValid];
          for (int32_t m = 1; m < t - lastValid; ++m)
            ratio[lastValid + m] = from + m * (ratio[t] - from) / (t - lastValid);
        }
        lastValid = t;
        lastRatio = ratio[t];
      } else {
        ratio[t] = lastRatio;
      }
    }
    for (int32_t t = n - span; t <= n; ++t) ratio[t] = ratio[n - span];
  }
  for (int32_t i = 0; i <= n; ++i) {
    float peak = 0.0f;
    // A triangle-weighted maximum: a ratio counts fully at its own bin, 16/17 one bin away and
    // 1/17 at 16 bins, so dips beside a high ratio are filled.
    for (int32_t d = -16; d <= 16; ++d) {
      const int32_t j = i + d;
      if (j < 0 || j > n) continue;
      peak = std::max(peak, ratio[j] * (17 - std::abs(d)) / 17.0f);
    }
    ch.levelRatioPeak[i] = peak;
  }
  for (int32_t i = 0; i <= n; ++i) {
    // ratio[t] describes the window that starts at t, so going back half a window centres it on
    // bin i: bin 100 reads entry 84, which covers bins 84 to 115.
    const int32_t t = std::clamp(i - minWeight, 0, std::max(n - span, 0));
    const float g = levelFactor * ch.levelRatioPeak[t];
    scaleBin(b, i, g);
    ch.candidateMagnitude[i] *= g;
  }

  // Only the candidate's excess over the reference, where the reference
  // lies below the gate level, spread to the neighbouring bins.
  float* gate = ch.excessGate;
  for (int32_t i = 0; i < n; ++i) {
    const float ref = ch.referenceMagnitude[i];
    // At a level of 15 a reference of 15 or more closes the gate, 10 opens it by half and 7.5 or
    // less opens it fully. A zero reference is handled apart to avoid the division.
    const float below =
        ref > 0.0f ? std::clamp(level / ref - 1.0f, 0.0f, 1.0f) : (level > 0.0f ? 1.0f : 0.0f);
    const float cand = ch.candidateMagnitude[i] + 1.0f;
    gate[i] = below * std::max(cand - ref, 0.0f) / cand;
  }
  float previous = 0.0f;
  // Reads the untouched upper neighbour and half of the result just written. Together with the
  // backward pass a lone 1 at bin 10 becomes 1 at bins 9 to 11, 0.5 at 8 and 12 and 0.25 at 7 and
  // 13.
  for (int32_t i = 0; i <= n - 2; ++i) {
    gate[i] = std::max({gate[i], gate[i + 1], 0.5f * previous});
    previous = gate[i];
  }
  previous = n >= 2 ? gate[n - 2] : 0.0f;
  // The backward pass reads the forward results of the neighbours.
  float forwardBelow = n >= 2 ? gate[n - 2] : 0.0f;
  for (int32_t i = n - 1; i >= 1; --i) {
    const float below = forwardBelow;
    forwardBelow = i >= 2 ? gate[i - 2] : 0.0f;
    gate[i] = std::max({gate[i], below, 0.5f * previous});
    previous = gate[i];
  }
  for (int32_t i = 0; i < n; ++i) {
    float e = 1.0f;
    // The candidate may not exceed the reference one octave down, where its source lies: bin 100
    // is held to the largest of bins 49 to 51, or to 1 if those are quieter.
    for (int32_t j = std::max(i / 2 - 1, 0); j <= std::min(i / 2 + 1, n - 1); ++j)
      e = std::max(e, ch.referenceMagnitude[j]);
    const float g = std::min(gate[i], e / (ch.candidateMagnitude[i] + 1.0f));
    scaleBin(b, i, g);
    ch.candidateMagnitude[i] *= g;
  }

  // A hole is a bin below the hole level: at level 8 a reference of 0 weighs 1, 6 weighs 0.5 and 8
  // or more weighs 0. Phase 1 of holeFillerFrames applies these weights after they have been
  // smoothed.
  if (weights) {
    for (int32_t i = 0; i < n; ++i) {
      weights[i] =
          s.fullHoleWeights
              ? 1.0f
              : std::sqrt(std::clamp(1.0f - ch.referenceMagnitude[i] / std::max(holeLevel, 1.0f),
                                     0.0f, 1.0f));
    }
  }

  // Going down from the top, m is the largest reference at or above the bin, so the candidate ends
  // where the reference has nothing higher up.
  if (s.topStyle == 0) {
    float m = 0.0f;
    for (int32_t i = n - 1; i >= 0; --i) {
      m = std::max(m, ch.referenceMagnitude[i]);
      scaleBin(b, i, std::min(m / std::max(ch.candidateMagnitude[i], 1.0f), 1.0f));
    }
  } else if (s.topStyle == 1) {
    // The highest bin above the hole level. It stays 0 when there is no hole level or no such bin,
    // and then the tracked top is left where it was.
    int32_t top = 0;
    if (holeLevel > 0.0f) {
      for (int32_t i = n - 1; i >= 0; --i) {
        if (ch.referenceMagnitude[i] > holeLevel) {
          top = i;
          break;
        }
      }
    }
    if (top > 0) {
      // Without slowRise the tracked top jumps up at once and sinks by 0.4 a call; with it, it
      // climbs by 1 and sinks by 0.5. From 100 towards 103 that takes three calls.
      if (!s.slowRise) {
        ch.det->trackedTop = std::max(ch.det->trackedTop - 0.4f, static_cast<float>(top));
      } else if (ch.det->trackedTop < top) {
        ch.det->trackedTop += 1.0f;
      } else if (ch.det->trackedTop > top) {
        ch.det->trackedTop -= 0.5f;
      }
    }
    // trackedTop counts bins of a 1,024-point transform: bin 372 at 44,100 Hz is about 16,021 Hz.
    const float topHz = ch.det->trackedTop * f_.rate / 1024.0f;
    if (ch.lowestTopHz < 0.0f || ch.lowestTopHz > topHz) ch.lowestTopHz = topHz;
    int32_t cut = static_cast<int32_t>(ch.det->trackedTop);
    // With a tracked top of 300 and a measured top of 280 the stronger setting cuts at 280 and the
    // others at 300. With a measured top of 320 only switching both flutter settings off raises
    // the cut to 320.
    if (s.strongerFlutter) {
      cut = std::min(cut, top);
    } else if (!s.avoidFlutter) {
      cut = std::max(cut, top);
    }
    if (topOut) *topOut = cut;
    for (int32_t i = std::max(cut, 0); i < n; ++i) b[2 * i] = b[2 * i + 1] = 0.0f;
  }
}

// Shapes b in place like the hole filler, but the envelope width comes from the measured spacing
// of the reference's peaks and not from a fixed bandwidth.
void SpectralWorker::shapeHighs(Channel& ch, const float* a, float* b, int32_t n) {
  const SpectralWorkerSettings& s = s_;
  const float sr = std::max(f_.rate, 1.0f);
  const int32_t c = std::clamp(static_cast<int32_t>(2.0f * n * referenceCutoffHz_ / sr), 0, n);
  const float k = s.strength * (1.0f - s.voiceEffect * voiceLevel_);
  for (int32_t i = 0; i < c; ++i) ch.power[i] = a[2 * i] * a[2 * i] + a[2 * i + 1] * a[2 * i + 1];

  // Roughness of the log peak spectrum at 39 scales: where it turns smooth
  // is the typical distance between the reference's peaks.
  // The peak over s bins grows from the peak over s - 1 bins by one more
  // bin, so each scale costs one pass. Every entry up to the cut-off is
  // computed, near Nyquist included.
  float* peak = ch.levelRatio;  // free until the hole shaping, which highs never run
  // The logarithm of an entry is taken again only when its peak grew.
  for (int32_t i = 0; i < c; ++i) peak[i] = 0.0f;
  for (int32_t i = 1; i < c; ++i) ch.logPeak[i] = 0.0f;  // log(max(1, sqrt(0)))
  for (int32_t scale = 1; scale <= 39; ++scale) {
    // At this scale peak[i] covers bins i to i + scale - 1, so only the last of them is new.
    for (int32_t i = 1; i + scale - 1 <= c - 1; ++i) {
      const float grown = ch.power[i + scale - 1];
      if (grown > peak[i]) {
        peak[i] = grown;
        ch.logPeak[i] = std::log(std::max(1.0f, std::sqrt(grown)));
      }
    }
    double tv = 0.0;
    for (int32_t i = scale + 1; i <= c - 1; ++i) tv += std::fabs(ch.logPeak[i] - ch.logPeak[i - 1]);
    ch.roughness[scale] = static_cast<float>(std::sqrt(static_cast<double>(scale)) * tv);
  }
  double weighted = 0.0, total = 0.0;
  for (int32_t scale = 1; scale <= 38; ++scale) {
    // Only a fall in roughness from one scale to the next counts, and squaring favours the
    // sharpest: from 6 to 4 gives 0.5, squared 0.25. If the single fall lies between scales 9 and
    // 10 the mean is 10. The floor under total gives a mean near 0 when nothing falls.
    const double drop = std::max(0.0, std::max<double>(ch.roughness[scale], 1e-6) /
                                              std::max<double>(ch.roughness[scale + 1], 1e-6) -
                                          1.0);
    const double d = drop * drop;
    weighted += (scale + 1) * d;
    total += d;
  }
  const double mean = weighted / std::max(total, 1e-4);
  const int32_t cap =
      static_cast<int32_t>(0.5f + 2.0f * n * std::min(s.peakDistanceMaximum, f_.rate) / sr);
  // A mean of 10 with multiplier 2.5 gives 25 + 1 = 26 bins, which the default maximum of 1,000 Hz
  // cuts to 23 for n = 512 at 44,100 Hz.
  int32_t w = std::min(static_cast<int32_t>(0.5 + s.peakDistanceMultiplier * mean) + 1, cap);
  w = std::max(w, 0);

  for (int32_t i = 0; i < n; ++i) {
    ch.referenceMagnitude[i] = magnitudeOf(a, i);
    ch.candidateMagnitude[i] = magnitudeOf(b, i);
    ch.envelopeSource[i] = i < c ? ch.referenceMagnitude[i] : ch.candidateMagnitude[i];
  }
  // The factor 1e12 puts the ceiling far above ordinary levels, so in effect only the envelope
  // limits here.
  envelopeLimit(ch, n, w, std::sqrt(static_cast<float>(std::max(w, 1))) * 1e12f, true);
  for (int32_t i = 0; i < n; ++i) {
    const float g = k * std::min(ch.boostGain[i] * ch.limitGain[i], 1.0f);
    scaleBin(b, i, g);
    ch.candidateMagnitude[i] *= g;
  }
  for (int32_t i = 0; i < n; ++i) {
    float e = 1.0f;
    for (int32_t j = std::max(i / 2 - 1, 0); j <= std::min(i / 2 + 1, n - 1); ++j)
      e = std::max(e, ch.referenceMagnitude[j]);
    const float cand = ch.candidateMagnitude[i] + 1.0f;
    // Takes the smaller of the octave cap and the share missing from the reference. With cand =
    // 10, a reference of 4 and e = 5 these are 0.5 and 0.6, so 0.5. Where the reference is already
    // as strong as cand the gain is 0.
    const float g = std::min(e / cand, std::max(cand - ch.referenceMagnitude[i], 0.0f) / cand);
    scaleBin(b, i, g);
  }
}

// The exciter's curves and peak kernel, rebuilt before the channels' jobs
// start, so both channels read them and neither writes them.
void SpectralWorker::prepareExciterCurves() {
  const SpectralWorkerSettings& s = s_;
  const int32_t order = f_.order;
  const int32_t n = f_.n / 2;
  const float rate = std::max(f_.rate, 1.0f);
  auto x = [&](float hz) { return hz * 2.0f * n / rate; };
  for (int32_t h = 0; h < 2; ++h) {
    const float key[8] = {s.startMul[h],  s.mid1Mul[h],  s.mid2Mul[h],  s.endMul[h],
                          s.startFreq[h], s.mid1Freq[h], s.mid2Freq[h], s.endFreq[h]};
    // A harmonic's curve is kept while its eight settings and the order match the stored key.
    if (exciterCurveOrder_[h] == order && std::equal(key, key + 8, exciterKey_[h])) continue;
    std::copy(key, key + 8, exciterKey_[h]);
    exciterCurveOrder_[h] = order;
    const float k0 = std::max(x(s.startFreq[h]), 1.0f);
    // Each corner lies at least one bin above the one before it, so no segment has zero width. The
    // default third harmonic needs this, as its last two corners are both at 300 Hz.
    const float k1 = std::max({x(s.mid1Freq[h]), 1.0f, k0 + 1.0f});
    const float k2 = std::max({x(s.mid2Freq[h]), 1.0f, k1 + 1.0f});
    const float k3 = std::max({x(s.endFreq[h]), 1.0f, k2 + 1.0f});
    const float ks[4] = {k0, k1, k2, k3};
    const float vs[4] = {s.startMul[h], s.mid1Mul[h], s.mid2Mul[h], s.endMul[h]};
    for (int32_t k = 0; k <= n && k < kCurveEntries; ++k) {
      const float kf = static_cast<float>(k);
      float g = vs[0];
      if (kf >= k3) {
        g = vs[3];
      } else {
        for (int32_t seg = 0; seg < 3; ++seg) {
          if (kf >= ks[seg] && kf < ks[seg + 1]) {
            const float t = std::clamp((kf - ks[seg]) / (ks[seg + 1] - ks[seg]), 0.0f, 1.0f);
            // The squared position makes the gain leave the lower corner gently and arrive
            // steeply: halfway from 1 to 0.03125 it is still about 0.758. Below the first corner
            // the start gain holds.
            g = t * t * vs[seg + 1] + (1.0f - t * t) * vs[seg];
          }
        }
      }
      exciterCurve_[h][k] = g;
    }
  }
  if (!s.filterOn) return;
  // Order 12 gives l = 64 and a half width of 68. From order 14 on it is 260, exactly the offset
  // of the kernel's centre, so a wider kernel would not fit below it.
  const int32_t l = 256 >> std::max(14 - order, 0);
  const int32_t w = l + 4;
  if (w == peakHalfWidth_) return;
  peakHalfWidth_ = w;
  float* kernel = peakKernel_ + 260;  // index 0 at the centre
  for (int32_t i = -w; i <= w; ++i)
    kernel[i] = static_cast<float>(std::sqrt(0.5 + 0.5 * std::cos(M_PI * i / (l + 5.0))));
  // The bin itself is left out and its nearest neighbours count less, so a peak hardly raises the
  // average it is compared with.
  kernel[0] = 0.0f;
  if (order <= 9) {
    kernel[-1] *= 0.5f;
    kernel[1] *= 0.5f;
  } else {
    kernel[-1] *= 0.25f;
    kernel[1] *= 0.25f;
    kernel[-2] *= 0.5f;
    kernel[2] *= 0.5f;
  }
}

// Scales the spectrum in place by the curve prepareExciterCurves built, which must have run for
// this frame's order. With the filter off that is all.
void SpectralWorker::exciterGains(Channel& ch, float* spectrum, int32_t harmonic, int32_t n) {
  const SpectralWorkerSettings& s = s_;
  const float* curve = exciterCurve_[harmonic];
  const int32_t bins = std::min(n, kCurveEntries - 1);
  if (!s.filterOn) {
    for (int32_t k = 0; k <= bins; ++k) scaleBin(spectrum, k, curve[k]);
    return;
  }
  const float rate = std::max(f_.rate, 1.0f);
  auto x = [&](float hz) { return hz * 2.0f * n / rate; };
  float* m = ch.peakWork;
  float* p = ch.peakWork + kCurveEntries;
  for (int32_t k = 0; k <= bins; ++k) m[k] = magnitudeOf(spectrum, k);
  const int32_t w = peakHalfWidth_;
  const float* kernel = peakKernel_ + 260;
  for (int32_t k = 0; k <= bins; ++k) {
    double sum = 0.0, weights = 0.0;
    for (int32_t j = std::max(k - w, 0); j <= std::min(k + w, bins); ++j) {
      sum += kernel[j - k] * m[j];
      weights += kernel[j - k];
    }
    // Dividing by the weights actually used keeps the average right at both ends of the spectrum,
    // where part of the kernel falls outside.
    const float local = weights > 0.0 ? static_cast<float>(sum / weights) : 0.0f;
    // Bins up to filterThreshold times their surroundings keep gain 1. With threshold 4, an
    // average of 4 and a magnitude of 39 the gain is 4 * 5 / 40 = 0.5.
    p[k] = std::min(1.0f, s.filterThreshold * (local + 1.0f) / (m[k] + 1.0f));
  }
  // The gain may recover by 1 over 350 Hz, whatever the bin width. The two passes apply this in
  // both directions, so each dip gets a slope on either side instead of standing alone.
  const float d = (rate / (2.0f * n)) / 350.0f;
  float slope = 1.0f;
  for (int32_t k = 0; k <= bins; ++k) {
    const float old = p[k];
    p[k] = std::min(slope, p[k]);
    slope = std::min(old, slope + d);
  }
  for (int32_t k = bins; k >= 0; --k) {
    const float old = p[k];
    p[k] = std::min(slope, p[k]);
    slope = std::min(old, slope + d);
  }
  const float ka = std::max(x(s.filteredStartFreq), 1.0f);
  const float kb = std::max({x(s.filteredEndFreq), 1.0f, ka + 1.0f});
  for (int32_t k = 0; k <= bins; ++k) {
    const float t = std::clamp((k - ka) / (kb - ka), 0.0f, 1.0f);
    const float wgt = t * t * s.filteredMulEnd + (1.0f - t * t) * s.filteredMulStart;
    // The filtered part is added to the curve, so it can bring back bins the curve has silenced.
    // Squaring deepens the dips: 0.5 becomes 0.25.
    scaleBin(spectrum, k, curve[k] + wgt * p[k] * p[k]);
  }
}

// The hole filler over 1,024-point sub-frames at hop 256. Phase 0 runs the
// codec detector and shapes the candidate (hole weights per sub-frame);
// phase 1 weights the shaped candidate by the smoothed hole weights.
void SpectralWorker::holeFillerFrames(Channel& ch, const float* frame1, const float* frame2,
                                      float* output, int32_t phase) {
  // For n = 4096 there are 13 sub-frames, unless kSubFrames is smaller. The output must not share
  // memory with an input frame the phase reads, since the next sub-frame reads 768 of the samples
  // just written.
  const SpectralWorkerSettings& s = s_;
  const int32_t n = f_.n;
  float* x = ch.sub;
  float* y = ch.sub + 2112;
  float* work = ch.fftWork;
  const float* analysis = f_.Wa;
  for (int32_t k = 0; 256 * k <= n - 1024 && k < kSubFrames; ++k) {
    const int32_t p = 256 * k;
    // The filling phase reads only the second frame's spectrum.
    if (phase == 0) {
      for (int32_t i = 0; i < 1024; ++i) x[i] = analysis[p + i] * frame1[p + i] * window_[i];
      forwardHalfSpectrum(10, x, x, work);
    }
    for (int32_t i = 0; i < 1024; ++i) y[i] = analysis[p + i] * frame2[p + i] * window_[i];
    forwardHalfSpectrum(10, y, y, work);
    if (phase == 0) {
      float* sorted = ch.sortedMagnitude;
      for (int32_t i = 0; i <= 512; ++i) sorted[i] = -magnitudeOf(x, i);
      sortFloats(sorted, ch.sortedMagnitude + 528, 513);  // descending through the sign
      for (int32_t i = 0; i <= 512; ++i) sorted[i] = -sorted[i];
      // The knee is the rank where the sorted magnitudes fall most steeply, measured over 16
      // ranks. Equal ratios keep the first rank, and a silent sub-frame leaves the knee at 0.
      int32_t knee = 0;
      float best = 0.0f;
      for (int32_t b = 28; b <= 491; ++b) {
        const float r = sorted[b + 4] / std::max(sorted[b + 20], 1e-4f);
        if (r > best) {
          best = r;
          knee = b;
        }
      }
      int32_t floorIndex;
      if (knee > 488) {
        knee = 0;
        floorIndex = 32;
      } else {
        // The limit matters for knees above 480, where 32 more would pass the last rank, 512.
        floorIndex = std::min(knee + 32, 512);
      }
      const float floorLevel = sorted[floorIndex] / std::max(sorted[0], 1.0f);
      // A floor at half the background noise setting or lower counts as 1 and one at the setting
      // as 0; with 0.001, a floor of 0.00075 gives 0.5.
      const float q = std::clamp(2.0f * (s.backgroundNoise - floorLevel) /
                                     (s.backgroundNoise != 0.0f ? s.backgroundNoise : 1e-30f),
                                 0.0f, 1.0f);
      ch.det->floorDepth = 0.99f * ch.det->floorDepth + 0.01f * q;
      float depth = 1.0f;
      float holeLevel = 0.0f;
      // A knee this low is taken as no cut-off. 510 marks that in lastKnee, so the next real knee
      // is not counted as a jump, and holeLevel stays 0.
      if (knee <= 169) {
        ch.det->lastKnee = 510;
        ch.det->kneeJitter = 0.999f * ch.det->kneeJitter;
        ch.det->kneeMean = 0.999f * ch.det->kneeMean + 0.001f * 510.0f;
      } else {
        const float jump =
            ch.det->lastKnee == 510 ? 0.0f : std::fabs(float(knee - ch.det->lastKnee));
        ch.det->kneeJitter = 0.999f * ch.det->kneeJitter + 0.001f * jump;
        ch.det->kneeMean = 0.999f * ch.det->kneeMean + 0.001f * knee;
        ch.det->lastKnee = knee;
        depth = std::min(std::max(sorted[knee], 1e-4f) / std::max(sorted[knee + 16], 1e-4f), 50.0f);
        holeLevel = sorted[knee];
      }
      ch.det->kneeDepth = 0.99f * ch.det->kneeDepth + 0.01f * depth;
      if (s.detectMpeg) {
        // All three signs must be present, as one zero silences the filler: an unsteady knee, a
        // low floor and a steep drop. A jitter of 1 at mean 255, a floor depth of 0.5 and a knee
        // depth of 2.7 give about 0.5 each, together 0.125.
        ch.det->channelScale =
            std::clamp(512.0f * ch.det->kneeJitter / (ch.det->kneeMean + 1.0f) - 1.5f, 0.0f, 1.0f) *
            std::clamp(2.0f * ch.det->floorDepth - 0.5f, 0.0f, 1.0f) *
            std::clamp((ch.det->kneeDepth - 1.8f) * 0.5555556f, 0.0f, 1.0f);
      } else {
        ch.det->channelScale = 1.0f;
      }
      if (!(ch.det->channelScale > -4e27f && ch.det->channelScale < 4e27f))
        ch.det->channelScale = 1.0f;
      shapeHoleFill(ch, x, y, 512, holeLevel, ch.det->channelScale, ch.holeWeights[k],
                    &ch.holeTop[k]);
      // smoothHoleRows takes its number of rows from here.
      ch.holeRowCount = k + 1;
    } else {
      const float gap = std::max(512.0f * s.maxGapSize, 1.0f);
      float sum = 0.0f;
      for (int32_t i = 0; i < ch.holeTop[k] && i < 512; ++i) sum += ch.holeWeights[k][i];
      // Fades out sub-frames whose holes are too wide in total. With maxGapSize 0.3 the gap is
      // 153.6: a sum up to that gives 1, 192 gives 0.5 and 230.4 or more gives 0. A top of 0
      // leaves the sum at 0 and the factor at 1.
      const float f = std::clamp(1.0f - 2.0f * (sum - gap) / gap, 0.0f, 1.0f);
      for (int32_t i = 0; i < 512; ++i) scaleBin(y, i, f * ch.holeWeights[k][i]);
    }
    backwardHalfSpectrum(10, y, y, work);
    for (int32_t i = 0; i < 1024; ++i) {
      const float v = window_[i] * synthesisWeights_[p + i] * y[i];
      // The last 256 samples are new ground for each sub-frame and are assigned, the others add to
      // earlier ones. The output therefore needs no clearing beforehand.
      if (k == 0 || i >= 768) {
        output[p + i] = v;
      } else {
        output[p + i] += v;
      }
    }
  }
}

}  // namespace quillon
