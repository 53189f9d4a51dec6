#pragma once

// Tests for the clipper's NEON forms of plain (IEEE) float loops: 32-bit
// ARM's NEON flushes subnormal inputs and results, so a vector it computes
// has the plain operations' bits only where no value comes near the
// subnormal range.

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include <cstdint>

namespace quillon::clip {

// Lanes whose value NEON takes as the plain float operations do: zero, or
// at least 2^-125 in magnitude (infinities included; NaNs and subnormals
// not). A result there was not flushed: its exact value lay above the
// smallest normal. Zero is told by the bits: NEON's comparisons take a
// subnormal for zero.
inline uint32x4_t neonPlain(float32x4_t v) {
  const uint32x4_t zero =
      vceqq_u32(vandq_u32(vreinterpretq_u32_f32(v), vdupq_n_u32(0x7FFFFFFFu)), vdupq_n_u32(0));
  return vorrq_u32(zero, vcageq_f32(v, vdupq_n_f32(0x1p-125f)));
}

inline bool neonAllLanes(uint32x4_t m) {
  const uint32x2_t t = vand_u32(vget_low_u32(m), vget_high_u32(m));
  return (vget_lane_u32(t, 0) & vget_lane_u32(t, 1)) == 0xFFFFFFFFu;
}

}  // namespace quillon::clip

#endif
