#pragma once

#include <cstdint>

namespace quillon {

// Frame edge weighting. With first/last set, the first/last `edge` samples
// are multiplied by the window's values at the same positions; otherwise
// that edge is a plain copy. The samples between are copied.
void applyWindow(float* out, const float* in, int32_t n, int32_t edge, bool first, bool last,
                 const float* window);
// As applyWindow into dest, but the first edge is added to dest when `first`
// is set (the overlap of the previous frame) and overwritten otherwise; the
// last edge is written, not added: consecutive frames overlap-add without a
// separate clearing of the output.
void overlapAddWindow(const float* in, float* dest, int32_t n, int32_t edge, bool first, bool last,
                      const float* window);
// 256-point frames with 128-sample halves.
void applyWindow128(float* out, const float* in, bool first, bool second, const float* window);
void overlapAddWindow128(const float* in, float* out, bool first, bool second, const float* window);
// 1,024-point frames with 512-sample halves.
void applyWindow512(float* out, const float* in, bool first, bool second, const float* window);

}  // namespace quillon
