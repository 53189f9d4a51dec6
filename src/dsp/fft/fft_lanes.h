#pragma once

// The lane types the real FFT is written over. Each type offers the same
// lane-wise operations (add, sub, mul of IEEE single precision, no fused
// step) and a few data moves (loads, stores, broadcasts, (de)interleaving,
// lane reversal, a 4x4 transpose). Data moves never change a bit, and every
// arithmetic operation of lane i reads only lane i of its operands, so a
// transform written over these types computes each output with the same
// operations in the same order whatever the lane count: the plain form, the
// four-lane vector units and the eight-lane form give the same bits.
//
// Lane1: one float (the remainders every form shares).
// Plain4: four floats in plain C++.
// Sse4, Avx8: x86-64 (the build targets x86-64-v3, so both always exist).
// Neon4: ARMv7 NEON.

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace quillon::fft {

struct Lane1 {
  static constexpr int kLanes = 1;
  float v;
  static Lane1 load(const float* p) { return {*p}; }
  static void store(float* p, Lane1 a) { *p = a.v; }
  static Lane1 broadcast(const float* p) { return {*p}; }
  static Lane1 reverse(Lane1 a) { return a; }
  static void loadPairs(const float* p, Lane1& re, Lane1& im) {
    re.v = p[0];
    im.v = p[1];
  }
  static void storePairs(float* p, Lane1 re, Lane1 im) {
    p[0] = re.v;
    p[1] = im.v;
  }
  static void loadPairsReversed(const float* p, Lane1& re, Lane1& im) { loadPairs(p, re, im); }
  // gatherLanes: u[l] lane j = lane l of element j (p: the first element's
  // four floats, the elements eight floats apart); scatterLanes undoes it.
  static void gatherLanes(const float* p, Lane1* u) {
    for (int l = 0; l < 4; ++l) u[l].v = p[l];
  }
  static void scatterLanes(float* p, const Lane1* u) {
    for (int l = 0; l < 4; ++l) p[l] = u[l].v;
  }
  friend Lane1 operator+(Lane1 a, Lane1 b) { return {a.v + b.v}; }
  friend Lane1 operator-(Lane1 a, Lane1 b) { return {a.v - b.v}; }
  friend Lane1 operator*(Lane1 a, Lane1 b) { return {a.v * b.v}; }
};

struct Plain4 {
  static constexpr int kLanes = 4;
  float v[4];
  static Plain4 load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
  static void store(float* p, Plain4 a) {
    for (int i = 0; i < 4; ++i) p[i] = a.v[i];
  }
  static Plain4 broadcast(const float* p) { return {{*p, *p, *p, *p}}; }
  static Plain4 reverse(Plain4 a) { return {{a.v[3], a.v[2], a.v[1], a.v[0]}}; }
  // p[0..7] = re0 im0 re1 im1 ...
  static void loadPairs(const float* p, Plain4& re, Plain4& im) {
    for (int i = 0; i < 4; ++i) {
      re.v[i] = p[2 * i];
      im.v[i] = p[2 * i + 1];
    }
  }
  static void storePairs(float* p, Plain4 re, Plain4 im) {
    for (int i = 0; i < 4; ++i) {
      p[2 * i] = re.v[i];
      p[2 * i + 1] = im.v[i];
    }
  }
  // loadPairs, the lanes in reverse order.
  static void loadPairsReversed(const float* p, Plain4& re, Plain4& im) {
    for (int i = 0; i < 4; ++i) {
      re.v[3 - i] = p[2 * i];
      im.v[3 - i] = p[2 * i + 1];
    }
  }
  static void transpose(Plain4& a, Plain4& b, Plain4& c, Plain4& d) {
    Plain4 r[4] = {a, b, c, d};
    Plain4 t[4];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) t[i].v[j] = r[j].v[i];
    a = t[0];
    b = t[1];
    c = t[2];
    d = t[3];
  }
  friend Plain4 operator+(Plain4 a, Plain4 b) {
    Plain4 r;
    for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] + b.v[i];
    return r;
  }
  friend Plain4 operator-(Plain4 a, Plain4 b) {
    Plain4 r;
    for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] - b.v[i];
    return r;
  }
  friend Plain4 operator*(Plain4 a, Plain4 b) {
    Plain4 r;
    for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] * b.v[i];
    return r;
  }
};

#if defined(__x86_64__)

