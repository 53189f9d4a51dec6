#pragma once

// The iterative clip loop of the engine: every pass clips the frame against
// the ceiling envelope (at the frame's rate, or upsampled 2x or 4x through
// the transform) and hands it to the spectral limit of the pass. A pre-phase
// of negative passes, the highs gap protection, clips the highs first and
// takes the bins below a falling split frequency back from the frame as it
// entered; the main passes limit the frame's highs to the segment clip
// levels first (the intermodulation protection). The clip law moves from
// hard clipping to a reflecting clip whose depth grows 1.5 times a pass
// towards the last.

#include <cstdint>

#include "clipper/engine/frame_filters.h"
#include "clipper/engine/pass_clip.h"
#include "clipper/engine/peak_relative.h"
#include "clipper/engine/segment_levels.h"
#include "clipper/engine/spectral_limit_passes.h"

namespace quillon {

struct FftSetup;

namespace clip {

struct ClipPassParams {
  int32_t clipperMode = 0;
  float reflectionStrength = 0.1f;
  float softClipLevel = 0.0f;  // fraction of full scale, 0 = off
  uint8_t imdProtection = 1;
  int32_t limitPasses = 3;
  float highsRiseLow = 3300.0f, midUpper = 5500.0f;
  int32_t gapStages = 2;
  int32_t bassExtraStages = 2;
  uint8_t blendSwitch = 0;
  const float* blendWeights = nullptr;  // N/2 + 1
  uint8_t bandedMerge = 0;
  int32_t bassRampStages = 2;
  float bassRampTop = 80.0f;
  float bassToHighs = 4.0f;
  uint8_t legacy = 0;
  int32_t gapSelector = 2;
  float gapLevelRise = 0.0f;
  float splitLowBase = 5800.0f, splitLowSlope = 5400.0f;
  float splitHighBase = 7000.0f, splitHighSlope = 7000.0f;
  float lastSplitHighBase = 7000.0f, lastSplitHighSlope = 7000.0f;
  uint8_t preFilterOn = 0;
  float preFilterStrength = 0.0f, preFilterSubtract = 0.0f;
  uint8_t preClipOn = 0;
  float preClipLevel = 1.0f;
  uint8_t preClipNarrow = 0;
};

struct ClipPassEngine {
  float rate = 48000.0f;
  int32_t order = 0;  // N = 2^order
  float* fftWork = nullptr;
  float* frames[2] = {};  // 16,392 floats each; also the spectral step's buffers
  float* W = nullptr;     // work, mid and highs frames, N + 2 floats each
  float* M = nullptr;
  float* H = nullptr;
  float* savedFrame = nullptr;         // N + 2
  float* referenceSpectrum = nullptr;  // N + 2
  const float* env = nullptr;          // ceiling envelope (N)
  float* limitSpectrum = nullptr;      // (v, v) pairs, N + 4 floats
  const SegmentTrack* segments = nullptr;
  PassClip clip;               // N, ceiling factors, switches, residue (4N), gain limiter
  FrameFilterContext filters;  // N points
  PeakRelativeFrame peak;      // N points
  StftLimitContext* limit = nullptr;
  // Reshapes the limit spectrum before a pass in the legacy clipper modes;
  // none yet.
  void (*adjustLimitSpectrum)(void* owner, int32_t pass, float* limitSpectrum) = nullptr;
  void* adjustOwner = nullptr;
  ClipPassParams p;
};

// The frame in frames[0] clipped; returns the index of the buffer holding
// the result. scratch: N + 4 floats. The other arguments go to every
// spectral step unchanged.
int32_t runClipPasses(ClipPassEngine& e, float* scratch, uint8_t oversample, int32_t overlapS,
                      float c, int32_t overlap1024, int32_t passCount, int32_t twoTimesPasses,
                      int32_t passLimit, uint8_t noRef);

// low = 1 + the magnitude sum of bins [0, bLo) (only when bLo > 0); high +=
// the sum over [bHi, nHi) (only when nHi > bHi); with `second` the bins of
// both spectra count. The X4 form adds to both, works on pairs of bins (the
// low range rounded up to an even count, the high one from 2 floor(bHi / 2)
// to 2 floor(nHi / 2)) with magnitudes from the estimate chain (about 8
// bits).
void bandMagnitudeSums(int32_t bLo, int32_t bHi, int32_t nHi, const float* spectrumBins, float& low,
                       float& high, const float* second = nullptr);
void bandMagnitudeSumsX4(int32_t bLo, int32_t bHi, int32_t nHi, const float* spectrumBins,
                         float& low, float& high, const float* second = nullptr);

// The sections of the loop's negative passes, shared with the twin clip
// stages of a channel pair (`twin` picks their forms where they differ).
// The bass that clipping the highs of F against the envelope would
// modulate, measured in W (the band below 150..300 Hz of the clipped minus
// the unclipped frame), held against the frame's own bass: where the two
// oppose each other W is limited to `ratio` times itself and to the bass;
// then the peak-relative subtraction by `subtract`, a low-pass from 80 to
// 220 Hz, and W added to F. The engine's loop adds 2 W and keeps nothing
// of W where both have one sign; with `keepSameSign` W is added once and
// kept there. `spectrumOfF`: F's spectrum when the caller has it (not
// scratch); null: F is transformed into scratch.
void bassGapSection(ClipPassEngine& e, float* scratch, float* F, float ratio, float subtract,
                    bool keepSameSign, const float* spectrumOfF = nullptr);
// The keep-same-sign limit of that section: where w[k] and m[k] have
// opposite signs (both non-zero, neither a NaN) w[k] becomes
// copysign(min(ratio |w[k]|, |m[k]|), w[k]); elsewhere it stays.
void limitOpposingBass(float* w, const float* m, int32_t n, float ratio);
// The engine loop's limit of that section, two rounds: where w[k] >= 0 and
// m[k] <= 0, w[k] becomes min(ratio w[k], -m[k]); where m[k] > 0 and w[k]
// is zero, or m[k] >= 0 and w[k] < 0, max(ratio w[k], -m[k]); elsewhere 0.
void limitGapRounds(float* w, const float* m, int32_t n, float ratio);
// The band of F below the split edge (at stage s of the ramp; the narrow
// form at 375 Hz) with a linear roll-off, clamped at the pre-clip level
// with `clampWith`'s clip and joined back below the roll-off. The engine's
// loop widens the roll-off by one bin's worth (500 N / fs + 1) and needs
// the edge below N / 2; with `exactWidth` the width is 500 N / fs and the
// edge need only lie below N.
void lowBandSection(ClipPassEngine& e, const ClipPassEngine& clampWith, float* F, float s,
                    bool exactWidth);
// The band step after negative pass j (counted from the first) at stage s:
// the bins below the split come back from the reference spectrum, with the
// keep edge rising over the first bassRampStages passes; `lastPre` takes
// the last negative pass's upper edge.
void restoreLowBand(ClipPassEngine& e, float* F, int32_t j, float s, bool lastPre);

}  // namespace clip
}  // namespace quillon
