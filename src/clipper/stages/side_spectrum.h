#pragma once

#include <cstdint>

#include "clipper/stages/clip2ch.h"

namespace quillon {

// The side-spectrum analysis of a composite pass, run once per block before
// the clip stages: the spectrum of the channel difference (channel 1 minus
// channel 0) while the clip mode is below 4, and below mode 2, with the
// composite reference on and "L-R asymmetry cleanup" at 1, the joint
// magnitude of both channels' spectra. Spectra in the unpacked layout
// (Nyquist in element N); the joint magnitude as pairs (m, m).
struct SideSpectrum {
  SideSpectrum();
  ~SideSpectrum();
  SideSpectrum(const SideSpectrum&) = delete;
  SideSpectrum& operator=(const SideSpectrum&) = delete;

  // `block`: channel 0, channel 1 at kChannelRowStride; 2^order samples
  // (orders 5 .. 12; others leave everything off).
  void analyse(const float* block, int32_t order, int32_t clipMode, bool compositeReference,
               int32_t asymmetryCleanup);

  uint8_t sideAnalysisOn = 0;
  uint8_t jointSpectrumOn = 0;
  uint8_t jointConsumed = 0;  // cleared by every joint analysis
  float* side;                // N + 2 floats
  float* joint;               // N + 2 floats

 private:
  float* channel1_;
  float* work_;
};

// A magnitude spectrum (H = 2^order / 2 bins, each the pair (v, v)) raised
// to a smooth upper envelope in place: forward and back, each bin at least
// the carried envelope, which decays by min(f, r) per bin with f growing by
// 2r / H. Clip modes 11, 12 and 13 (r = ((m - 3) / 10)^2 / 4), and 2 and 4
// with the alternative slope (r = m / 8, from about 3 kHz up, the carried
// value lowered by 1 before each comparison); r is squared once per order
// below 12 down to order 8. Any other mode leaves the spectrum alone.
void spreadSpectrum(float* spectrum, int32_t order, float rate, bool alternativeSlope,
                    int32_t mode);

}  // namespace quillon
