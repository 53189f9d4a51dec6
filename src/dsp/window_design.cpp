/*
 * Fills frame windows from a raised cosine, worked out in double and stored as float. The
 * 1.71-power designers share one builder and differ only in the lengths, scale and ramp starts
 * they hand it; the others evaluate the curve sample by sample.
 */
#include "dsp/window_design.h"

#include <algorithm>
#include <cmath>

namespace quillon {

namespace {

constexpr double kFloor = 1e-13;

double raisedCos(double x) { return std::max((1.0 - std::cos(x)) / 2.0, kFloor); }

// g_h(k) = max(((1 - cos((2k + 1) pi / 4h)) / 2)^1.71, 1e-13)
double powRamp(int32_t h, int32_t k) {
  double base = (1.0 - std::cos((2.0 * k + 1.0) * M_PI / (4.0 * h))) / 2.0;
  return std::max(std::pow(base, 1.71), kFloor);
}

struct RampStarts {
  float rising;   // out[0]
  float falling;  // out[n - h]
};

void pow171(float* out, int32_t n, int32_t h, double scale, const RampStarts* starts = nullptr) {
  if (h <= 0) {
    std::fill(out, out + n, 1.0f);
    return;
  }
  for (int32_t k = 0; k < h; ++k) out[k] = static_cast<float>(scale * powRamp(h, k));
  // The index runs from 3h to 4h - 1, the last quarter of the period, so these values mirror the
  // first h.
  for (int32_t k = n - h; k < n; ++k)
    out[k] = static_cast<float>(scale * powRamp(h, k - n + 4 * h));
  if (starts) {
    out[0] = starts->rising;
    out[n - h] = starts->falling;
  }
  // Each inner half is 1 minus the opposite outer half, start values included, so the outer halves
  // must be filled first; n must be at least 4h.
  for (int32_t k = h; k < 2 * h; ++k) out[k] = 1.0f - out[k + n - 2 * h];
  for (int32_t k = n - 2 * h; k < n - h; ++k) out[k] = 1.0f - out[k - (n - 2 * h)];
  for (int32_t k = 2 * h; k < n - 2 * h; ++k) out[k] = 1.0f;
}

}  // namespace

void designWindowPow171(float* out, int32_t n, int32_t m) {
  const int32_t h = m / 2;
  // Makes the values either side of the ramp's middle sum to 1, so out[h] stays on the scaled
  // curve.
  const double scale = h > 0 ? 1.0 / (powRamp(h, h - 1) + powRamp(h, h)) : 1.0;
  pow171(out, n, h, scale);
}

void designWindowPow171Fixed256(float* out) { pow171(out, 512, 128, 1.6357667); }

// The two ramp starts of the 1,024-point table are the established values of
// the table (its first value was worked out in single precision).
void designWindowPow171Fixed512(float* out) {
  static constexpr RampStarts kStarts{3.8872e-10f, 0.49737689f};
  pow171(out, 1024, 256, 1.6357948, &kStarts);
}

void designSquaredCosWindow(float* out, int32_t n, int32_t m, bool squared) {
  if (!squared) {
    designWindowPow171(out, n, m);
    return;
  }
  for (int32_t k = 0; k < n; ++k) {
    double v = raisedCos((2.0 * k + 1.0) * M_PI / n);
    out[k] = static_cast<float>(v * v);
  }
}

void designCosWindow(float* out, int32_t n, int32_t a) {
  const double c = M_PI / (2.0 * a);
  for (int32_t k = 0; k < n; ++k) {
    // Mirrors the tail: with n = 8 and a = 2, k = 7 gives edge 0.
    int32_t edge = k >= n - a ? n - 1 - k : k;
    out[k] = edge < a ? static_cast<float>(raisedCos((2.0 * edge + 1.0) * c)) : 1.0f;
  }
}

}  // namespace quillon
