/*
 * Instantiates the plain forward band transform, its last pass looked up by radix.
 */
#include "dsp/fft/fft_band_form_plain.h"
#include "dsp/fft/fft_band_form_table.h"

namespace quillon::fft {

BandForward plainBandForward() {
  return &BandKernels<Plain4, Plain4>::forwardBinsVia<&plainBandPassesOf>;
}

}  // namespace quillon::fft
