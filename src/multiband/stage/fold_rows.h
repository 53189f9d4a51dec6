// The band fold's element-wise rows (band_edge_fold.cpp) in two forms: the
// plain one (the scalar unit's IEEE steps, dsp/vfp_rows.h) and the one
// 32-bit ARM runs on NEON where its operands allow the same bits. NEON
// flushes subnormal operands and results to zeros of their sign and gives
// the default NaN; each NEON form below says why that cannot change a bit
// of what it hands on, or checks its operands or results and takes the
// plain steps where it could. Elsewhere the two forms are the same code.
#pragma once

#include <cstdint>

namespace quillon {
namespace fold_rows {

// to = x * r, a product that only an inverse transform reads, of rows that
// hold no subnormal (a transform's output, or a gainSum that answered true).
void transformProductPlain(float* to, const float* x, const float* r, int32_t n);
void transformProduct(float* to, const float* x, const float* r, int32_t n);

// to[i] = w[i] * (x[i] * s); `to` may be `x`, no other overlap.
void windowedScalePlain(float* to, const float* x, float s, const float* w, int32_t n);
void windowedScale(float* to, const float* x, float s, const float* w, int32_t n);

// Whether every value of the row is a zero or has a magnitude in
// [2^-60, 2^60]: a factor whose products with a gain in [2^-40, 2^40] are
// zeros or at least 2^-100 (n a multiple of four).
bool gainRowFactors(const float* row, int32_t n);

// to = 0 + g[0] rows[0] + g[1] rows[1] + ... (each product rounded, then
// added, in order) over `count` rows of n floats; `factors` says that
// every row is one gainRowFactors takes. Answers whether the NEON form ran
// (rows of a multiple of sixteen): its sums are then zeros or normal.
void gainSumPlain(float* to, const float* const* rows, const float* g, int32_t count, int32_t n);
bool gainSum(float* to, const float* const* rows, const float* g, int32_t count, int32_t n,
             bool factors);

}  // namespace fold_rows
}  // namespace quillon
