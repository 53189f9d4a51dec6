#pragma once

#include <cstdint>

namespace quillon {

// The window tables of one frame size of the codec's resampler, quarter
// length T, frame N = 4 T, computed once when the resampler is built.
// A: flat top with raised-cosine edges of T samples; X: the power-tapered
// window B (edges that sum to 1 across an overlap of T) divided by A, so
// that a frame shaped by A on the way in leaves shaped by B; C and D the
// guarded reciprocals of A X and A^2.
template <int32_t T>
struct ResamplerWindows {
  static constexpr int32_t kSize = 4 * T;

  ResamplerWindows();

  float windowSum = 0.0f;     // sum of A
  float windowEnergy = 0.0f;  // sum of A^2
  float a[kSize];
  float x[kSize];
  float c[kSize];
  float d[kSize];
};

extern template struct ResamplerWindows<128>;
extern template struct ResamplerWindows<588>;

}  // namespace quillon
