#pragma once

// The plain form's band transforms: the passes that differ by radix (the
// backward band's first two, the forward band's last) compile one radix a
// unit (fft_band_form_plain_radix<R>.cpp). Every radix's in one unit was
// the slowest compile of the tree, each alone is a fraction of it.

#include "dsp/fft/fft_band_kernels.h"

namespace quillon::fft {

template <int R>
BandRadixPasses plainBandPasses() {
  return BandKernels<Plain4, Plain4>::radixPasses<R>();
}

extern template BandRadixPasses plainBandPasses<2>();
extern template BandRadixPasses plainBandPasses<3>();
extern template BandRadixPasses plainBandPasses<4>();
extern template BandRadixPasses plainBandPasses<5>();
extern template BandRadixPasses plainBandPasses<7>();
extern template BandRadixPasses plainBandPasses<8>();

// The passes of the radix, from its unit.
BandRadixPasses plainBandPassesOf(int radix);

}  // namespace quillon::fft
