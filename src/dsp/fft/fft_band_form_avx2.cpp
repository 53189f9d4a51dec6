/*
 * Provides the band transforms built on Sse4 and the wider Avx8, or null pointers off x86-64.
 */
#include "dsp/fft/fft_band_form_table.h"
#include "dsp/fft/fft_band_kernels.h"

namespace quillon::fft {

#if defined(__x86_64__)

BandForm avx2BandForm() {
  using K = BandKernels<Sse4, Avx8>;
  return {&K::backwardBand, &K::forwardBins};
}

#else

BandForm avx2BandForm() { return {nullptr, nullptr}; }

#endif

}  // namespace quillon::fft
