#include "dsp/stereo.h"

namespace {

template <bool Vector>
void mergeKernel(const float* __restrict left, const float* __restrict right,
                 float* __restrict out, int32_t n) {
  int32_t i = 0;
  if constexpr (Vector) {
    for (; i + 4 <= n; i += 4) {
      for (int32_t j = 0; j < 4; ++j) {
        out[2 * (i + j)] = left[i + j];
        out[2 * (i + j) + 1] = right[i + j];
      }
    }
  }
  for (; i < n; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
}

template <bool Vector>
void splitKernel(float* __restrict left, float* __restrict right, const float* __restrict in,
                 int32_t n) {
  int32_t i = 0;
  if constexpr (Vector) {
    for (; i + 4 <= n; i += 4) {
      for (int32_t j = 0; j < 4; ++j) {
        left[i + j] = in[2 * (i + j)];
        right[i + j] = in[2 * (i + j) + 1];
      }
    }
  }
  for (; i < n; ++i) {
    left[i] = in[2 * i];
    right[i] = in[2 * i + 1];
  }
}

}  // namespace

void mergeStereo(const float* left, const float* right, float* interleaved, int32_t n,
                 bool vectorForm) {
  if (vectorForm)
    mergeKernel<true>(left, right, interleaved, n);
  else
    mergeKernel<false>(left, right, interleaved, n);
}

void splitStereo(float* left, float* right, const float* interleaved, int32_t n,
                 bool vectorForm) {
  if (vectorForm)
    splitKernel<true>(left, right, interleaved, n);
  else
    splitKernel<false>(left, right, interleaved, n);
}
