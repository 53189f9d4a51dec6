#pragma once

#include <algorithm>
#include <cstdint>

namespace quillon {

// The analysis low-pass of the noise gate and of the classic multiband: both
// spectra (bins as (re, im) pairs, 0 .. N/2) fade out on a straight line
// over the W = max(2, 10 N / 2048) bins of 44.1 kHz that end at `hz`, and
// every bin from there up to the last one below Nyquist is cleared. When the
// fade would start below bin 0, bin 0 takes the line's value there.
inline void fadeSpectraAbove(float* a, float* b, int32_t n, float rate, float hz) {
  if (!(rate > 0.0f)) return;
  const float f = hz * float(n) / rate;
  const int32_t width = std::max(2, 10 * n / 2048);
  const int32_t top = static_cast<int32_t>(f);
  const int32_t start = static_cast<int32_t>(f - float(width) * 44100.0f / rate);
  const double step = 1.0 / (double(top - start) + 0.00001);
  const int32_t half = n / 2;
  const int32_t end = std::clamp(top, 0, half);
  for (int32_t k = std::max(start, 0); k < end; ++k) {
    const float g = static_cast<float>(1.0 - double(k - start) * step);
    a[2 * k] *= g;
    a[2 * k + 1] *= g;
    b[2 * k] *= g;
    b[2 * k + 1] *= g;
  }
  for (int32_t k = end; k < half; ++k) a[2 * k] = a[2 * k + 1] = b[2 * k] = b[2 * k + 1] = 0.0f;
}

}  // namespace quillon
