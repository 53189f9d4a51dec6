#include "multiband/stage/fold_rows.h"

#include <cmath>

#include "dsp/vfp_rows.h"

#if defined(__arm__) && defined(__ARM_NEON)
#include <arm_neon.h>

#include "dsp/neon_compare.h"
#define QL_FOLD_NEON 1
#endif

namespace quillon {
namespace fold_rows {

void transformProductPlain(float* to, const float* x, const float* r, int32_t n) {
  rowProduct(to, x, r, n);
}

void windowedScalePlain(float* to, const float* x, float s, const float* w, int32_t n) {
  for (int32_t i = 0; i < n; ++i) to[i] = w[i] * (x[i] * s);
}

void gainSumPlain(float* to, const float* const* rows, const float* g, int32_t count, int32_t n) {
  for (int32_t i = 0; i < n; ++i) to[i] = 0.0f;
  for (int32_t j = 0; j < count; ++j) rowScaleAdd(to, rows[j], g[j], n);
}

#if defined(QL_FOLD_NEON)

namespace {

// A gain NEON multiplies a gainRowFactors row by with the scalar bits.
bool gainFactor(float g) { return g != 0.0f && zeroOrWithin(g, 0x2b800000u, 0x53800000u); }

}  // namespace

// With no subnormal operand, NEON flushes only a product that is subnormal
// itself. An inverse transform reads a subnormal as a zero of its sign and
// makes every NaN the default one (fft_flush.h), which is what NEON's
// product hands it in their place: the transform's output keeps the plain
// bits.
void transformProduct(float* to, const float* x, const float* r, int32_t n) {
  const int32_t blocks = n / 16;
  if (blocks > 0) {
    const float* a = x;
    const float* b = r;
    float* o = to;
    int32_t k = blocks;
    asm volatile(
        "1:\n\t"
        "vld1.32 {d0-d3}, [%[a]]!\n\t"
        "vld1.32 {d4-d7}, [%[a]]!\n\t"
        "vld1.32 {d16-d19}, [%[b]]!\n\t"
        "vld1.32 {d20-d23}, [%[b]]!\n\t"
        "vmul.f32 q0, q0, q8\n\t"
        "vmul.f32 q1, q1, q9\n\t"
        "vmul.f32 q2, q2, q10\n\t"
        "vmul.f32 q3, q3, q11\n\t"
        "vst1.32 {d0-d3}, [%[o]]!\n\t"
        "vst1.32 {d4-d7}, [%[o]]!\n\t"
        "subs %[k], %[k], #1\n\t"
        "bne 1b\n\t"
        : [a] "+r"(a), [b] "+r"(b), [o] "+r"(o), [k] "+r"(k)
        :
        : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d16", "d17", "d18",
          "d19", "d20", "d21", "d22", "d23");
  }
  const int32_t done = blocks * 16;
  rowProduct(to + done, x + done, r + done, n - done);
}

// Sixteen values a step on NEON. A flushed operand or product makes the
// lane's result a zero (or, against an infinity, NaN), and a flushed
// result is a zero: a lane whose result is neither has the plain bits.
// A step with such a lane is taken again on the scalar unit before it is
// stored, so `to` may be `x`.
void windowedScale(float* to, const float* x, float s, const float* w, int32_t n) {
  const float32x4_t scale = vdupq_n_f32(s);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const float* a = x + i;
    const float* b = w + i;
    float* o = to + i;
    uint32_t whole;
    asm volatile(
        "vld1.32 {d0-d3}, [%[a]]!\n\t"
        "vld1.32 {d4-d7}, [%[a]]\n\t"
        "vld1.32 {d16-d19}, [%[b]]!\n\t"
        "vld1.32 {d20-d23}, [%[b]]\n\t"
        "vmul.f32 q0, q0, %q[s]\n\t"
        "vmul.f32 q1, q1, %q[s]\n\t"
        "vmul.f32 q2, q2, %q[s]\n\t"
        "vmul.f32 q3, q3, %q[s]\n\t"
        "vmul.f32 q0, q0, q8\n\t"
        "vmul.f32 q1, q1, q9\n\t"
        "vmul.f32 q2, q2, q10\n\t"
        "vmul.f32 q3, q3, q11\n\t"
        "vmov.i32 q12, #0\n\t"
        "vacgt.f32 q8, q0, q12\n\t"
        "vacgt.f32 q9, q1, q12\n\t"
        "vacgt.f32 q10, q2, q12\n\t"
        "vacgt.f32 q11, q3, q12\n\t"
        "vand q8, q8, q9\n\t"
        "vand q10, q10, q11\n\t"
        "vand q8, q8, q10\n\t"
        "vand d16, d16, d17\n\t"
        "vpmin.u32 d16, d16, d16\n\t"
        "vmov.32 %[whole], d16[0]\n\t"
        "cmp %[whole], #0\n\t"
        "beq 2f\n\t"
        "vst1.32 {d0-d3}, [%[o]]!\n\t"
        "vst1.32 {d4-d7}, [%[o]]\n\t"
        "2:\n\t"
        : [a] "+r"(a), [b] "+r"(b), [o] "+r"(o), [whole] "=&r"(whole)
        : [s] "w"(scale)
        : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d16", "d17", "d18",
          "d19", "d20", "d21", "d22", "d23", "d24", "d25");
    if (!whole) windowedScalePlain(to + i, x + i, s, w + i, 16);
  }
  windowedScalePlain(to + i, x + i, s, w + i, n - i);
}

bool gainRowFactors(const float* row, int32_t n) {
  return neonZeroOrWithin(row, n, 0x21800000u, 0x5d800000u);
}

namespace {

// to = (from + g0 r0) + g1 r1 (from: zeros when null; r1 none when null)
// over blocks of sixteen, each product rounded before its sum.
// clang-format off
#define QL_FOLD_LOAD_ROW(r)                                                                       \
  "vld1.32 {d16-d19}, [%[" #r "]]!\n\t"                                                           \
  "vld1.32 {d20-d23}, [%[" #r "]]!\n\t"
#define QL_FOLD_ADD_ROW(g)                                                                        \
  "vmul.f32 q8, q8, %q[" #g "]\n\t"                                                               \
  "vmul.f32 q9, q9, %q[" #g "]\n\t"                                                               \
  "vmul.f32 q10, q10, %q[" #g "]\n\t"                                                             \
  "vmul.f32 q11, q11, %q[" #g "]\n\t"                                                             \
  "vadd.f32 q0, q0, q8\n\t"                                                                       \
  "vadd.f32 q1, q1, q9\n\t"                                                                       \
  "vadd.f32 q2, q2, q10\n\t"                                                                      \
  "vadd.f32 q3, q3, q11\n\t"
#define QL_FOLD_SUM(start, rows)                                                                  \
  asm volatile(                                                                                   \
      "1:\n\t" start rows                                                                         \
      "vst1.32 {d0-d3}, [%[o]]!\n\t"                                                              \
      "vst1.32 {d4-d7}, [%[o]]!\n\t"                                                              \
      "subs %[k], %[k], #1\n\t"                                                                   \
      "bne 1b\n\t"                                                                                \
      : [o] "+r"(o), [f] "+r"(f), [a] "+r"(a), [b] "+r"(b), [k] "+r"(k)                           \
      : [g0] "w"(g0), [g1] "w"(g1)                                                                \
      : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d16", "d17", "d18",      \
        "d19", "d20", "d21", "d22", "d23")
// clang-format on
void sumBlocks(float* o, const float* f, const float* a, float ga, const float* b, float gb,
               int32_t k) {
  const float32x4_t g0 = vdupq_n_f32(ga), g1 = vdupq_n_f32(gb);
#define QL_FOLD_ZEROS "vmov.i32 q0, #0\n\tvmov.i32 q1, #0\n\tvmov.i32 q2, #0\n\tvmov.i32 q3, #0\n\t"
#define QL_FOLD_FROM "vld1.32 {d0-d3}, [%[f]]!\n\tvld1.32 {d4-d7}, [%[f]]!\n\t"
  if (!f && !b)
    QL_FOLD_SUM(QL_FOLD_ZEROS, QL_FOLD_LOAD_ROW(a) QL_FOLD_ADD_ROW(g0));
  else if (!f && b)
    QL_FOLD_SUM(QL_FOLD_ZEROS,
                QL_FOLD_LOAD_ROW(a) QL_FOLD_ADD_ROW(g0) QL_FOLD_LOAD_ROW(b) QL_FOLD_ADD_ROW(g1));
  else if (f && !b)
    QL_FOLD_SUM(QL_FOLD_FROM, QL_FOLD_LOAD_ROW(a) QL_FOLD_ADD_ROW(g0));
  else
    QL_FOLD_SUM(QL_FOLD_FROM,
                QL_FOLD_LOAD_ROW(a) QL_FOLD_ADD_ROW(g0) QL_FOLD_LOAD_ROW(b) QL_FOLD_ADD_ROW(g1));
#undef QL_FOLD_ZEROS
#undef QL_FOLD_FROM
}
#undef QL_FOLD_SUM
#undef QL_FOLD_ADD_ROW
#undef QL_FOLD_LOAD_ROW

}  // namespace

// With every product a zero or at least 2^-100 in magnitude and at most
// 2^100, every product and sum is a multiple of 2^-123: no value NEON
// flushes, no infinity, the plain bits. Two rows a pass, the sum so far
// read back for the next.
bool gainSum(float* to, const float* const* rows, const float* g, int32_t count, int32_t n,
             bool factors) {
  bool neon = factors && n % 16 == 0 && n > 0 && count > 0;
  for (int32_t j = 0; j < count && neon; ++j) neon = gainFactor(g[j]);
  if (!neon) {
    gainSumPlain(to, rows, g, count, n);
    return false;
  }
  for (int32_t j = 0; j < count; j += 2) {
    const bool two = j + 1 < count;
    sumBlocks(to, j == 0 ? nullptr : to, rows[j], g[j], two ? rows[j + 1] : nullptr,
              two ? g[j + 1] : 0.0f, n / 16);
  }
  return true;
}

#else

void transformProduct(float* to, const float* x, const float* r, int32_t n) {
  transformProductPlain(to, x, r, n);
}
void windowedScale(float* to, const float* x, float s, const float* w, int32_t n) {
  windowedScalePlain(to, x, s, w, n);
}
bool gainRowFactors(const float*, int32_t) { return false; }
bool gainSum(float* to, const float* const* rows, const float* g, int32_t count, int32_t n, bool) {
  gainSumPlain(to, rows, g, count, n);
  return false;
}

#endif

}  // namespace fold_rows
}  // namespace quillon
