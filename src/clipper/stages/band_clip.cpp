/*
 * Works on blocks through their spectra, either shaping two channels with a band mask or clipping
 * one channel repeatedly while restoring its low bins. Both entry points look up the FFT set-up by
 * order and return without writing if there is none or the rate is not positive.
 */
#include "clipper/stages/band_clip.h"

#include <algorithm>

#include "clipper/engine/clip_kernels.h"
#include "clipper/engine/frame_filters.h"
#include "dsp/fft.h"
#include "dsp/vfp_rows.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

const FftSetup* setupOfOrder(int32_t order) {
  // Tested before the shift, so 1 << order only sees orders within the supported range.
  if (order < kFftMinOrder || order > kFftMaxOrder) return nullptr;
  return fftSetupForSize(1 << order);
}

void inverseScaled(const FftSetup* setup, float* x, float* work) {
  const int32_t n = setup->size;
  clip::spectrumToPacked(n, x);
  realFftBackward(setup, x, x, work);
  // A forward and backward transform together multiply by n, so 1/n brings the samples back to
  // their own scale.
  const float scale = 1.0f / float(n);
  rowScale(x, x, scale, n);
}

}  // namespace

void bandPassPair(int32_t order, float rate, const float* const* spectra, float* const* out,
                  float a, float b, float c, float d, float* fftWork) {
  const FftSetup* setup = setupOfOrder(order);
  if (setup == nullptr || !(rate > 0.0f)) return;
  clip::FrameFilterContext filter;
  filter.setup = setup;
  filter.fftWork = fftWork;
  filter.rate = rate;
  for (int32_t ch = 0; ch < 2; ++ch)
    clip::bandpassFromSpectrum(filter, spectra[ch], out[ch], a, b, c, d);
}

void clipWithSpectralRepair(const SpectralRepairSettings& s, int32_t order, float rate, float* x,
                            float* reference, const BandClipEngine& engine, float* fftWork,
                            bool reduced) {
  const FftSetup* setup = setupOfOrder(order);
  if (setup == nullptr || x == nullptr || reference == nullptr || !(rate > 0.0f)) return;
  const int32_t n = setup->size;
  // Taken once, before the first clamp, so each pass restores low bins from the unclipped signal
  // and not from an earlier pass.
  realFftForward(setup, x, reference, fftWork);
  clip::packedToSpectrum(n, reference);
  const bool fewer = s.clipStrength > 3;
  const int32_t passes = fewer ? 3 : 5;
  const float step = fewer ? 1.0f / 3.0f : 0.25f;
  const float full = reduced ? 31129.6f : 32768.0f;
  const bool fast = vectorCopyEnabled.load(std::memory_order_relaxed) != 0;
  for (int32_t j = 0; j < passes; ++j) {
    // Five passes take t = 1, 0.75, 0.5, 0.25, 0; three take 1, 2/3, 1/3. With repairGain 0.2 and
    // levelFraction 1 the five levels run from 39321.6 down to 32768.
    const float t = s.repairCount != 0 ? 1.0f - float(j) * step : 0.0f;
    const float level = full * s.levelFraction * (1.0f + s.repairGain * t);
    const float lo = s.base1 + s.spread + s.slope1 * t;
    const float hi = s.base2 + s.spread + s.slope2 * t;
    (fast ? clip::clampToEnvelopeX4 : clip::clampToEnvelope)(n, x, s.envelope, level, engine.hi,
                                                             engine.lo);
    realFftForward(setup, x, x, fftWork);
    clip::packedToSpectrum(n, x);
    clip::mixSpectra(n, rate, reference, x, lo, hi);
    // The next pass clamps these samples again. After the last pass no clamp follows, so restored
    // bins can leave samples above the level.
    inverseScaled(setup, x, fftWork);
  }
}

}  // namespace quillon
