/*
 * Instantiates the shared kernels for NEON, whole and low-quarter, as forward and backward
 * function pointers.
 */
#include "dsp/fft/fft_form_table.h"
#include "dsp/fft/fft_kernels.h"

namespace quillon::fft {

#if defined(__ARM_NEON)

FormTransforms neonTransforms() {
  using K = Kernels<Neon4, Neon4>;
  // Neon4 as Four sends radix-8 passes to neon::stockham8 and turns the joined sweeps off.
  return {&K::forward, &K::backward};
}

FormTransforms neonLowQuarterTransforms() {
  using K = Kernels<Neon4, Neon4>;
  return {&K::forwardLowQuarter, &K::backwardLowQuarter};
}

#else

FormTransforms neonTransforms() { return {nullptr, nullptr}; }
FormTransforms neonLowQuarterTransforms() { return {nullptr, nullptr}; }

#endif

}  // namespace quillon::fft
