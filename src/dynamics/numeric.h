// Arithmetic shared by the dynamics engine and its kernels, written so that
// x86-64 and 32-bit ARM produce the same bits.
//
// - armRecipEstimate / armRsqrtEstimate: the 8-bit reciprocal and reciprocal
//   square-root estimates of the ARMv7 vector unit (VRECPE / VRSQRTE under the
//   vector unit's standard floating-point mode: subnormal inputs count as zero,
//   subnormal results become zero, NaN results are the default NaN). Computed
//   from the same 256-entry tables the hardware uses, on every target.
// - sqrtEst: the square-root estimate recpe(rsqrte(v)) that the kernels use.
// - recipStep / rsqrtStep: the Newton refinement steps (VRECPS / VRSQRTS).
// - truncSatI32 / truncSatU32: float to integer conversion toward zero with
//   saturation and NaN -> 0 (VCVT semantics, VCVT itself on ARM); never a
//   bare cast.
// - flushToZero and Lane4: four-lane arithmetic that flushes subnormal inputs
//   and results, as the vector unit does, with its fused multiply-add fma4.
//   Scalar code keeps subnormals.
// - lessThanSelect style helpers: min/max written as the compare-select the
//   algorithms state, so which operand a NaN yields is fixed.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace quillon {

namespace numeric_detail {

// 9-bit operand 256..511 (a in [0.5, 1)) -> 8-bit estimate 256..511 of 1/a.
constexpr uint32_t recipEstimate9(uint32_t a) {
  a = a * 2 + 1;
  uint32_t b = (1u << 19) / a;
  return (b + 1) / 2;
}

// 9-bit operand 128..511 (a in [0.25, 1)) -> 8-bit estimate 256..511 of 1/sqrt(a).
constexpr uint32_t rsqrtEstimate9(uint32_t a) {
  if (a < 256) {
    a = a * 2 + 1;
  } else {
    a = (a >> 1) << 1;
    a = (a + 1) * 2;
  }
  uint32_t b = 512;
  while (uint64_t(a) * (b + 1) * (b + 1) < (1u << 28)) ++b;
  return (b + 1) / 2;
}

struct EstimateTables {
  uint8_t recip[256];  // by the top 8 fraction bits
  uint8_t rsqrt[512];  // [0..255]: even exponent, [256..511]: odd exponent
};

constexpr EstimateTables makeEstimateTables() {
  EstimateTables t{};
  for (uint32_t f = 0; f < 256; ++f) {
    t.recip[f] = uint8_t(recipEstimate9(256 + f) - 256);
    t.rsqrt[f] = uint8_t(rsqrtEstimate9(256 + f) - 256);
    t.rsqrt[256 + f] = uint8_t(rsqrtEstimate9(128 + (f >> 1)) - 256);
  }
  return t;
}

inline constexpr EstimateTables estimateTables = makeEstimateTables();

inline constexpr uint32_t defaultNaNBits = 0x7FC00000u;

}  // namespace numeric_detail

inline float defaultNaN() { return std::bit_cast<float>(numeric_detail::defaultNaNBits); }

// Reciprocal estimate, 8 significant bits: the model, on every target.
inline float portableRecipEstimate(float x) {
  uint32_t bits = std::bit_cast<uint32_t>(x);
  uint32_t sign = bits & 0x80000000u;
  uint32_t exp = (bits >> 23) & 0xFF;
  uint32_t frac = bits & 0x7FFFFF;
  if (exp == 0xFF) {
    if (frac != 0) return defaultNaN();
    return std::bit_cast<float>(sign);  // 1/inf = 0
  }
  if (exp == 0)  // zero or subnormal: counts as zero
    return std::bit_cast<float>(sign | 0x7F800000u);
  if (exp >= 253)  // result would be subnormal: flushed
    return std::bit_cast<float>(sign);
  uint32_t est = numeric_detail::estimateTables.recip[frac >> 15];
  return std::bit_cast<float>(sign | ((253 - exp) << 23) | (est << 15));
}

