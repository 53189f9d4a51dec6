/*
 * Multiplies the spectrum of each channel row by an emphasis response and transforms it back. A
 * caller copies its settings in with applyEmphasisSettings; runEmphasisFilter then brings the
 * response up to date for the block before shapeSpectrum uses it.
 */
#include "processing/chain/emphasis_filter.h"

#include <algorithm>

#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/highs_rc.h"
#include "dsp/vfp_rows.h"

namespace quillon {

void applyEmphasisSettings(HighsRcFilter& filter, const EmphasisSettings& settings) {
  // The filter keeps this address rather than a copy, so the settings record must outlive the
  // filter's use of it.
  filter.settings = &settings.choice;
  filter.rcMode = settings.userTime;
  filter.rcMicroseconds = settings.userMicroseconds;
  filter.nonPhaseLinear = settings.nonPhaseLinear;
}

namespace {

// (re, im) *= (cr, ci)
void multiplyComplex(float* bin, const float* by) {
  const float re = bin[0], im = bin[1];
  bin[0] = re * by[0] - im * by[1];
  bin[1] = re * by[1] + im * by[0];
}

// One unpacked spectrum (bins 0..h as pairs) through the filter's response.
void shapeSpectrum(const HighsRcFilter& f, float* x, int32_t h, EmphasisForm form) {
  // Bins from binCount up keep their level, and the gain loop leaves Nyquist (bin h) alone even
  // when binCount is larger.
  const int32_t gained = std::min(f.binCount, h);
  if (form == kEmphasisEnd && f.complexResponse) {
    for (int32_t k = 0; k <= h; ++k) multiplyComplex(x + 2 * k, f.response + 2 * k);
    return;
  }
  for (int32_t k = 0; k < gained; ++k) {
    x[2 * k] *= f.gain[k];
    x[2 * k + 1] *= f.gain[k];
  }
  if (form == kEmphasisBlockWide && f.complexResponse) {
    for (int32_t k = 0; k <= std::min(f.binCount, h); ++k)
      multiplyComplex(x + 2 * k, f.phase + 2 * k);
  }
}

}  // namespace

void runEmphasisFilter(HighsRcFilter& filter, const FftWorkspace* workspace,
                       const FrameGeometry& geometry, const float* source, float* destination,
                       int32_t channels, uint8_t* toggle, EmphasisForm form) {
  const int32_t order = geometry.order;
  if (order < kFftMinOrder || order > kFftMaxOrder || !fftSetupTable[order]) return;
  const int32_t n = int32_t{1} << order;
  // The unpacked spectrum needs two floats more than the block: order 12 takes 4,098 of a row's
  // 4,224, while order 13 would run into the next row.
  if (n + 2 > kChannelRowStride || !workspace || !workspace->work) return;
  FftBlock::bindWorkspace(&filter, workspace);
  filter.sampleRate = geometry.sampleRate;
  filter.setOrder(order);
  filter.process();
  const FftSetup* setup = fftSetupTable[order];
  const int32_t h = n / 2;
  const float scale = 1.0f / static_cast<float>(n);
  const int32_t c = std::min(channels, 2);
  for (int32_t k = 0; k < c; ++k) {
    const int32_t ch = *toggle ? c - 1 - k : k;
    const float* in = source + ch * kChannelRowStride;
    float* x = destination + ch * kChannelRowStride;
    realFftForward(setup, in, x, filter.fftWork);
    // The packed transform keeps the real Nyquist value in x[1], the place of DC's imaginary part.
    // It moves to bin n/2 for the shaping and back before the inverse.
    x[n] = x[1];
    x[1] = 0.0f;
    x[n + 1] = 0.0f;
    shapeSpectrum(filter, x, h, form);
    x[1] = x[n];
    realFftBackward(setup, x, x, filter.fftWork);
    rowScale(x, x, scale, n);
  }
  *toggle ^= 1;
}

}  // namespace quillon
