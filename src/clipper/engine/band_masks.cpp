#include "clipper/engine/band_masks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "dynamics/numeric.h"

namespace quillon {
namespace clip {

namespace {

inline void scaleBin(float* spectrumBins, int32_t k, float gain) {
  spectrumBins[2 * k] *= gain;
  spectrumBins[2 * k + 1] *= gain;
}

// scaleBin(k, 0) for bins [from, to). The x86-64 build runs the products
// eight wide; the ARM build would run them one at a time (NEON flushes
// subnormals and makes its own NaN), so there a finite float times +0 is
// taken as the zero of its sign, sixteen at a time, and sixteen holding an
// infinity or a NaN take the products.
void clearBins(float* spectrumBins, int32_t from, int32_t to) {
  int32_t i = 2 * from;
  const int32_t end = 2 * to;
#if defined(__ARM_NEON)
  const uint32x4_t magnitude = vdupq_n_u32(0x7FFFFFFFu), sign = vdupq_n_u32(0x80000000u);
  for (; i + 16 <= end; i += 16) {
    uint32_t* at = reinterpret_cast<uint32_t*>(spectrumBins + i);
    const uint32x4_t a = vld1q_u32(at), b = vld1q_u32(at + 4);
    const uint32x4_t c = vld1q_u32(at + 8), d = vld1q_u32(at + 12);
    // The largest magnitude of the sixteen is below the infinity's bits
    // when all are finite.
    const uint32x4_t mostMagnitude =
        vmaxq_u32(vmaxq_u32(vandq_u32(a, magnitude), vandq_u32(b, magnitude)),
                  vmaxq_u32(vandq_u32(c, magnitude), vandq_u32(d, magnitude)));
    const uint32x2_t t = vmax_u32(vget_low_u32(mostMagnitude), vget_high_u32(mostMagnitude));
    if (vget_lane_u32(vpmax_u32(t, t), 0) >= 0x7F800000u) {
      for (int32_t j = i; j < i + 16; ++j) spectrumBins[j] *= 0.0f;
      continue;
    }
    vst1q_u32(at, vandq_u32(a, sign));
    vst1q_u32(at + 4, vandq_u32(b, sign));
    vst1q_u32(at + 8, vandq_u32(c, sign));
    vst1q_u32(at + 12, vandq_u32(d, sign));
  }
#endif
  for (; i < end; ++i) spectrumBins[i] *= 0.0f;
}

// Bins below b0 cleared, the linear rise b0 .. b1 - 1 (unless `riseDone`),
// the linear fall b2 .. b3 - 1 and the top b3 .. half cleared.
void applyEdges(float* spectrumBins, int32_t b0, int32_t b1, int32_t b2, int32_t b3, int32_t half,
                bool riseDone) {
  if (!riseDone) {
    clearBins(spectrumBins, 0, b0);
    if (b1 > b0) {
      const float step = 1.0f / float(b1 - b0 + 1);
      float gain = 0.0f;
      for (int32_t k = b0; k < b1; ++k) {
        scaleBin(spectrumBins, k, gain);
        gain += step;
      }
    }
  }
  if (b3 > b2) {
    const float step = 1.0f / float(b3 - b2 + 1);
    float gain = 1.0f;
    for (int32_t k = b2; k < b3; ++k) {
      scaleBin(spectrumBins, k, gain);
      gain -= step;
    }
  }
  clearBins(spectrumBins, b3, half + 1);
}

}  // namespace

int32_t binOf(const MaskGeometry& g, float hz) {
  const int32_t half = g.n / 2;
  if (hz < 0.0f) return half;
  const int32_t b = truncSatI32(float(g.n) * hz / g.rate);
  return std::clamp(b, int32_t{0}, half);
}

int32_t applyBandMask(const MaskGeometry& g, float* spectrumBins, float f0, float f1, float f2,
                      float f3) {
  const int32_t half = g.n / 2;
  const int32_t b0 = binOf(g, f0), b1 = binOf(g, f1), b2 = binOf(g, f2), b3 = binOf(g, f3);
  const bool narrowStart = b0 == 0 && b1 == 1;
  if (narrowStart) {
    scaleBin(spectrumBins, 0, 0.0f);
    scaleBin(spectrumBins, 1, 1.0f / 3.0f);
  }
  applyEdges(spectrumBins, b0, b1, b2, b3, half, narrowStart);
  return (!narrowStart && b1 == 0 && b3 == 1) ? 1 : 0;
}

void applyShapedRiseMask(const MaskGeometry& g, float* spectrumBins, float fLo, float fHi) {
  const int32_t half = g.n / 2;
  int32_t b0 = binOf(g, fLo), b1 = binOf(g, fHi);
  bool rise = true;
  if (b0 == 0 && b1 == 1) {
    b1 = 2;
  } else {
    clearBins(spectrumBins, 0, b0);
    rise = b1 > b0;
  }
  if (rise) {
    float t = fLo > 0.0f ? (fHi / fLo - 1.0f) * 0.1f : 0.15f;
    t = std::max(std::min(t, 0.15f), 0.0f);
    const float s = 1.0f / float(b1 - b0 + 1);
    const float a = 2.1f * s, c = 3.2307692f * s;
    float x = 0.0f;
    for (int32_t j = 0; j < b1 - b0; ++j) {
      const float fj = float(j);
      const float dip = 1.0f - t * std::max(0.0f, 1.0f - std::fabs(3.1f * x - 1.0f));
      const float soft = 0.5f + 0.5f * std::sqrt(std::min(1.0f, a * fj));
      const float body = 0.25f * (x + 3.0f * std::sqrt(x));
      const float top = 0.25f + 0.75f * std::sqrt(std::min(1.0f, c * fj));
      scaleBin(spectrumBins, b0 + j, dip * soft * body * top);
      x += s;
    }
  }
  scaleBin(spectrumBins, half, 0.0f);
}

void bandMaskCopy(const MaskGeometry& g, const float* src, float* dst, float f0, float f1, float f2,
                  float f3) {
  const int32_t half = g.n / 2;
  for (int32_t k = 0; k <= half; ++k) {
    dst[2 * k] = src[2 * k];
    dst[2 * k + 1] = src[2 * k + 1];
  }
  applyEdges(dst, binOf(g, f0), binOf(g, f1), binOf(g, f2), binOf(g, f3), half, false);
}

void applySquaredFallMask(const MaskGeometry& g, float* spectrumBins, float f0, float f1) {
  const int32_t half = g.n / 2;
  const int32_t b0 = binOf(g, f0), b1 = binOf(g, f1);
  if (b1 > b0) {
    const float step = 1.0f / float(b1 - b0 + 1);
    for (int32_t j = 0; j < b1 - b0; ++j) {
      const float v = 1.0f - float(j) * step;
      scaleBin(spectrumBins, b0 + j, v * v);
    }
  }
  clearBins(spectrumBins, b1, half + 1);
}

}  // namespace clip
}  // namespace quillon
