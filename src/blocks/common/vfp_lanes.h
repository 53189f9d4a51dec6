// Square roots and quotients of the four lanes of a NEON vector on 32-bit
// ARM. NEON has only estimates of both; the scalar VFP unit computes the
// IEEE results, the same bits as every other target, and its single
// registers s0-s31 are the lanes of q0-q7, so it can work on a vector's
// lanes where they are. Left to GCC, each lane went out to a core register
// and back through the stack. The operands sit in fixed low q registers
// (q0-q3) for the length of one asm statement.
#pragma once

#if defined(__ARM_NEON)
#include <arm_neon.h>

namespace quillon::vfp_lanes {

inline float32x4_t roots(float32x4_t x) {
  register float32x4_t r asm("q1") = x;
  asm("vsqrt.f32 s4, s4\n\tvsqrt.f32 s5, s5\n\tvsqrt.f32 s6, s6\n\tvsqrt.f32 s7, s7" : "+w"(r));
  return r;
}

// a / b, lane by lane.
inline float32x4_t quotients(float32x4_t a, float32x4_t b) {
  register float32x4_t q asm("q2") = a;
  register float32x4_t d asm("q3") = b;
  asm("vdiv.f32 s8, s8, s12\n\tvdiv.f32 s9, s9, s13\n\t"
      "vdiv.f32 s10, s10, s14\n\tvdiv.f32 s11, s11, s15"
      : "+w"(q)
      : "w"(d));
  return q;
}

// Each vector's four lanes added to its sum in lane order (w += a[0],
// then a[1], ...), on the scalar unit as a scalar loop adds them.
inline void addInOrder(float& w, float& q, float& t, float& d, float32x4_t a, float32x4_t b,
                       float32x4_t c, float32x4_t e) {
  register float32x4_t x asm("q0") = a;
  register float32x4_t y asm("q1") = b;
  register float32x4_t z asm("q2") = c;
  register float32x4_t u asm("q3") = e;
  asm("vadd.f32 %[w], %[w], s0\n\tvadd.f32 %[q], %[q], s4\n\t"
      "vadd.f32 %[t], %[t], s8\n\tvadd.f32 %[d], %[d], s12\n\t"
      "vadd.f32 %[w], %[w], s1\n\tvadd.f32 %[q], %[q], s5\n\t"
      "vadd.f32 %[t], %[t], s9\n\tvadd.f32 %[d], %[d], s13\n\t"
      "vadd.f32 %[w], %[w], s2\n\tvadd.f32 %[q], %[q], s6\n\t"
      "vadd.f32 %[t], %[t], s10\n\tvadd.f32 %[d], %[d], s14\n\t"
      "vadd.f32 %[w], %[w], s3\n\tvadd.f32 %[q], %[q], s7\n\t"
      "vadd.f32 %[t], %[t], s11\n\tvadd.f32 %[d], %[d], s15"
      : [w] "+t"(w), [q] "+t"(q), [t] "+t"(t), [d] "+t"(d)
      : "w"(x), "w"(y), "w"(z), "w"(u));
}

}  // namespace quillon::vfp_lanes

#endif
