#pragma once

// Thinning a frame in the spectrum relative to its own strongest region:
// every bin keeps the part of its local magnitude (itself and its two
// neighbours) above a fraction x of the frame's peak local magnitude, scaled
// so that the peak keeps its level; weak content goes, dominant components
// stay.

#include <cstdint>

namespace quillon {

struct FftSetup;

namespace clip {

struct PeakRelativeFrame {
  const FftSetup* setup = nullptr;  // N points
  float* fftWork = nullptr;
  const float* env = nullptr;  // ceiling envelope (null: 1.0)
  float cap = 1.0f;            // "Never remove more bass than": the pair's cap factor
};

// frame: N + 2 floats holding N samples. Only for 0 < x < 0.9999 (else
// nothing changes); afterwards every sample lies within +-4 x the frame's
// largest sample (at least 1) x env. power: N / 2 + 2 floats of scratch.
void peakRelativeSubtract(const PeakRelativeFrame& f, float* power, float* frame, float x);
// The same on a, each bin's gain capped at cap x b's local magnitude over
// a's. power: 2 (N / 2 + 16) floats; keySpectrum: N + 2 floats of scratch.
void peakRelativeSubtractPair(const PeakRelativeFrame& f, float* power, float* a, const float* b,
                              float* keySpectrum, float x);
// a (N + 2 floats) becomes, bin by bin, the louder of a and c = b +
// peakRelativeSubtract(a - b, 0.5); c: N + 2 floats of scratch (left
// holding its spectrum).
void restoreLouderBins(const PeakRelativeFrame& f, float* a, const float* b, float* c,
                       float* power);

}  // namespace clip
}  // namespace quillon
