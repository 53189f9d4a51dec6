#include "multiband/stage/split_bank.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "dsp/vfp_rows.h"

namespace quillon {

namespace {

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

void weightSpectrumInto(int32_t n, const float* weights, const float* from, float* to) {
  for (int32_t k = 0; k <= n; ++k) {
    to[2 * k] = from[2 * k] * weights[k];
    to[2 * k + 1] = from[2 * k + 1] * weights[k];
  }
}

float bandEnergy(const float* x, int32_t n) {
  float lane[8] = {};
  int32_t i = squaresIntoEightLanes(x, n, lane);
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
