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

}  // namespace quillon
#endif
