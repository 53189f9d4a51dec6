#include "clipper/stages/band_clip.h"

#include <algorithm>

#include "clipper/engine/clip_kernels.h"
#include "dsp/fft.h"
#include "dynamics/numeric.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

const FftSetup* setupOfOrder(int32_t order) {
  if (order < kFftMinOrder || order > kFftMaxOrder) return nullptr;
  return fftSetupForSize(1 << order);
}

void inverseScaled(const FftSetup* setup, float* x, float* work) {
  const int32_t n = setup->size;
  clip::spectrumToPacked(n, x);
  realFftBackward(setup, x, x, work);
  const float scale = 1.0f / float(n);
  for (int32_t i = 0; i < n; ++i) x[i] *= scale;
}

}  // namespace

int32_t bandEdgeBin(int32_t n, float rate, float hz) {
  if (hz < 0.0f) return n / 2;
  return std::clamp(truncSatI32(float(n) * hz / rate), int32_t{0}, n / 2);
}

void bandPassPair(int32_t order, float rate, const float* const* spectra, float* const* out,
                  float a, float b, float c, float d, float* fftWork) {
  const FftSetup* setup = setupOfOrder(order);
  if (setup == nullptr || !(rate > 0.0f)) return;
  const int32_t n = setup->size;
  const int32_t ka = bandEdgeBin(n, rate, a), kb = std::max(bandEdgeBin(n, rate, b), ka);
  const int32_t kc = std::max(bandEdgeBin(n, rate, c), kb);
  const int32_t kd = std::max(bandEdgeBin(n, rate, d), kc);
  for (int32_t ch = 0; ch < 2; ++ch) {
    const float* s = spectra[ch];
    float* o = out[ch];
    std::fill(o, o + 2 * ka, 0.0f);
    const float rise = 1.0f / float(kb - ka + 1);
    for (int32_t k = ka; k < kb; ++k) {
      const float w = float(k - ka) * rise;
      o[2 * k] = s[2 * k] * w;
      o[2 * k + 1] = s[2 * k + 1] * w;
    }
    std::copy(s + 2 * kb, s + 2 * kc, o + 2 * kb);
    const float fall = 1.0f / float(kd - kc + 1);
    for (int32_t k = kc; k < kd; ++k) {
      const float w = 1.0f - float(k - kc) * fall;
      o[2 * k] = s[2 * k] * w;
      o[2 * k + 1] = s[2 * k + 1] * w;
    }
    // An open band keeps the Nyquist bin too.
    if (kd == n / 2 && c < 0.0f) {
      o[n] = s[n];
      o[n + 1] = 0.0f;
    } else {
      std::fill(o + 2 * kd, o + n + 2, 0.0f);
    }
    inverseScaled(setup, o, fftWork);
  }
}

void clipWithSpectralRepair(const SpectralRepairSettings& s, int32_t order, float rate, float* x,
                            float* reference, const RepairEngine& engine, float* fftWork,
                            bool reduced) {
  const FftSetup* setup = setupOfOrder(order);
  if (setup == nullptr || x == nullptr || reference == nullptr || !(rate > 0.0f)) return;
  const int32_t n = setup->size;
  realFftForward(setup, x, reference, fftWork);
  clip::packedToSpectrum(n, reference);
  const bool fewer = s.clipStrength > 3;
  const int32_t passes = fewer ? 3 : 5;
  const float step = fewer ? 1.0f / 3.0f : 0.25f;
  const float full = reduced ? 31129.6f : 32768.0f;
  const bool fast = vectorCopyEnabled.load(std::memory_order_relaxed) != 0;
  for (int32_t j = 0; j < passes; ++j) {
    const float t = s.repairCount != 0 ? 1.0f - float(j) * step : 0.0f;
    const float level = full * s.levelFraction * (1.0f + s.repairGain * t);
    const float lo = s.base1 + s.spread + s.slope1 * t;
    const float hi = s.base2 + s.spread + s.slope2 * t;
    (fast ? clip::clampToEnvelopeX4 : clip::clampToEnvelope)(n, x, s.envelope, level, engine.hi,
                                                             engine.lo);
    realFftForward(setup, x, x, fftWork);
    clip::packedToSpectrum(n, x);
    clip::mixSpectra(n, rate, reference, x, lo, hi);
    inverseScaled(setup, x, fftWork);
  }
}

}  // namespace quillon
