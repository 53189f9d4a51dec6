#pragma once

// Band level path of the engine bands: instead of finishing each band's
// own gain curve, the bands are balanced against each other. A band whose
// share of the stage's level stays below its target builds up a boost that
// lowers its upper gain limit; every band's gain is rescaled point by point
// by the ratio of two power sums over all bands and clamped into the band's
// limits, and (with the second gain output) smoothed against the others.
// The result is the band's external curve, which the assembly applies.

#include <cstdint>

#include "multiband/stage/multiband_settings.h"

namespace quillon {

inline constexpr int32_t kLevelPathRow = 4224;  // per channel stride of the path's curves

// One band of the path: its curves per channel and its per-block values.
struct LevelPathBand {
  uint8_t active = 0;
  const float* gain[2] = {};      // the band's own curve (L points)
  float* out[2] = {};             // its external curve, written (L points)
  const float* detector[2] = {};  // the band's detector signal (L points)
  float* second[2] = {};          // the second gain output (L points), or null
  float* levelState[2][4] = {};   // four detector levels per channel, scaled on excess, or null
  float threshold = 1.0f;         // linear "Threshold level"
  float levelMeter = 0.0f;        // the band's gain meter of channel 0
  float levelRatio = 1.0f;        // largest threshold of the bands over this one's
};

// What the path keeps from block to block (reset values in the initialisers).
struct LevelPathState {
  float bandLevel[kMaxBands][2];  // levels of the previous block (<= 0: none)
  float boost[kMaxBands];         // dB
  float deficitMeter[kMaxBands];  // largest relative shortfall seen
  float smoothState[kMaxBands];
  float smooth[kMaxBands];
  float excessMeter;
  float peakHold[2];
  float smoothMeter[kMaxBands][2];
  alignas(64) float ratio[kMaxBands][kLevelPathRow];  // per channel in turn

  LevelPathState() { reset(); }
  void reset();
};

struct LevelPathCall {
  const MultibandSettings* settings = nullptr;
  LevelPathBand* bands = nullptr;
  int32_t bandCount = 0;  // bands in use
  int32_t channels = 1;
  int32_t points = 0;     // L: gain points per channel
  int32_t savePoint = 0;  // the next frame's start, in points
  int32_t advance = 0;    // samples per block
  float sampleRate = 48000.0f;
  float chainWord = 0.0f;  // the chain's voice activity
  uint8_t engineByteB = 0;
  float* powerInverse = nullptr;  // P, L floats (left holding the root of P / Q)
  float* power = nullptr;         // Q, L floats
};

// Runs the path for every channel; the caller expands the external curves
// of bands at the reduced rate afterwards.
void balanceBandLevels(const LevelPathCall& call, LevelPathState& state);

}  // namespace quillon
