// Constants and measures the block tests share, each defined once: the test
// units of a program are compiled several to a unit, where two definitions
// of one name would meet.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillon {

inline constexpr double kPi = 3.14159265358979323846;
// The rate most block tests run at.
inline constexpr float kRate = 48000.0f;
// Full scale of the processing scale.
inline constexpr float kFullScale = 32768.0f;

inline double dB(double ratio) { return 20.0 * std::log10(ratio); }

inline std::vector<float> sine(size_t length, double hz, double rate, double amplitude,
                               double phase = 0.0) {
  std::vector<float> x(length);
  for (size_t i = 0; i < length; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * i / rate + phase));
  return x;
}

// RMS of x over [from, to).
inline double rms(const std::vector<float>& x, size_t from, size_t to) {
  double e = 0.0;
  for (size_t i = from; i < to; ++i) e += double(x[i]) * x[i];
  return std::sqrt(e / double(to - from));
}

// RMS of x[0 .. n), 0 for none.
inline double rms(const float* x, int32_t n) {
  double s = 0.0;
  for (int32_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return n > 0 ? std::sqrt(s / n) : 0.0;
}

}  // namespace quillon
