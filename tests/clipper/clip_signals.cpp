#include "clip_signals.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace quillon {
namespace clip_test {

void fftDouble(std::vector<std::complex<double>>& a, bool inverse) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // The twiddles of the largest stage, kept per size and direction: stage
  // `len` takes every (n / len)-th. The angles differ from a stage's own by
  // powers of two only, so each twiddle has the bits it would have computed
  // in its stage.
  thread_local std::map<std::pair<size_t, bool>, std::vector<std::complex<double>>> tables;
  std::vector<std::complex<double>>& twiddles = tables[{n, inverse}];
  if (twiddles.size() != n / 2) {
    twiddles.resize(n / 2);
    const double angle = 2 * kPi / double(n) * (inverse ? 1 : -1);
    for (size_t k = 0; k < n / 2; ++k) twiddles[k] = std::polar(1.0, angle * double(k));
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t step = n / len;
    // Each twiddle once per stage, not once per butterfly: the butterflies
    // of a stage touch disjoint pairs, so the order changes no bit.
    for (size_t k = 0; k < len / 2; ++k) {
      const double wr = twiddles[k * step].real(), wi = twiddles[k * step].imag();
      for (size_t i = 0; i < n; i += len) {
        // The product written out: the library's complex multiply gives the
        // same bits for finite values and tests each product for NaNs besides.
        const std::complex<double> x = a[i + k + len / 2];
        const std::complex<double> u = a[i + k],
                                   v(x.real() * wr - x.imag() * wi, x.real() * wi + x.imag() * wr);
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
  if (inverse) {
    for (auto& v : a) v /= double(n);
  }
}

void splitRealPair(const std::vector<std::complex<double>>& z, size_t k, std::complex<double>& a,
                   std::complex<double>& b) {
  const size_t n = z.size();
  const std::complex<double> p = z[k], q = std::conj(z[(n - k) % n]);
  a = 0.5 * (p + q);
  b = std::complex<double>(0.0, -0.5) * (p - q);
}

namespace {

std::vector<double> normalised(std::vector<double> x) {
  double peak = 0.0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  for (double& v : x) v /= peak;
  return x;
}

double blackmanHarris(size_t i, size_t n) {
  const double t = 2 * kPi * double(i) / double(n);
  return 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
}

std::vector<double> blackmanHarrisWindow(size_t n) {
  std::vector<double> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = blackmanHarris(i, n);
  return w;
}

}  // namespace

std::vector<double> pinkProgramme(int32_t n, double topHz, uint32_t seed) {
  std::vector<std::complex<double>> s(n);
  uint32_t state = seed;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return double(state >> 8) / double(1u << 24);
  };
  for (int32_t k = 1; k < n / 2; ++k) {
    const double hz = k * kRate / n;
    if (hz < 30.0 || hz > topHz) continue;
    const double phase = 2 * kPi * next();
    s[k] = std::polar(1.0 / std::sqrt(hz), phase);
    s[n - k] = std::conj(s[k]);
  }
  fftDouble(s, true);
  std::vector<double> x(n);
  for (int32_t i = 0; i < n; ++i) x[i] = s[i].real();
  return normalised(x);
}

std::vector<double> squareWave(int32_t n, double hz, double topHz) {
  std::vector<double> x(n, 0.0);
  for (int32_t h = 1; h * hz <= topHz; h += 2) {
    for (int32_t i = 0; i < n; ++i) x[i] += std::sin(2 * kPi * hz * h * i / kRate) / h;
  }
  return normalised(x);
}

std::vector<double> sine(int32_t n, double hz) {
  std::vector<double> x(n);
  for (int32_t i = 0; i < n; ++i) x[i] = std::sin(2 * kPi * hz * i / kRate);
  return x;
}

std::vector<double> toneBursts(int32_t n, double hz, double onMs, double offMs) {
  std::vector<double> x(n);
  const double period = (onMs + offMs) * kRate / 1000.0, on = onMs * kRate / 1000.0;
  const double edge = kRate / 1000.0;
  for (int32_t i = 0; i < n; ++i) {
    const double t = std::fmod(double(i), period);
    double g = 0.0;
    if (t < on) g = std::min({1.0, t / edge, (on - t) / edge});
    g = 0.5 - 0.5 * std::cos(kPi * g);
    x[i] = g * std::sin(2 * kPi * hz * i / kRate);
  }
  return x;
}

double peakOf(const std::vector<double>& x, size_t from, size_t to) {
  double p = 0.0;
  for (size_t i = from; i < to; ++i) p = std::max(p, std::fabs(x[i]));
  return p;
}

double rmsOf(const std::vector<double>& x, size_t from, size_t to) {
  double e = 0.0;
  for (size_t i = from; i < to; ++i) e += x[i] * x[i];
  return std::sqrt(e / double(to - from));
}

double toneAmplitude(const float* x, int32_t from, int32_t to, double cycles) {
  double re = 0.0, im = 0.0;
  for (int32_t i = from; i < to; ++i) {
    re += x[i] * std::cos(2 * kPi * cycles * i);
    im += x[i] * std::sin(2 * kPi * cycles * i);
  }
  return 2.0 * std::hypot(re, im) / (to - from);
}

double oversampledPeak(const std::vector<double>& x, size_t from, size_t to) {
  const size_t n = 8192, hop = 4096, up = 4;
  double peak = 0.0;
  // Two frames a transform each way: the one at s as the real part, the
  // next as the imaginary part (splitRealPair); their interpolated spectra
  // put together as A + iB come back as the two frames' values.
  for (size_t s = from; s + n <= to; s += 2 * hop) {
    const bool pair = s + hop + n <= to;
    std::vector<std::complex<double>> a(n), b(n * up);
    for (size_t i = 0; i < n; ++i)
      a[i] = std::complex<double>(x[s + i], pair ? x[s + hop + i] : 0.0);
    fftDouble(a, false);
    for (size_t k = 0; k < n / 2; ++k) {
      std::complex<double> first, second;
      splitRealPair(a, k, first, second);
      const std::complex<double> i1(0.0, 1.0);
      b[k] = first + i1 * second;
      if (k > 0) b[n * up - k] = std::conj(first) + i1 * std::conj(second);
    }
    fftDouble(b, true);
    for (size_t i = n * up / 4; i < 3 * n * up / 4; ++i) {
      peak = std::max(peak, std::fabs(b[i].real()) * double(up));
      if (pair) peak = std::max(peak, std::fabs(b[i].imag()) * double(up));
    }
  }
  return peak;
}

double energyAboveDb(const std::vector<double>& x, size_t from, size_t to, double hz) {
  const size_t n = 4096, hop = 2048;
  const std::vector<double> window = blackmanHarrisWindow(n);
  double above = 0.0, total = 0.0;
  // Two frames a transform: the one at s as the real part, the next as the
  // imaginary part (splitRealPair), each frame's bins summed in turn.
  for (size_t s = from; s + n <= to; s += 2 * hop) {
    const bool pair = s + hop + n <= to;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
      a[i] = std::complex<double>(x[s + i] * window[i], pair ? x[s + hop + i] * window[i] : 0.0);
    fftDouble(a, false);
    std::vector<double> second(n / 2);
    for (size_t k = 1; k < n / 2; ++k) {
      std::complex<double> f, g;
      splitRealPair(a, k, f, g);
      const double e = std::norm(f);
      second[k] = std::norm(g);
      total += e;
      if (double(k) * kRate / double(n) > hz) above += e;
    }
    if (!pair) continue;
    for (size_t k = 1; k < n / 2; ++k) {
      total += second[k];
      if (double(k) * kRate / double(n) > hz) above += second[k];
    }
  }
  return 10.0 * std::log10((above + 1e-30) / (total + 1e-30));
}

Harmonics harmonicsOf(const std::vector<double>& x, size_t from, double hz) {
  const size_t n = 16384;
  std::vector<std::complex<double>> a(n);
  double wsum = 0.0, w2 = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double w = blackmanHarris(i, n);
    wsum += w;
    w2 += w * w;
    a[i] = x[from + i] * w;
  }
  fftDouble(a, false);
  // Amplitude of a component: the energy of the bins around it (the
  // window's main lobe is 8 bins wide), scaled back to a sine amplitude.
  auto amplitude = [&](double f) {
    const int32_t centre = int32_t(std::lround(f * double(n) / kRate));
    double e = 0.0;
    for (int32_t k = centre - 6; k <= centre + 6; ++k) {
      if (k > 0 && k < int32_t(n / 2)) e += std::norm(a[k]);
    }
    return std::sqrt(2.0 * e / (double(n) * w2) * 2.0);
  };
  (void)wsum;
  Harmonics h{};
  h.fundamental = amplitude(hz);
  double e = 0.0;
  for (int32_t k = 2; k <= 10; ++k) {
    if (k * hz >= kRate / 2) break;
    const double v = amplitude(k * hz);
    e += v * v;
  }
  h.thd = std::sqrt(e) / h.fundamental;
  return h;
}

std::vector<double> hardClip(const std::vector<double>& x, double c) {
  std::vector<double> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = std::clamp(x[i], -c, c);
  return y;
}

std::vector<double> scaled(std::vector<double> x, double g) {
  for (double& v : x) v *= g;
  return x;
}

std::vector<float> floats(const std::vector<double>& x, double g) {
  std::vector<float> f(x.size());
  for (size_t i = 0; i < x.size(); ++i) f[i] = float(g * x[i]);
  return f;
}

double splatterDb(const std::vector<double>& x, double hz) {
  const int32_t n = int32_t(x.size());
  std::vector<std::complex<double>> z(x.begin(), x.end());
  fftDouble(z, false);
  double above = 1e-30, total = 1e-30;
  for (int32_t k = 1; k <= n / 2; ++k) {
    total += std::norm(z[k]);
    if (k * 48000.0 / n > hz) above += std::norm(z[k]);
  }
  return 10 * std::log10(above / total);
}

}  // namespace clip_test
}  // namespace quillon
