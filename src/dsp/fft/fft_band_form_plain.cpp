#include "dsp/fft/fft_band_form_plain.h"
#include "dsp/fft/fft_band_form_table.h"

namespace quillon::fft {

namespace {

BandRadixPasses plainPassesOf(int radix) {
  BandRadixPasses passes{};
  BandKernels<Plain4, Plain4>::byRadix(radix, [&]<int R>() { passes = plainBandPasses<R>(); });
  return passes;
}

}  // namespace

BandBackward plainBandBackward() {
  return &BandKernels<Plain4, Plain4>::backwardBandVia<&plainPassesOf>;
}

}  // namespace quillon::fft
