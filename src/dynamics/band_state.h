// Running state of one band and channel of a dynamics engine.
//
// The shared words, levelCarry through idleRamp, are kept by every kernel
// family (B to E use only these). Family A, which runs on band 0's records
// only, keeps releaseRamp through gateOccupancy (the last two shared words
// mean the same to it). The engine holds two banks of these records,
// 9 bands x 2 channels each, indexed 2*band + channel:
//   bandState        - live bank: the state at the previous block's hop point
//                      (a kernel call with start 0 resumes from it)
//   bandStateRestart - restart bank: the state at the end of the previous call
//                      of the same block (a call with start != 0 resumes from it)
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

inline constexpr int kDynamicsBands = 9;
inline constexpr int kDynamicsChannels = 2;

// The field order is the record's fixed layout (53 floats, asserted below):
// kernels and tests also walk it as one float array through words().
struct BandState {
  // Shared words: every family.
  float levelCarry;               // level error carried into the next sample
  float releaseOilTemperature;    // how hard the release-speed limit held back lately;
                                  // widens that limit
  float releaseOilTemperatureSq;  // its square, which the power groups track
  float attackOilTemperature;     // the same for the attack cap
  float attackOilTemperatureSq;
  float gateLevel;      // smoothed detector input of the gate
  float detectorGain;   // feedback gain of the detector input
  float heldGain;       // output gain held around the curve gain
  float smoothedDrive;  // running mean of the error (power group W)
  float curveGain;      // output curve gain at the level
  float releaseRamp;    // B-E: release allowance of the release-speed
                        // limit; A: release opening after an attack
  float idleRamp;       // weight of the idle drift (family A: quietRamp)
  // Family A only.
  float levelHeadroom;   // headroom tracker
  float adaptiveGain;    // the adaptive gain G
  float windowPosition;  // follows G through the V or U window
  float slowLevel;       // level estimates of the window level
  float fastLevel;
  float centreLevel;
  float spare[2];           // not used by any kernel; the family-A save
                            // leaves them alone
  float transitionMean[4];  // the four-time-scale analysis, fastest first
  float transitionPower[4];
  float transitionPowerAverage[4];
  float transitionPowerSquare[4];
  float transitionSpread[4];
  float transitionSimilarity;  // of the fastest and slowest means
  float carriedThrough;        // not computed; copied unchanged into every save
  float gateMix;               // holds the dynamic gate open; restarts on attack
  float gainPeakHold;          // block step: decaying peak of the gain
  float blockGainMin;          // block step: attack target relative to that peak
  float blockGainMinAverage;
  float densityPeak;  // block step: how dynamic the material is
  float densityAverage;
  float attackDepth;     // depth of the current attack (dense material)
  float peakGainFollow;  // peak follower of the ceiling and its average
  float peakGainAverage;
  float gateOccupancy;  // share of time the fast level is near the gate
  float untouched;      // no kernel reads or writes it

  float* words() { return &levelCarry; }
  const float* words() const { return &levelCarry; }
};

static_assert(sizeof(BandState) == 212, "BandState is 53 floats");
static_assert(offsetof(BandState, levelHeadroom) == 12 * sizeof(float));
static_assert(offsetof(BandState, transitionMean) == 20 * sizeof(float));
static_assert(offsetof(BandState, transitionSimilarity) == 40 * sizeof(float));
static_assert(offsetof(BandState, gateOccupancy) == 51 * sizeof(float));
static_assert(offsetof(BandState, untouched) == 52 * sizeof(float));

// Index in words() of the field at a byte offset of BandState.
constexpr int bandStateWord(std::size_t offset) { return int(offset / sizeof(float)); }

inline constexpr int kBandStateWords = int(sizeof(BandState) / sizeof(float));
// The shared words: every field before the family-A-only ones.
inline constexpr int kBandKernelWords = bandStateWord(offsetof(BandState, levelHeadroom));

// The words by role, as indexes into words(), for code that keeps them as a
// plain array (the B-E law, the start values).
namespace band_word {
inline constexpr int levelCarry = bandStateWord(offsetof(BandState, levelCarry));
inline constexpr int releaseOilTemperature =
    bandStateWord(offsetof(BandState, releaseOilTemperature));
inline constexpr int releaseOilTemperatureSq =
    bandStateWord(offsetof(BandState, releaseOilTemperatureSq));
inline constexpr int attackOilTemperature =
    bandStateWord(offsetof(BandState, attackOilTemperature));
inline constexpr int attackOilTemperatureSq =
    bandStateWord(offsetof(BandState, attackOilTemperatureSq));
inline constexpr int gateLevel = bandStateWord(offsetof(BandState, gateLevel));
inline constexpr int detectorGain = bandStateWord(offsetof(BandState, detectorGain));
inline constexpr int heldGain = bandStateWord(offsetof(BandState, heldGain));
inline constexpr int smoothedDrive = bandStateWord(offsetof(BandState, smoothedDrive));
inline constexpr int curveGain = bandStateWord(offsetof(BandState, curveGain));
inline constexpr int releaseRamp = bandStateWord(offsetof(BandState, releaseRamp));
inline constexpr int idleRamp = bandStateWord(offsetof(BandState, idleRamp));
inline constexpr int spare = bandStateWord(offsetof(BandState, spare));
inline constexpr int spareEnd = spare + int(sizeof(BandState::spare) / sizeof(float));
inline constexpr int transitionSimilarity =
    bandStateWord(offsetof(BandState, transitionSimilarity));
inline constexpr int densityPeak = bandStateWord(offsetof(BandState, densityPeak));
inline constexpr int densityAverage = bandStateWord(offsetof(BandState, densityAverage));
inline constexpr int attackDepth = bandStateWord(offsetof(BandState, attackDepth));
inline constexpr int gateOccupancy = bandStateWord(offsetof(BandState, gateOccupancy));
}  // namespace band_word

// Family A keeps the words from releaseRamp through gateOccupancy, except the
// spare pair.
inline constexpr int kFamilyAFirstWord = band_word::releaseRamp;
inline constexpr int kFamilyALastWord = band_word::gateOccupancy;
inline constexpr bool isSpareWord(int word) {
  return word >= band_word::spare && word < band_word::spareEnd;
}

// Start value of each word.
inline constexpr float bandStateStartValue(int word) {
  // Shared words in field order: no carry, cold oil, gate level and gains
  // at 1, no drive, curve gain and ramps at 1.
  constexpr float kernelWords[kBandKernelWords] = {0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1};
  if (word < kBandKernelWords) return kernelWords[word];
  if (word == band_word::transitionSimilarity || word == band_word::attackDepth) return 0.0f;
  if (word == band_word::densityPeak || word == band_word::densityAverage) return 0.000001f;
  return 1.0f;
}

// Sets words [first, last] of a record to their start values.
inline void setBandStateStart(BandState& s, int first, int last) {
  float* w = s.words();
  for (int k = first; k <= last; ++k) w[k] = bandStateStartValue(k);
}

// Index of band b, channel c in a bank or a per band and channel array.
inline constexpr int bandChannelIndex(int band, int ch) { return 2 * band + ch; }

// Two-channel sample arrays: channel c starts at float c * kChannelStride, one
// channel area each (a frame's worth of samples at most).
inline constexpr int kChannelStride = 4224;

}  // namespace quillon
