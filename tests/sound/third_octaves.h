#pragma once

// Third-octave band energies of a stereo programme, computed in double
// precision, shared by the file run's and the composite's tonal-balance rows.

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "support/double_fft.h"

namespace quillon {

constexpr double kThirdOctavePi = 3.14159265358979323846;

// Energy density of both channels in the third-octave bands 40 Hz ..
// 12.5 kHz (centres 1 kHz * 2^(n/3)) at `rate`: Hann-windowed transforms of
// about a third of a second (2.9 Hz bins at 48 and 192 kHz alike)
// overlapping by half, per transform and over the square of its length (a
// tone's and a noise band's bin energies both grow so with the rate over
// the same time), dB; a 48 kHz input and a 192 kHz decoded output compare
// band by band.
inline std::vector<double> thirdOctaveDensities(const std::vector<float>& x, double rate) {
  const size_t size = rate > 96000.0 ? size_t{1} << 16 : size_t{1} << 14;
  std::vector<double> power(size / 2 + 1, 0.0);
  std::vector<std::complex<double>> a(size);
  size_t transforms = 0;
  for (int c = 0; c < 2; ++c) {
    for (size_t from = 0; 2 * (from + size) <= x.size(); from += size / 2, ++transforms) {
      for (size_t i = 0; i < size; ++i)
        a[i] = x[2 * (from + i) + c] * (0.5 - 0.5 * std::cos(2.0 * kThirdOctavePi * i / size));
      doubleFft(a);
      for (size_t k = 0; k <= size / 2; ++k) power[k] += std::norm(a[k]);
    }
  }
  std::vector<double> bands;
  for (int n = -14; n <= 11; ++n) {
    const double centre = 1000.0 * std::pow(2.0, n / 3.0);
    const double lo = centre * std::pow(2.0, -1.0 / 6.0), hi = centre * std::pow(2.0, 1.0 / 6.0);
    double e = 0.0;
    for (size_t k = 0; k <= size / 2; ++k) {
      const double f = k * rate / size;
      if (f >= lo && f < hi) e += power[k];
    }
    const double scale =
        static_cast<double>(size) * static_cast<double>(size) * (transforms + 1e-30);
    bands.push_back(10.0 * std::log10(e / scale + 1e-300));
  }
  return bands;
}

}  // namespace quillon
