#include "multiband/stage/split_bank.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "dsp/vfp_rows.h"

#if defined(__arm__) && defined(__ARM_NEON)
#include <arm_neon.h>

#include "dsp/neon_compare.h"
#endif

namespace quillon {

namespace {

// NEON's products are VFP's (IEEE) ones wherever the operands are zero or
// normal and no product of nonzero ones falls under 2^-126, where NEON
// flushes; NaN operands are left to VFP (NEON gives the default NaN). So
// for a row of weights and the packed spectrum of the same bins, both
// taken at n: no subnormal, no NaN, and the least nonzero magnitudes'
// exponents summing to 2^-126 or more.
bool weightProductsExact(int32_t n, const WeightingRange& w, const WeightingRange& x) {
  return w.n == n && x.n == n && w.noNaN && x.noNaN && w.least != 0 && x.least != 0 &&
         int32_t(w.least + x.least) >= 128;
}

float log2Point(int32_t k) { return k >= 1 ? std::log(static_cast<float>(k)) * 1.442695f : -1.0f; }

float weightOfDb(float v) { return v < -600.0f ? 0.0f : std::pow(10.0f, 0.05f * v); }

void designCurve(const SplitDesign& d, int32_t j, float* C) {
  const int32_t last = d.bandCount - 1;
  const int32_t bj = d.centreBin[j];
  const float Lj = log2Point(bj);
  // Lower skirt: -6 dB at the log-midpoint to the band below, s dB per
  // octave under it, a smooth rise to 0 dB at the band's own point.
  if (j == 0) {
    for (int32_t k = 0; k <= bj; ++k) C[k] = 1.0f;
  } else {
    const float c = (log2Point(d.centreBin[j - 1]) + Lj) / 2.0f;
    const float h = Lj - c;
    const float p = 96.0f / (d.steepLeft[j] + 24.0f);
    const float s = d.slopeRelative
                        ? d.steepLeft[j] / std::max(Lj - log2Point(d.centreBin[j - 1]), 0.01f)
                        : d.steepLeft[j];
    for (int32_t k = 0; k < bj; ++k) {
      const float lk = log2Point(k);
      const float dd = s * (lk - c);
      float v = dd - 6.0f;
      if (dd > 0.0f) v = v + std::pow((lk - c) / h, p) * (6.0f - s * h);
      C[k] = weightOfDb(v);
    }
    C[bj] = 1.0f;
  }
  if (j == last) {
    for (int32_t k = bj; k < kDesignPoints; ++k) C[k] = 1.0f;
  } else if (bj < kDesignPoints - 1) {
    const float Ln = log2Point(d.centreBin[j + 1]);
    const float c = (Lj + Ln) / 2.0f;
    const float h = c - Lj;
    const float p = 96.0f / (d.steepRight[j] + 24.0f);
    const float s = d.slopeRelative ? d.steepRight[j] / std::max(Ln - Lj, 0.01f) : d.steepRight[j];
    for (int32_t k = bj + 1; k < kDesignPoints; ++k) {
      const float lk = log2Point(k);
      const float dd = s * (c - lk);
      float v = dd - 6.0f;
      if (dd > 0.0f) v = v - std::pow((lk - c) / (Lj - c), p) * (s * h - 6.0f);
      C[k] = weightOfDb(v);
    }
  }

  if (!d.refilterWhole) {
    if (d.slopeRelative) return;
    // Monotonic skirts that reach exactly 1 next to the band's point.
    if (bj > 0) {
      float run = 0.0f;
      for (int32_t k = 0; k < bj; ++k) C[k] = run = std::max(run, C[k]);
      const float scale = 1.0f / std::max(run, 0.001f);
      rowScale(C, C, scale, bj);
    }
    if (bj < kDesignPoints - 1) {
      float run = 0.0f;
      for (int32_t k = kDesignPoints - 1; k > bj; --k) C[k] = run = std::max(run, C[k]);
      const float scale = 1.0f / std::max(run, 0.001f);
      for (int32_t k = kDesignPoints - 1; k > bj; --k) C[k] *= scale;
    }
    return;
  }

  // Flat band tops: the part above one half is pulled towards one half by
  // the band's cap, optionally held under the lines that continue the skirts.
  int32_t f = -1, e = -1;
  for (int32_t k = 0; k <= kDesignPoints - 3; ++k)
    if (C[k] >= 0.5f) {
      if (f < 0) f = k;
      e = k;
    }
  if (f < 0) return;
  const int32_t f1 = std::max(f, 1);
  const float sigma = C[f1] - C[f1 - 1];
  const float lambda = f >= 1 ? std::log(static_cast<float>(f + 1) / static_cast<float>(f)) : 1.0f;
  const int32_t r = f + 1;
  const float cap = d.bandCap[j];
  for (int32_t k = r; k < e; ++k) C[k] = 0.5f * (1.0f + cap * (2.0f * C[k] - 1.0f));
  if (!d.extendSkirts) return;
  if (!d.slopeRelative) {
    if (r >= e - 1) return;
    if (f > 1) {
      const float dL =
          (C[f] - C[f - 1]) / std::log(static_cast<float>(f) / static_cast<float>(f - 1));
      for (int32_t k = f + 2; k < e; ++k)
        C[k] = std::min(
            C[k], C[k - 1] + dL * std::log(static_cast<float>(k - 1) / static_cast<float>(k - 2)));
    }
    if (e >= 2) {
      const float dU =
          (C[e] - C[e + 1]) / std::log(static_cast<float>(e + 1) / static_cast<float>(e));
      for (int32_t k = e - 2; k >= r; --k)
        C[k] = std::min(
            C[k], C[k + 1] + dU * std::log(static_cast<float>(k + 2) / static_cast<float>(k + 1)));
    }
    return;
  }
  float a = 1.0f;
  for (int32_t k = e - 1; k >= 0; --k) {
    if (k > 0 && C[k] > 0.5f) {
      const float t =
          (sigma / lambda) * std::log(static_cast<float>(k + 1) / static_cast<float>(k));
      if (t < std::max(C[k + 1] / C[k] - 1.0f, 0.0f)) a = std::max((C[k + 1] - t) / C[k], 1.0f);
    }
    C[k] *= a;
  }
}

std::atomic<bool> fourWide{false};

}  // namespace

bool fourWideWeighting() { return fourWide.load(std::memory_order_relaxed); }

void setFourWideWeighting(bool on) { fourWide.store(on, std::memory_order_relaxed); }

int32_t designPointOf(float hz, float sampleRate) {
  const float v = std::trunc(std::fma(hz * 16384.0f, 1.0f / std::max(sampleRate, 1.0f), 0.5f));
  if (!(v < 8192.0f)) return 8192;
  return v > 0.0f ? static_cast<int32_t>(v) : 0;
}

void designSplitBank(const SplitDesign& d, float (*split)[kWeightBins],
                     float (*refilter)[kWeightBins], float* sumCorrection, float* curve) {
  const int32_t n = d.fftSize;
  const int32_t half = n / 2;
  const int32_t step = 16384 / n;
  const float inverseStep = 1.0f / static_cast<float>(step);
  for (int32_t j = 0; j < d.bandCount; ++j) {
    designCurve(d, j, curve);
    for (int32_t k = 0; k < half; ++k) {
      float sum = 0.0f;
      for (int32_t i = 0; i < step; ++i) sum += curve[k * step + i];
      split[j][k] = sum * inverseStep;
    }
    split[j][half] = curve[kDesignPoints - 1];
    for (int32_t k = 0; k <= half; ++k) refilter[j][k] = 1.0f;
  }
  for (int32_t k = 0; k <= half; ++k) {
    if (d.refilterWhole) {
      float s = 0.0f;
      for (int32_t j = 0; j < d.bandCount; ++j) {
        split[j][k] = std::min(split[j][k], std::max(d.bandCap[j], 0.1f));
        s += split[j][k];
      }
      for (int32_t j = 0; j < d.bandCount; ++j) split[j][k] *= d.scale;
      sumCorrection[k] = 1.0f / s;
      continue;
    }
    float p = 0.0f;
    for (int32_t j = 0; j < d.bandCount; ++j) p += split[j][k] * refilter[j][k];
    p = std::max(p, 1e-10f);
    for (int32_t j = 0; j < d.bandCount; ++j) {
      if (d.refilterAmount > 0.0f) {
        split[j][k] *= d.scale;
        refilter[j][k] /= p;
      } else {
        split[j][k] = split[j][k] * d.scale / p;
      }
    }
    sumCorrection[k] = 1.0f;
  }
  if (d.refilterWhole || !(d.refilterAmount > 0.0f)) return;
  // Widening: the band's detector sees more of its neighbours while the
  // product of split and refilter weights stays the same.
  for (int32_t j = 0; j < d.bandCount; ++j) {
    float peak = 0.0f;
    for (int32_t k = 0; k <= half; ++k) peak = std::max(peak, split[j][k]);
    if (!(peak > 0.0f)) continue;
    for (int32_t k = 0; k <= half; ++k) {
      const float g = 1.0f + d.refilterAmount * (1.0f - split[j][k] / peak);
      split[j][k] *= g;
      refilter[j][k] /= g;
    }
  }
}

void weightSpectrum(int32_t n, const float* weights, float* spectrum) {
  for (int32_t k = 0; k <= n; ++k) {
    spectrum[2 * k] *= weights[k];
    spectrum[2 * k + 1] *= weights[k];
  }
}

namespace {

// The range of a row's first `count` floats (a multiple of four), for the
// bin count n.
WeightingRange rowRange(int32_t n, const float* row, int32_t count) {
  WeightingRange r;
  r.n = n;
#if defined(__arm__) && defined(__ARM_NEON)
  NeonMagnitudeRange seen;
  for (int32_t i = 0; i < count; i += 4) seen.add(vld1q_f32(row + i));
  r.least = seen.leastExponent();
  r.noNaN = seen.mostBits() <= 0x7F800000u;
#else
  (void)row, (void)count;
#endif
  return r;
}

// The bins the four-wide weighting takes: whole groups of four.
int32_t fourBins(int32_t n) { return (n + 1) & ~3; }

}  // namespace

WeightingRange weightsRange(int32_t n, const float* weights) {
  return rowRange(n, weights, fourBins(n));
}

WeightingRange spectrumRange(int32_t n, const float* spectrum) {
  return rowRange(n, spectrum, 2 * fourBins(n));
}

void weightSpectrumInto(int32_t n, const float* weights, const float* from, float* to,
                        const WeightingRange& w, const WeightingRange& x) {
  int32_t k = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  // Four bins a vector, real and imaginary parts apart (VLD2, VST2), where
  // the rows' ranges show NEON's products to be VFP's.
  const int32_t bins4 = fourBins(n);
  if (bins4 > 0 && weightProductsExact(n, w, x))
    for (; k < bins4; k += 4) {
      const float32x4_t wk = vld1q_f32(weights + k);
      float32x4x2_t parts = vld2q_f32(from + 2 * k);
      parts.val[0] = vmulq_f32(parts.val[0], wk);
      parts.val[1] = vmulq_f32(parts.val[1], wk);
      vst2q_f32(to + 2 * k, parts);
    }
#else
  (void)weightProductsExact, (void)w, (void)x;
#endif
  for (; k <= n; ++k) {
    to[2 * k] = from[2 * k] * weights[k];
    to[2 * k + 1] = from[2 * k + 1] * weights[k];
  }
}

void weightSpectrumInto(int32_t n, const float* weights, const float* from, float* to) {
  weightSpectrumInto(n, weights, from, to, weightsRange(n, weights), spectrumRange(n, from));
}

float bandEnergy(const float* x, int32_t n) {
  float lane[8] = {};
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  // The eight running sums as two NEON vectors (VMLA: the square rounded,
  // then the sum), kept where every nonzero sample is from 2^-63 and no sum
  // is NaN (a NaN sample makes its lane's sum one): each square is then
  // normal or infinite and VFP's, and a sum of such is too. Else the VFP
  // rows below do it again. The least nonzero magnitude is kept doubled
  // less one, as NeonMagnitudeRange keeps it (a zero wraps to the largest).
  if (n >= 8) {
    const int32_t taken = n & ~7;
    float32x4_t low = vdupq_n_f32(0.0f), high = vdupq_n_f32(0.0f);
    const uint32x4_t one = vdupq_n_u32(1u);
    uint32x4_t least = vdupq_n_u32(~0u);
    for (int32_t j = 0; j < taken; j += 8) {
      const float32x4_t a = vld1q_f32(x + j), b = vld1q_f32(x + j + 4);
      low = vmlaq_f32(low, a, a);
      high = vmlaq_f32(high, b, b);
      least = vminq_u32(least, vsubq_u32(vshlq_n_u32(vreinterpretq_u32_f32(a), 1), one));
      least = vminq_u32(least, vsubq_u32(vshlq_n_u32(vreinterpretq_u32_f32(b), 1), one));
    }
    vst1q_f32(lane, low);
    vst1q_f32(lane + 4, high);
    const uint32x2_t l2 = vpmin_u32(vget_low_u32(least), vget_high_u32(least));
    bool plain = std::min(vget_lane_u32(l2, 0), vget_lane_u32(l2, 1)) >= (0x20000000u << 1) - 1u;
    for (float v : lane) plain = plain && !std::isnan(v);
    if (plain) {
      i = taken;
    } else {
      std::fill_n(lane, 8, 0.0f);
    }
  }
  if (i == 0) i = squaresIntoEightLanes(x, n, lane);
#else
  i = squaresIntoEightLanes(x, n, lane);
#endif
  float e = 0.0f;
  for (; i < n; ++i) e += x[i] * x[i];
  for (float v : lane) e += v;
  return e;
}

void weightSpectrumFour(int32_t n, const float* weights, float* spectrum) {
  if (n < -3) return;
  const int32_t groups = n / 4 + 1;
  for (int32_t g = 0; g < groups; ++g) {
    const float* w = weights + 4 * g;
    float* s = spectrum + 8 * g;
    const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
    s[0] *= w0;
    s[1] *= w0;
    s[2] *= w1;
    s[3] *= w1;
    s[4] *= w2;
    s[5] *= w2;
    s[6] *= w3;
    s[7] *= w3;
  }
}

}  // namespace quillon
