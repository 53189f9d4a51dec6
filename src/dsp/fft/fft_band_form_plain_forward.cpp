#include "dsp/fft/fft_band_form_table.h"
#include "dsp/fft/fft_band_kernels.h"

namespace quillon::fft {

BandForward plainBandForward() { return &BandKernels<Plain4, Plain4>::forwardBins; }

}  // namespace quillon::fft
