/*
 * Provides the band transforms with Neon4 as both vector types, or null pointers where NEON is not
 * enabled.
 */
#include "dsp/fft/fft_band_form_table.h"
#include "dsp/fft/fft_band_kernels.h"

namespace quillon::fft {

#if defined(__ARM_NEON)

BandForm neonBandForm() {
  using K = BandKernels<Neon4, Neon4>;
  return {&K::backwardBand, &K::forwardBins};
}

#else

BandForm neonBandForm() { return {nullptr, nullptr}; }

#endif

}  // namespace quillon::fft
