#pragma once

#include <cstdint>

namespace quillon {

// Bin magnitude limits of a spectrum (layout of blocks/spectrum_layout.h,
// bins 0 .. n/2) against a limit array holding each bin's allowed magnitude
// in both floats of the bin, scaled by k.
// Exact form: each bin by min(1, k limit / (|X| + 1e-8)), the limit read
// from the bin's first float.
void limitBinMagnitudes(int32_t n, float* spectrumBins, const float* limit, float k);
// Fast form: bins 0 .. n/2 as well, 1/|X| from the 8-bit estimates without
// refinement, each float with the limit at its own position. (It leaves the
// pair after the Nyquist bin alone: an (n + 2)-float frame buffer ends
// there.)
void limitBinMagnitudesX4(int32_t n, float* spectrumBins, const float* limit, float k);

}  // namespace quillon
