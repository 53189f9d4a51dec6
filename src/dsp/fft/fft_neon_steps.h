#pragma once

// The lane step with the real pass (Kernels::laneRealForward and
// laneRealBackward) for the NEON form, written on plain NEON registers.
// The generic form keeps its four-element blocks in arrays of wrapped
// vectors, which the ARM build's -O2 leaves on the stack and moves through
// core registers: about a thousand instructions per block, most of them
// copies. Here the same operations run in the same order on the same
// operands (IEEE products, sums and differences lane by lane, 0 - x where
// the generic form subtracts from its zero); only the data moves differ
// (vld4 and vuzp in place of four loads and a transpose, vzip and vst4 in
// place of a transpose and four stores), and moves copy bits unchanged.

#if defined(__ARM_NEON)

#include <arm_neon.h>

#include <cstddef>

#include "dsp/fft/fft_plan.h"

namespace quillon::fft::neon {

struct Cx4 {
  float32x4_t re, im;
};

[[gnu::always_inline]] inline float32x4_t reversed(float32x4_t a) {
  const float32x4_t r = vrev64q_f32(a);  // 1 0 3 2
  return vcombine_f32(vget_high_f32(r), vget_low_f32(r));
}

// A complex product's second product and its sum or difference by one
// VMLA or VMLS: on ARMv7 these are chained, not fused (the product is
// rounded, then added to or subtracted from the accumulator, each step an
// IEEE operation under NEON's flushing; VFMA is the fused one), so
// p1 - a.im wi by VMLS is the vsubq of the two rounded products, bit for
// bit, in one instruction where the two took two.
[[gnu::always_inline]] inline Cx4 times(Cx4 a, float32x4_t wr, float32x4_t wi) {
  return {vmlsq_f32(vmulq_f32(a.re, wr), a.im, wi), vmlaq_f32(vmulq_f32(a.re, wi), a.im, wr)};
}
[[gnu::always_inline]] inline Cx4 timesConj(Cx4 a, float32x4_t wr, float32x4_t wi) {
  return {vmlaq_f32(vmulq_f32(a.re, wr), a.im, wi), vmlsq_f32(vmulq_f32(a.im, wr), a.re, wi)};
}
[[gnu::always_inline]] inline Cx4 add(Cx4 a, Cx4 b) {
  return {vaddq_f32(a.re, b.re), vaddq_f32(a.im, b.im)};
}
[[gnu::always_inline]] inline Cx4 sub(Cx4 a, Cx4 b) {
  return {vsubq_f32(a.re, b.re), vsubq_f32(a.im, b.im)};
}

// The lane step's four outputs of one block of four elements.
struct Block {
  Cx4 v0, v1, v2, v3;
};

// Elements k0..k0+3 of the split buffer: lane l of the four in u_l (as
// Moves::gatherLanes on the real parts and on the imaginary parts).
// vld4 of two elements gives, for lane l, (re, im) of the first then of
// the second; vuzp of the two halves sorts the real parts from the
// imaginary ones: the transposed loads in fewer moves. The eight loaded
// registers are named, as in scatter: through vld4q_f32's eight-register
// value the compiler copied most of them before each vuzp.
[[gnu::always_inline]] inline void gather(const float* p, Cx4& u0, Cx4& u1, Cx4& u2, Cx4& u3) {
  register float32x4_t a0 asm("q8");
  register float32x4_t a1 asm("q9");
  register float32x4_t a2 asm("q10");
  register float32x4_t a3 asm("q11");
  register float32x4_t b0 asm("q12");
  register float32x4_t b1 asm("q13");
  register float32x4_t b2 asm("q14");
  register float32x4_t b3 asm("q15");
  asm("vld4.32 {d16, d18, d20, d22}, [%[p]]!\n\t"
      "vld4.32 {d17, d19, d21, d23}, [%[p]]!\n\t"
      "vld4.32 {d24, d26, d28, d30}, [%[p]]!\n\t"
      "vld4.32 {d25, d27, d29, d31}, [%[p]]\n\t"
      "vuzp.32 q8, q12\n\t"
      "vuzp.32 q9, q13\n\t"
      "vuzp.32 q10, q14\n\t"
      "vuzp.32 q11, q15"
      : "=w"(a0), "=w"(a1), "=w"(a2), "=w"(a3), "=w"(b0), "=w"(b1), "=w"(b2), "=w"(b3), [p] "+r"(p)
      : "m"(*reinterpret_cast<const float(*)[32]>(p)));
  u0 = {a0, b0};
  u1 = {a1, b1};
  u2 = {a2, b2};
  u3 = {a3, b3};
}
// gather for the elements k0+3, k0+2, k0+1, k0 (p: element k0 + 3): lane
// i of u_l holds lane l of element k0 + 3 - i. The same loads, stepping
// back one element each.
[[gnu::always_inline]] inline void gatherDescending(const float* p, Cx4& u0, Cx4& u1, Cx4& u2,
                                                    Cx4& u3) {
  register float32x4_t a0 asm("q8");
  register float32x4_t a1 asm("q9");
  register float32x4_t a2 asm("q10");
  register float32x4_t a3 asm("q11");
  register float32x4_t b0 asm("q12");
  register float32x4_t b1 asm("q13");
  register float32x4_t b2 asm("q14");
  register float32x4_t b3 asm("q15");
  const ptrdiff_t back = -32;
  asm("vld4.32 {d16, d18, d20, d22}, [%[p]], %[back]\n\t"
      "vld4.32 {d17, d19, d21, d23}, [%[p]], %[back]\n\t"
      "vld4.32 {d24, d26, d28, d30}, [%[p]], %[back]\n\t"
      "vld4.32 {d25, d27, d29, d31}, [%[p]]\n\t"
      "vuzp.32 q8, q12\n\t"
      "vuzp.32 q9, q13\n\t"
      "vuzp.32 q10, q14\n\t"
      "vuzp.32 q11, q15"
      : "=w"(a0), "=w"(a1), "=w"(a2), "=w"(a3), "=w"(b0), "=w"(b1), "=w"(b2), "=w"(b3), [p] "+r"(p)
      : [back] "r"(back), "m"(*reinterpret_cast<const float(*)[32]>(p - 24)));
  u0 = {a0, b0};
  u1 = {a1, b1};
  u2 = {a2, b2};
  u3 = {a3, b3};
}

// (re, im) pairs from p on, as vst2q_f32 stores them. vst2q_f32 takes its
// two registers as one four-register value, which the register allocator
// of the ARM build keeps on the stack wherever registers are scarce: four
// stores, one load and the store, where the zip and two stores do. (From a
// fixed pair of q registers, as the radix-8 pass stores its pairs, the lane
// step's gather, which fixes q8-q15 itself, spilled more.)
[[gnu::always_inline]] inline void storePairs(float* p, float32x4_t re, float32x4_t im) {
  const float32x4x2_t z = vzipq_f32(re, im);
  vst1q_f32(p, z.val[0]);
  vst1q_f32(p + 4, z.val[1]);
}
// The same pairs by one vst2 of four d registers, then p on by skip bytes:
// from q14 and q15, a fixed pair, where the compiler then forms the two
// vectors (three instructions to one).
[[gnu::always_inline]] inline void storePairsStep(float*& p, ptrdiff_t skip, float32x4_t a,
                                                  float32x4_t b) {
  register float32x4_t re asm("q14") = a;
  register float32x4_t im asm("q15") = b;
  asm volatile("vst2.32 {%e[re]-%f[im]}, [%[p]], %[skip]"
               : [p] "+r"(p), "=m"(*reinterpret_cast<float(*)[8]>(p))
               : [re] "w"(re), [im] "w"(im), [skip] "r"(skip));
}

// The inverse moves: vzip pairs each lane's real and imaginary parts,
// vst4 spreads them over the two elements. vst4q_f32's eight-register
// value went the same way (sixteen stores and two loads for every block),
// so the four registers are named here and stored by two vst4 of their
// halves: at worst the compiler moves a value into its register.
[[gnu::always_inline]] inline void scatter(float* p, Cx4 u0, Cx4 u1, Cx4 u2, Cx4 u3) {
  const float32x4x2_t l0 = vzipq_f32(u0.re, u0.im), l1 = vzipq_f32(u1.re, u1.im);
  const float32x4x2_t l2 = vzipq_f32(u2.re, u2.im), l3 = vzipq_f32(u3.re, u3.im);
  register float32x4_t a0 asm("q8") = l0.val[0];
  register float32x4_t a1 asm("q9") = l1.val[0];
  register float32x4_t a2 asm("q10") = l2.val[0];
  register float32x4_t a3 asm("q11") = l3.val[0];
  register float32x4_t b0 asm("q12") = l0.val[1];
  register float32x4_t b1 asm("q13") = l1.val[1];
  register float32x4_t b2 asm("q14") = l2.val[1];
  register float32x4_t b3 asm("q15") = l3.val[1];
  asm("vst4.32 {d16, d18, d20, d22}, [%[p]]!\n\t"
      "vst4.32 {d17, d19, d21, d23}, [%[p]]!\n\t"
      "vst4.32 {d24, d26, d28, d30}, [%[p]]!\n\t"
      "vst4.32 {d25, d27, d29, d31}, [%[p]]"
      : "=m"(*reinterpret_cast<float(*)[32]>(p)), [p] "+r"(p)
      : "w"(a0), "w"(a1), "w"(a2), "w"(a3), "w"(b0), "w"(b1), "w"(b2), "w"(b3));
}

// scatter to the elements k0+3, k0+2, k0+1, k0 (p: element k0 + 3), lane i
// of u_l going to lane l of element k0 + 3 - i.
[[gnu::always_inline]] inline void scatterDescending(float* p, Cx4 u0, Cx4 u1, Cx4 u2, Cx4 u3) {
  const float32x4x2_t l0 = vzipq_f32(u0.re, u0.im), l1 = vzipq_f32(u1.re, u1.im);
  const float32x4x2_t l2 = vzipq_f32(u2.re, u2.im), l3 = vzipq_f32(u3.re, u3.im);
  register float32x4_t a0 asm("q8") = l0.val[0];
  register float32x4_t a1 asm("q9") = l1.val[0];
  register float32x4_t a2 asm("q10") = l2.val[0];
  register float32x4_t a3 asm("q11") = l3.val[0];
  register float32x4_t b0 asm("q12") = l0.val[1];
  register float32x4_t b1 asm("q13") = l1.val[1];
  register float32x4_t b2 asm("q14") = l2.val[1];
  register float32x4_t b3 asm("q15") = l3.val[1];
  const ptrdiff_t back = -32;
  asm("vst4.32 {d16, d18, d20, d22}, [%[p]], %[back]\n\t"
      "vst4.32 {d17, d19, d21, d23}, [%[p]], %[back]\n\t"
      "vst4.32 {d24, d26, d28, d30}, [%[p]], %[back]\n\t"
      "vst4.32 {d25, d27, d29, d31}, [%[p]]"
      : "=m"(*reinterpret_cast<float(*)[32]>(p - 24)), [p] "+r"(p)
      : [back] "r"(back), "w"(a0), "w"(a1), "w"(a2), "w"(a3), "w"(b0), "w"(b1), "w"(b2), "w"(b3));
}

// The real pass's fixed values, read from the plan once a pass: read where
// they were used, every one of them was loaded again after each store (the
// compiler cannot tell the stores from the plan's fields).
struct RealPass {
  ptrdiff_t L, half, count;
  const float* twiddles;        // the lane twiddles
  const float* weights;         // the real pass's, of this direction
  const float* mirrorTwiddles;  // the lane twiddles, each row reversed
  const float* mirrorWeights;   // this direction's weights, each row reversed
  RealPass(const Plan& plan, bool forward)
      : L(plan.elements),
        half(plan.half),
        count(plan.half / 2 + 1),
        twiddles(plan.at(plan.laneTwiddleOffset)),
        weights(plan.at(forward ? plan.forwardWeightOffset : plan.backwardWeightOffset)),
        mirrorTwiddles(plan.at(plan.mirrorLaneTwiddleOffset)),
        mirrorWeights(
            plan.at(forward ? plan.mirrorForwardWeightOffset : plan.mirrorBackwardWeightOffset)) {}
};

// The lane step forward on gathered lanes u0..u3, tw: the lanes' twiddles
// of l = 1 (those of l = 2 and 3 at 2L and 4L on, each row's imaginary
// parts L after its real ones).
[[gnu::always_inline]] inline Block laneForwardOf(Cx4 u0, Cx4 u1, Cx4 u2, Cx4 u3, const float* tw,
                                                  ptrdiff_t L) {
  u1 = times(u1, vld1q_f32(tw), vld1q_f32(tw + L));
  u2 = times(u2, vld1q_f32(tw + 2 * L), vld1q_f32(tw + 3 * L));
  u3 = times(u3, vld1q_f32(tw + 4 * L), vld1q_f32(tw + 5 * L));
  const float32x4_t zero = vdupq_n_f32(0.0f);
  const Cx4 t0 = add(u0, u2), t1 = sub(u0, u2), t2 = add(u1, u3), d = sub(u1, u3);
  const Cx4 t3{d.im, vsubq_f32(zero, d.re)};
  return {add(t0, t2), add(t1, t3), sub(t0, t2), sub(t1, t3)};
}

// laneForward for the elements m0+3, .., m0 (descending: every output's
// lanes reversed, each lane computed as laneForward computes it, from the
// mirror rows of the twiddles).
[[gnu::always_inline]] inline Block laneForwardDescending(const float* elements, const RealPass& r,
                                                          ptrdiff_t m0) {
  Cx4 u0, u1, u2, u3;
  gatherDescending(elements + 8 * (m0 + 3), u0, u1, u2, u3);
  return laneForwardOf(u0, u1, u2, u3, r.mirrorTwiddles + (r.L - 4 - m0), r.L);
}

// Kernels::laneForward for the elements k0..k0+3.
[[gnu::always_inline]] inline Block laneForward(const float* elements, const RealPass& r,
                                                ptrdiff_t k0) {
  const ptrdiff_t L = r.L;
  const float* tw = r.twiddles + k0;
  Cx4 u0, u1, u2, u3;
  gather(elements + 8 * k0, u0, u1, u2, u3);
  u1 = times(u1, vld1q_f32(tw), vld1q_f32(tw + L));
  u2 = times(u2, vld1q_f32(tw + 2 * L), vld1q_f32(tw + 3 * L));
  u3 = times(u3, vld1q_f32(tw + 4 * L), vld1q_f32(tw + 5 * L));
  // butterfly<4, forward>: t3 = (u1 - u3) (-i) = (d.im, 0 - d.re).
  const float32x4_t zero = vdupq_n_f32(0.0f);
  const Cx4 t0 = add(u0, u2), t1 = sub(u0, u2), t2 = add(u1, u3), d = sub(u1, u3);
  const Cx4 t3{d.im, vsubq_f32(zero, d.re)};
  return {add(t0, t2), add(t1, t3), sub(t0, t2), sub(t1, t3)};
}

// Kernels::laneBackward for the elements k0..k0+3; Descending: for the
// elements k0+3, .., k0, each vector's lanes in that order (the twiddles
// from the mirror rows).
template <bool Descending = false>
[[gnu::always_inline]] inline void laneBackward(const Block& v, float* elements, const RealPass& r,
                                                ptrdiff_t k0) {
  const ptrdiff_t L = r.L;
  const float* tw = Descending ? r.mirrorTwiddles + (L - 4 - k0) : r.twiddles + k0;
  // butterfly<4, backward>: t3 = (v1 - v3) (+i) = (0 - d.im, d.re).
  const float32x4_t zero = vdupq_n_f32(0.0f);
  const Cx4 t0 = add(v.v0, v.v2), t1 = sub(v.v0, v.v2), t2 = add(v.v1, v.v3), d = sub(v.v1, v.v3);
  const Cx4 t3{vsubq_f32(zero, d.im), d.re};
  const Cx4 u0 = add(t0, t2);
  const Cx4 u1 = timesConj(add(t1, t3), vld1q_f32(tw), vld1q_f32(tw + L));
  const Cx4 u2 = timesConj(sub(t0, t2), vld1q_f32(tw + 2 * L), vld1q_f32(tw + 3 * L));
  const Cx4 u3 = timesConj(sub(t1, t3), vld1q_f32(tw + 4 * L), vld1q_f32(tw + 5 * L));
  if constexpr (Descending)
    scatterDescending(elements + 8 * (k0 + 3), u0, u1, u2, u3);
  else
    scatter(elements + 8 * k0, u0, u1, u2, u3);
}

// realStep on a and b's lanes as they pair (lane i of b the mirror bin of
// lane i of a), the weights from w (imaginary parts count on).
template <bool Forward>
[[gnu::always_inline]] inline void realStepPaired(Cx4 a, float32x4_t br, float32x4_t bi,
                                                  const float* w, ptrdiff_t count, Cx4& low,
                                                  Cx4& high) {
  const float32x4_t wr = vld1q_f32(w), wi = vld1q_f32(w + count);
  Cx4 e{vaddq_f32(a.re, br), vsubq_f32(a.im, bi)};
  if constexpr (Forward) {
    const float32x4_t half = vdupq_n_f32(0.5f);
    e = {vmulq_f32(half, e.re), vmulq_f32(half, e.im)};
  }
  const Cx4 t = times(Cx4{vsubq_f32(a.re, br), vaddq_f32(a.im, bi)}, wr, wi);
  low = add(e, t);
  high = {vsubq_f32(e.re, t.re), vsubq_f32(t.im, e.im)};
}

// Kernels::realStep: a holds bins k..k+3, b bins M-k-3..M-k (ascending).
// The high bins come out in b's order, reversed (as e - t and t - e;
// Kernels::realStep reverses them to ascending order, which the callers
// here do in their stores or leave to the lane step's own order).
template <bool Forward>
[[gnu::always_inline]] inline void realStep(Cx4 a, Cx4 b, const RealPass& r, ptrdiff_t k, Cx4& low,
                                            Cx4& highReversed) {
  const float32x4_t br = reversed(b.re), bi = reversed(b.im);
  const float* weights = r.weights + k;
  const float32x4_t wr = vld1q_f32(weights), wi = vld1q_f32(weights + r.count);
  Cx4 e{vaddq_f32(a.re, br), vsubq_f32(a.im, bi)};
  if constexpr (Forward) {
    const float32x4_t half = vdupq_n_f32(0.5f);
    e = {vmulq_f32(half, e.re), vmulq_f32(half, e.im)};
  }
  const Cx4 t = times(Cx4{vsubq_f32(a.re, br), vaddq_f32(a.im, bi)}, wr, wi);
  low = add(e, t);
  highReversed = {vsubq_f32(e.re, t.re), vsubq_f32(t.im, e.im)};
}

// The pairs (re[3], im[3]) .. (re[0], im[0]) from p on: the zip of the
// unreversed vectors, each with its halves swapped (vext), stored as two
// vectors: two moves fewer than reversing both vectors first, and two
// stores where four of their halves (each with an address of its own) were.
[[gnu::always_inline]] inline void storePairsReversed(float* p, float32x4_t re, float32x4_t im) {
  const float32x4x2_t z = vzipq_f32(re, im);           // r0 i0 r1 i1 | r2 i2 r3 i3
  vst1q_f32(p, vextq_f32(z.val[1], z.val[1], 2));      // r3 i3 r2 i2
  vst1q_f32(p + 4, vextq_f32(z.val[0], z.val[0], 2));  // r1 i1 r0 i0
}

[[gnu::always_inline]] inline void realForward(Cx4 a, Cx4 b, float* out, const RealPass& r,
                                               ptrdiff_t k) {
  Cx4 low, high;
  realStep<true>(a, b, r, k, low, high);
  storePairs(out + 2 * k, low.re, low.im);
  storePairsReversed((out + 2 * (r.half - 3)) - 2 * k, high.re, high.im);
}

[[gnu::always_inline]] inline void realBackward(const float* in, const RealPass& r, ptrdiff_t k,
                                                Cx4& low, Cx4& high) {
  const float32x4x2_t a = vld2q_f32(in + 2 * k);
  const float32x4x2_t b = vld2q_f32((in + 2 * (r.half - 3)) - 2 * k);
  Cx4 highReversed;
  realStep<false>({a.val[0], a.val[1]}, {b.val[0], b.val[1]}, r, k, low, highReversed);
  high = {reversed(highReversed.re), reversed(highReversed.im)};
}

// Eight vectors parked on the stack and taken back one by one, in the order
// they were parked. The two blocks of a lane step pair need all sixteen q
// registers with nothing left for the real step, so the compiler spilled
// about a dozen vectors a loop, most of them twice (two pairs of d stores
// each) and read back a d register at a time; parked here, each vector is
// one load through a walking pointer, and a pair of them one store: the
// vectors are formed in q0-q7, fixed pairs, and each pair stored by one
// vst1 of four d registers (the loads stay one a vector: loaded into a
// fixed pair, the forward step spilled more). Only moves: the bits are
// those of the vectors parked.
struct Parked {
  float f[32];
};
[[gnu::always_inline]] inline void park(Parked& s, float32x4_t a0, float32x4_t a1, float32x4_t a2,
                                        float32x4_t a3, float32x4_t a4, float32x4_t a5,
                                        float32x4_t a6, float32x4_t a7) {
  register float32x4_t r0 asm("q0") = a0;
  register float32x4_t r1 asm("q1") = a1;
  register float32x4_t r2 asm("q2") = a2;
  register float32x4_t r3 asm("q3") = a3;
  register float32x4_t r4 asm("q4") = a4;
  register float32x4_t r5 asm("q5") = a5;
  register float32x4_t r6 asm("q6") = a6;
  register float32x4_t r7 asm("q7") = a7;
  float* p = s.f;
  asm("vst1.32 {%e[r0]-%f[r1]}, [%[p]]!\n\t"
      "vst1.32 {%e[r2]-%f[r3]}, [%[p]]!\n\t"
      "vst1.32 {%e[r4]-%f[r5]}, [%[p]]!\n\t"
      "vst1.32 {%e[r6]-%f[r7]}, [%[p]]"
      : [p] "+r"(p), "=m"(s)
      : [r0] "w"(r0), [r1] "w"(r1), [r2] "w"(r2), [r3] "w"(r3), [r4] "w"(r4), [r5] "w"(r5),
        [r6] "w"(r6), [r7] "w"(r7));
}
// One vector pair onto the stack from p on, p stepped past it.
[[gnu::always_inline]] inline void parkPair(float*& p, Parked& s, Cx4 c) {
  register float32x4_t re asm("q0") = c.re;
  register float32x4_t im asm("q1") = c.im;
  asm("vst1.32 {%e[re]-%f[im]}, [%[p]]!" : [p] "+r"(p), "+m"(s) : [re] "w"(re), [im] "w"(im));
}
[[gnu::always_inline]] inline Cx4 unpark(const float*& p, const Parked& s) {
  Cx4 c;
  asm volatile(
      "vld1.32 {%e[re]-%f[re]}, [%[p]]!\n\t"
      "vld1.32 {%e[im]-%f[im]}, [%[p]]!"
      : [re] "=&w"(c.re), [im] "=w"(c.im), [p] "+r"(p)
      : "m"(s));
  return c;
}

// Kernels::laneRealForward and laneRealBackward for the block at k0 and its
// mirror block at L - k0 - 3.
// The mirror block's lane step runs on its elements in descending order
// (laneForwardDescending), so each of its outputs pairs lane by lane with
// the block's: the real steps of bins k0 and k0 + L take it as the mirror
// bins without reversing it, and those of bins m0 and m0 + L (whose bins
// then come in descending order, the block's mirror bins ascending) read
// their weights from the mirror rows. Every lane is the real step of the
// same bins as Kernels::realStep's, on the same operands; only the lanes'
// order differs, and the stores put every bin where it belongs.
[[gnu::always_inline]] inline void laneRealForward(const float* elements, float* out,
                                                   const RealPass& r, ptrdiff_t k0) {
  const ptrdiff_t L = r.L, m0 = L - k0 - 3, c = r.count;
  Parked parked;
  {
    const Block v = laneForward(elements, r, k0);
    // In the order the real steps take them back.
    park(parked, v.v0.re, v.v0.im, v.v1.re, v.v1.im, v.v3.re, v.v3.im, v.v2.re, v.v2.im);
  }
  const Block m = laneForwardDescending(elements, r, m0);
  const float* p = parked.f;
  float* const top = out + 2 * (r.half - 3);
  // Bins k (ascending) against their mirrors M - k (descending).
  auto up = [&](Cx4 a, Cx4 b, ptrdiff_t k) {
    Cx4 low, high;
    realStepPaired<true>(a, b.re, b.im, r.weights + k, c, low, high);
    storePairs(out + 2 * k, low.re, low.im);
    storePairsReversed(top - 2 * k, high.re, high.im);
  };
  // Bins k + 3 - i (descending) against M - k - 3 + i (ascending).
  auto down = [&](Cx4 a, Cx4 b, ptrdiff_t k) {
    Cx4 low, high;
    realStepPaired<true>(a, b.re, b.im, r.mirrorWeights + (c - 4 - k), c, low, high);
    storePairsReversed(out + 2 * k, low.re, low.im);
    storePairs(top - 2 * k, high.re, high.im);
  };
  up(unpark(p, parked), m.v3, k0);
  up(unpark(p, parked), m.v2, k0 + L);
  down(m.v0, unpark(p, parked), m0);
  down(m.v1, unpark(p, parked), m0 + L);
}

// Backward, the mirror block's lane step runs on its elements in
// descending order too: the real steps of bins k0 and k0 + L give its
// vectors in that order as they come, and those of bins m0 and m0 + L
// take their low bins reversed (then descending, the mirror bins as
// loaded ascending, the weights from the mirror rows), which gives the
// mirror block's vectors and the block's in their orders: one reversal a
// real step where Kernels::realStep's order took two.
[[gnu::always_inline]] inline void laneRealBackward(const float* in, float* elements,
                                                    const RealPass& r, ptrdiff_t k0) {
  const ptrdiff_t L = r.L, m0 = L - k0 - 3, c = r.count;
  const float* const top = in + 2 * (r.half - 3);
  // Bins k (ascending) and their mirrors (to descending): the low bins and
  // the high ones as the descending mirror block takes them.
  auto up = [&](ptrdiff_t k, Cx4& low, Cx4& high) {
    const float32x4x2_t a = vld2q_f32(in + 2 * k);
    const float32x4x2_t b = vld2q_f32(top - 2 * k);
    realStepPaired<false>({a.val[0], a.val[1]}, reversed(b.val[0]), reversed(b.val[1]),
                          r.weights + k, c, low, high);
  };
  // Bins k + 3 - i (descending) and M - k - 3 + i (ascending).
  auto down = [&](ptrdiff_t k, Cx4& low, Cx4& high) {
    const float32x4x2_t a = vld2q_f32(in + 2 * k);
    const float32x4x2_t b = vld2q_f32(top - 2 * k);
    realStepPaired<false>({reversed(a.val[0]), reversed(a.val[1])}, b.val[0], b.val[1],
                          r.mirrorWeights + (c - 4 - k), c, low, high);
  };
  // The mirror block's vectors are parked as they come (see park) and
  // taken back for its lane step, once the first block's is done.
  Parked parked;
  float* q = parked.f;
  Block v, m;
  up(k0, v.v0, m.v3);
  parkPair(q, parked, m.v3);
  up(k0 + L, v.v1, m.v2);
  parkPair(q, parked, m.v2);
  down(m0, m.v0, v.v3);
  parkPair(q, parked, m.v0);
  down(m0 + L, m.v1, v.v2);
  parkPair(q, parked, m.v1);
  laneBackward(v, elements, r, k0);
  const float* p = parked.f;
  m.v3 = unpark(p, parked);
  m.v2 = unpark(p, parked);
  m.v0 = unpark(p, parked);
  m.v1 = unpark(p, parked);
  laneBackward<true>(m, elements, r, m0);
}

// Kernels::laneRealForwardLow and laneRealBackwardLow (their reasons there):
// the lane step outputs of bins L+1 .. 3L-1 unused forward, +0 backward.
// Half the vectors of laneRealForward and laneRealBackward are live, so
// nothing is parked.
[[gnu::always_inline]] inline void laneRealForwardLow(const float* elements, float* out,
                                                      const RealPass& r, ptrdiff_t k0) {
  const ptrdiff_t L = r.L, m0 = L - k0 - 3;
  const Block v = laneForward(elements, r, k0);
  const Block m = laneForward(elements, r, m0);
  realForward(v.v0, m.v3, out, r, k0);
  realForward(m.v0, v.v3, out, r, m0);
}

[[gnu::always_inline]] inline void laneRealBackwardLow(const float* in, float* elements,
                                                       const RealPass& r, ptrdiff_t k0) {
  const ptrdiff_t L = r.L, m0 = L - k0 - 3;
  const float32x4_t zero = vdupq_n_f32(0.0f);
  Block v, m;
  realBackward(in, r, k0, v.v0, m.v3);
  realBackward(in, r, m0, m.v0, v.v3);
  v.v1 = v.v2 = m.v1 = m.v2 = Cx4{zero, zero};
  laneBackward(v, elements, r, k0);
  laneBackward(m, elements, r, m0);
}

// k0 as a value the compiler cannot follow from the last iteration's: left
// to follow it, it made each of the block's two dozen addresses a variable
// of its own, stepped every iteration, more than the core registers hold.
[[gnu::always_inline]] inline ptrdiff_t opaque(ptrdiff_t k) {
  asm("" : "+r"(k));
  return k;
}

// Kernels::laneRealBlocks for the NEON form: the blocks of four from k0 on
// while the block and its mirror do not cross; returns the next k0.
// Low: the low quarter's forms.
template <bool Low>
inline ptrdiff_t laneRealBlocksForward(const float* elements, float* out, const Plan& plan,
                                       ptrdiff_t k0) {
  const RealPass r(plan, true);
  for (; k0 + 3 <= r.L / 2; k0 += 4) {
    if constexpr (Low)
      laneRealForwardLow(elements, out, r, opaque(k0));
    else
      laneRealForward(elements, out, r, opaque(k0));
  }
  return k0;
}
template <bool Low>
inline ptrdiff_t laneRealBlocksBackward(const float* in, float* elements, const Plan& plan,
                                        ptrdiff_t k0) {
  const RealPass r(plan, false);
  for (; k0 + 3 <= r.L / 2; k0 += 4) {
    if constexpr (Low)
      laneRealBackwardLow(in, elements, r, opaque(k0));
    else
      laneRealBackward(in, elements, r, opaque(k0));
  }
  return k0;
}

// One element of the caller's buffer of (re, im) pairs.
[[gnu::always_inline]] inline Cx4 loadPairs(const float* p) {
  const float32x4x2_t t = vld2q_f32(p);
  return {t.val[0], t.val[1]};
}

// Two vectors from p[0..3] and p[4..7], then p on by skip + 16 bytes: the
// post-indexed forms, which the compiler does not choose on its own. Only
// moves: the bits are those of vld1q_f32 (and below, of vst1q_f32).
[[gnu::always_inline]] inline Cx4 loadSplitStep(const float*& p, ptrdiff_t skip) {
  Cx4 c;
  asm volatile(
      "vld1.32 {%e[re]-%f[re]}, [%[p]]!\n\t"
      "vld1.32 {%e[im]-%f[im]}, [%[p]], %[skip]"
      : [re] "=&w"(c.re), [im] "=w"(c.im), [p] "+r"(p)
      : [skip] "r"(skip), "m"(*reinterpret_cast<const float(*)[8]>(p)));
  return c;
}
// An element of the work area to p[0..7], p then on by skip + 16 bytes:
// one vst1 of four d registers (an element's real and imaginary parts are
// one 32-byte block). The instruction wants them in two neighbouring q
// registers, which only a fixed pair gives; the compiler then forms each
// output in q14 and q15 itself (as one four-register value,
// float32x4x2_t, it took every one through the stack). The loads keep
// their two instructions: with their inputs in fixed pairs too, the
// allocator spilled the four a butterfly half holds.
[[gnu::always_inline]] inline void storeElementStep(float*& p, ptrdiff_t skip, float32x4_t a,
                                                    float32x4_t b) {
  register float32x4_t re asm("q14") = a;
  register float32x4_t im asm("q15") = b;
  asm volatile("vst1.32 {%e[re]-%f[im]}, [%[p]], %[skip]"
               : [p] "+r"(p), "=m"(*reinterpret_cast<float(*)[8]>(p))
               : [re] "w"(re), [im] "w"(im), [skip] "r"(skip + 16));
}

// An element from any two registers to p[0..7], p then on by skip + 16
// bytes: two stores, where the one store of storeElementStep wants the
// pair in q14 and q15, and the butterflies of an untwiddled pass formed
// most of their outputs elsewhere and moved them there (two moves each).
// Only moves.
[[gnu::always_inline]] inline void storeApartStep(float*& p, ptrdiff_t skip, float32x4_t re,
                                                  float32x4_t im) {
  asm volatile(
      "vst1.32 {%e[re]-%f[re]}, [%[p]]!\n\t"
      "vst1.32 {%e[im]-%f[im]}, [%[p]], %[skip]"
      : [p] "+r"(p), "=m"(*reinterpret_cast<float(*)[8]>(p))
      : [re] "w"(re), [im] "w"(im), [skip] "r"(skip));
}

// a (-i) forward, a (+i) backward, with the generic form's 0 - x.
template <bool Forward>
[[gnu::always_inline]] inline Cx4 rotate(Cx4 a, float32x4_t zero) {
  if constexpr (Forward)
    return {a.im, vsubq_f32(zero, a.re)};
  else
    return {vsubq_f32(zero, a.im), a.re};
}

// butterfly<V, 4, Forward> on a0..a3, outputs in place.
template <bool Forward>
[[gnu::always_inline]] inline void butterfly4(Cx4& a0, Cx4& a1, Cx4& a2, Cx4& a3,
                                              float32x4_t zero) {
  const Cx4 t0 = add(a0, a2), t1 = sub(a0, a2);
  const Cx4 t2 = add(a1, a3), t3 = rotate<Forward>(sub(a1, a3), zero);
  a0 = add(t0, t2);
  a2 = sub(t0, t2);
  a1 = add(t1, t3);
  a3 = sub(t1, t3);
}

// A pass twiddle: one (re, im) pair for all four lanes, multiplied by lane
// (the same IEEE product as by a broadcast register, or by the first pass's
// table of four equal lanes).
template <bool Forward>
[[gnu::always_inline]] inline Cx4 twiddled(Cx4 b, float32x2_t w) {
  // The second products chained by VMLA and VMLS, as in times.
  if constexpr (Forward)
    return {vmlsq_lane_f32(vmulq_lane_f32(b.re, w, 0), b.im, w, 1),
            vmlaq_lane_f32(vmulq_lane_f32(b.re, w, 1), b.im, w, 0)};
  else
    return {vmlaq_lane_f32(vmulq_lane_f32(b.re, w, 0), b.im, w, 1),
            vmlsq_lane_f32(vmulq_lane_f32(b.im, w, 0), b.re, w, 1)};
}

// Elements k and k + 4 of a radix-8 butterfly (at a and b), added (Sum) or
// subtracted, the pointers then on by step bytes. Each element comes in by
// one load of four d registers into a fixed pair (q12-q13, q14-q15), vld1
// from the work area, vld2 from the caller's pairs (as vld2q_f32 sorts
// them), and the two vectors of the result are the vadd or vsub of the
// same operands in the same order. Formed apart, an element took two loads
// (its halves into registers of the compiler's choice, which no single
// load reaches) and each butterfly half loads all eight.
template <bool Sum, bool SrcPairs>
[[gnu::always_inline]] inline Cx4 loadCombined(const float*& a, const float*& b, ptrdiff_t step) {
  Cx4 c;
#define QL_LOAD_COMBINED(LOAD, OP)                                                              \
  asm volatile(LOAD " {d24-d27}, [%[a]], %[step]\n\t" LOAD " {d28-d31}, [%[b]], %[step]\n\t" OP \
                    " %q[re], q12, q14\n\t" OP " %q[im], q13, q15"                              \
               : [re] "=w"(c.re), [im] "=w"(c.im), [a] "+r"(a), [b] "+r"(b)                     \
               : [step] "r"(step), "m"(*reinterpret_cast<const float(*)[8]>(a)),                \
                 "m"(*reinterpret_cast<const float(*)[8]>(b))                                   \
               : "q12", "q13", "q14", "q15")
  if constexpr (SrcPairs && Sum)
    QL_LOAD_COMBINED("vld2.32", "vadd.f32");
  else if constexpr (SrcPairs)
    QL_LOAD_COMBINED("vld2.32", "vsub.f32");
  else if constexpr (Sum)
    QL_LOAD_COMBINED("vld1.32", "vadd.f32");
  else
    QL_LOAD_COMBINED("vld1.32", "vsub.f32");
#undef QL_LOAD_COMBINED
  return c;
}

// The next twiddle pair, the pointer on past it (the post-indexed load).
[[gnu::always_inline]] inline float32x2_t loadTwiddleStep(const float*& p) {
  float32x2_t w;
  asm volatile("vld1.32 {%P[w]}, [%[p]]!"
               : [w] "=w"(w), [p] "+r"(p)
               : "m"(*reinterpret_cast<const float(*)[2]>(p)));
  return w;
}

// Kernels::stockham for radix 8 on the NEON form. butterfly<V, 8> is a
// radix-2 step (t = a[k] + a[k+4] to the even outputs, u = a[k] - a[k+4]
// turned by w8^k to the odd ones) and two radix-4 steps; its sixteen
// inputs, sixteen outputs and the pass's fourteen twiddle vectors spill
// most of themselves from ARMv7's sixteen registers. Here the even half
// runs first and the odd half then loads the eight inputs again: each
// half holds four sums (or differences), eight vectors. The twiddles are
// (re, im) pairs multiplied by lane, each loaded where its output is
// turned, in the order the outputs are (tw: the pass's neonTwiddleOffset
// table, output j's pair at its place in j = 2, 4, 6, 1, 3, 5, 7): held
// for the whole butterfly they took seven more registers, and the first
// pass's table of four equal lanes fourteen, all spilled to the stack and
// read back. Every output is the same expression of the same operands as
// in the generic butterfly, so the bits agree.
template <bool Forward, bool SrcPairs, bool DstPairs, bool Twiddled>
[[gnu::always_inline]] inline void butterfly8(const float* xq, ptrdiff_t inStep, float* yq,
                                              ptrdiff_t outStep, const float* tw) {
  const float32x4_t zero = vdupq_n_f32(0.0f);
  // The inputs and outputs are reached by walking pointers, each load or
  // store stepping its own on (post-indexed by a register: no separate
  // add). Left to itself the compiler made every one of the addresses an
  // induction variable of the loop, more than the core registers hold, and
  // the two halves' loads of the same inputs shared their addresses, which
  // went to the stack.
  const ptrdiff_t inFloats = 8 * inStep, outFloats = 16 * outStep;
  const ptrdiff_t inBytes = 4 * inFloats, outSkip = 4 * (outFloats - 4);
  const float* xk = xq;
  const float* xk4 = xq + 4 * inFloats;
  float* yj = yq;
  const float* twk = tw;
  auto out = [&](int j, Cx4 b) {
    if constexpr (!Twiddled && !DstPairs) {
      storeApartStep(yj, outSkip, b.re, b.im);
      return;
    }
    if (Twiddled && j > 0) b = twiddled<Forward>(b, loadTwiddleStep(twk));
    if constexpr (DstPairs) {
      storePairsStep(yj, outSkip + 16, b.re, b.im);
    } else {
      storeElementStep(yj, outSkip, b.re, b.im);
    }
  };
  {
    Cx4 t0 = loadCombined<true, SrcPairs>(xk, xk4, inBytes);
    Cx4 t1 = loadCombined<true, SrcPairs>(xk, xk4, inBytes);
    Cx4 t2 = loadCombined<true, SrcPairs>(xk, xk4, inBytes);
    Cx4 t3 = loadCombined<true, SrcPairs>(xk, xk4, inBytes);
    butterfly4<Forward>(t0, t1, t2, t3, zero);
    out(0, t0);
    out(2, t1);
    out(4, t2);
    out(6, t3);
  }
  xk = xq;
  xk4 = xq + 4 * inFloats;
  yj = yq + 8 * outStep;
  {
    Cx4 u0 = loadCombined<false, SrcPairs>(xk, xk4, inBytes);
    Cx4 u1 = loadCombined<false, SrcPairs>(xk, xk4, inBytes);
    Cx4 u2 = loadCombined<false, SrcPairs>(xk, xk4, inBytes);
    Cx4 u3 = loadCombined<false, SrcPairs>(xk, xk4, inBytes);
    const float32x4_t s1 = vaddq_f32(u1.re, u1.im), d1 = vsubq_f32(u1.im, u1.re);
    const float32x4_t s3 = vaddq_f32(u3.re, u3.im), d3 = vsubq_f32(u3.im, u3.re);
    // 1/sqrt 2 in one register for the four products by lane: by
    // vmulq_n_f32 the compiler built it four times over.
    const float32x2_t c = vdup_n_f32(0.70710678118654752f);
    if constexpr (Forward) {
      u1 = {vmulq_lane_f32(s1, c, 0), vmulq_lane_f32(d1, c, 0)};
      u3 = {vmulq_lane_f32(d3, c, 0), vsubq_f32(zero, vmulq_lane_f32(s3, c, 0))};
    } else {
      u1 = {vsubq_f32(zero, vmulq_lane_f32(d1, c, 0)), vmulq_lane_f32(s1, c, 0)};
      u3 = {vsubq_f32(zero, vmulq_lane_f32(s3, c, 0)), vsubq_f32(zero, vmulq_lane_f32(d3, c, 0))};
    }
    u2 = rotate<Forward>(u2, zero);
    butterfly4<Forward>(u0, u1, u2, u3, zero);
    out(1, u0);
    out(3, u1);
    out(5, u2);
    out(7, u3);
  }
}

// The pass: for every p < span and q < stride, the butterfly of the
// elements q + s (p + k span) to q + s (8 p + j), twiddled by w_n^(jp)
// (all of them in the first pass, none at p = 0 in the later ones). The
// first pass's table of lanes holds each pair four times over: the pairs
// give the same products. pairs: the pass's neonTwiddleOffset table.
template <bool Forward, bool AlongP, bool SrcPairs, bool DstPairs>
inline void stockham8(const float* x, float* y, int32_t span, int32_t stride, const float* pairs) {
  constexpr int R = 8;
  const ptrdiff_t m = span, s = stride, inStep = s * m;
  if constexpr (AlongP) {
    // Stride 1: one butterfly per p.
    for (ptrdiff_t p = 0; p < m; ++p)
      butterfly8<Forward, SrcPairs, DstPairs, true>(x + 8 * p, inStep, y + 8 * R * p, 1,
                                                    pairs + 2 * (R - 1) * p);
  } else {
    for (ptrdiff_t q = 0; q < s; ++q)
      butterfly8<Forward, SrcPairs, DstPairs, false>(x + 8 * q, inStep, y + 8 * q, s, nullptr);
    for (ptrdiff_t p = 1; p < m; ++p) {
      const float* xp = x + 8 * s * p;
      float* yp = y + 8 * s * R * p;
      for (ptrdiff_t q = 0; q < s; ++q) {
        // Read again for every butterfly: hoisted out of the loop, the
        // pairs would be held in registers the butterfly needs.
        const float* tw = pairs + 2 * (R - 1) * p;
        asm volatile("" : "+r"(tw));
        butterfly8<Forward, SrcPairs, DstPairs, true>(xp + 8 * q, inStep, yp + 8 * q, s, tw);
      }
    }
  }
}

}  // namespace quillon::fft::neon

#endif
