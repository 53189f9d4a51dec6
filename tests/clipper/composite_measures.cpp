#include "composite_measures.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "clip_signals.h"

namespace quillon {
namespace clip_test {

// Composite peak of (l, r) in [from, from + len), computed in double at four
// times the rate (spectral interpolation of the stretch, taken as periodic
// as the clip passes take each half): L + R + sin(38 kHz) (L - R).
double compositePeak(const std::vector<float>& l, const std::vector<float>& r, int32_t from,
                     int32_t len, int32_t endGuard) {
  auto up = [&](const std::vector<float>& x) {
    std::vector<std::complex<double>> a(len), b(4 * len);
    for (int32_t i = 0; i < len; ++i) a[i] = x[from + i];
    fftDouble(a, false);
    for (int32_t k = 0; k < len / 2; ++k) {
      b[k] = a[k];
      if (k > 0) b[4 * len - k] = a[len - k];
    }
    b[len / 2] = 0.5 * a[len / 2];
    b[4 * len - len / 2] = 0.5 * a[len / 2];
    fftDouble(b, true);  // unscaled inverse
    std::vector<double> y(4 * len);
    for (int32_t i = 0; i < 4 * len; ++i) y[i] = 4.0 * b[i].real();  // inverse scaled 1/(4 len)
    return y;
  };
  const std::vector<double> l4 = up(l), r4 = up(r);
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
  auto interpolate = [&](const std::vector<float>& x) {
    std::vector<std::complex<double>> a(len), b(m);
    for (int32_t i = 0; i < len; ++i) a[i] = x[i];
    fftDouble(a, false);
    for (int32_t k = 0; k < len / 2; ++k) {
      b[k] = a[k];
      if (k > 0) b[m - k] = a[len - k];
    }
    fftDouble(b, true);
    std::vector<double> y(m);
    for (int32_t i = 0; i < m; ++i) y[i] = b[i].real() * up;
    return y;
  };
  const std::vector<double> l16 = interpolate(l), r16 = interpolate(r);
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
  double worst = 0.0;
  std::vector<std::complex<double>> a(256);
  for (int32_t q = 0; q + 256 <= m; q += 8) {
    for (int32_t j = 0; j < 256; ++j) a[j] = rf[q + j] * window[j];
    fftDouble(a, false);
    for (int32_t k = 0; k < 128; ++k) worst = std::max(worst, std::norm(a[k]) * weight[k]);
  }
  return 10.0 * std::log10(worst + 1e-30);
}

}  // namespace clip_test
}  // namespace quillon
