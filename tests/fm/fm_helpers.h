// What the fm tests share.
#pragma once

namespace quillon {

inline constexpr double kPi = 3.14159265358979323846;

}  // namespace quillon