// Reciprocal square-root estimate, 8 significant bits: the model.
inline float portableRsqrtEstimate(float x) {
  uint32_t bits = std::bit_cast<uint32_t>(x);
  uint32_t sign = bits & 0x80000000u;
  uint32_t exp = (bits >> 23) & 0xFF;
  uint32_t frac = bits & 0x7FFFFF;
  if (exp == 0xFF && frac != 0) return defaultNaN();
  if (exp == 0)  // zero or subnormal: counts as zero
    return std::bit_cast<float>(sign | 0x7F800000u);
  if (sign) return defaultNaN();
  if (exp == 0xFF) return 0.0f;
  uint32_t index = ((exp & 1) << 8) | (frac >> 15);
  uint32_t est = numeric_detail::estimateTables.rsqrt[index];
  uint32_t resultExp = (380 - exp) / 2;
  return std::bit_cast<float>((resultExp << 23) | (est << 15));
}

// The estimates the code uses: on ARM the instructions the model describes
// (one instruction in place of some twenty of table and bit work; the
// ARM tests compare the two over every exponent and table index), the
// model elsewhere.
inline float armRecipEstimate(float x) {
#if defined(__ARM_NEON)
  return vget_lane_f32(vrecpe_f32(vdup_n_f32(x)), 0);
#else
  return portableRecipEstimate(x);
#endif
}
inline float armRsqrtEstimate(float x) {
#if defined(__ARM_NEON)
  return vget_lane_f32(vrsqrte_f32(vdup_n_f32(x)), 0);
#else
  return portableRsqrtEstimate(x);
#endif
}

// Square root as the kernels estimate it: reciprocal of the rsqrt estimate.
inline float sqrtEst(float x) { return armRecipEstimate(armRsqrtEstimate(x)); }

// Newton step factor of the reciprocal: 2 - a*b (VRECPS: inf*0 gives 2).
inline float recipStep(float a, float b) {
  bool infZero = (std::isinf(a) && b == 0.0f) || (std::isinf(b) && a == 0.0f);
  if (infZero) return 2.0f;
  return 2.0f - a * b;
}

// Newton step factor of the reciprocal square root: (3 - a*b) / 2
// (VRSQRTS: inf*0 gives 1.5).
inline float rsqrtStep(float a, float b) {
  bool infZero = (std::isinf(a) && b == 0.0f) || (std::isinf(b) && a == 0.0f);
  if (infZero) return 1.5f;
  return (3.0f - a * b) * 0.5f;
}

// Reciprocal refined by one Newton step, as vector code computes it.
inline float recipNewton1(float x) {
  float e = armRecipEstimate(x);
  return e * recipStep(x, e);
}

// Reciprocal refined by two Newton steps (about float precision).
inline float recipNewton2(float x) {
  float e = recipNewton1(x);
  return e * recipStep(x, e);
}

// Reciprocal square root refined by one Newton step.
inline float rsqrtNewton1(float x) {
  float e = armRsqrtEstimate(x);
  return e * rsqrtStep(x * e, e);
}

