#pragma once

// The per-bin tables the drive step builds for a block before the clip
// passes: the controlled-distortion weights (the user's curve, cut back
// around strong narrow peaks where intermodulation would stand out) and the
// whole-block limit spectrum they feed. Spectra hold bin k in floats 2k and
// 2k + 1 (n + 2 floats for an n-point block, m = n / 2); a limit bin holds
// its value in both.

#include <cstdint>

namespace quillon {
namespace clip {

// The controlled-distortion tables on the block grid (m + 1 values), the
// short-frame grid (N / 2 + 1) and the 1,024-point grid (513); 1 is neutral.
struct DistortionTables {
  float* block = nullptr;
  float* shortGrid = nullptr;
  float* grid1024 = nullptr;
  int32_t n = 0;
  int32_t N = 0;
};
// What the tables were last built from.
struct DistortionCache {
  uint8_t active = 0;
  int32_t n = -1;
  float sensitivity = -1.0f;
};

// Off: all three tables 1.0 (once, when the cache says otherwise). On:
// 1 + curve on each grid, rebuilt when the size, the sensitivity or the
// curve (curveChanged, cleared here) changed.
void refreshDistortionTables(const DistortionTables& t, DistortionCache& cache, bool controlled,
                             const float* curve, uint8_t& curveChanged, float sensitivity);

// The intermodulation adjustment of the block table, every block while the
// tables are active and the sensitivity is above 0: each bin's peakiness
// (its +-2 bins against the 250 Hz around it) lowers the allowance, rising
// back by at most 0.0025 per Hz on either side. With `peakSpectrum` (the
// unclipped block's spectrum) the cut is weighted by the peak signal near
// each bin and the other two grids follow the adjusted block table; the
// peak-density figure is returned through `peakDensity` then.
// measure: m + 1 floats of scratch (the peakiness per bin).
struct IntermodulationInputs {
  const float* spectrum = nullptr;      // the block's spectrum
  const float* curve = nullptr;         // m + 1 values, 0 neutral
  const float* peakSpectrum = nullptr;  // null: no peak-signal weighting
  float rate = 48000.0f;
  float sensitivity = 0.0f;
  float threshold = 0.0f;
};
void adjustForIntermodulation(const DistortionTables& t, const DistortionCache& cache,
                              const IntermodulationInputs& in, float* measure, float* peakDensity);

// The whole-block limit spectrum: each bin's magnitude times its weight
// (the transient gain, or the distortion table times the band weight's
// excess, which reaches above about 2 kHz only by the highs share), raised
// where clipping the bass makes odd harmonics ("Bass shape"), raised where
// the bin an octave below lets even harmonics through, zero above the
// cutoff. `side` (or null) is limited in the same way from its own values
// (without the bass-shape raise).
struct BlockLimitInputs {
  const float* spectrum = nullptr;       // X, n + 2 floats
  const float* transientGain = nullptr;  // m + 1
  const float* distortion = nullptr;     // m + 1
  const float* bandWeights = nullptr;    // m + 1
  int32_t n = 0;
  float rate = 48000.0f;
  float bandFactor = 1.0f;  // F3
  float highsShare = 0.0f;
  float bassShapeStrength = 0.0f;
  float bassShapeMaxFrequency = 160.0f;
  uint8_t evenHarmonics = 0;
  float evenUpTo = 0.0f, evenNoneAbove = 0.0f;
  float evenGeneration = 0.0f, evenLimitEffect = 1.0f;
  uint8_t cutoffSwitch = 0;
  int32_t cutoffFrequency = 0;
};
// limit: n + 2 floats; mask: m + 1 floats of scratch (the predicted odd
// harmonics).
void buildBlockLimit(const BlockLimitInputs& in, float* limit, float* mask, float* side);

// The odd-harmonic spread of one bin's magnitude a into the mask around the
// harmonics 3, 5, 7 and 9 of bin K (kernels of widths 7 to 19), keeping the
// larger value; nothing beyond bin `last`.
void spreadOddHarmonics(float* mask, int32_t K, float a, int32_t last);

// The even-harmonic allowance of a limit array (bins 0 .. half): bin k may
// rise by `generation` times the smoothed limit at k / 2, fully up to
// fullBin, not at all from zeroBin, never above `effect` times itself.
void addEvenHarmonics(float* limit, int32_t half, float fullBin, float zeroBin, float generation,
                      float effect);

}  // namespace clip
}  // namespace quillon
