// Eight spectrum bins side by side for the per-bin loops of the spectral
// blocks on x86-64 (built for AVX2). Every lane does what the scalar loop
// does to its bin: IEEE single-precision add, sub, mul, div and sqrt, and
// min/max as std::min/std::max decide (NaN cases included), with the same
// rounding and denormal handling as the scalar instructions. A loop runs
// whole groups of eight through these and the rest, and every bin on other
// machines, through its scalar form, so both give the same bits; the
// equality program compares the x86-64 build (these lanes) with the ARM
// build (the scalar form).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#define QL_BIN_LANES 1
#else
#define QL_BIN_LANES 0
#endif

namespace quillon::bin_lanes {

#if QL_BIN_LANES

constexpr int32_t kLanes = 8;
typedef float F8 __attribute__((vector_size(32)));

inline F8 load(const float* p) {
  F8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(float* p, F8 v) { std::memcpy(p, &v, sizeof v); }
// Not F8{} + x, which turns -0 into +0.
inline F8 splat(float x) { return F8{x, x, x, x, x, x, x, x}; }
inline F8 sqrt(F8 x) { return F8(_mm256_sqrt_ps(__m256(x))); }
inline F8 fabs(F8 x) { return F8(_mm256_andnot_ps(__m256(splat(-0.0f)), __m256(x))); }
// std::min(a, b) and std::max(a, b) of each lane.
inline F8 min(F8 a, F8 b) { return b < a ? b : a; }
inline F8 max(F8 a, F8 b) { return a < b ? b : a; }

// The (re, im) pairs of eight bins at p (16 floats) as two rows.
inline void loadPairs(const float* p, F8& re, F8& im) {
  const F8 a = load(p), b = load(p + 8);
  re = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
  im = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
}
inline void storePairs(float* p, F8 re, F8 im) {
  store(p, __builtin_shufflevector(re, im, 0, 8, 1, 9, 2, 10, 3, 11));
  store(p + 8, __builtin_shufflevector(re, im, 4, 12, 5, 13, 6, 14, 7, 15));
}

#endif

}  // namespace quillon::bin_lanes
