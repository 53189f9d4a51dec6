// NEON's float comparisons as the instructions themselves.
//
// GCC 12 writes vcgtq_f32, vcgeq_f32, vcltq_f32 and vcleq_f32 as generic
// vector comparisons, and without -ffast-math it will not let the vector
// unit compute those (it flushes subnormals): each becomes four VFP
// compares, the masks built in core registers and a trip through the stack
// back into a Q register. vceqq_f32 and vcagtq_f32 are builtins and stay
// one instruction. These wrappers emit VCGT and VCGE directly.
//
// The instructions treat a subnormal operand as a zero of its sign (and
// the FPSCR mode does not change that), where the VFP compare in the
// thread's IEEE mode keeps it: a caller uses them only where no operand can
// be subnormal (values out of NEON arithmetic, which flushes them already,
// or values it has checked to be normal), or where a subnormal compares the
// same as its zero would against the other operand. NaNs compare false as
// in C++.
#pragma once

#if defined(__ARM_NEON)
#include <arm_neon.h>

namespace quillon {

// a > b, lane by lane.
inline uint32x4_t neonAbove(float32x4_t a, float32x4_t b) {
  uint32x4_t r;
  asm("vcgt.f32 %q0, %q1, %q2" : "=w"(r) : "w"(a), "w"(b));
  return r;
}
// a >= b.
inline uint32x4_t neonAtLeast(float32x4_t a, float32x4_t b) {
  uint32x4_t r;
  asm("vcge.f32 %q0, %q1, %q2" : "=w"(r) : "w"(a), "w"(b));
  return r;
}
// a < b.
inline uint32x4_t neonBelow(float32x4_t a, float32x4_t b) { return neonAbove(b, a); }
// a <= b.
inline uint32x4_t neonAtMost(float32x4_t a, float32x4_t b) { return neonAtLeast(b, a); }

// a > 0, a >= 0, a <= 0, a < 0 (the immediate-zero forms).
inline uint32x4_t neonAboveZero(float32x4_t a) {
  uint32x4_t r;
  asm("vcgt.f32 %q0, %q1, #0" : "=w"(r) : "w"(a));
  return r;
}
inline uint32x4_t neonAtLeastZero(float32x4_t a) {
  uint32x4_t r;
  asm("vcge.f32 %q0, %q1, #0" : "=w"(r) : "w"(a));
  return r;
}
inline uint32x4_t neonAtMostZero(float32x4_t a) {
  uint32x4_t r;
  asm("vcle.f32 %q0, %q1, #0" : "=w"(r) : "w"(a));
  return r;
}
inline uint32x4_t neonBelowZero(float32x4_t a) {
  uint32x4_t r;
  asm("vclt.f32 %q0, %q1, #0" : "=w"(r) : "w"(a));
  return r;
}

// Whether every value seen is a zero of either sign or has a magnitude
// within [low, high] (float bits, low > 0), kept lane by lane: the
// smallest magnitude less one (a zero wraps to the largest word and drops
// out) and the largest. Callers use it to show, once for a whole array,
// that NEON's flushing cannot touch an operation's operands or results.
struct NeonMagnitudeRange {
  // The magnitudes are kept doubled as words (the bits shifted left by one,
  // the sign dropped), which orders them alike: a shift by an immediate
  // takes a destination of its own, where clearing the sign bit in place
  // made the compiler copy every value first.
  uint32x4_t lowest = vdupq_n_u32(~0u), highest = vdupq_n_u32(0);
  void add(float32x4_t v) {
    const uint32x4_t a = vshlq_n_u32(vreinterpretq_u32_f32(v), 1);
    lowest = vminq_u32(lowest, vsubq_u32(a, vdupq_n_u32(1u)));
    highest = vmaxq_u32(highest, a);
  }
  bool inside(uint32_t low, uint32_t high) const {
    const uint32x2_t l = vpmin_u32(vget_low_u32(lowest), vget_high_u32(lowest));
    const uint32x2_t h = vpmax_u32(vget_low_u32(highest), vget_high_u32(highest));
    const uint32_t least =
        vget_lane_u32(l, 0) < vget_lane_u32(l, 1) ? vget_lane_u32(l, 0) : vget_lane_u32(l, 1);
    const uint32_t most =
        vget_lane_u32(h, 0) > vget_lane_u32(h, 1) ? vget_lane_u32(h, 0) : vget_lane_u32(h, 1);
    return least >= (low << 1) - 1u && most <= high << 1;
  }
  // The biased exponent of the smallest nonzero magnitude seen (0 for a
  // subnormal), 254 when every value was a zero; and the largest magnitude
  // as float bits.
  uint32_t leastExponent() const {
    const uint32x2_t l = vpmin_u32(vget_low_u32(lowest), vget_high_u32(lowest));
    const uint32_t least =
        vget_lane_u32(l, 0) < vget_lane_u32(l, 1) ? vget_lane_u32(l, 0) : vget_lane_u32(l, 1);
    return least == ~0u ? 254u : (least + 1u) >> 24;
  }
  uint32_t mostBits() const {
    const uint32x2_t h = vpmax_u32(vget_low_u32(highest), vget_high_u32(highest));
    return (vget_lane_u32(h, 0) > vget_lane_u32(h, 1) ? vget_lane_u32(h, 0)
                                                      : vget_lane_u32(h, 1)) >>
           1;
  }
};
// NeonMagnitudeRange over count floats (a multiple of four).
inline bool neonZeroOrWithin(const float* p, int count, uint32_t low, uint32_t high) {
  NeonMagnitudeRange r;
  for (int i = 0; i < count; i += 4) r.add(vld1q_f32(p + i));
  return r.inside(low, high);
}
// The same test for one value.
inline bool zeroOrWithin(float v, uint32_t low, uint32_t high) {
  uint32_t b;
  __builtin_memcpy(&b, &v, sizeof b);
  b &= 0x7fffffffu;
  return b == 0 || (b >= low && b <= high);
}

}  // namespace quillon
#endif
