// Four- and eight-lane forms of numeric.h's scalar models, for loops that
// run several points side by side. Kept apart from numeric.h so that the many units
// including it need not see them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "dynamics/numeric.h"

namespace quillon {

// Four (or eight) floats with the scalar code's own arithmetic: IEEE single
// precision, subnormals kept. x86-64 runs them on SSE and AVX (the
// processing threads leave flush-to-zero off); on ARM the compiler keeps
// float vectors off NEON (which flushes) unless unsafe math is allowed, so
// VFP computes each lane. Either way every lane gets the bits of the scalar
// function it models, whatever the width.
typedef float Floats4 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));
typedef float Floats8 __attribute__((vector_size(32)));
typedef int32_t Ints8 __attribute__((vector_size(32)));

template <class F>
struct LaneInts;
template <>
struct LaneInts<Floats4> {
  using type = Ints4;
};
template <>
struct LaneInts<Floats8> {
  using type = Ints8;
};

inline Floats4 splat4(float x) { return Floats4{x, x, x, x}; }

namespace numeric_detail {

// The estimates' fraction bits already in place (shifted by 15), one
// lookup per lane: the reciprocal's by the top eight fraction bits of the
// operand, the reciprocal square root's by exponent parity and the top eight
// fraction bits (the layouts of estimateTables).
template <size_t N>
struct EstimateWords {
  int32_t word[N];
};
template <size_t N>
constexpr EstimateWords<N> shiftedWords(const uint8_t (&table)[N]) {
  EstimateWords<N> t{};
  for (size_t i = 0; i < N; ++i) t.word[i] = int32_t(table[i]) << 15;
  return t;
}
inline constexpr EstimateWords<256> recipWords = shiftedWords(estimateTables.recip);
inline constexpr EstimateWords<512> rsqrtWords = shiftedWords(estimateTables.rsqrt);

// The fraction a reciprocal square-root estimate ends with after two
// reciprocal estimates, by the rsqrt's index. Of a normal operand the rsqrt
// estimate's exponent field lies in 63..189, so neither reciprocal meets
// its flushed or infinite ranges and the second gives the first exponent
// back: the three lookups in a row are one.
constexpr EstimateWords<512> recipRecipRsqrtTable() {
  EstimateWords<512> t{};
  for (size_t i = 0; i < 512; ++i)
    t.word[i] = int32_t(estimateTables.recip[estimateTables.recip[estimateTables.rsqrt[i]]]) << 15;
  return t;
}
inline constexpr EstimateWords<512> recipRecipRsqrtWords = recipRecipRsqrtTable();

// A table's words at each lane's index: the table read is exact, so a
// gather gives the same words as the lane-by-lane reads.
template <class I, size_t N>
inline I tableWordsAt(const EstimateWords<N>& table, I index) {
#if defined(__AVX2__)
  if constexpr (sizeof(I) == 32)
    return std::bit_cast<I>(_mm256_i32gather_epi32(table.word, std::bit_cast<__m256i>(index), 4));
  else
    return std::bit_cast<I>(_mm_i32gather_epi32(table.word, std::bit_cast<__m128i>(index), 4));
#else
  I r;
  for (size_t k = 0; k < sizeof(I) / sizeof(int32_t); ++k) r[k] = table.word[index[k]];
  return r;
#endif
}

// recipWords at each lane's index (0..255), rsqrtWords at each (0..511).
// On x86-64 the reciprocal's words come from the table's own rule
// (recipEstimate9: 2^19 over the odd 2 (256 + index) + 1, truncated, then
// halved with rounding up) with one float division in place of a gather,
// which on AMD's cores issues several times slower than a division. The
// quotient is exact after truncation: 2^19 over an odd number from 513 to
// 1023 lies at least 1/1023 from an integer and is rounded by at most
// 2^-15, so the division's rounding never reaches the next integer.
template <class I>
inline I recipWordsAt(I index) {
#if defined(__AVX2__)
  using F = std::conditional_t<sizeof(I) == sizeof(Floats8), Floats8, Floats4>;
  const F odd = __builtin_convertvector(index * 2 + 513, F);
  const I quotient = __builtin_convertvector(524288.0f / odd, I);
  return (((quotient + 1) >> 1) - 256) << 15;
#else
  return tableWordsAt(recipWords, index);
#endif
}
template <class I>
inline I rsqrtWordsAt(I index) {
  return tableWordsAt(rsqrtWords, index);
}

// Each lane's sign bit (in place), exponent field and fraction field.
template <class I>
struct LaneFields {
  I sign, exp, frac;
};
template <class F>
inline LaneFields<typename LaneInts<F>::type> fieldsOf(F x) {
  using I = typename LaneInts<F>::type;
  const I bits = std::bit_cast<I>(x);
  return {bits & int32_t(0x80000000u), (bits >> 23) & 0xFF, bits & 0x7FFFFF};
}

}  // namespace numeric_detail

