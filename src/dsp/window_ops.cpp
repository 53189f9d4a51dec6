#include "dsp/window_ops.h"

#include <algorithm>

namespace quillon {

void applyWindow(float* out, const float* in, int32_t n, int32_t edge, bool first, bool last,
                 const float* window) {
  std::copy(in, in + n, out);
  if (first)
    for (int32_t i = 0; i < edge; ++i) out[i] = in[i] * window[i];
  if (last)
    for (int32_t i = n - edge; i < n; ++i) out[i] = in[i] * window[i];
}

void overlapAddWindow(const float* in, float* dest, int32_t n, int32_t edge, bool first, bool last,
                      const float* window) {
  for (int32_t i = 0; i < edge; ++i) dest[i] = first ? dest[i] + in[i] * window[i] : in[i];
  std::copy(in + edge, in + n - edge, dest + edge);
  for (int32_t i = n - edge; i < n; ++i) dest[i] = last ? in[i] * window[i] : in[i];
}

void applyWindow128(float* out, const float* in, bool first, bool second, const float* window) {
  applyWindow(out, in, 256, 128, first, second, window);
}

void overlapAddWindow128(const float* in, float* out, bool first, bool second,
                         const float* window) {
  overlapAddWindow(in, out, 256, 128, first, second, window);
}

void applyWindow512(float* out, const float* in, bool first, bool second, const float* window) {
  applyWindow(out, in, 1024, 512, first, second, window);
}

}  // namespace quillon
