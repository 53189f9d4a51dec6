#include "clipper/engine/envelope_clip.h"

#include <algorithm>
#include <cmath>

#include "blocks/spectrum_layout.h"
#include "clipper/engine/limit_spectra.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "dsp/neon_compare.h"
#endif

namespace quillon {
namespace clip {

namespace {

#if defined(__ARM_NEON)
// limitBassFrame's shrink and clamp four samples at a time on NEON, when
// no operation can meet a subnormal: the bass frame zero or within
// 2^-100..2^100, the bands within 2^-90..2^100, the envelope within
// 2^-60..2^60, the shrink level within 2^-40..2^40 or zero and the bass
// limit within 2^-12..2^20. Sums and differences of such values are
// multiples of 2^-123 (the bands' of 2^-113), so zero or normal, and the
// products stay normal. NEON's operations are then VFP's, and the
// compare-selects pick the same operands.
// Returns the samples done (0 when the bounds do not hold).
int32_t shrinkAndClampBass(const EnvelopeClipFrames& e, float bassLimit, float shrink, int32_t n) {
  constexpr uint32_t kLow = 27u << 23, kBandLow = 37u << 23, kHigh = 227u << 23;
  const int32_t body = n & ~3;
  if (!zeroOrWithin(shrink, 87u << 23, 167u << 23) ||
      !zeroOrWithin(bassLimit, 115u << 23, 147u << 23) || bassLimit == 0.0f ||
      !neonZeroOrWithin(e.W, body, kBandLow, kHigh) ||
      !neonZeroOrWithin(e.C, body, kBandLow, kHigh) ||
      !neonZeroOrWithin(e.M, body, kBandLow, kHigh) || !neonZeroOrWithin(e.B, body, kLow, kHigh) ||
      (e.env && !neonZeroOrWithin(e.env, body, 67u << 23, 187u << 23)))
    return 0;
  const float32x4_t limit = vdupq_n_f32(bassLimit), level = vdupq_n_f32(shrink);
  const float32x4_t two = vdupq_n_f32(2.0f), zero = vdupq_n_f32(0.0f);
  const uint32x4_t sign = vdupq_n_u32(0x80000000u);
  auto negated = [&](float32x4_t v) {
    return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(v), sign));
  };
  for (int32_t i = 0; i < body; i += 4) {
    const float32x4_t sum =
        vaddq_f32(vaddq_f32(vld1q_f32(e.W + i), vld1q_f32(e.C + i)), vld1q_f32(e.M + i));
    const float32x4_t l =
        vmulq_f32(limit, vreinterpretq_f32_u32(vbicq_u32(vreinterpretq_u32_f32(sum), sign)));
    const float32x4_t t = e.env ? vmulq_f32(level, vld1q_f32(e.env + i)) : level;
    const float32x4_t r = vld1q_f32(e.B + i);
    // shrinkBelow: std::max(0, std::min(2 (r - t), r)) + std::min(0, std::max(2 (r + t), r)).
    const float32x4_t down = vmulq_f32(two, vsubq_f32(r, t)), up = vmulq_f32(two, vaddq_f32(r, t));
    const float32x4_t a = vbslq_f32(neonBelow(r, down), r, down);
    const float32x4_t b = vbslq_f32(neonBelow(up, r), r, up);
    const float32x4_t v =
        vaddq_f32(vbslq_f32(neonBelow(zero, a), a, zero), vbslq_f32(neonBelow(b, zero), b, zero));
    // std::clamp(v, -l, l).
    const float32x4_t low = negated(l);
    const float32x4_t c = vbslq_f32(neonBelow(v, low), low, vbslq_f32(neonBelow(l, v), l, v));
    vst1q_f32(e.B + i, c);
  }
  return body;
}
#endif

void limitBassFrame(const EnvelopeClipFrames& e, const EnvelopeClipParams& p, float* scratch,
                    int32_t n) {
  if (p.clipperMode == 1) {
    for (int32_t i = 0; i < n; ++i) {
      const float l = p.bassLimit * std::fabs(e.W[i] + e.C[i] + e.M[i]);
      e.B[i] = std::clamp(e.B[i], -l, l);
    }
    return;
  }
  peakRelativeSubtract(e.peak, scratch, e.B, p.bassSubtract);
  const float shrink = p.shrinkLevel * 32768.0f;
  int32_t i = 0;
#if defined(__ARM_NEON)
  i = shrinkAndClampBass(e, p.bassLimit, shrink, n);
#endif
  for (; i < n; ++i) {
    const float l = p.bassLimit * std::fabs(e.W[i] + e.C[i] + e.M[i]);
    const float t = shrink * (e.env ? e.env[i] : 1.0f);
    e.B[i] = std::clamp(shrinkBelow(e.B[i], t), -l, l);
  }
  lowpassFrameInPlace(e.filters, e.B, 200.0f, 300.0f);
}

// Magnitudes of the recombined frame's bins and the flags of the bins that
// reach the decaying envelope of the stronger bins on both sides.
void analyseReference(const EnvelopeClipFrames& e, const EnvelopeClipParams& p, float* scratch,
                      float ratio, int32_t n) {
  const int32_t half = n / 2;
  forwardUnpacked(e.filters.setup, e.L, scratch, e.filters.fftWork);
  float* mag = e.referenceMagnitudes;
  for (int32_t k = 0; k <= half; ++k) {
    const float m =
        std::sqrt(scratch[2 * k] * scratch[2 * k] + scratch[2 * k + 1] * scratch[2 * k + 1]);
    mag[k] = p.plainMagnitude ? m + 1e-8f : 1e-8f + (1.0f + (e.U[k] - 1.0f) * ratio) * e.V[k] * m;
  }
  const float d = std::max(0.0f, 1.0f - 0.01f * p.referenceDecay * e.filters.rate / float(n));
  float v = 0.0f;
  for (int32_t k = 0; k <= half; ++k) {
    if (mag[k] < v) {
      e.refinementFlags[k] = 0;
      v *= d;
    } else {
      e.refinementFlags[k] = e.referenceKind;
      v = d * mag[k];
    }
  }
  for (int32_t k = half; k >= 0; --k) {
    if (mag[k] < v) {
      e.refinementFlags[k] = 0;
      v *= d;
    } else {
      v = d * mag[k];
    }
  }
}

}  // namespace

