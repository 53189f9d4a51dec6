#pragma once

// Float compare-selects worked out on the bit patterns, with the results of
// the float forms for every input, NaNs and signed zeros included. A loop of
// float comparisons is not vectorised (a comparison may raise a flag, so the
// compiler never makes one unconditional), and a select is turned back into
// branches; integer masks keep such loops vectorisable.

#include <cstdint>

#include "dynamics/numeric.h"

namespace quillon {
namespace clip {

// 1 for a NaN's bits, else 0.
inline uint32_t laneIsNaN(uint32_t b) { return (0x7F800000u - (b & 0x7FFFFFFFu)) >> 31; }
// Ordering key of a float that is not a NaN: integer order is float order,
// with -0 just below +0 (the order VMIN/VMAX give signed zeros).
inline int32_t laneKey(uint32_t b) {
  const int32_t v = static_cast<int32_t>(b);
  return v ^ ((v >> 31) & 0x7FFFFFFF);
}

// m ? a : b for a mask m of all ones or zeros.
inline uint32_t pickBits(uint32_t m, uint32_t a, uint32_t b) { return b ^ ((a ^ b) & m); }
inline uint32_t maskOf(bool c) { return 0u - uint32_t(c); }

// The mask of a < b (float bits): false with a NaN and between zeros.
inline uint32_t lessMask(uint32_t ab, uint32_t bb) {
  const uint32_t unordered = laneIsNaN(ab) | laneIsNaN(bb) | uint32_t(((ab | bb) << 1) == 0);
  return maskOf(laneKey(ab) < laneKey(bb)) & (unordered - 1u);
}

// a < b ? a : b and a > b ? a : b.
inline float bitsMinSelect(float a, float b) {
  const uint32_t ab = floatBits(a), bb = floatBits(b);
  return bitsFloat(pickBits(lessMask(ab, bb), ab, bb));
}
inline float bitsMaxSelect(float a, float b) {
  const uint32_t ab = floatBits(a), bb = floatBits(b);
  return bitsFloat(pickBits(lessMask(bb, ab), ab, bb));
}

}  // namespace clip
}  // namespace quillon
