#pragma once

// Real transforms of band-limited spectra, for callers that go between a
// few bins and a whole frame: each returns what realFftBackward /
// realFftForward return (the same bits, in every form), with the work that
// cannot reach the caller's result left out. Bins are those of the ordered
// layout: bin 0 is the DC value (element 0), bin N/2 the Nyquist value
// (element 1), bin k the pair at 2k. Same buffers, work area and denormal
// policy as the full transforms. Sizes the band transforms do not serve
// (fewer than 128 points, more than 16,384) and bands too wide to leave work
// out (backward: twice the width at least the first pass's span, 64 butterflies
// at 4,096 points; forward: more than N/64 bins) run the full transform.

#include <cstdint>

#include "dsp/fft.h"
#include "dsp/fft/fft_forms.h"

namespace quillon {

// Backward transform of `in` whose every float outside bins lo..hi is +0
// (the bit pattern 0: a -0, a denormal or any other value there must be
// inside the band).
void realFftBackwardBand(const FftSetup* setup, const float* in, int32_t lo, int32_t hi, float* out,
                         float* work);
// Forward transform of which only bins lo..hi are wanted: those bins get the
// full transform's values, the rest of `out` is left undefined (the passes
// work in it). Nothing is written when lo > hi.
void realFftForwardBins(const FftSetup* setup, const float* in, int32_t lo, int32_t hi, float* out,
                        float* work);

void realFftBackwardBandAs(FftForm form, const FftSetup* setup, const float* in, int32_t lo,
                           int32_t hi, float* out, float* work);
void realFftForwardBinsAs(FftForm form, const FftSetup* setup, const float* in, int32_t lo,
                          int32_t hi, float* out, float* work);

}  // namespace quillon
