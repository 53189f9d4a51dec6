#pragma once

// Real transforms of the low quarter of the spectrum, for the resamplers
// that go between a rate and four times it: each gives, for what it
// promises, the bits realFftForward / realFftBackward give (in every form),
// with the work that cannot reach them left out. Same spectrum layout,
// buffers, work area, sizes and denormal policy as the full transforms.
//
// Of the N/2-point complex transform inside (fft_plan.h), the lane step's
// outputs j = 1, 2 of every element are bins N/8+1 .. 3N/8-1, and the real
// pass pairs each of them with another of them: forward, their real steps
// and the lane sums only they read are left out; backward, the input there
// is +0 and so are the real steps' results, which the lane step then takes
// as they are. The passes over whole elements run as in the full transform
// (every one of their outputs reaches a kept bin).

#include "dsp/fft.h"
#include "dsp/fft/fft_forms.h"

namespace quillon {

// Forward transform of which only bins 0 .. N/8 and the Nyquist value are
// wanted: those get the full transform's values; the other bins of `out`
// are left undefined (the passes work in it).
void realFftForwardLowQuarter(const FftSetup* setup, const float* in, float* out, float* work);
// Backward transform of `in` whose floats of bins N/8+1 .. 3N/8-1 are all
// +0 (the bit pattern 0: a -0 or a denormal there changes the result); the
// bins above, the DC and Nyquist values are read as the full transform reads
// them.
void realFftBackwardLowQuarter(const FftSetup* setup, const float* in, float* out, float* work);

void realFftForwardLowQuarterAs(FftForm form, const FftSetup* setup, const float* in, float* out,
                                float* work);
void realFftBackwardLowQuarterAs(FftForm form, const FftSetup* setup, const float* in, float* out,
                                 float* work);

}  // namespace quillon
