// Constants and helpers the processing tests share, each defined once: the
// test units of a program are compiled several to a unit, where two
// definitions of one name would meet.
#pragma once

#include <cstdint>

#include "dsp/fft.h"
#include "dsp/frame_geometry.h"

namespace quillon {

inline constexpr double kPi = 3.14159265358979323846;

// A geometry of n-sample frames with half overlap, without windows.
inline FrameGeometry geometry(int32_t n, int32_t order, float rate) {
  FrameGeometry g{-1, -1, -1, 0.0f, -1, -1.0f, 0, nullptr, nullptr, 0};
  g.update(n, n / 2, order, rate);
  return g;
}

// Holds the process-wide FFT set-ups for one test and releases them at its
// end: a later test in the same process must not find them made.
struct FftSetups {
  FftSetups() { createFftSetups(); }
  ~FftSetups() { releaseFftSetups(); }
  FftSetups(const FftSetups&) = delete;
  FftSetups& operator=(const FftSetups&) = delete;
};

}  // namespace quillon
