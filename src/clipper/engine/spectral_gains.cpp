/*
 * Estimates a level from the sorted bin powers of a spectrum, and blends two time frames with a
 * reference spectrum bin by bin. The blend transforms both frames in place, derives two gain rows
 * from power ratios, limits their slope across frequency and returns the result to the time domain
 * in the first frame. Both paths use the same scratch, split at float 2048, so they cannot overlap
 * in time and N / 2 may not exceed 2048.
 */
#include "clipper/engine/spectral_gains.h"

#include <algorithm>
#include <cmath>

#include "blocks/clip/clipper_settings.h"
#include "blocks/spectrum_layout.h"
#include "dsp/sort_floats.h"

namespace quillon {
namespace clip {

namespace {

inline float powerOf(const float* s, int32_t k) {
  return s[2 * k] * s[2 * k] + s[2 * k + 1] * s[2 * k + 1];
}

// sqrt(p[i] + 1) at the index nearest q n (halves away from zero), held
// inside the row.
float percentileMagnitude(const float* p, int32_t n, float q) {
  const int32_t i = std::clamp(int32_t(std::round(q * float(n))), int32_t{0}, n - 1);
  return std::sqrt(p[i] + 1.0f);
}

// No gain more than s above either neighbour: a rising pass, then a falling
// one that starts from the value the first left.
void limitGainSlope(float* G, int32_t n, float s) {
  float v = std::min(G[0], 1.0f);
  G[0] = v;
  for (int32_t k = 1; k < n; ++k) {
    v = std::min(G[k], v + s);
    G[k] = v;
  }
  for (int32_t k = n - 1; k >= 0; --k) {
    v = std::min(G[k], v + s);
    G[k] = v;
  }
}

}  // namespace

// Leaves levelFloor untouched, though estimateSpectralLevel reads it, so it has to be set
// separately.
void spectralGainsFromSettings(const ClipperSettings& s, SpectralGainParams& p) {
  p.highFactor = s.LdGapSmANext2;
  p.lowFactor = s.LdGapSSANext2;
  p.setTriple[0] = s.LdGapSmA;
  p.setTriple[1] = s.LdGapSmANext;
  p.setTriple[2] = s.LdGapSmANext3;
  p.clearTriple[0] = s.LdGapSSA;
  p.clearTriple[1] = s.LdGapSSANext;
  p.clearTriple[2] = s.LdGapSSANext3;
  p.slopeWidth = s.LdGapSACNext;
}

float estimateSpectralLevel(const SpectralGainContext& c, const SpectralGainParams& p,
                            const float* spectrumBins, bool wide) {
  const int32_t n = c.setup->size / 2;
  if (n < 1) return wide ? p.levelFloor * 8192.0f : p.levelFloor * 1024.0f;
  float* powers = c.gainScratch;
  for (int32_t k = 0; k < n; ++k) powers[k] = powerOf(spectrumBins, k);
  sortFloats(powers, c.gainScratch + 2048, n);
  if (wide) {
    const float m70 = percentileMagnitude(powers, n, 0.7f);
    const float m90 = percentileMagnitude(powers, n, 0.9f);
    // The ratio m90 / m70, capped at 2: 6 over 4 gives 1.5, 6 over 2 gives 2. The 1 added to each
    // power keeps m70 from being zero.
    const float spread = 2.0f * m70 > m90 ? m90 / m70 : 2.0f;
    float level = m90 * p.highFactor * spread;
    level = std::max(level, p.levelFloor * 8192.0f);
    return std::max(level, percentileMagnitude(powers, n, 0.95f) * p.highFactor);
  }
  return std::max(percentileMagnitude(powers, n, 0.75f) * p.lowFactor, p.levelFloor * 1024.0f);
}

// r is already a spectrum and is only read; b is left holding its spectrum, not its samples.
void computeSpectralGains(const SpectralGainContext& c, const SpectralGainParams& p, const float* r,
                          float* a, float* b, float x, bool alt) {
  const int32_t N = c.setup->size, n = N / 2;
  const float* t = alt ? p.setTriple : p.clearTriple;
  const float t1 = t[0], t2 = t[1], t3 = t[2];
  forwardUnpacked(c.setup, a, a, c.fftWork);
  forwardUnpacked(c.setup, b, b, c.fftWork);
  float maxA = 0.0f, maxB = 0.0f;
  for (int32_t k = 0; k < n; ++k) {
    maxA = std::max(maxA, powerOf(a, k));
    maxB = std::max(maxB, powerOf(b, k));
  }
  const float L = std::max(x, std::sqrt(maxB));
  const float L2 = L * L;
  float* G1 = c.gainScratch;
  float* G2 = c.gainScratch + 2048;
  constexpr float kOne = 1.00001f;
  for (int32_t k = 0; k < n; ++k) {
    const float rp = powerOf(r, k) + 1.0f, ap = powerOf(a, k) + 1.0f, bp = powerOf(b, k) + 1.0f;
    const float g =
        maxA > rp
            ? 1.0f
            : std::max(0.0f, 1.0f - t2 * std::max(0.0f, 1.0f + (1.0f - t1) * std::sqrt(ap / rp)));
    if (L2 > rp) {
      G1[k] = g;
      G2[k] = 1.0f;
      continue;
    }
    const float v = std::min(1.0f, std::sqrt(ap / rp));
    const float w = std::min(1.0f, std::sqrt(bp / rp));
    const float u = std::max(0.01f, 1.0f + t3 * (w - 1.0f));
    if (u >= v) {
      // Solves (1 - G1) v + G1 = u, lifting a towards r: v = 0.5 and u = 0.8 give 0.6. kOne avoids
      // 0 / 0 when u and v are both 1.
      G1[k] = std::min(g, kOne - (kOne - u) / (kOne - v));
      G2[k] = 1.0f;
    } else {
      G1[k] = 0.0f;
      // Here a is too strong, so b is mixed in to bring v down to u: v = 0.8, w = 0.4 and u = 0.6
      // give 0.5. A b at least as strong as a could not lower it.
      G2[k] = bp / ap >= 1.0f ? 1.0f
                              : 1.0f - std::min(1.0f, (1.0f - u / v) / (1.0f - std::sqrt(bp / ap)));
    }
  }
  // Bin width over slopeWidth, so a full swing takes at least five bins.
  const float s = std::min(0.2f, c.rate / (float(N) * std::max(1.0f, p.slopeWidth)));
  limitGainSlope(G1, n, s);
  limitGainSlope(G2, n, s);
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t j = 2 * k; j < 2 * k + 2; ++j)
      a[j] = G2[k] * ((1.0f - G1[k]) * a[j] + G1[k] * r[j]) + (1.0f - G2[k]) * b[j];
  }
  inverseUnpacked(c.setup, a, a, c.fftWork, 1.0f / float(N));
}

}  // namespace clip
}  // namespace quillon
