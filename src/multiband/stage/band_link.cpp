/*
 * Derives one band's release factor from how far the bands' mean state level exceeds its own, and
 * lifts the lowest detector row.
 */
#include "multiband/stage/band_link.h"

#include <algorithm>
#include <cmath>

namespace quillon {

float meanStateLevel(float sum, int32_t bandCount) {
  const float m = sum / static_cast<float>(std::max(bandCount, 1));
  // The negated test also catches a NaN.
  if (!(m > -4e27f && m < 4e27f)) return 1.0f;
  return std::max(m, -3.9e27f);
}

float linkedReleaseScale(float mean, float own, float amount, float scale, float exponent,
                         uint8_t power) {
  float q = own > -4e27f && own < 4e27f ? mean / std::max(own, 1e-7f) : mean;
  q = std::max(q, 1.0f);
  const float a = amount;
  // The linear and power forms meet at q = a + 1: with a = 1 and q = 2 both give 1.
  if (q > a + 1.0f || (q > 1.0f && !power)) {
    q = std::max(q + 1.0f - a, 1.0f) - 1.0f;
  } else if (q <= 1.0f) {
    q -= 1.0f;
  } else {
    q = std::pow(q, a + 1.0f) * std::pow(a + 1.0f, -(a + 1.0f));
  }
  return std::pow(q * scale + 1.0f, exponent);
}

void coupleLowSplit(float* lowest, const float* next, int32_t points, float factor) {
  for (int32_t i = 0; i < points; ++i) lowest[i] = std::max(lowest[i], factor * next[i]);
}

}  // namespace quillon
