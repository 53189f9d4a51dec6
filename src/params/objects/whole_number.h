#pragma once
#include <cmath>
#include <cstdint>

namespace quillon {

// A number of an item as the record's int: device numbers, channels and
// choices are whole numbers; anything outside the int range is clamped.
inline int32_t whole(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(std::lround(v));
}

}  // namespace quillon
