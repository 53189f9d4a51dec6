#pragma once

#include <algorithm>
#include <cstdint>

#include "dynamics/numeric.h"

namespace quillon {
namespace clip {

// The histogram bin of a level: truncated, held to [0, top]; NaN counts in
// bin 0 (a damaged input must not index outside the table).
// On 32-bit ARM truncSatI32 is the VFP's own conversion (toward zero,
// saturating, NaN -> 0), one instruction where the portable form tests
// NaN and both ends with a compare and branch apiece.
inline int32_t histogramBin(float x, int32_t top) {
#if defined(__arm__) && defined(__ARM_NEON)
  float bits;
  asm("vcvt.s32.f32 %0, %1" : "=t"(bits) : "t"(x));
  return std::clamp(static_cast<int32_t>(floatBits(bits)), int32_t{0}, top);
#else
  return std::clamp(truncSatI32(x), int32_t{0}, top);
#endif
}

}  // namespace clip
}  // namespace quillon
