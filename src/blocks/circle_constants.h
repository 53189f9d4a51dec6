#pragma once

#include <numbers>

namespace quillon {

// Pi for the blocks' phase and window arithmetic: the float nearest pi and
// its exact half, and pi in double for designs computed in double.
inline constexpr float kPiF = std::numbers::pi_v<float>;
inline constexpr float kHalfPiF = std::numbers::pi_v<float> / 2.0f;
inline constexpr double kPiD = std::numbers::pi;

static_assert(kPiF == 3.14159265358979f && kHalfPiF == 1.57079632679f);
static_assert(kPiD == 3.14159265358979323846);

}  // namespace quillon
