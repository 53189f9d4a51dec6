/*
 * Gives bin-by-bin access to a packed real spectrum in the caller's buffer, hiding that DC and
 * Nyquist share the first two floats. The read-only view forwards to the writable one.
 */
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/vfp_rows.h"

namespace quillon {

// Bin access to a packed real spectrum of n points: [0] DC, [1] Nyquist,
// then (re, im) of bins 1 .. n/2 - 1.
class PackedSpectrum {
 public:
  PackedSpectrum(float* x, int32_t n) : x_(x), half_(n / 2) {}
  // With n = 8, bin 3 reads x_[6], but bin 4 must read x_[1], as x_[8] lies past the n floats.
  float re(int32_t k) const { return k == 0 ? x_[0] : k == half_ ? x_[1] : x_[2 * k]; }
  float im(int32_t k) const { return (k == 0 || k == half_) ? 0.0f : x_[2 * k + 1]; }
  float magnitude(int32_t k) const {
    const float a = re(k), b = im(k);
    return std::sqrt(a * a + b * b);
  }
  double magnitudeDouble(int32_t k) const {
    // Widened before squaring, so extreme float values neither overflow nor vanish.
    const double a = re(k), b = im(k);
    return std::sqrt(a * a + b * b);
  }
  void scale(int32_t k, float g) {
    if (k == 0) {
      x_[0] *= g;
    } else if (k == half_) {
      x_[1] *= g;
    } else {
      x_[2 * k] *= g;
      x_[2 * k + 1] *= g;
    }
  }
  // At DC and Nyquist b is dropped: both are real and have no slot for it.
  void set(int32_t k, float a, float b) {
    if (k == 0) {
      x_[0] = a;
    } else if (k == half_) {
      x_[1] = a;
    } else {
      x_[2 * k] = a;
      x_[2 * k + 1] = b;
    }
  }
  // Every bin k times gains[k]; the Nyquist bin only with `nyquist`.
  void scaleBy(const float* gains, bool nyquist) {
    x_[0] *= gains[0];
    // Only here must gains hold half_ + 1 entries.
    if (nyquist) x_[1] *= gains[half_];
    for (int32_t k = 1; k < half_; ++k) {
      x_[2 * k] *= gains[k];
      x_[2 * k + 1] *= gains[k];
    }
  }
  int32_t half() const { return half_; }

 private:
  float* x_;
  int32_t half_;
};

class ConstPackedSpectrum {
 public:
  // The cast is for reuse only; no writing method is exposed.
  ConstPackedSpectrum(const float* x, int32_t n) : s_(const_cast<float*>(x), n) {}
  float magnitude(int32_t k) const { return s_.magnitude(k); }
  double magnitudeDouble(int32_t k) const { return s_.magnitudeDouble(k); }
  float re(int32_t k) const { return s_.re(k); }
  float im(int32_t k) const { return s_.im(k); }

 private:
  PackedSpectrum s_;
};

inline void scaleSamples(float* x, int32_t n, float f) { rowScale(x, x, f, n); }

}  // namespace quillon