namespace numeric_detail {

// armRsqrtEstimate's form on every lane with the fraction words of `table`
// by its index, its special cases taking precedence in the scalar
// function's order.
template <class F>
inline F rsqrtShapedLanes(F x, const EstimateWords<512>& table) {
  using I = typename LaneInts<F>::type;
  const auto [sign, exp, frac] = fieldsOf(x);
  const I nan = I{} + int32_t(defaultNaNBits);
  I r = (((380 - exp) >> 1) << 23) | tableWordsAt(table, ((exp & 1) << 8) | (frac >> 15));
  r = exp == 0xFF ? I{} : r;
  r = sign != 0 ? nan : r;
  r = exp == 0 ? (sign | 0x7F800000) : r;
  r = ((exp == 0xFF) & (frac != 0)) ? nan : r;
  return std::bit_cast<F>(r);
}

}  // namespace numeric_detail

// armRsqrtEstimate on every lane.
template <class F>
inline F armRsqrtEstimateLanes(F x) {
  return numeric_detail::rsqrtShapedLanes(x, numeric_detail::rsqrtWords);
}

// armRecipEstimate(armRecipEstimate(armRsqrtEstimate(x))) on every lane in
// one lookup: the special classes come out of the three steps as they come
// out of the first (a NaN as the NaN, an infinity's 0 as 0, a zero's
// infinity as that infinity), the normal operands take the composed table.
template <class F>
inline F armRecipRecipRsqrtEstimateLanes(F x) {
  return numeric_detail::rsqrtShapedLanes(x, numeric_detail::recipRecipRsqrtWords);
}

// armRecipEstimate on every lane.
template <class F>
inline F armRecipEstimateLanes(F x) {
  using I = typename LaneInts<F>::type;
  const auto [sign, exp, frac] = numeric_detail::fieldsOf(x);
  I r = sign | ((253 - exp) << 23) | numeric_detail::recipWordsAt(frac >> 15);
  r = exp >= 253 ? sign : r;  // result would be subnormal: flushed
  r = exp == 0 ? (sign | 0x7F800000) : r;
  const I nan = I{} + int32_t(numeric_detail::defaultNaNBits);
  r = exp == 0xFF ? (frac != 0 ? nan : sign) : r;
  return std::bit_cast<F>(r);
}

// recipStep on every lane.
template <class F>
inline F recipStepLanes(F a, F b) {
  using I = typename LaneInts<F>::type;
  const I infA = (std::bit_cast<I>(a) & 0x7FFFFFFF) == 0x7F800000;
  const I infB = (std::bit_cast<I>(b) & 0x7FFFFFFF) == 0x7F800000;
  const I infZero = (infA & (b == 0.0f)) | (infB & (a == 0.0f));
  const F step = 2.0f - a * b;
  return infZero ? F{} + 2.0f : step;
}

// recipNewton2 on every lane.
template <class F>
inline F recipNewton2Lanes(F x) {
  F e = armRecipEstimateLanes(x);
  e = e * recipStepLanes(x, e);
  return e * recipStepLanes(x, e);
}

inline Floats4 armRecipEstimate4(Floats4 x) { return armRecipEstimateLanes(x); }
inline Floats4 recipStep4(Floats4 a, Floats4 b) { return recipStepLanes(a, b); }
inline Floats4 recipNewton2x4(Floats4 x) { return recipNewton2Lanes(x); }

// maxSelect on every lane.
template <class F>
inline F maxSelectLanes(F a, F b) {
  return a > b ? a : b;
}
inline Floats4 maxSelect4(Floats4 a, Floats4 b) { return maxSelectLanes(a, b); }

#if defined(__ARM_NEON)
// NEON's float operations are the vector unit's rules themselves (inputs
// and results flushed, the default NaN, VMIN and VMAX ordering signed
// zeros) but for one case: VMUL flushes a product whose exact value lies
// below the smallest normal, the rules round it first, so a product that
// rounds up to the smallest normal keeps it. Such a product has two
// non-zero factors and comes out zero; neonOddProducts marks those lanes,
// and a vector with one is done again by the lane-by-lane form.
inline uint32x4_t neonOddProducts(float32x4_t a, float32x4_t b, float32x4_t product) {
  const float32x4_t zero = vdupq_n_f32(0.0f);
  return vandq_u32(vceqq_f32(product, zero), vandq_u32(vcagtq_f32(a, zero), vcagtq_f32(b, zero)));
}
inline bool neonAnyLane(uint32x4_t m) {
  const uint32x2_t t = vorr_u32(vget_low_u32(m), vget_high_u32(m));
  return (vget_lane_u32(t, 0) | vget_lane_u32(t, 1)) != 0;
}
// VMUL with its odd lanes added to `odd`.
inline float32x4_t neonMul(float32x4_t a, float32x4_t b, uint32x4_t& odd) {
  const float32x4_t p = vmulq_f32(a, b);
  odd = vorrq_u32(odd, neonOddProducts(a, b, p));
  return p;
}
#endif

}  // namespace quillon
