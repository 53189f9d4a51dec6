#include "clipper/engine/envelope_clip.h"

#include <algorithm>
#include <cmath>

#include "blocks/spectrum_layout.h"
#include "clipper/engine/limit_spectra.h"

namespace quillon {
namespace clip {

namespace {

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
  for (int32_t i = 0; i < n; ++i) {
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
