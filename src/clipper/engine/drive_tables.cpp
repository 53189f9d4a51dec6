/*
 * Turns a block's spectrum into per-bin allowance tables and then into its limit spectrum, working
 * on the caller's buffers and keeping no state beyond the cache passed in. refreshDistortionTables
 * lays down the curve, adjustForIntermodulation may overwrite it for the current block, and
 * buildBlockLimit weights each magnitude with the distortion values it is given. The refresh has
 * to come first, because it sets the cache flag the adjustment tests. Of the two harmonic helpers,
 * one predicts odd harmonics inside buildBlockLimit's bin loop and the other raises the finished
 * limits.
 */
#include "clipper/engine/drive_tables.h"

#include <algorithm>
#include <cmath>

namespace quillon {
namespace clip {

namespace {

float magnitude(const float* x, int32_t k) {
  return std::sqrt(x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1]);
}

// Harmonic kernels from offset -h to +h.
constexpr float kKernel3[7] = {1 / 12.0f, 2 / 12.0f, 4 / 12.0f, 4 / 12.0f,
                               4 / 12.0f, 2 / 12.0f, 1 / 12.0f};
constexpr float kKernel5[11] = {1 / 60.0f,  3 / 60.0f, 7 / 60.0f, 9 / 60.0f, 10 / 60.0f, 10 / 60.0f,
                                10 / 60.0f, 9 / 60.0f, 7 / 60.0f, 3 / 60.0f, 1 / 60.0f};
constexpr float kKernel7[15] = {1 / 90.0f,  2 / 90.0f,  4 / 90.0f,  6 / 90.0f,  9 / 90.0f,
                                10 / 90.0f, 10 / 90.0f, 10 / 90.0f, 10 / 90.0f, 10 / 90.0f,
                                9 / 90.0f,  6 / 90.0f,  4 / 90.0f,  2 / 90.0f,  1 / 90.0f};
constexpr float kKernel9[19] = {1 / 120.0f,    2 / 120.0f,  3.5f / 120.0f, 5.5f / 120.0f,
                                7.5f / 120.0f, 9 / 120.0f,  10 / 120.0f,   10 / 120.0f,
                                10 / 120.0f,   10 / 120.0f, 10 / 120.0f,   10 / 120.0f,
                                10 / 120.0f,   9 / 120.0f,  7.5f / 120.0f, 5.5f / 120.0f,
                                3.5f / 120.0f, 2 / 120.0f,  1 / 120.0f};

}  // namespace

// The kernels peak at 1/3, 1/6, 1/9 and 1/12 and reach q bins to either side: K = 10 and a = 12
// put at least 4 in bin 30 and at least 1 in bins 27 and 33. The mask is not cleared here, so the
// caller zeroes it before the first bin.
void spreadOddHarmonics(float* mask, int32_t K, float a, int32_t last) {
  const float* kernels[4] = {kKernel3, kKernel5, kKernel7, kKernel9};
  for (int32_t q = 3, i = 0; q <= 9; q += 2, ++i) {
    for (int32_t j = -q; j <= q; ++j) {
      const int32_t at = q * K + j;
      if (at < 0 || at > last) continue;
      mask[at] = std::max(mask[at], a * kernels[i][j + q]);
    }
  }
}

void addEvenHarmonics(float* limit, int32_t half, float fullBin, float zeroBin, float generation,
                      float effect) {
  // Downward, so that every bin read still holds its value from before.
  for (int32_t k = half; k >= 2; --k) {
    const int32_t j = k / 2;
    const float s =
        0.5f * limit[2 * j] + 0.25f * (limit[2 * (j - 1)] + limit[2 * std::min(j + 1, half)]);
    const float ramp = std::clamp((float(k) - zeroBin) / (fullBin - zeroBin), 0.0f, 1.0f);
    // With limits of 4 in bins 3 to 5 and 2 in bin 8, s is 4; a generation of 0.25 at full ramp
    // proposes 3, and an effect of 2 would allow 4, so bin 8 gets 3. An effect of 1 allows no
    // rise.
    const float v = std::min(limit[2 * k] + generation * ramp * s, effect * limit[2 * k]);
    limit[2 * k] = limit[2 * k + 1] = v;
  }
}

void refreshDistortionTables(const DistortionTables& t, DistortionCache& cache, bool controlled,
                             const float* curve, uint8_t& curveChanged, float sensitivity) {
  const int32_t m = t.n / 2;
  if (!controlled) {
    if (!cache.active && cache.n == t.n) return;
    cache.active = 0;
    cache.n = t.n;
    std::fill(t.block, t.block + m + 1, 1.0f);
    std::fill(t.shortGrid, t.shortGrid + t.N / 2 + 1, 1.0f);
    std::fill(t.grid1024, t.grid1024 + 513, 1.0f);
    return;
  }
  // The sensitivity does not enter the values built here, but adjustForIntermodulation overwrites
  // the block table and stops doing so once the sensitivity is 0; that change has to bring the
  // plain curve back.
  if (cache.active && cache.n == t.n && cache.sensitivity == sensitivity && !curveChanged) return;
  cache.active = 1;
  cache.n = t.n;
  cache.sensitivity = sensitivity;
  curveChanged = 0;
  for (int32_t i = 0; i <= m; ++i) t.block[i] = 1.0f + curve[i];
  const int32_t stepN = t.N > 0 ? t.n / t.N : 0;
  for (int32_t i = 0; i <= t.N / 2; ++i) t.shortGrid[i] = 1.0f + curve[std::min(i * stepN, m)];
  const int32_t step1024 = t.n / 1024;
  for (int32_t i = 0; i <= 512; ++i) t.grid1024[i] = 1.0f + curve[std::min(i * step1024, m)];
}

void adjustForIntermodulation(const DistortionTables& t, const DistortionCache& cache,
                              const IntermodulationInputs& in, float* measure, float* peakDensity) {
  if (!cache.active || !(in.sensitivity > 0.0f)) return;
  const int32_t n = t.n, m = n / 2;
  const float r = in.rate;
  const float* X = in.spectrum;
  // Peakiness: the +-h bins of k against the +-K bins around it.
  const int32_t K = std::max(2, int32_t(250.0f * float(n) / r));
  const int32_t h = std::min(K / 5, 2);
  std::fill(measure, measure + std::min(K, m + 1), 0.0f);
  if (K <= m - K) {
    float wide = 0.0f, narrow = 0.0f;
    for (int32_t j = 0; j <= 2 * K; ++j) wide += magnitude(X, j);
    for (int32_t j = K - h; j <= K + h; ++j) narrow += magnitude(X, j);
    for (int32_t k = K;; ++k) {
      // The floor of 1 keeps the division finite when nearly everything lies in the narrow sum; 90
      // out of a wide sum of 100 gives 90 / 10 = 9.
      measure[k] = narrow / std::max(1.0f, wide - narrow);
      if (k + 1 > m - K) break;
      wide += magnitude(X, k + 1 + K) - magnitude(X, k - K);
      narrow += magnitude(X, k + 1 + h) - magnitude(X, k - h);
    }
  }
  for (int32_t k = std::max(m - K, 0); k <= m; ++k) measure[k] = 0.0f;
  float P = 0.0f;
  const int32_t from = int32_t(300.0f * float(n) / r), to = int32_t(5000.0f * float(n) / r);
  for (int32_t k = from; k < std::min(to, m + 1); ++k) P = std::max(P, measure[k]);
  // The downward sweep's sensitivity follows the strongest peak between 300 and 5,000 Hz: a
  // peakiness of 0.5 halves it, 2 or more doubles it.
  const float Q = std::min(P, 2.0f) * in.sensitivity;
  const float rise = 0.0025f * r / float(n);
  float carry = 1.0f;
  for (int32_t k = 0; k <= m; ++k) {
    const float v =
        std::clamp(std::min(in.threshold - in.sensitivity * measure[k], carry), -1.0f, 1.0f);
    // The table is floored at 0 but the carry keeps the negative part, so after v = -1 this sweep
    // stays at 0 for about 400 Hz before it climbs.
    t.block[k] = std::max(v, 0.0f);
    carry = std::min(1.0f, v + rise);
  }
  // The peak signal's weighting: its own peak density and scale.
  const float* Y = in.peakSpectrum;
  float s = 0.0f;
  if (Y != nullptr) {
    if (m == 0) {
      *peakDensity = 1.0f;
    } else {
      float yMax = 1.0f;
      for (int32_t k = 0; k < m; ++k) yMax = std::max(yMax, magnitude(Y, k));
      float C = 0.0f;
      for (int32_t k = 0; k < m; ++k) {
        const float y = magnitude(Y, k);
        if (y > yMax / 3.0f) C += 3.0f * y / yMax - 1.0f;
      }
      *peakDensity = 1.0f + 0.0258875f * C * 4096.0f / float(n);
      // The minimum of 16 gives full weight to a bin at a sixteenth of the maximum; a denser
      // spectrum raises s and lets still weaker bins reach it.
      s = std::max(C * 4096.0f / float(n), 16.0f) / yMax;
    }
  }
  auto peakNear = [Y, m](int32_t k) {
    auto at = [Y, m](int32_t j) { return j > m - 2 ? 0.0f : magnitude(Y, j); };
    return std::max({at(std::max(k - 1, 0)), at(k), at(k + 1)});
  };
  for (int32_t k = m - 1; k >= 0; --k) {
    const float v = std::clamp(std::min(in.threshold - Q * measure[k], carry), -1.0f, 1.0f);
    carry = std::min(1.0f, v + rise);
    // The larger of the two sweeps wins, so a bin loses allowance only where both are low, as at a
    // peak itself or between close peaks.
    const float w = std::max(t.block[k], v);
    if (Y == nullptr) {
      t.block[k] = 1.0f + w * in.curve[k];
    } else {
      const float g = std::clamp(s * peakNear(k), 0.0f, 1.0f);
      t.block[k] = 1.0f + g * g * w * in.curve[k];
    }
  }
  // Without a peak spectrum the two coarser grids and the peak density keep what they held.
  if (Y == nullptr) return;
  const int32_t stepN = t.N > 0 ? n / t.N : 0;
  for (int32_t i = 0; i <= t.N / 2; ++i) t.shortGrid[i] = t.block[std::min(i * stepN, m)];
  const int32_t s1 = n / 1024, h1 = n / 2048;
  for (int32_t j = 0; j <= 512; ++j) {
    // Each 1,024-point bin takes the largest allowance around it: at n = 4096, j = 10 covers block
    // bins 38 to 42.
    const int32_t lo = std::max(0, j * s1 - h1), hi = std::min(j * s1 + h1, m - 1);
    float v = t.block[std::min(lo, m)];
    for (int32_t k = lo + 1; k <= hi; ++k) v = std::max(v, t.block[k]);
    t.grid1024[j] = v;
  }
}

void buildBlockLimit(const BlockLimitInputs& in, float* limit, float* mask, float* side) {
  const int32_t n = in.n, m = n / 2;
  const float r = in.rate;
  const float* X = in.spectrum;
  const bool shaped = in.bassShapeStrength > 0.0f;
  int32_t L = 0;
  if (shaped) {
    std::fill(mask, mask + m + 1, 0.0f);
    L = std::min(
        int32_t(std::min(600.0f * float(n) / r, 2.0f * float(n) * in.bassShapeMaxFrequency / r)),
        n / 4 - 10);
  }
  const float base = n <= 2048 ? 0.0001f : 0.005f;
  float held = 0.0f;  // M of the previous bin
  for (int32_t k = 0; k <= m; ++k) {
    // b is 1 up to 1 kHz and 0 from 2 kHz. At 1.5 kHz it is 0.5, so a highs share of 0.2 gives bw
    // = 0.6, and a band weight of 3 with factor 1 becomes 1 + 2 * 0.6 = 2.2.
    const float b = std::clamp(2.0f - float(k + 1) * r / (1000.0f * float(n)), 0.0f, 1.0f);
    const float bw = b + (1.0f - b) * in.highsShare;
    const float weight =
        std::max(in.transientGain[k],
                 in.distortion[k] * (1.0f + (in.bandWeights[k] - 1.0f) * bw * in.bandFactor));
    const float a = magnitude(X, k);
    float v;
    if (!shaped) {
      v = 1e-8f + a * weight;
    } else {
      const int32_t K = std::max(k, 1);
      // One ascending pass is enough: from bin 2 on, the spread starts at 3k - 3, above k, so
      // mask[k] is complete when it is read below.
      if (k < L) spreadOddHarmonics(mask, K, a, m);
      float M = 0.0f;
      if (k >= 1) {
        // These lower bins are read after their limits are written, so limit must not share the
        // spectrum's buffer.
        const float previous = magnitude(X, k - 1) + (k >= 2 ? magnitude(X, k - 2) : 0.0f);
        const float A = std::max(previous * in.bassShapeStrength * float(n) / 8192.0f, held);
        const float f = float(k) * r / float(n);
        const float c = std::sqrt(std::clamp(2.0f - f / in.bassShapeMaxFrequency, 0.0f, 1.0f));
        const float p = std::max(std::pow(base, 0.5f / float(K)), 0.70710678f);
        // M fades from bin to bin unless louder bins below renew it: p is at least 0.7071 and
        // nears 1 as K grows, while c is 1 up to bassShapeMaxFrequency and 0 from twice that.
        M = p * A * c;
      }
      held = M;
      v = 1e-8f + std::max(a, std::min(1.5f * mask[k], M)) * weight;
    }
    limit[2 * k] = limit[2 * k + 1] = v;
    // The side's magnitude is read before its bin is overwritten, which lets it be limited in
    // place.
    if (side != nullptr) side[2 * k] = side[2 * k + 1] = 1e-8f + magnitude(side, k) * weight;
  }
  auto cut = [&in, m, n, r](float* x) {
    // The bin at or just below the cutoff is kept: 16 kHz at 48 kHz and n = 4096 starts the zeros
    // at bin 1366.
    const int32_t from = int32_t(float(n) * float(in.cutoffFrequency) / r) + 1;
    if (2 * from > n + 1) return;
    for (int32_t k = from; k <= m; ++k) x[2 * k] = x[2 * k + 1] = 0.0f;
  };
  if (in.evenHarmonics && m > 1) {
    const float full = float(n) * in.evenUpTo / r, zero = float(n) * in.evenNoneAbove / r;
    addEvenHarmonics(limit, m, full, zero, in.evenGeneration, in.evenLimitEffect);
    if (side != nullptr)
      addEvenHarmonics(side, m, full, zero, in.evenGeneration, in.evenLimitEffect);
  }
  if (in.cutoffSwitch) {
    cut(limit);
    if (side != nullptr) cut(side);
  }
}

}  // namespace clip
}  // namespace quillon