void envelopeClipStep(const EnvelopeClipFrames& e, const EnvelopeClipParams& p, float* scratch,
                      float* out, float* X) {
  const int32_t n = e.filters.setup->size;
  limitBassFrame(e, p, scratch, n);
  for (int32_t i = 0; i < n; ++i) X[i] += e.B[i];
  if (e.fast)
    sumFourWithCarryX4(n, out, e.W, e.C, e.M, X, e.L);
  else
    sumFourWithCarry(n, out, e.W, e.C, e.M, X, e.L);
  const float ratio = p.bandRatioOn ? highBandExcess(scratch, n, e.filters.rate) : 1.0f;
  if (e.referenceKind == 0) return;
  analyseReference(e, p, scratch, ratio, n);
}

void sumFourWithCarry(int32_t n, float* out, const float* a, const float* b, const float* c,
                      const float* d, float* carry) {
  for (int32_t i = 0; i < n; ++i) {
    const float s = a[i] + b[i] + c[i] + d[i];
    out[i] = carry[i] + s;
    carry[i] = s;
  }
}

void sumFourWithCarryX4(int32_t n, float* out, const float* a, const float* b, const float* c,
                        const float* d, float* carry) {
  for (int32_t i = 0; i + 4 <= n; i += 4) {
    float s[4];
    for (int32_t j = 0; j < 4; ++j) s[j] = a[i + j] + b[i + j] + c[i + j] + d[i + j];
    for (int32_t j = 0; j < 4; ++j) {
      out[i + j] = carry[i + j] + s[j];
      carry[i + j] = s[j];
    }
  }
}

}  // namespace clip
}  // namespace quillon