struct Sse4 {
  static constexpr int kLanes = 4;
  __m128 v;
  static Sse4 load(const float* p) { return {_mm_loadu_ps(p)}; }
  static void store(float* p, Sse4 a) { _mm_storeu_ps(p, a.v); }
  static Sse4 broadcast(const float* p) { return {_mm_broadcast_ss(p)}; }
  static Sse4 reverse(Sse4 a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(0, 1, 2, 3))}; }
  static void loadPairs(const float* p, Sse4& re, Sse4& im) {
    const __m128 lo = _mm_loadu_ps(p), hi = _mm_loadu_ps(p + 4);
    re.v = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    im.v = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static void storePairs(float* p, Sse4 re, Sse4 im) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(re.v, im.v));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re.v, im.v));
  }
  // loadPairs, the lanes in reverse order: the same two shuffles.
  static void loadPairsReversed(const float* p, Sse4& re, Sse4& im) {
    const __m128 lo = _mm_loadu_ps(p), hi = _mm_loadu_ps(p + 4);
    re.v = _mm_shuffle_ps(hi, lo, _MM_SHUFFLE(0, 2, 0, 2));
    im.v = _mm_shuffle_ps(hi, lo, _MM_SHUFFLE(1, 3, 1, 3));
  }
  static void transpose(Sse4& a, Sse4& b, Sse4& c, Sse4& d) {
    _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v);
  }
  friend Sse4 operator+(Sse4 a, Sse4 b) { return {_mm_add_ps(a.v, b.v)}; }
  friend Sse4 operator-(Sse4 a, Sse4 b) { return {_mm_sub_ps(a.v, b.v)}; }
  friend Sse4 operator*(Sse4 a, Sse4 b) { return {_mm_mul_ps(a.v, b.v)}; }
};

