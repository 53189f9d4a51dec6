/*
 * Weights the edges of a frame and passes the middle through, into a plain output or added onto
 * the previous frame's tail. In the fixed-size calls each edge is half the frame, so no middle is
 * left to copy.
 */
#include "dsp/window_ops.h"

#include <algorithm>

#include "dsp/vfp_rows.h"

namespace quillon {

void applyWindow(float* out, const float* in, int32_t n, int32_t edge, bool first, bool last,
                 const float* window) {
  // Only the part between the windowed edges is copied (the edges are
  // written from the input); overlapping edges are each windowed once.
  const int32_t from = first ? std::clamp(edge, 0, n) : 0;
  // With n = 8, edge = 6 and both flags set, from and to are both 6 and nothing is copied.
  const int32_t to = last ? std::max(n - edge, from) : n;
  std::copy(in + from, in + to, out + from);
  if (first) rowProduct(out, in, window, edge);
  if (last) rowProduct(out + n - edge, in + n - edge, window + n - edge, edge);
}

void overlapAddWindow(const float* in, float* dest, int32_t n, int32_t edge, bool first, bool last,
                      const float* window) {
  if (first)
    rowProductAdd(dest, in, window, edge);
  else
    std::copy(in, in + edge, dest);
  // Nothing is clamped here, so edge must lie between 0 and n / 2.
  std::copy(in + edge, in + n - edge, dest + edge);
  // The next frame, starting n - edge further on, adds its first edge to this tail.
  if (last)
    rowProduct(dest + n - edge, in + n - edge, window + n - edge, edge);
  else
    std::copy(in + n - edge, in + n, dest + n - edge);
}

void applyWindow128(float* out, const float* in, bool first, bool second, const float* window) {
  applyWindow(out, in, 256, 128, first, second, window);
}

void overlapAddWindow128(const float* in, float* out, bool first, bool second,
                         const float* window) {
  overlapAddWindow(in, out, 256, 128, first, second, window);
}

void applyWindow512(float* out, const float* in, bool first, bool second, const float* window) {
  applyWindow(out, in, 1024, 512, first, second, window);
}

}  // namespace quillon
