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

// Sum of squares of a band frame, in eight lanes so that it vectorises.
float bandEnergy(const float* x, int32_t n);
void weightSpectrumFour(int32_t n, const float* weights, float* spectrum);

}  // namespace quillon
