#pragma once

#include <cstdint>

namespace quillon {

// Frame window designers, run when frames are (re)configured, never per
// sample. Every ramp value is floored at 1e-13 before scaling or squaring, so
// no window value is 0. Values are computed in double and stored as floats.

// Raised-cosine ramps to the power 1.71 over m samples at each end, built so
// that two copies shifted by n - m add up to 1 in their overlap; 1.0 between.
// m below 2 gives n ones.
void designWindowPow171(float* out, int32_t n, int32_t m);
// The same shape of 512 (1,024) values with its fixed scale.
void designWindowPow171Fixed256(float* out);
void designWindowPow171Fixed512(float* out);
// Squared raised cosine over the whole of n when `squared`, else
// designWindowPow171(out, n, m).
void designSquaredCosWindow(float* out, int32_t n, int32_t m, bool squared);
// Flat window with raised-cosine ramps of a samples at each end.
void designCosWindow(float* out, int32_t n, int32_t a);

}  // namespace quillon
