#pragma once

#include <cstdint>

#include "dsp/chain_stage.h"
#include "dsp/fft_block.h"

namespace quillon {

// Real transforms on "half spectra": bins 0 .. n/2 of an n-point transform
// as (re, im) pairs in n + 2 floats, the Nyquist value in slot n and the
// imaginary parts of bins 0 and n/2 zero, so every bin is handled alike.

// Forward transform of 2^order samples of `in` into `out` (n + 2 floats;
// may equal `in` when that holds n + 2 floats). `work` is an FFT work area.
void forwardHalfSpectrum(int32_t order, const float* in, float* out, float* work);

// Inverse of a half spectrum (changed: the Nyquist value is packed back)
// into 2^order samples of `out` (may equal `spectrum`), scaled by 1/n.
void backwardHalfSpectrum(int32_t order, float* spectrum, float* out, float* work);
// The same without the 1/n scaling, for a caller that scales in a pass of
// its own.
void backwardHalfSpectrumUnscaled(int32_t order, float* spectrum, float* out, float* work);

// The same for a spectrum whose bins outside lo..hi are +0 (the imaginary
// slots of bins 0 and n/2 are not read): the work that only those zeros
// feed is left out, the result has the same bits.
void backwardHalfSpectrumBand(int32_t order, float* spectrum, int32_t lo, int32_t hi, float* out,
                              float* work);
void backwardHalfSpectrumBandUnscaled(int32_t order, float* spectrum, int32_t lo, int32_t hi,
                                      float* out, float* work);
// As forwardHalfSpectrum where only bins lo..hi of `out` are read: those
// have the same bits, the other floats of `out` are left undefined.
void forwardHalfSpectrumBins(int32_t order, const float* in, int32_t lo, int32_t hi, float* out,
                             float* work);

// The FFT work area a stage call lends: the plain workspace's when the chain
// passes one, else the full workspace's; null when neither is bound.
float* stageFftWork(const StageCall& call);

}  // namespace quillon
