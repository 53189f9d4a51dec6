/*
 * Wraps the packed real FFT so that callers see the Nyquist value as a bin of its own: the forward
 * functions unpack slot 1 after the transform, the backward ones pack it again before theirs, and
 * the scaled variants add a 1/n pass to the unscaled ones.
 */
#include "blocks/restoration/half_spectrum.h"

#include "dsp/fft.h"
#include "dsp/fft/fft_band.h"
#include "dsp/fft_block.h"
#include "dsp/vfp_rows.h"

namespace quillon {

void forwardHalfSpectrum(int32_t order, const float* in, float* out, float* work) {
  const int32_t n = 1 << order;
  realFftForward(fftSetupTable[order], in, out, work);
  // The Nyquist value must be copied out before slot 1 is cleared.
  out[n] = out[1];
  out[1] = 0.0f;
  out[n + 1] = 0.0f;
}

void backwardHalfSpectrumUnscaled(int32_t order, float* spectrum, float* out, float* work) {
  // Overwrites the imaginary slot of bin 0, so whatever the caller left there has no effect.
  spectrum[1] = spectrum[1 << order];
  realFftBackward(fftSetupTable[order], spectrum, out, work);
}

namespace {

// A forward and backward pair multiplies the signal by n; order 8 is therefore scaled by 1/256.
void scaleToSignal(int32_t order, float* out) {
  const int32_t n = 1 << order;
  const float scale = 1.0f / static_cast<float>(n);
  rowScale(out, out, scale, n);
}

}  // namespace

void backwardHalfSpectrum(int32_t order, float* spectrum, float* out, float* work) {
  backwardHalfSpectrumUnscaled(order, spectrum, out, work);
  scaleToSignal(order, out);
}

void backwardHalfSpectrumBandUnscaled(int32_t order, float* spectrum, int32_t lo, int32_t hi,
                                      float* out, float* work) {
  spectrum[1] = spectrum[1 << order];
  realFftBackwardBand(fftSetupTable[order], spectrum, lo, hi, out, work);
}

void backwardHalfSpectrumBand(int32_t order, float* spectrum, int32_t lo, int32_t hi, float* out,
                              float* work) {
  backwardHalfSpectrumBandUnscaled(order, spectrum, lo, hi, out, work);
  scaleToSignal(order, out);
}

void forwardHalfSpectrumBins(int32_t order, const float* in, int32_t lo, int32_t hi, float* out,
                             float* work) {
  const int32_t n = 1 << order;
  realFftForwardBins(fftSetupTable[order], in, lo, hi, out, work);
  // Runs whatever lo and hi are; slots 1, n and n + 1 are written even when bins 0 and n/2 lie
  // outside the range.
  out[n] = out[1];
  out[1] = 0.0f;
  out[n + 1] = 0.0f;
}

float* stageFftWork(const StageCall& call) {
  // The work pointer is tested too, so a plain workspace without a work area falls through to the
  // full one.
  if (call.plainWorkspace && call.plainWorkspace->work) return call.plainWorkspace->work;
  if (call.workspace && call.workspace->work) return call.workspace->work;
  return nullptr;
}

}  // namespace quillon
