/*
 * Provides the band transforms with Sse4 as both vector types, or null pointers off x86-64.
 */
#include "dsp/fft/fft_band_form_table.h"
#include "dsp/fft/fft_band_kernels.h"

namespace quillon::fft {

#if defined(__x86_64__)

BandForm sseBandForm() {
  using K = BandKernels<Sse4, Sse4>;
  return {&K::backwardBand, &K::forwardBins};
}

#else

BandForm sseBandForm() { return {nullptr, nullptr}; }

#endif

}  // namespace quillon::fft
