#include "composite_measures.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "clip_signals.h"

namespace quillon {
namespace clip_test {

namespace {

// l and r (`len` values from `from`) interpolated to `up` times the rate
// by their spectra, the frame taken as periodic: below half the rate the
// spectrum as it is, the rest zero; `halfNyquist` splits the bin at half
// the rate in two halves (one each side) instead of leaving it out. One
// transform each way for both: l and r as the real and imaginary parts
// (splitRealPair), and their two conjugate-symmetric spectra put together
// as L + iR, which transform back to l's and r's values as the real and
// imaginary parts of one signal.
void interpolatePair(const std::vector<float>& l, const std::vector<float>& r, int32_t from,
                     int32_t len, int32_t up, bool halfNyquist, std::vector<double>& lUp,
                     std::vector<double>& rUp) {
  const int32_t m = up * len;
  std::vector<std::complex<double>> z(len), b(m);
  for (int32_t i = 0; i < len; ++i) z[i] = std::complex<double>(l[from + i], r[from + i]);
  fftDouble(z, false);
  for (int32_t k = 0; k < len / 2; ++k) {
    std::complex<double> a, c;
    splitRealPair(z, k, a, c);
    b[k] = a + std::complex<double>(0.0, 1.0) * c;
    if (k > 0) b[m - k] = std::conj(a) + std::complex<double>(0.0, 1.0) * std::conj(c);
  }
  if (halfNyquist) {
    std::complex<double> a, c;
    splitRealPair(z, len / 2, a, c);
    b[len / 2] = 0.5 * (a + std::complex<double>(0.0, 1.0) * c);
    b[m - len / 2] = b[len / 2];
  }
  fftDouble(b, true);
  lUp.resize(m);
  rUp.resize(m);
  for (int32_t i = 0; i < m; ++i) {
    lUp[i] = b[i].real() * up;
    rUp[i] = b[i].imag() * up;
  }
}

}  // namespace

// Composite peak of (l, r) in [from, from + len), computed in double at four
// times the rate (spectral interpolation of the stretch, taken as periodic
// as the clip passes take each half): L + R + sin(38 kHz) (L - R).
double compositePeak(const std::vector<float>& l, const std::vector<float>& r, int32_t from,
                     int32_t len, int32_t endGuard) {
  std::vector<double> l4, r4;
  interpolatePair(l, r, from, len, 4, true, l4, r4);
  double peak = 0.0;
  for (int32_t i = 4 * endGuard; i < 4 * (len - endGuard); ++i) {
    const double t = (from + i / 4.0) / kRate;
    const double c = l4[i] + r4[i] + std::sin(2.0 * kPi * kSubcarrierHz * t) * (l4[i] - r4[i]);
    peak = std::max(peak, std::fabs(c));
  }
  return peak;
}

// The mask level (dB under the carrier) at `offset` Hz from it, for the
// sides level `sides`; -100 means no limit.
double maskLevelDb(double offset, double sides) {
  const double f = offset / 1000.0;
  if (f <= 74.0) return -100.0;
  if (f < 107.5) {
    const double l = (f - 74.0) * (30.0 / 67.0);
    return l < 15.0 ? -100.0 : l;
  }
  if (f < 124.0) return 15.0 + (f - 107.5) * (15.0 / 16.5);
  if (f <= 152.5) {
    double l = 30.0 + (f - 124.0) * (10.0 / 28.5);
    if (f >= 141.5) l += (f - 141.5) * 0.045 / 1.1;
    return l;
  }
  if (f < 170.0) {
    const double l = sides + 0.45;
    return l < 15.0 ? -100.0 : l;
  }
  return -100.0;
}

// Worst window of the FM signal of (l, r) over the mask, in dB: composite
// L + R + sin(38 kHz)(L - R) at 16x by spectral interpolation (the frame
// taken as periodic, any power-of-two length), 75 kHz for full-scale mono (2 x 32768), carrier at a
// quarter of the 16x rate, Gaussian windows of 256 every 8 values.
double worstOverMaskDb(const std::vector<float>& l, const std::vector<float>& r, double sides) {
  const int32_t len = int32_t(l.size());
  const int32_t up = 16, m = up * len;
  const double fs = up * kRate;
  std::vector<double> l16, r16;
  interpolatePair(l, r, 0, len, up, false, l16, r16);
  std::vector<double> rf(m);
  double phase = 0.0;
  for (int32_t i = 0; i < m; ++i) {
    const double t = i / fs;
    const double c = l16[i] + r16[i] + std::sin(2 * kPi * 38000.0 * t) * (l16[i] - r16[i]);
    rf[i] = std::sin(phase);
    phase += 2 * kPi * (fs / 4 + 75000.0 * c / (2 * kFullScale)) / fs;
  }
  const double h = 0.007843138 / ((4 * kRate / 192000.0) / 4.6);
  std::vector<double> window(256);
  double sum = 0.0;
  for (int32_t i = 0; i < 256; ++i) {
    window[i] = std::exp(-0.5 * std::pow((i - 127.5) * h, 2.0));
    sum += window[i];
  }
  std::vector<double> weight(129);
  for (int32_t k = 0; k <= 128; ++k) {
    const double level = maskLevelDb(std::fabs(k * fs / 256 - fs / 4), sides);
    weight[k] = std::pow(2.0 / sum, 2.0) * std::pow(10.0, level / 10.0);
  }
  // Two windows a transform (the RF signal is real): the one at q as the
  // real part, the next one, 8 values on, as the imaginary part.
  double worst = 0.0;
  std::vector<std::complex<double>> z(256);
  for (int32_t q = 0; q + 256 <= m; q += 16) {
    const bool pair = q + 8 + 256 <= m;
    for (int32_t j = 0; j < 256; ++j)
      z[j] = std::complex<double>(rf[q + j] * window[j], pair ? rf[q + 8 + j] * window[j] : 0.0);
    fftDouble(z, false);
    for (int32_t k = 0; k < 128; ++k) {
      std::complex<double> a, b;
      splitRealPair(z, k, a, b);
      worst = std::max(worst, std::norm(a) * weight[k]);
      if (pair) worst = std::max(worst, std::norm(b) * weight[k]);
    }
  }
  return 10.0 * std::log10(worst + 1e-30);
}

}  // namespace clip_test
}  // namespace quillon
