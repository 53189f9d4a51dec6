#pragma once

// The frame limit spectra of the clip engine: for every analysis frame of
// the unclipped block (short frames of N points, and 1,024-point frames),
// the level per bin up to which the distortion a clip adds is allowed there.
// The clip passes keep each frame's distortion under its row.

#include <cstdint>

#include "clipper/engine/limit_spectra.h"

namespace quillon {

struct FftSetup;

namespace clip {

struct FrameLimitInputs {
  const float* reference = nullptr;  // the unclipped block, n samples
  int32_t n = 0;
  float rate = 48000.0f;
  // Magnitude weighting (F3, 2.0 with the bass split), spreading (F2) and
  // limit-step (F1) factors.
  float weightFactor = 1.0f, spreadFactor = 0.0f, floorFactor = 1.0f;
  int32_t overlap = 0;
  const float* window = nullptr;       // F values
  const float* bandWeights = nullptr;  // F / 2 + 1
  const float* distortion = nullptr;   // F / 2 + 1
  uint8_t bassSplit = 0;               // short frames: plain magnitudes
  uint8_t harmonic = 0;                // the bass-shape mask
  float bassShapeStrength = 0.0f, bassShapeMaxFrequency = 160.0f, harmonicHoldRange = 0.0f;
  float prominenceWidth = 100.0f, prominenceRatio = 0.0f;  // Hz, ratio
  uint8_t cutoffSwitch = 0;
  int32_t cutoffFrequency = 0;
  uint8_t evenHarmonics = 0;
  float evenUpTo = 0.0f, evenNoneAbove = 0.0f, evenGeneration = 0.0f, evenLimitEffect = 1.0f;
  FloorSettings floor;  // the limit step's (rate and variant included)
};

// Scratch of one analysis.
struct FrameLimitScratch {
  float* spectrum = nullptr;    // F + 2 floats
  float* magnitudes = nullptr;  // F / 2 + 1
  float* prominence = nullptr;  // F / 2 + 1
  float* mask = nullptr;        // F / 2 + 1
  float* fftWork = nullptr;
  FloorBands* bands = nullptr;
};

// Frame j starts at j (F - overlap) while it fits in n; its limit spectrum
// goes to rows + j stride (at most maxRows rows). F = setup's size. Frames
// of 1,024 points (and short frames of 1,024) end with the limit step at
// F / 64 over 512 bins, short frames of 256 with its 128-bin form; other
// sizes skip it. Returns the number of frames analysed.
int32_t analyseFrames(const FrameLimitInputs& in, const FftSetup* setup, float* rows,
                      int32_t stride, int32_t maxRows, const FrameLimitScratch& s);

}  // namespace clip
}  // namespace quillon
