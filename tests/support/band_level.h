// The third-octave band level the displays' band analysis gives for a
// steady tone, computed from its formula in double precision, for tests
// that check the analysis and what is drawn from it.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "support/double_fft.h"

namespace quillon {

// Band `band` of a tone of amplitude `a` at `hz` sampled at `rate`: 8,192
// samples under the four-term Blackman-Nuttall window, the energy E of the
// band's bins (band 0 from bin 1 x q to 1.26 x q, band k from c^(k-1) q to
// c^(k+1) q, c the cube root of 2, q = 96,000 / rate), then
// 6 ln(1 + sqrt(E)). A full-scale tone (32,768) reads about 108.
inline double toneBandLevel(double a, double hz, int32_t band, double rate = 48000.0) {
  constexpr int32_t n = 8192, edge = n / 2;
  const double c = std::cbrt(2.0), q = 96000.0 / rate;
  const double lo = band == 0 ? 1.0 : std::pow(c, band - 1);
  const double hi = band == 0 ? c : std::pow(c, band + 1);
  const int32_t first = std::min(static_cast<int32_t>(lo * q), 4095);
  const int32_t last = std::min(static_cast<int32_t>(hi * q), 4095);
  std::vector<std::complex<double>> x(n);
  for (int32_t i = 0; i < n; ++i) {
    const double t = (i < edge ? i : n - 1 - i) * (0.5 / edge);
    const double w = 0.3635819 - 0.4891775 * std::cos(2 * M_PI * t) +
                     0.1365995 * std::cos(4 * M_PI * t) - 0.0106411 * std::cos(6 * M_PI * t);
    x[i] = w * a * std::sin(2 * M_PI * hz * i / rate);
  }
  doubleFft(x);
  double energy = 0.0;
  for (int32_t b = first; b <= last; ++b) energy += std::norm(x[b]);
  return 6.0 * std::log(1.0 + std::sqrt(energy));
}

}  // namespace quillon
