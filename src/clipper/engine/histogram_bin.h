#pragma once

#include <algorithm>
#include <cstdint>

#include "dynamics/numeric.h"

namespace quillon {
namespace clip {

// The histogram bin of a level: truncated, held to [0, top]; NaN counts in
// bin 0 (a damaged input must not index outside the table).
inline int32_t histogramBin(float x, int32_t top) {
  return std::clamp(truncSatI32(x), int32_t{0}, top);
}

}  // namespace clip
}  // namespace quillon
