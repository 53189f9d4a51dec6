#include "mpx_ip/resampler_windows.h"

#include <algorithm>
#include <cmath>

namespace quillon {

namespace {

// Per frame size: the step of the power window's cosine and the factor
// that makes its two middle edge values sum to 1, as single-precision
// constants.
template <int32_t T>
struct EdgeConstants;
template <>
struct EdgeConstants<128> {
  static constexpr float kStep = 0.012271847f;
  static constexpr float kFactor = 1.6356546f;
};
template <>
struct EdgeConstants<588> {
  static constexpr float kStep = 0.0026714224f;
  static constexpr float kFactor = 1.6357971f;
};

constexpr float kFloor = 1e-5f;

// The rising power edge f(k), in single precision.
template <int32_t T>
float powerEdge(int32_t k) {
  const float s = (1.0f - std::cos(EdgeConstants<T>::kStep * static_cast<float>(2 * k + 1))) * 0.5f;
  return EdgeConstants<T>::kFactor * std::max(std::pow(s, 1.71f), 1e-13f);
}

}  // namespace

template <int32_t T>
ResamplerWindows<T>::ResamplerWindows() {
  float b[kSize];
  std::fill(a, a + kSize, 1.0f);
  std::fill(b, b + kSize, 1.0f);
  const double hannStep = M_PI / T;
  for (int32_t k = 0; k < T; ++k) {
    const float h = static_cast<float>((1.0 - std::cos((k + 0.5) * hannStep)) / 2.0);
    a[k] = h;
    a[kSize - 1 - k] = h;
  }
  for (int32_t k = 0; k < T / 2; ++k) b[k] = powerEdge<T>(k);
  for (int32_t k = T / 2; k < T; ++k) b[k] = 1.0f - powerEdge<T>(T - 1 - k);
  for (int32_t k = 3 * T; k < kSize; ++k) b[k] = b[kSize - 1 - k];
  windowSum = 0.0f;
  windowEnergy = 0.0f;
  for (int32_t k = 0; k < kSize; ++k) {
    x[k] = b[k] / a[k];
    c[k] = 1.0f / std::max(a[k] * x[k], kFloor);
    d[k] = 1.0f / std::max(a[k] * a[k], kFloor);
    windowSum += a[k];
    windowEnergy += a[k] * a[k];
  }
}

template struct ResamplerWindows<128>;
template struct ResamplerWindows<588>;

}  // namespace quillon
