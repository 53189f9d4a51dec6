/*
 * Computes the states makeBandZeros() stores, which backward band transforms read in place of
 * skipped work.
 */
#include "dsp/fft/fft_band_form_table.h"
#include "dsp/fft/fft_band_kernels.h"

namespace quillon::fft {

void plainBandZeroStates(const Plan& plan, const float* zeroSpectrum, float* laneZeros,
                         float* passZeros) {
  BandKernels<Plain4, Plain4>::zeroStates(plan, zeroSpectrum, laneZeros, passZeros);
}

}  // namespace quillon::fft
