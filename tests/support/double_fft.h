// A plain radix-2 transform in double precision, for tests that read
// spectra independently of the program's own transforms.
#pragma once

#include <cmath>
#include <complex>
#include <utility>
#include <vector>

namespace quillon {

// In place, forward (e^-i), unnormalised; the length a power of two.
inline void doubleFft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> u = 1.0;
      for (size_t k = 0; k < len / 2; ++k, u *= w) {
        const std::complex<double> t = a[i + k + len / 2] * u;
        a[i + k + len / 2] = a[i + k] - t;
        a[i + k] += t;
      }
    }
  }
}

}  // namespace quillon