// Two four-lane groups per instruction.
struct Avx8 {
  static constexpr int kLanes = 8;
  __m256 v;
  static Avx8 load(const float* p) { return {_mm256_loadu_ps(p)}; }
  static void store(float* p, Avx8 a) { _mm256_storeu_ps(p, a.v); }
  static Avx8 broadcast(const float* p) { return {_mm256_broadcast_ss(p)}; }
  static Avx8 reverse(Avx8 a) {
    return {_mm256_permutevar8x32_ps(a.v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0))};
  }
  // 128-bit halves keep the pairs of each element in one lane, so one
  // in-lane shuffle sorts real and imaginary parts (no lane crossing).
  static void loadPairs(const float* p, Avx8& re, Avx8& im) {
    const __m256 lo = _mm256_loadu2_m128(p + 8, p), hi = _mm256_loadu2_m128(p + 12, p + 4);
    re.v = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    im.v = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
  }
  // loadPairs, the lanes in reverse order (pairs 7..0): the halves loaded
  // the other way round and read by the mirrored shuffles, no lane-crossing
  // reversal after them.
  static void loadPairsReversed(const float* p, Avx8& re, Avx8& im) {
    const __m256 lo = _mm256_loadu2_m128(p + 4, p + 12), hi = _mm256_loadu2_m128(p, p + 8);
    re.v = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(0, 2, 0, 2));
    im.v = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(1, 3, 1, 3));
  }
  static void storePairs(float* p, Avx8 re, Avx8 im) {
    const __m256 lo = _mm256_unpacklo_ps(re.v, im.v);  // pairs 0 1 | 4 5
    const __m256 hi = _mm256_unpackhi_ps(re.v, im.v);  // pairs 2 3 | 6 7
    // Two whole stores after two lane swaps: a little faster than four half
    // stores (the backward transform's last pass at 4,096 and 8,192 points).
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  // Elements j and 4 + j share register j (low and high half), so the
  // in-lane transpose leaves lane l of elements 0..7 in order in u[l].
  // Forced inline, as the two moves below: with the low-quarter transforms'
  // lane steps beside the full ones GCC kept them out of line, a call for
  // every block (moves only: inlining changes no value).
  [[gnu::always_inline]] static void transposeInLanes(__m256* r) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    r[0] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    r[1] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    r[2] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r[3] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
  }
  [[gnu::always_inline]] static void gatherLanes(const float* p, Avx8* u) {
    __m256 r[4];
    for (int j = 0; j < 4; ++j) r[j] = _mm256_loadu2_m128(p + 32 + 8 * j, p + 8 * j);
    transposeInLanes(r);
    for (int l = 0; l < 4; ++l) u[l].v = r[l];
  }
  [[gnu::always_inline]] static void scatterLanes(float* p, const Avx8* u) {
    __m256 r[4] = {u[0].v, u[1].v, u[2].v, u[3].v};
    transposeInLanes(r);
    for (int j = 0; j < 4; ++j) _mm256_storeu2_m128(p + 32 + 8 * j, p + 8 * j, r[j]);
  }
  // Two adjacent elements (p[0..7] and p[8..15], each four real parts then
  // four imaginary parts): the real parts of both in re, in element order.
  static void loadSplit(const float* p, Avx8& re, Avx8& im) {
    const __m256 first = _mm256_loadu_ps(p), second = _mm256_loadu_ps(p + 8);
    re.v = _mm256_permute2f128_ps(first, second, 0x20);
    im.v = _mm256_permute2f128_ps(first, second, 0x31);
  }
  static void storeSplit(float* p, Avx8 re, Avx8 im) {
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(re.v, im.v, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(re.v, im.v, 0x31));
  }
  // The first half of each to the element at low, the second to high.
  static void storeSplitHalves(float* low, float* high, Avx8 re, Avx8 im) {
    _mm256_storeu_ps(low, _mm256_permute2f128_ps(re.v, im.v, 0x20));
    _mm256_storeu_ps(high, _mm256_permute2f128_ps(re.v, im.v, 0x31));
  }
  // The two four-lane groups.
  Sse4 lowHalf() const { return {_mm256_castps256_ps128(v)}; }
  Sse4 highHalf() const { return {_mm256_extractf128_ps(v, 1)}; }
  friend Avx8 operator+(Avx8 a, Avx8 b) { return {_mm256_add_ps(a.v, b.v)}; }
  friend Avx8 operator-(Avx8 a, Avx8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
  friend Avx8 operator*(Avx8 a, Avx8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
};

#endif

#if defined(__ARM_NEON)

// Separate vmul and vadd only: the fused vfma would round once where the
// other forms round twice. (ARMv7's vmla and vmls round the product first,
// the same bits as the two: the NEON steps use them, fft_neon_steps.h.)
struct Neon4 {
  static constexpr int kLanes = 4;
  float32x4_t v;
  static Neon4 load(const float* p) { return {vld1q_f32(p)}; }
  static void store(float* p, Neon4 a) { vst1q_f32(p, a.v); }
  static Neon4 broadcast(const float* p) { return {vld1q_dup_f32(p)}; }
  static Neon4 reverse(Neon4 a) {
    const float32x4_t r = vrev64q_f32(a.v);  // 1 0 3 2
    return {vcombine_f32(vget_high_f32(r), vget_low_f32(r))};
  }
  static void loadPairs(const float* p, Neon4& re, Neon4& im) {
    const float32x4x2_t t = vld2q_f32(p);
    re.v = t.val[0];
    im.v = t.val[1];
  }
  static void storePairs(float* p, Neon4 re, Neon4 im) {
    float32x4x2_t t;
    t.val[0] = re.v;
    t.val[1] = im.v;
    vst2q_f32(p, t);
  }
  static void loadPairsReversed(const float* p, Neon4& re, Neon4& im) {
    loadPairs(p, re, im);
    re = reverse(re);
    im = reverse(im);
  }
  static void transpose(Neon4& a, Neon4& b, Neon4& c, Neon4& d) {
    const float32x4x2_t ab = vtrnq_f32(a.v, b.v);  // a0 b0 a2 b2 | a1 b1 a3 b3
    const float32x4x2_t cd = vtrnq_f32(c.v, d.v);
    a.v = vcombine_f32(vget_low_f32(ab.val[0]), vget_low_f32(cd.val[0]));
    b.v = vcombine_f32(vget_low_f32(ab.val[1]), vget_low_f32(cd.val[1]));
    c.v = vcombine_f32(vget_high_f32(ab.val[0]), vget_high_f32(cd.val[0]));
    d.v = vcombine_f32(vget_high_f32(ab.val[1]), vget_high_f32(cd.val[1]));
  }
  friend Neon4 operator+(Neon4 a, Neon4 b) { return {vaddq_f32(a.v, b.v)}; }
  friend Neon4 operator-(Neon4 a, Neon4 b) { return {vsubq_f32(a.v, b.v)}; }
  friend Neon4 operator*(Neon4 a, Neon4 b) { return {vmulq_f32(a.v, b.v)}; }
};

#endif

// The moves between registers and the work buffers' elements (eight floats
// each: four real parts, then four imaginary parts). A four-lane type builds
// them from its load, store and transpose; Lane1 and Avx8 bring their own.
template <class V>
struct Moves {
  static void gatherLanes(const float* p, V* u) {
    for (int l = 0; l < 4; ++l) u[l] = V::load(p + 8 * l);
    V::transpose(u[0], u[1], u[2], u[3]);
  }
  static void scatterLanes(float* p, V* u) {
    V::transpose(u[0], u[1], u[2], u[3]);
    for (int l = 0; l < 4; ++l) V::store(p + 8 * l, u[l]);
  }
  // p[0..3] real parts, p[4..7] imaginary parts of one element.
  static void loadSplit(const float* p, V& re, V& im) {
    re = V::load(p);
    im = V::load(p + 4);
  }
  static void storeSplit(float* p, V re, V im) {
    V::store(p, re);
    V::store(p + 4, im);
  }
  static void storeSplitHalves(float* low, float*, V re, V im) { storeSplit(low, re, im); }
};
template <>
struct Moves<Lane1> : Lane1 {};
#if defined(__x86_64__)
template <>
struct Moves<Avx8> : Avx8 {};
#endif

}  // namespace quillon::fft
