#include "clipper/engine/limit_spectra.h"

#include "clipper/engine/histogram_bin.h"
#include "dynamics/numeric_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillon {
namespace clip {

namespace {

// Raised to the next multiple of 8 (kept when it is one).
int32_t ceil8(int32_t x) { return (x + 7) & ~7; }

#if defined(__AVX2__)
// Entries 2 lo, 2 (lo + 1) .. 2 (lo + 7) of limit (reading up to 2 lo + 15).
Floats8 evenEight(const float* limit, int32_t lo) {
  Floats8 a, b;
  std::memcpy(&a, limit + 2 * lo, sizeof(a));
  std::memcpy(&b, limit + 2 * lo + 8, sizeof(b));
  return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
}
#endif

}  // namespace

// The largest of 1 and the band's levels limit[2 j], j = lo .. hi, as the
// running std::max finds it: a NaN never wins and nothing below 1 does, so
// the maximum does not depend on the order, and eight lanes may each keep
// their own before they meet.
float bandTop(const float* limit, int32_t lo, int32_t hi) {
  float top = 1.0f;
  int32_t j = lo;
#if defined(__AVX2__)
  Floats8 tops = Floats8{} + 1.0f;
  for (; j + 8 <= hi; j += 8) {
    const Floats8 x = evenEight(limit, j);
    tops = tops < x ? x : tops;
  }
  for (int32_t k = 0; k < 8; ++k) top = std::max(top, tops[k]);
#endif
  for (; j <= hi; ++j) top = std::max(top, limit[2 * j]);
  return top;
}

// Counts of the band's levels by histogramBin(0.5 + 32 level / top, 32);
// the counts are whole numbers, so their order does not matter. The lanes
// take the scalar steps: the same products and quotients, a NaN to bin 0,
// the clamp to [0, 32] before the truncation (the same bin for every
// other float).
void bandHistogram(const float* limit, int32_t lo, int32_t hi, float top, float* histogram) {
  int32_t j = lo;
#if defined(__AVX2__)
  auto bins = [&](int32_t at) {
    Floats8 x = 0.5f + evenEight(limit, at) * 32.0f / top;
    x = x == x ? x : Floats8{};
    x = x < 0.0f ? Floats8{} : x;
    x = 32.0f < x ? Floats8{} + 32.0f : x;
    return __builtin_convertvector(x, Ints8);
  };
  if (hi - lo >= 32) {
    // Wide bands count in four rows (lane k in row k mod 4), added in at
    // the end: the levels of neighbouring bins mostly share a cell, and
    // with one row every count waited for the one before it to pass
    // through memory. Whole counts (a band has far fewer than 2^24 bins)
    // give a whole-numbered histogram the same floats in any grouping.
    int32_t counts[4][33] = {};
    for (; j + 8 <= hi; j += 8) {
      const Ints8 b = bins(j);
      for (int32_t k = 0; k < 8; ++k) ++counts[k & 3][b[k]];
    }
    for (int32_t i = 0; i < 33; ++i)
      histogram[i] += float(counts[0][i] + counts[1][i] + counts[2][i] + counts[3][i]);
  }
  for (; j + 8 <= hi; j += 8) {
    const Ints8 b = bins(j);
    for (int32_t k = 0; k < 8; ++k) histogram[b[k]] += 1.0f;
  }
#endif
  for (; j <= hi; ++j) histogram[histogramBin(0.5f + limit[2 * j] * 32.0f / top, 32)] += 1.0f;
}

void buildBandWeightCurve(float* out, int32_t n, const BandWeights& w) {
  if (n < -1) return;
  const int32_t half = n / 2;
  out[0] = 1.0f + w.low;
  if (half < 1) return;
  const bool narrow = w.variant != 0;
  const float c = narrow ? 3000.0f : 2800.0f;
  const float d = narrow ? 5000.0f : 6000.0f;
  const float reciprocal = narrow ? 0.0005f : 0.0003125f;
  const bool shaped = !narrow && w.mid < w.high;
  for (int32_t j = 1; j <= half; ++j) {
    const float f = float(j) * w.rate / float(n);
    float v;
    if (f < 150.0f) {
      v = 1.0f + w.low;
    } else if (f < 350.0f) {
      const float b = (350.0f - f) * 0.005f;
      v = 1.0f + w.low * b + w.mid * (1.0f - b);
    } else if (f < c) {
      v = 1.0f + w.mid;
    } else if (f < d) {
      float b = (d - f) * reciprocal;
      if (shaped) b = std::sqrt(b);
      v = 1.0f + w.mid * b + w.high * (1.0f - b);
    } else {
      v = 1.0f + w.high;
    }
    out[j] = v;
  }
}

void raiseLimitFloor(const FloorSettings& s, int32_t firstCentre, int32_t bins, float* limit,
                     float strength, FloorBands& bands) {
  // 1. Strength and raise scale by variant and size.
  float g, scale;
  const bool standard = s.variant == 0;
  if (standard ? bins >= 1024 : bins >= 2048) {
    g = s.large * strength;
    scale = standard ? s.raise : std::sqrt(0.5f * s.large);
  } else if (bins == 512) {
    g = 8.0f * s.small * strength;
    scale = standard ? s.raise : std::sqrt(0.5f * s.small);
  } else if (bins == 128) {
    g = 12.0f * s.small * strength;
    scale = standard ? s.raise : std::sqrt(s.small);
  } else {
    return;
  }
  if (g == 0.0f) return;
  auto v = [limit](int32_t j) -> float& { return limit[2 * j]; };
  auto u = [limit](int32_t j) { return limit[2 * j + 1]; };
  // 2. Only a spectrum with highs of some level gets its notches filled.
  const float rate = std::max(s.rate, 8000.0f);
  const int32_t k8 = ceil8(int32_t(8000.0f * float(bins) / rate));
  if (k8 < bins) {
    float sum = 0.0f;
    for (int32_t j = k8; j < bins; ++j) sum += v(j);
    const float mean = sum / float(bins - k8);
    g *= std::min(std::max(mean * 0.0002f - 1.0f, 0.0f), 1.0f);
  }
  if (g < 0.01f) return;
  // 3. Band floors: about the 20th percentile of each band, lowered where
  // the band's peak stands far above it.
  float* F = bands.floor;
  int32_t count = 0;
  for (int32_t a = firstCentre, k = 0; a <= bins && count < FloorBands::kMax;
       a += firstCentre / 4 + k + 1, ++k) {
    const int32_t lo = std::max(3 * a / 4, 0);
    const int32_t hi = std::min(4 * a / 3, bins);
    const int32_t width = hi - lo;
    const float top = bandTop(limit, lo, hi);
    float histogram[33] = {};
    bandHistogram(limit, lo, hi, top, histogram);
    float q = 0.0f, running = 0.0f;
    for (int32_t i = 0; i < 33; ++i) {
      running += histogram[i];
      if (running >= 0.2f * float(width)) {
        q = float(i) * top / 32.0f;
        break;
      }
    }
    F[count++] = std::max(q - 0.2f * s.peakWeight * std::max(top - 8.0f * q, 0.0f), 0.0f);
  }
  if (count == 0) return;
  bands.count = count;
  // 4. Smoothing: the floors above 1.0 are capped from the top down by
  // their median or the band above; the lowest bands taper; lone peaks go.
  int32_t loud = 0;
  float fMax = 0.0f;
  for (int32_t k = 0; k < count; ++k) {
    if (F[k] > 1.0f) ++loud;
    fMax = std::max(fMax, F[k]);
  }
  float median = 0.0f;
  if (fMax > 0.0f) {
    float histogram[33] = {};
    for (int32_t k = 0; k < count; ++k) {
      if (F[k] > 1.0f) histogram[histogramBin(0.5f + F[k] * 32.0f / fMax, 32)] += 1.0f;
    }
    float running = 0.0f;
    for (int32_t i = 0; i < 33; ++i) {
      running += histogram[i];
      if (running >= 0.5f * float(loud)) {
        median = float(i) * fMax / 32.0f;
        break;
      }
    }
  }
  int32_t met = 0;
  float cap = median;
  bool capping = false;
  for (int32_t k = count - 1; k >= 0; --k) {
    if (k <= 3 && k + 1 < count) F[k] = std::min(F[k], 1.25f * F[k + 1]);
    if (capping) {
      F[k] = std::min(F[k], cap);
      cap = std::max(median, F[k]);
      continue;
    }
    if (F[k] > 1.0f) ++met;
    if (met >= 2) {
      capping = true;
      cap = std::max(median, F[k]);
    }
  }
  const float taper[3] = {0.25f, 0.5f, 0.75f};
  for (int32_t k = 0; k < std::min(count, 3); ++k) F[k] *= taper[k];
  for (int32_t k = 1; k + 1 < count; ++k) F[k] = std::min(F[k], std::max(F[k - 1], F[k + 1]));
  // 5. Raise toward the interpolated floor, from the unchanged copies.
  const int32_t first = std::max(firstCentre, 8);
  const int32_t j12 = int32_t(12000.0f * float(bins) / rate);
  const int32_t j56 = int32_t(5600.0f * float(bins) / rate);
  int32_t band = 0, position = 0, step = firstCentre / 4 + 1, done = 0;
  for (int32_t j = first; j <= bins - 8; ++j) {
    ++done;
    const float ramp = std::min(0.05f * float(done), 1.0f);
    const int32_t k0 = std::min(band, count - 1);
    const int32_t k1 = std::min(band + 1, count - 1);
    const float t = float(position) / float(step);
    const float level = g * ((1.0f - t) * F[k0] + t * F[k1]);
    const float target =
        std::max({std::min(level, u(j)), 0.92388f * std::min(level, std::max(u(j - 1), u(j + 1))),
                  0.70711f * std::min(level, std::max(u(j - 2), u(j + 2))),
                  0.38268f * std::min(level, std::max(u(j - 3), u(j + 3)))});
    float factor;
    if (standard) {
      factor = 1.0f + scale * ramp;
    } else {
      const double x = j12 == j56 ? (j >= j12 ? 0.0 : 1.0)
                                  : std::clamp(double(j12 - j) / double(j12 - j56), 0.0, 1.0);
      factor = 1.0f + scale * float(1.0 - std::sqrt(x));
    }
    v(j) = std::min(std::max(target * ramp, v(j)), factor * v(j));
    if (++position >= step) {
      ++band;
      position = 0;
      ++step;
    }
  }
  // 6. Both halves of every raised bin agree again.
  for (int32_t j = first; j <= bins - 8; ++j) limit[2 * j + 1] = limit[2 * j];
}

float highBandExcess(const float* spectrum, int32_t n, float rate) {
  const float r = std::max(rate, 1.0f);
  const int32_t half = n / 2;
  const int32_t k1 = std::min(int32_t(4000.0f / r * float(half)), half - 1);
  const int32_t k2 = std::min(int32_t(5000.0f / r * float(half)), half - 1);
  auto rootSum = [spectrum](int32_t from, int32_t to) {
    float sum = 1.0f;
    for (int32_t k = from; k < to; ++k)
      sum += spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
    return std::sqrt(sum);
  };
  const float low = k1 <= 0 ? 1.0f : rootSum(0, k1);
  const float high = k2 >= half ? 1.0f : rootSum(k2, half);
  return std::min(std::max(high - low, 0.0f) / low, 1.0f);
}

namespace {

// The band-gain curve over frequency.
float bandGainAt(float f, const float gains[3]) {
  if (f < 250.0f) return gains[0];
  if (f < 500.0f) {
    const float w = (500.0f - f) * 0.004f;
    return gains[0] * w + gains[1] * (1.0f - w);
  }
  if (f < 4000.0f) return gains[1];
  if (f < 6000.0f) {
    const float w = (6000.0f - f) * 0.0005f;
    return gains[1] * w + gains[2] * (1.0f - w);
  }
  return gains[2];
}

// Frames of `size` points every size - overlap samples within n: bins below
// `edge` by the curve, the rest by the high gain.
void scaleFrames(float* rows, int32_t stride, int32_t maxFrames, int32_t n, int32_t size,
                 int32_t overlap, float rate, const float gains[3]) {
  if (rows == nullptr || n < size) return;
  const int32_t half = size / 2;
  const int32_t edge = ceil8(std::min(int32_t(6000.0f * float(size) / rate + 0.5f), half));
  const int32_t advance = std::max(size - overlap, 1);
  for (int32_t f = 0, p = 0; p <= n - size && f < maxFrames; ++f, p += advance) {
    float* row = rows + f * stride;
    for (int32_t k = 0; k <= half; ++k) {
      const float g =
          k == 0 ? gains[0]
                 : (k < edge ? bandGainAt(float(k) * rate / float(size), gains) : gains[2]);
      row[2 * k] *= g;
      row[2 * k + 1] *= g;
    }
  }
}

}  // namespace

void applyBandGains(const LimitSpectra& l, const float gains[3], int32_t overlapN,
                    int32_t overlap1024) {
  if (gains[0] == 1.0f && gains[1] == 1.0f && gains[2] == 1.0f) return;
  const float rate = l.rate;
  scaleFrames(l.shortFrames, l.shortStride, l.shortFrameCount, l.n, l.N, overlapN, rate, gains);
  scaleFrames(l.longFrames, l.longStride, l.longFrameCount, l.n, 1024, overlap1024, rate, gains);
  if (l.whole == nullptr) return;
  const int32_t h = l.n / 2;
  const float n = float(l.n);
  const int32_t b250 = std::min(int32_t(250.0f * n / rate + 0.5f), h);
  const int32_t b500 = std::min(int32_t(500.0f * n / rate + 0.5f), h);
  const int32_t b4000 = ceil8(std::min(int32_t(4000.0f * n / rate + 0.5f), h));
  const int32_t b6000 = ceil8(std::min(int32_t(6000.0f * n / rate + 0.5f), h));
  auto scale = [&l](int32_t k, float g) {
    l.whole[2 * k] *= g;
    l.whole[2 * k + 1] *= g;
  };
  for (int32_t k = 0; k < std::min(b250, h + 1); ++k) scale(k, gains[0]);
  for (int32_t k = b250, j = 0; k < b500; ++k, ++j) {
    const float a = 1.0f - (float(j) + 0.5f) / float(b500 - b250 + 1);
    scale(k, gains[0] * a + gains[1] * (1.0f - a));
  }
  for (int32_t k = std::max(b500, 0); k < std::min(b4000, h + 1); ++k) scale(k, gains[1]);
  for (int32_t k = b4000, j = 0; k < std::min(b6000, h + 1); ++k, ++j) {
    const float a = 1.0f - (float(j) + 0.5f) / float(b6000 - b4000 + 1);
    scale(k, gains[1] * a + gains[2] * (1.0f - a));
  }
  for (int32_t k = std::max(b6000, b4000); k <= h; ++k) scale(k, gains[2]);
}

}  // namespace clip
}  // namespace quillon
