// Element-wise float rows: products, products added, a row times a number.
//
// The x86 build vectorises these loops itself (its vector unit keeps IEEE
// rules). The 32-bit ARM build may not take NEON for them (NEON flushes
// subnormals and gives the default NaN), so GCC runs them a sample at a
// time: two loads, the operation, a store, a compare and a branch, six or
// seven instructions a sample. Here ARM runs eight samples a block on the
// VFP with multiple loads and stores (VLDMIA/VSTMIA): the same scalar VFP
// operations in the same order, so the same bits, in about a quarter of the
// instructions. The rows may be the same row (out == a) but must not
// otherwise overlap.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__arm__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

// Under the address sanitizer each element of these loops would pay its own
// shadow check (and the undefined-behaviour checks of its address sums);
// under the thread sanitizer a call to the runtime: about a fifth of a
// whole-program run's time in the sanitizer build went to these rows.
// There each row's whole extent is checked once instead, before the loop,
// which then runs uninstrumented: a row touches every element from its
// start to its end, so the bytes checked are the bytes the per-element
// checks would have checked (a row read and written in place as written,
// which a race with any other access needs), and a row that reaches outside
// its memory or races with another thread is reported as any other access
// would be. The loop's arithmetic is compiled as before. Other builds:
// plain inline functions.
#if defined(__SANITIZE_ADDRESS__)
#define QL_ROWS_CHECK_ADDRESS 1
#elif defined(__SANITIZE_THREAD__)
#define QL_ROWS_CHECK_THREAD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QL_ROWS_CHECK_ADDRESS 1
#elif __has_feature(thread_sanitizer)
#define QL_ROWS_CHECK_THREAD 1
#endif
#endif
#if defined(QL_ROWS_CHECK_ADDRESS)
#include <sanitizer/asan_interface.h>
#include <cstddef>
#define QL_ROWS_LOOP __attribute__((noinline, no_sanitize("address", "undefined")))
#define QL_ROWS_TERM __attribute__((no_sanitize("address", "undefined")))
#elif defined(QL_ROWS_CHECK_THREAD)
#include <cstddef>
// The thread sanitizer's own range accesses (what its runtime records for
// a memcpy), not declared in its public header.
extern "C" void __tsan_read_range(void* addr, unsigned long size);
extern "C" void __tsan_write_range(void* addr, unsigned long size);
#define QL_ROWS_LOOP __attribute__((noinline, no_sanitize("thread")))
#define QL_ROWS_TERM __attribute__((no_sanitize("thread")))
#else
#define QL_ROWS_LOOP
#define QL_ROWS_TERM
#endif

