#pragma once

namespace quillon {

// sin(u) for |u| <= pi/2 by its odd series to the 13th power (error below
// 6e-8), in plain float arithmetic: the system's sinf may take another code
// path per processor and differ in the last bit between machines.
inline float boundedSine(float u) {
  const float u2 = u * u;
  float s = -1.0f / 6227020800.0f;  // 13!
  s = s * u2 + 1.0f / 39916800.0f;  // 11!
  s = s * u2 - 1.0f / 362880.0f;    // 9!
  s = s * u2 + 1.0f / 5040.0f;      // 7!
  s = s * u2 - 1.0f / 120.0f;       // 5!
  s = s * u2 + 1.0f / 6.0f;         // 3!
  return u - u * u2 * s;
}

}  // namespace quillon
