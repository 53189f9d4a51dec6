#pragma once

#include <algorithm>
#include <cstdint>

namespace quillon {

// Smooths the per-bin gains of a harmonics limit so that it leaves no
// narrow notches: a reduction spreads down to the bins below it (decaying
// by `decay` a bin) and the gain rises back by at most `rise` a bin in
// either direction. `logs` is the log magnitude curve the gains act on,
// above 0 everywhere; `peak` receives the spread maxima, `smooth` (which
// may be `logs` itself: each entry is read before it is written) the
// gains. Bins 0 .. kmax - 1.
inline void smoothHarmonicGains(const float* logs, const float* gains, float* peak, float* smooth,
                                int32_t kmax, float decay, float rise) {
  float next = 0.0f;
  for (int32_t k = kmax - 1; k >= 0; --k) {
    next = std::max(logs[k] * gains[k], decay * next);
    peak[k] = next;
  }
  float previous = 1.0f;
  for (int32_t k = 0; k < kmax; ++k) {
    previous = std::min({1.0f, peak[k] / logs[k], previous + rise});
    smooth[k] = previous;
  }
  for (int32_t k = kmax - 2; k >= 0; --k) smooth[k] = std::min(smooth[k], smooth[k + 1] + rise);
}

}  // namespace quillon
