// Four-lane forms of numeric.h's scalar models, for loops that run four
// points side by side. Kept apart from numeric.h so that the many units
// including it need not see them.
#pragma once

#include <bit>
#include <cstdint>

#include "dynamics/numeric.h"

namespace quillon {

// Four floats with the scalar code's own arithmetic: IEEE single precision,
// subnormals kept. x86-64 runs them on SSE (the processing threads leave
// flush-to-zero off); on ARM the compiler keeps float vectors off NEON
// (which flushes) unless unsafe math is allowed, so VFP computes each lane.
// Either way every lane gets the bits of the scalar function it models.
typedef float Floats4 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));

inline Floats4 splat4(float x) { return Floats4{x, x, x, x}; }

// armRecipEstimate on four lanes.
inline Floats4 armRecipEstimate4(Floats4 x) {
  const Ints4 bits = std::bit_cast<Ints4>(x);
  const Ints4 sign = bits & int32_t(0x80000000u);
  const Ints4 exp = (bits >> 23) & 0xFF;
  const Ints4 frac = bits & 0x7FFFFF;
  Ints4 est;
  for (int k = 0; k < 4; ++k) est[k] = numeric_detail::estimateTables.recip[frac[k] >> 15];
  Ints4 r = sign | ((253 - exp) << 23) | (est << 15);
  r = exp >= 253 ? sign : r;  // result would be subnormal: flushed
  r = exp == 0 ? (sign | 0x7F800000) : r;
  const Ints4 nan = Ints4{} + int32_t(numeric_detail::defaultNaNBits);
  r = exp == 0xFF ? (frac != 0 ? nan : sign) : r;
  return std::bit_cast<Floats4>(r);
}

// recipStep on four lanes.
inline Floats4 recipStep4(Floats4 a, Floats4 b) {
  const Ints4 infA = (std::bit_cast<Ints4>(a) & 0x7FFFFFFF) == 0x7F800000;
  const Ints4 infB = (std::bit_cast<Ints4>(b) & 0x7FFFFFFF) == 0x7F800000;
  const Ints4 infZero = (infA & (b == 0.0f)) | (infB & (a == 0.0f));
  const Floats4 step = 2.0f - a * b;
  return infZero ? splat4(2.0f) : step;
}

// recipNewton2 on four lanes.
inline Floats4 recipNewton2x4(Floats4 x) {
  Floats4 e = armRecipEstimate4(x);
  e = e * recipStep4(x, e);
  return e * recipStep4(x, e);
}

// maxSelect on four lanes.
inline Floats4 maxSelect4(Floats4 a, Floats4 b) { return a > b ? a : b; }

}  // namespace quillon
