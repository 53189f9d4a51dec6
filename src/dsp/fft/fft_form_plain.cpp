/*
 * Instantiates the shared kernels with Plain4 for both widths, under no processor condition, so
 * these pointers are never null.
 */
#include "dsp/fft/fft_form_table.h"
#include "dsp/fft/fft_kernels.h"

namespace quillon::fft {

FormTransforms plainTransforms() {
  using K = Kernels<Plain4, Plain4>;
  return {&K::forward, &K::backward};
}

FormTransforms plainLowQuarterTransforms() {
  using K = Kernels<Plain4, Plain4>;
  return {&K::forwardLowQuarter, &K::backwardLowQuarter};
}

}  // namespace quillon::fft
