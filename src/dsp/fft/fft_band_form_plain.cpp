/*
 * Joins the plain backward band transform to its per-radix passes through a lookup function.
 */
#include "dsp/fft/fft_band_form_plain.h"
#include "dsp/fft/fft_band_form_table.h"

namespace quillon::fft {

// A radix byRadix() does not list leaves every pointer null.
BandRadixPasses plainBandPassesOf(int radix) {
  BandRadixPasses passes{};
  BandKernels<Plain4, Plain4>::byRadix(radix, [&]<int R>() { passes = plainBandPasses<R>(); });
  return passes;
}

BandBackward plainBandBackward() {
  return &BandKernels<Plain4, Plain4>::backwardBandVia<&plainBandPassesOf>;
}

}  // namespace quillon::fft
