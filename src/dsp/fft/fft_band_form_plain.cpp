#include "dsp/fft/fft_band_form_table.h"
#include "dsp/fft/fft_band_kernels.h"

namespace quillon::fft {

BandBackward plainBandBackward() { return &BandKernels<Plain4, Plain4>::backwardBand; }

}  // namespace quillon::fft
