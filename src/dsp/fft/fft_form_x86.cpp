/*
 * Instantiates the shared kernels for x86-64 at four and at eight lanes; nothing here tests the
 * processor, so callers must before running the AVX2 pair.
 */
#include "dsp/fft/fft_form_table.h"
#include "dsp/fft/fft_kernels.h"

namespace quillon::fft {

#if defined(__x86_64__)

FormTransforms sseTransforms() {
  using K = Kernels<Sse4, Sse4>;
  return {&K::forward, &K::backward};
}

FormTransforms avx2Transforms() {
  using K = Kernels<Sse4, Avx8>;
  // Sse4 stays as Four: a first pass of odd span, say 5, cannot fill two-element registers and
  // runs on it.
  return {&K::forward, &K::backward};
}

FormTransforms sseLowQuarterTransforms() {
  using K = Kernels<Sse4, Sse4>;
  return {&K::forwardLowQuarter, &K::backwardLowQuarter};
}

FormTransforms avx2LowQuarterTransforms() {
  using K = Kernels<Sse4, Avx8>;
  return {&K::forwardLowQuarter, &K::backwardLowQuarter};
}

#else

FormTransforms sseTransforms() { return {nullptr, nullptr}; }
FormTransforms avx2Transforms() { return {nullptr, nullptr}; }
FormTransforms sseLowQuarterTransforms() { return {nullptr, nullptr}; }
FormTransforms avx2LowQuarterTransforms() { return {nullptr, nullptr}; }

#endif

}  // namespace quillon::fft