// Float to int32 toward zero; NaN -> 0; out of range saturates.
inline int32_t truncSatI32Portable(float x) {
  if (!(x == x)) return 0;
  if (x >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (x <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(x);
}

// Float to uint32 toward zero; NaN and negative -> 0; too large saturates.
inline uint32_t truncSatU32Portable(float x) {
  if (!(x > 0.0f)) return 0;
  if (x >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return uint32_t(x);
}

// On 32-bit ARM the VFP's own conversions VCVT.S32.F32 and VCVT.U32.F32
// are the portable forms above (toward zero whatever the rounding mode,
// saturating, NaN -> 0; a subnormal truncates to 0 with or without
// flushing): one instruction where the compiler, not knowing that, keeps
// a compare and branch for NaN and for each end before its own VCVT.
// Constants keep the portable form so that they still fold.
inline int32_t truncSatI32(float x) {
#if defined(__arm__) && defined(__ARM_NEON)
  if (__builtin_constant_p(x)) return truncSatI32Portable(x);
  float bits;
  asm("vcvt.s32.f32 %0, %1" : "=t"(bits) : "t"(x));
  return std::bit_cast<int32_t>(bits);
#else
  return truncSatI32Portable(x);
#endif
}
inline uint32_t truncSatU32(float x) {
#if defined(__arm__) && defined(__ARM_NEON)
  if (__builtin_constant_p(x)) return truncSatU32Portable(x);
  float bits;
  asm("vcvt.u32.f32 %0, %1" : "=t"(bits) : "t"(x));
  return std::bit_cast<uint32_t>(bits);
#else
  return truncSatU32Portable(x);
#endif
}

// A subnormal becomes zero of the same sign.
inline float flushToZero(float x) {
  uint32_t bits = std::bit_cast<uint32_t>(x);
  if ((bits & 0x7F800000u) == 0) return std::bit_cast<float>(bits & 0x80000000u);
  return x;
}

// Result of a vector operation: flushed, NaN as the default NaN.
inline float laneResult(float x) {
  if (!(x == x)) return defaultNaN();
  return flushToZero(x);
}

// Compare-select forms with the NaN side fixed: a NaN comparison is false,
// so the second operand is returned.
inline float minSelect(float a, float b) { return a < b ? a : b; }
inline float maxSelect(float a, float b) { return a > b ? a : b; }

// Four lanes with the vector unit's arithmetic: inputs and results flushed,
// NaN results are the default NaN. min/max return the default NaN when a lane
// holds a NaN (VMIN / VMAX).
struct Lane4 {
  float v[4];

  static Lane4 splat(float x) { return Lane4{{x, x, x, x}}; }
  static Lane4 load(const float* p) { return Lane4{{p[0], p[1], p[2], p[3]}}; }
  void store(float* p) const {
    for (int k = 0; k < 4; ++k) p[k] = v[k];
  }

  template <class Op>
  static Lane4 map2(const Lane4& a, const Lane4& b, Op op) {
    Lane4 r;
    for (int k = 0; k < 4; ++k) r.v[k] = laneResult(op(flushToZero(a.v[k]), flushToZero(b.v[k])));
    return r;
  }
  template <class Op>
  static Lane4 map1(const Lane4& a, Op op) {
    Lane4 r;
    for (int k = 0; k < 4; ++k) r.v[k] = laneResult(op(flushToZero(a.v[k])));
    return r;
  }
};

inline Lane4 operator+(const Lane4& a, const Lane4& b) {
  return Lane4::map2(a, b, [](float x, float y) { return x + y; });
}
inline Lane4 operator-(const Lane4& a, const Lane4& b) {
  return Lane4::map2(a, b, [](float x, float y) { return x - y; });
}
inline Lane4 operator*(const Lane4& a, const Lane4& b) {
  return Lane4::map2(a, b, [](float x, float y) { return x * y; });
}

// a*b + c with one rounding (VFMA): inputs flushed, the exact result rounded
// once and then flushed, NaN as the default NaN.
inline Lane4 fma4(const Lane4& a, const Lane4& b, const Lane4& c) {
  Lane4 r;
  for (int k = 0; k < 4; ++k)
    r.v[k] = laneResult(std::fma(flushToZero(a.v[k]), flushToZero(b.v[k]), flushToZero(c.v[k])));
  return r;
}

inline Lane4 min4(const Lane4& a, const Lane4& b) {
  return Lane4::map2(a, b, [](float x, float y) {
    if (x != x || y != y) return defaultNaN();
    if (x == y)  // -0 and +0: the negative one
      return std::signbit(x) ? x : y;
    return x < y ? x : y;
  });
}
inline Lane4 max4(const Lane4& a, const Lane4& b) {
  return Lane4::map2(a, b, [](float x, float y) {
    if (x != x || y != y) return defaultNaN();
    if (x == y)  // -0 and +0: the positive one
      return std::signbit(x) ? y : x;
    return x > y ? x : y;
  });
}
inline Lane4 recipEstimate4(const Lane4& a) {
  return Lane4::map1(a, [](float x) { return armRecipEstimate(x); });
}
inline Lane4 rsqrtEstimate4(const Lane4& a) {
  return Lane4::map1(a, [](float x) { return armRsqrtEstimate(x); });
}

// Bit pattern of a float and back, for table indexes built from exponent
// and mantissa bits.
inline uint32_t floatBits(float x) { return std::bit_cast<uint32_t>(x); }
inline float bitsFloat(uint32_t b) { return std::bit_cast<float>(b); }

// A state word is usable when it lies strictly inside (-4e27, 4e27) (NaN is
// not); a usable word is raised to at least -3.9e27, an unusable one takes
// its start value.
inline float repairStateWord(float v, float start) {
  if (!(v > -4e27f && v < 4e27f)) return start;
  return v < -3.9e27f ? -3.9e27f : v;
}

}  // namespace quillon