namespace quillon {

namespace vfp_rows_detail {
// The n floats from p read (written: write) by a row, checked as one access.
inline void rowAccess([[maybe_unused]] const float* p, [[maybe_unused]] int32_t n,
                      [[maybe_unused]] bool write) {
#if defined(QL_ROWS_CHECK_ADDRESS)
  if (n <= 0) return;
  const size_t bytes = static_cast<size_t>(n) * sizeof(float);
  if (void* bad = __asan_region_is_poisoned(const_cast<float*>(p), bytes))
    __asan_report_error(__builtin_return_address(0), __builtin_frame_address(0),
                        __builtin_frame_address(0), bad, write ? 1 : 0, bytes);
#elif defined(QL_ROWS_CHECK_THREAD)
  if (n <= 0) return;
  const size_t bytes = static_cast<size_t>(n) * sizeof(float);
  if (write)
    __tsan_write_range(const_cast<float*>(p), bytes);
  else
    __tsan_read_range(const_cast<float*>(p), bytes);
#endif
}
}  // namespace vfp_rows_detail

#if defined(__arm__) && defined(__ARM_NEON)
namespace vfp_rows_detail {

// One VFP operation on each of eight lanes, written out as the assembler
// wants it: lane i of the destination, then of the two operands. A bank
// names its eight registers (s0-s7, s8-s15, s16-s23); a single register or
// the running sum stands for itself in every lane.
// clang-format off
#define QL_VFP_ONE(op, D, X, Y, i) op " " D(i) ", " X(i) ", " Y(i) "\n\t"
#define QL_VFP_EIGHT(op, D, X, Y)                                                   \
  QL_VFP_ONE(op, D, X, Y, 0) QL_VFP_ONE(op, D, X, Y, 1) QL_VFP_ONE(op, D, X, Y, 2)  \
  QL_VFP_ONE(op, D, X, Y, 3) QL_VFP_ONE(op, D, X, Y, 4) QL_VFP_ONE(op, D, X, Y, 5)  \
  QL_VFP_ONE(op, D, X, Y, 6) QL_VFP_ONE(op, D, X, Y, 7)
// clang-format on
#define QL_VFP_A(i) "s" #i
#define QL_VFP_B(i) QL_VFP_B_##i
#define QL_VFP_C(i) QL_VFP_C_##i
#define QL_VFP_S8(i) "s8"
#define QL_VFP_S16(i) "s16"
#define QL_VFP_SUM(i) "%[s]"
#define QL_VFP_B_0 "s8"
#define QL_VFP_B_1 "s9"
#define QL_VFP_B_2 "s10"
#define QL_VFP_B_3 "s11"
#define QL_VFP_B_4 "s12"
#define QL_VFP_B_5 "s13"
#define QL_VFP_B_6 "s14"
#define QL_VFP_B_7 "s15"
#define QL_VFP_C_0 "s16"
#define QL_VFP_C_1 "s17"
#define QL_VFP_C_2 "s18"
#define QL_VFP_C_3 "s19"
#define QL_VFP_C_4 "s20"
#define QL_VFP_C_5 "s21"
#define QL_VFP_C_6 "s22"
#define QL_VFP_C_7 "s23"

// out = a * b over `blocks` blocks of eight.
inline void productBlocks(float* out, const float* a, const float* b, int32_t blocks) {
  asm volatile(
      "1:\n\t"
      "vldmia %[a]!, {s0-s7}\n\t"
      "vldmia %[b]!, {s8-s15}\n\t"
      QL_VFP_EIGHT("vmul.f32", QL_VFP_A, QL_VFP_A, QL_VFP_B)
      "vstmia %[o]!, {s0-s7}\n\t"
      "subs %[k], %[k], #1\n\t"
      "bne 1b\n\t"
      : [a] "+r"(a), [b] "+r"(b), [o] "+r"(out), [k] "+r"(blocks)
      :
      : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7");
}

// dest = dest + a * b (the product rounded, then the sum) over blocks of eight.
inline void productAddBlocks(float* dest, const float* a, const float* b, int32_t blocks) {
  asm volatile(
      "1:\n\t"
      "vldmia %[a]!, {s8-s15}\n\t"
      "vldmia %[b]!, {s16-s23}\n\t"
      "vldmia %[d], {s0-s7}\n\t"
      QL_VFP_EIGHT("vmul.f32", QL_VFP_B, QL_VFP_B, QL_VFP_C)
      QL_VFP_EIGHT("vadd.f32", QL_VFP_A, QL_VFP_A, QL_VFP_B)
      "vstmia %[d]!, {s0-s7}\n\t"
      "subs %[k], %[k], #1\n\t"
      "bne 1b\n\t"
      : [a] "+r"(a), [b] "+r"(b), [d] "+r"(dest), [k] "+r"(blocks)
      :
      : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11");
}

// out = a * s over blocks of eight.
inline void scaleBlocks(float* out, const float* a, float s, int32_t blocks) {
  asm volatile(
      "vmov.f32 s8, %[s]\n\t"
      "1:\n\t"
      "vldmia %[a]!, {s0-s7}\n\t"
      QL_VFP_EIGHT("vmul.f32", QL_VFP_A, QL_VFP_A, QL_VFP_S8)
      "vstmia %[o]!, {s0-s7}\n\t"
      "subs %[k], %[k], #1\n\t"
      "bne 1b\n\t"
      : [a] "+r"(a), [o] "+r"(out), [k] "+r"(blocks)
      : [s] "t"(s)
      : "cc", "memory", "d0", "d1", "d2", "d3", "d4");
}

// lanes[j] += a[8k + j] * a[8k + j] (the square rounded, then the sum) over
// blocks of eight.
inline void squareSumBlocks(const float* a, float* lanes, int32_t blocks) {
  asm volatile(
      "vldmia %[l], {s16-s23}\n\t"
      "1:\n\t"
      "vldmia %[a]!, {s0-s7}\n\t"
      QL_VFP_EIGHT("vmul.f32", QL_VFP_A, QL_VFP_A, QL_VFP_A)
      QL_VFP_EIGHT("vadd.f32", QL_VFP_C, QL_VFP_C, QL_VFP_A)
      "subs %[k], %[k], #1\n\t"
      "bne 1b\n\t"
      "vstmia %[l], {s16-s23}\n\t"
      : [a] "+r"(a), [k] "+r"(blocks)
      : [l] "r"(lanes)
      : "cc", "memory", "d0", "d1", "d2", "d3", "d8", "d9", "d10", "d11");
}

// dest = dest + a * s (the product rounded, then the sum) over blocks of eight.
inline void scaleAddBlocks(float* dest, const float* a, float s, int32_t blocks) {
  asm volatile(
      "vmov.f32 s16, %[s]\n\t"
      "1:\n\t"
      "vldmia %[a]!, {s8-s15}\n\t"
      "vldmia %[d], {s0-s7}\n\t"
      QL_VFP_EIGHT("vmul.f32", QL_VFP_B, QL_VFP_B, QL_VFP_S16)
      QL_VFP_EIGHT("vadd.f32", QL_VFP_A, QL_VFP_A, QL_VFP_B)
      "vstmia %[d]!, {s0-s7}\n\t"
      "subs %[k], %[k], #1\n\t"
      "bne 1b\n\t"
      : [a] "+r"(a), [d] "+r"(dest), [k] "+r"(blocks)
      : [s] "t"(s)
      : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8");
}

// out = s / a over blocks of eight.
inline void quotientBlocks(float* out, float s, const float* a, int32_t blocks) {
  asm volatile(
      "vmov.f32 s16, %[s]\n\t"
      "1:\n\t"
      "vldmia %[a]!, {s0-s7}\n\t"
      QL_VFP_EIGHT("vdiv.f32", QL_VFP_A, QL_VFP_S16, QL_VFP_A)
      "vstmia %[o]!, {s0-s7}\n\t"
      "subs %[k], %[k], #1\n\t"
      "bne 1b\n\t"
      : [a] "+r"(a), [o] "+r"(out), [k] "+r"(blocks)
      : [s] "t"(s)
      : "cc", "memory", "d0", "d1", "d2", "d3", "d8");
}

// dest = dest + s / a over blocks of eight.
inline void quotientAddBlocks(float* dest, float s, const float* a, int32_t blocks) {
  asm volatile(
      "vmov.f32 s16, %[s]\n\t"
      "1:\n\t"
      "vldmia %[a]!, {s8-s15}\n\t"
      "vldmia %[d], {s0-s7}\n\t"
      QL_VFP_EIGHT("vdiv.f32", QL_VFP_B, QL_VFP_S16, QL_VFP_B)
      QL_VFP_EIGHT("vadd.f32", QL_VFP_A, QL_VFP_A, QL_VFP_B)
      "vstmia %[d]!, {s0-s7}\n\t"
      "subs %[k], %[k], #1\n\t"
      "bne 1b\n\t"
      : [a] "+r"(a), [d] "+r"(dest), [k] "+r"(blocks)
      : [s] "t"(s)
      : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8");
}

// x = (x * s) * b over blocks of eight.
inline void scaleProductBlocks(float* x, float s, const float* b, int32_t blocks) {
  asm volatile(
      "vmov.f32 s16, %[s]\n\t"
      "1:\n\t"
      "vldmia %[x], {s0-s7}\n\t"
      "vldmia %[b]!, {s8-s15}\n\t"
      QL_VFP_EIGHT("vmul.f32", QL_VFP_A, QL_VFP_A, QL_VFP_S16)
      QL_VFP_EIGHT("vmul.f32", QL_VFP_A, QL_VFP_A, QL_VFP_B)
      "vstmia %[x]!, {s0-s7}\n\t"
      "subs %[k], %[k], #1\n\t"
      "bne 1b\n\t"
      : [x] "+r"(x), [b] "+r"(b), [k] "+r"(blocks)
      : [s] "t"(s)
      : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8");
}

// dest = dest + a over blocks of eight.
inline void addBlocks(float* dest, const float* a, int32_t blocks) {
  asm volatile(
      "1:\n\t"
      "vldmia %[a]!, {s8-s15}\n\t"
      "vldmia %[d], {s0-s7}\n\t"
      QL_VFP_EIGHT("vadd.f32", QL_VFP_A, QL_VFP_A, QL_VFP_B)
      "vstmia %[d]!, {s0-s7}\n\t"
      "subs %[k], %[k], #1\n\t"
      "bne 1b\n\t"
      : [a] "+r"(a), [d] "+r"(dest), [k] "+r"(blocks)
      :
      : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7");
}

// dest = dest - a over blocks of eight.
inline void subtractBlocks(float* dest, const float* a, int32_t blocks) {
  asm volatile(
      "1:\n\t"
      "vldmia %[a]!, {s8-s15}\n\t"
      "vldmia %[d], {s0-s7}\n\t"
      QL_VFP_EIGHT("vsub.f32", QL_VFP_A, QL_VFP_A, QL_VFP_B)
      "vstmia %[d]!, {s0-s7}\n\t"
      "subs %[k], %[k], #1\n\t"
      "bne 1b\n\t"
      : [a] "+r"(a), [d] "+r"(dest), [k] "+r"(blocks)
      :
      : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7");
}

// s + f(a[0]) + f(a[1]) + ..., each term rounded and added in order, over
// blocks of eight; `terms` is the VFP code that turns the loaded s0-s7
// into their terms (none: the values themselves).
// clang-format off
#define QL_VFP_SUM_IN_ORDER(terms)                                  \
  asm volatile(                                                     \
      "1:\n\t"                                                      \
      "vldmia %[a]!, {s0-s7}\n\t"                                   \
      terms                                                         \
      QL_VFP_EIGHT("vadd.f32", QL_VFP_SUM, QL_VFP_SUM, QL_VFP_A)    \
      "subs %[k], %[k], #1\n\t"                                     \
      "bne 1b\n\t"                                                  \
      : [a] "+r"(a), [k] "+r"(blocks), [s] "+t"(s)                  \
      :                                                             \
      : "cc", "memory", "d0", "d1", "d2", "d3")
// clang-format on

// s + a[0]^2 + a[1]^2 + ..., each square rounded and added in order.
inline float squareSumInOrderBlocks(float s, const float* a, int32_t blocks) {
  QL_VFP_SUM_IN_ORDER(QL_VFP_EIGHT("vmul.f32", QL_VFP_A, QL_VFP_A, QL_VFP_A));
  return s;
}

// s + a[0] + a[1] + ..., added in order.
inline float sumInOrderBlocks(float s, const float* a, int32_t blocks) {
  QL_VFP_SUM_IN_ORDER("");
  return s;
}

// s + (w[0] x[0]) x[0] + (w[1] x[1]) x[1] + ..., each product rounded and
// the sum taken in order (VMLA: the chained product and sum, not fused).
inline float weightedSquareSumInOrderBlocks(float s, const float* w, const float* x,
                                            int32_t blocks) {
  asm volatile(
      "1:\n\t"
      "vldmia %[x]!, {s0-s7}\n\t"
      "vldmia %[w]!, {s8-s15}\n\t" QL_VFP_EIGHT("vmul.f32", QL_VFP_B, QL_VFP_B, QL_VFP_A)
          QL_VFP_EIGHT("vmla.f32", QL_VFP_SUM, QL_VFP_B, QL_VFP_A) "subs %[k], %[k], #1\n\t"
                                                                   "bne 1b\n\t"
      : [x] "+r"(x), [w] "+r"(w), [k] "+r"(blocks), [s] "+t"(s)
      :
      : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7");
  return s;
}

#undef QL_VFP_SUM_IN_ORDER
#undef QL_VFP_ONE
#undef QL_VFP_EIGHT
#undef QL_VFP_A
#undef QL_VFP_B
#undef QL_VFP_C
#undef QL_VFP_S8
#undef QL_VFP_S16
#undef QL_VFP_SUM
#undef QL_VFP_B_0
#undef QL_VFP_C_0
#undef QL_VFP_B_1
#undef QL_VFP_C_1
#undef QL_VFP_B_2
#undef QL_VFP_C_2
#undef QL_VFP_B_3
#undef QL_VFP_C_3
#undef QL_VFP_B_4
#undef QL_VFP_C_4
#undef QL_VFP_B_5
#undef QL_VFP_C_5
#undef QL_VFP_B_6
#undef QL_VFP_C_6
#undef QL_VFP_B_7
#undef QL_VFP_C_7

}  // namespace vfp_rows_detail
#endif

// out[i] = a[i] * b[i].
QL_ROWS_LOOP inline void rowProduct(float* out, const float* a, const float* b, int32_t n) {
  vfp_rows_detail::rowAccess(a, n, false);
  vfp_rows_detail::rowAccess(b, n, false);
  vfp_rows_detail::rowAccess(out, n, true);
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  if (n >= 8) {
    vfp_rows_detail::productBlocks(out, a, b, n / 8);
    i = n & ~7;
  }
#endif
  for (; i < n; ++i) out[i] = a[i] * b[i];
}

// dest[i] = dest[i] + a[i] * b[i], the product rounded before the sum.
QL_ROWS_LOOP inline void rowProductAdd(float* dest, const float* a, const float* b, int32_t n) {
  vfp_rows_detail::rowAccess(a, n, false);
  vfp_rows_detail::rowAccess(b, n, false);
  vfp_rows_detail::rowAccess(dest, n, true);
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  if (n >= 8) {
    vfp_rows_detail::productAddBlocks(dest, a, b, n / 8);
    i = n & ~7;
  }
#endif
  for (; i < n; ++i) dest[i] = dest[i] + a[i] * b[i];
}

// out[i] = a[i] * s.
QL_ROWS_LOOP inline void rowScale(float* out, const float* a, float s, int32_t n) {
  vfp_rows_detail::rowAccess(a, n, false);
  vfp_rows_detail::rowAccess(out, n, true);
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  if (n >= 8) {
    vfp_rows_detail::scaleBlocks(out, a, s, n / 8);
    i = n & ~7;
  }
#endif
  for (; i < n; ++i) out[i] = a[i] * s;
}

// lanes[j] += a[8k + j]^2 for the first n / 8 * 8 samples, eight running
// sums side by side; returns how many samples it took.
QL_ROWS_LOOP inline int32_t squaresIntoEightLanes(const float* a, int32_t n, float lanes[8]) {
  const int32_t taken = n >= 8 ? n & ~7 : 0;
  vfp_rows_detail::rowAccess(a, taken, false);
  vfp_rows_detail::rowAccess(lanes, taken > 0 ? 8 : 0, true);
#if defined(__arm__) && defined(__ARM_NEON)
  if (taken > 0) vfp_rows_detail::squareSumBlocks(a, lanes, taken / 8);
#else
  for (int32_t i = 0; i < taken; i += 8)
    for (int32_t j = 0; j < 8; ++j) lanes[j] += a[i + j] * a[i + j];
#endif
  return taken;
}

// dest[i] = dest[i] + a[i] * s, the product rounded before the sum.
QL_ROWS_LOOP inline void rowScaleAdd(float* dest, const float* a, float s, int32_t n) {
  vfp_rows_detail::rowAccess(a, n, false);
  vfp_rows_detail::rowAccess(dest, n, true);
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  if (n >= 8) {
    vfp_rows_detail::scaleAddBlocks(dest, a, s, n / 8);
    i = n & ~7;
  }
#endif
  for (; i < n; ++i) dest[i] = dest[i] + a[i] * s;
}

// out[i] = s / a[i].
QL_ROWS_LOOP inline void rowQuotient(float* out, float s, const float* a, int32_t n) {
  vfp_rows_detail::rowAccess(a, n, false);
  vfp_rows_detail::rowAccess(out, n, true);
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  if (n >= 8) {
    vfp_rows_detail::quotientBlocks(out, s, a, n / 8);
    i = n & ~7;
  }
#endif
  for (; i < n; ++i) out[i] = s / a[i];
}

// dest[i] = dest[i] + s / a[i].
QL_ROWS_LOOP inline void rowQuotientAdd(float* dest, float s, const float* a, int32_t n) {
  vfp_rows_detail::rowAccess(a, n, false);
  vfp_rows_detail::rowAccess(dest, n, true);
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  if (n >= 8) {
    vfp_rows_detail::quotientAddBlocks(dest, s, a, n / 8);
    i = n & ~7;
  }
#endif
  for (; i < n; ++i) dest[i] = dest[i] + s / a[i];
}

// x[i] = x[i] * s * b[i], the products taken from the left.
QL_ROWS_LOOP inline void rowScaleProduct(float* x, float s, const float* b, int32_t n) {
  vfp_rows_detail::rowAccess(b, n, false);
  vfp_rows_detail::rowAccess(x, n, true);
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  if (n >= 8) {
    vfp_rows_detail::scaleProductBlocks(x, s, b, n / 8);
    i = n & ~7;
  }
#endif
  for (; i < n; ++i) x[i] = x[i] * s * b[i];
}

// dest[i] = dest[i] + a[i].
QL_ROWS_LOOP inline void rowAdd(float* dest, const float* a, int32_t n) {
  vfp_rows_detail::rowAccess(a, n, false);
  vfp_rows_detail::rowAccess(dest, n, true);
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  if (n >= 8) {
    vfp_rows_detail::addBlocks(dest, a, n / 8);
    i = n & ~7;
  }
#endif
  for (; i < n; ++i) dest[i] = dest[i] + a[i];
}

// dest[i] = dest[i] - a[i].
QL_ROWS_LOOP inline void rowSubtract(float* dest, const float* a, int32_t n) {
  vfp_rows_detail::rowAccess(a, n, false);
  vfp_rows_detail::rowAccess(dest, n, true);
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  if (n >= 8) {
    vfp_rows_detail::subtractBlocks(dest, a, n / 8);
    i = n & ~7;
  }
#endif
  for (; i < n; ++i) dest[i] = dest[i] - a[i];
}

// x[i] = |x[i]|: the sign bit cleared, as VABS and std::fabs do (a NaN keeps
// its payload). On ARM as bits in NEON's integer lanes, which no float rule
// touches.
QL_ROWS_LOOP inline void rowMagnitude(float* x, int32_t n) {
  vfp_rows_detail::rowAccess(x, n, true);
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  const uint32x4_t sign = vdupq_n_u32(0x80000000u);
  for (; i + 4 <= n; i += 4)
    vst1q_f32(x + i,
              vreinterpretq_f32_u32(vbicq_u32(vreinterpretq_u32_f32(vld1q_f32(x + i)), sign)));
#endif
  for (; i < n; ++i) x[i] = std::fabs(x[i]);
}

namespace vfp_rows_detail {
// s through term(s, a[i]) for every i in order: ARM's whole blocks of eight
// by `blocks` (the same VFP steps), the rest one at a time. The terms are
// compiled as the loop is (QL_ROWS_TERM), so they are inlined into it.
template <class Term>
QL_ROWS_LOOP inline float inOrder(float s, const float* a, int32_t n,
                                  float (*blocks)(float, const float*, int32_t), Term term) {
  rowAccess(a, n, false);
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  if (n >= 8) {
    s = blocks(s, a, n / 8);
    i = n & ~7;
  }
#else
  (void)blocks;
#endif
  for (; i < n; ++i) s = term(s, a[i]);
  return s;
}
#if !(defined(__arm__) && defined(__ARM_NEON))
inline float squareSumInOrderBlocks(float s, const float*, int32_t) { return s; }
inline float sumInOrderBlocks(float s, const float*, int32_t) { return s; }
#endif
struct SquareTerm {
  QL_ROWS_TERM float operator()(float t, float v) const { return t + v * v; }
};
struct PlainTerm {
  QL_ROWS_TERM float operator()(float t, float v) const { return t + v; }
};
}  // namespace vfp_rows_detail

// s + a[0] * a[0] + a[1] * a[1] + ... in that order (one running sum).
inline float sumOfSquaresInOrder(float s, const float* a, int32_t n) {
  return vfp_rows_detail::inOrder(s, a, n, vfp_rows_detail::squareSumInOrderBlocks,
                                  vfp_rows_detail::SquareTerm{});
}

// s + a[0] + a[1] + ... in that order (one running sum).
inline float sumInOrder(float s, const float* a, int32_t n) {
  return vfp_rows_detail::inOrder(s, a, n, vfp_rows_detail::sumInOrderBlocks,
                                  vfp_rows_detail::PlainTerm{});
}

// s + w[0] * x[0] * x[0] + w[1] * x[1] * x[1] + ... in that order (one
// running sum, each term's products taken from the left).
QL_ROWS_LOOP inline float weightedSquaresInOrder(float s, const float* w, const float* x,
                                                 int32_t n) {
  vfp_rows_detail::rowAccess(w, n, false);
  vfp_rows_detail::rowAccess(x, n, false);
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  if (n >= 8) {
    s = vfp_rows_detail::weightedSquareSumInOrderBlocks(s, w, x, n / 8);
    i = n & ~7;
  }
#endif
  for (; i < n; ++i) s += w[i] * x[i] * x[i];
  return s;
}

}  // namespace quillon
