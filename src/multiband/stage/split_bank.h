#pragma once

// The band-split filter bank of the multiband stage: per band a zero-phase
// weight per FFT bin (split weights, and refilter weights applied after the
// band's dynamics), designed on a 16,384-point grid from the band
// frequencies and skirt steepness, and normalised so that the bands add up
// to `scale` times the input at every bin.

#include <cstdint>

#include "multiband/stage/multiband_gain.h"

namespace quillon {

inline constexpr int32_t kDesignPoints = 8193;  // points 0 .. 8,192 of a 16,384-point grid

struct SplitDesign {
  int32_t bandCount;
  int32_t fftSize;  // N, at most 4,096
  float scale;
  float refilterAmount;
  uint8_t refilterWhole;
  uint8_t slopeRelative;
  uint8_t extendSkirts;
  const int32_t* centreBin;  // per band, a point of the design grid
  const float* steepLeft;
  const float* steepRight;
  const float* bandCap;
};

// A band frequency as a point of the design grid.
int32_t designPointOf(float hz, float sampleRate);

// Designs every band into split[j], refilter[j] (bins 0 .. N/2) and the
// whole-channel correction; `curve` is kDesignPoints floats of scratch.
void designSplitBank(const SplitDesign& d, float (*split)[kWeightBins],
                     float (*refilter)[kWeightBins], float* sumCorrection, float* curve);

// Multiplies bins 0 .. n of a packed spectrum (re, im per bin, Nyquist at
// index 2n) by weights[k]. The plain form touches exactly those bins; the
// four-wide form works in groups of four bins and may touch up to three
// bins past n (the arrays keep that slack). Both give the same bits.
// The process-wide switch for the hand-optimised (four-wide) forms.
bool fourWideWeighting();
void setFourWideWeighting(bool on);

void weightSpectrum(int32_t n, const float* weights, float* spectrum);
// The plain form from one spectrum into another (bins 0 .. n of `to`).
void weightSpectrumInto(int32_t n, const float* weights, const float* from, float* to);
// What the weighting into another row needs to know of its two rows to let
// 32-bit ARM's vector unit, which flushes subnormals, make the plain form's
// products (elsewhere nothing): the least biased exponent of the nonzero
// magnitudes of the bins it takes four at a time (0: a subnormal; 254: all
// zeros) and whether none is NaN, for the bin count n it was taken at.
struct WeightingRange {
  int32_t n = -1;
  uint32_t least = 0;
  bool noNaN = false;
};
WeightingRange weightsRange(int32_t n, const float* weights);
WeightingRange spectrumRange(int32_t n, const float* spectrum);
// The same with the rows' ranges taken once (a band's weights when they are
// designed, a channel's spectrum for all its bands); a range taken at
// another n leaves the plain form to run. Both give the plain form's bits.
void weightSpectrumInto(int32_t n, const float* weights, const float* from, float* to,
                        const WeightingRange& w, const WeightingRange& x);

// Sum of squares of a band frame, in eight lanes so that it vectorises.
float bandEnergy(const float* x, int32_t n);
void weightSpectrumFour(int32_t n, const float* weights, float* spectrum);

}  // namespace quillon
