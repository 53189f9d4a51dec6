#pragma once

// The settings records of the multiband stage: one MultibandSettings per
// multiband stage object and one CompressorSettings per gain computer (each
// band of a gain-computer multiband, and the two wideband compressors).
// They are plain data owned by their stage object and refilled from the
// processing settings record at the start of every block (settings_rows.h).

#include <cstdint>

#include "dynamics/settings.h"
#include "multiband/kernels/kernel_state.h"
#include "multiband/stage/band_weights.h"

namespace quillon {

inline constexpr int32_t kMaxBands = 9;

// The settings of one MultibandGain gain computer. `bandSettings` points to
// the band block whose common fields (density, drive, threshold, ratio ...)
// the dynamics engine shares.
struct CompressorSettings {
  // The expander variant runs its gains at the reduced rate (one per group
  // of 8 samples) and applies them itself.
  explicit CompressorSettings(bool expanderVariant = false);

  DynamicsBandSettings* bandSettings = nullptr;
  uint8_t envelopeGainMode = 0;
  uint8_t envelopeCopyMode = 0;
  float softReleaseStart = 0.0f;  // ms
  float dynamicReleaseSpeed = 1.0f;
  float dynamicReleaseTo0dB = 0.0f;
  uint8_t fastAttackEnabled = 0;
  float fastAttackRatio = 1.0f;
  float fastAttackTime = 1.0f;  // ms
  float fastReleaseSpeedup = 1.0f;
  float burstMinimumDrop = 0.0f;
  float lookAheadTime = 0.0f;  // ms
  float attackGamma = 1.0f;
  float releaseGamma = 1.0f;
  float releaseInertia = 0.0f;
  float limiterAttackDistortion = 0.0f;
  float limiterMaxRelease = 50.0f;  // ms to rise 10 dB
  float continuousRelease = 0.0f;   // 0..1
  float attackTimeDivisor = 1.0f;
  float holdScale = 1.0f;
  uint8_t gainSlopeLimit = 0;  // smooth the slope of the final gain
  uint8_t expanderMode = 0;    // reduced-rate gains
  uint8_t perSamplePeak = 0;   // peak detection per sample, not per group of 8
  float rmsBlockMs = 10.0f;
  float peakSmoothingMs = 10.0f;
  float peakBassHz = 100.0f;
  int32_t bassPowerSmoothing = 0;  // 0..5
  float effectScale = 1.0f;        // the owner's external level, written every block
  ExpanderSettings expander;       // the reduced-rate boost kernel's settings
  int32_t gainWord = 0;
};

// Band values a stage starts from before its settings arrive: a gentle
// compressor whose limiter stays out of the way.
void neutralBandSettings(DynamicsBandSettings& band);
// Engine values a stage starts from: a plain compressor on `band` (no
// jump protection, gate, mid/side work or speed limits).
void neutralEngineSettings(DynamicsSettings& settings, DynamicsBandSettings* band);

// The settings of one multiband stage object. Per-band arrays hold nine
// bands; `bandCount` says how many are in use.
struct MultibandSettings {
  int32_t stageFlags = 3;  // bit 0: gain computers per band, bit 1: engines per band
  int32_t mode = 1;        // 1: gain computers; 3 or 7: adaptive engine kind; else engines
  uint8_t modeByte = 0;    // engine bands linked through their state levels
  int32_t bandCount = 5;
  float scale = 1.0f;  // overall factor of the band split

  // The filter bank.
  float bandFrequency[kMaxBands] = {};  // Hz
  float steepLeft[kMaxBands] = {};      // dB per octave
  float steepRight[kMaxBands] = {};
  float bandCap[kMaxBands] = {};
  uint8_t slopeRelative = 0;
  uint8_t refilterWhole = 0;
  uint8_t extendSkirts = 0;
  uint8_t refilterGainPathOnly = 0;
  float refilterAmount = 0.0f;
  int32_t allBandsActive = 0;

  // Multipliers at the anchor frequencies of the two frequency weights: A
  // scales each band's density, B its output trim.
  AnchorMultipliers weightA;
  AnchorMultipliers weightB;
  // Per band factors the driver writes every block (a reading for the
  // displays and the passes).
  float freqWeightA[kMaxBands] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  float freqWeightB[kMaxBands] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

  float levelScaleA = 1.0f;
  float levelScaleB = 1.0f;
  int32_t gainWordSetting = 0;
  float valueA = 1.0f;
  float valueB = 1.0f;
  float valueC = 1.0f;
  float valueScale = 1.0f;
  float gainLevelScale = 1.0f;
  float gainLevelDepth = 0.0f;

  uint8_t bandByteB[kMaxBands] = {};  // per band monitor switches
  // Engine bands: the band output clipper's level (kBandClipOff and above:
  // off) and its soft curve.
  float bandClipLevel[kMaxBands] = {2050000.0f, 2050000.0f, 2050000.0f, 2050000.0f, 2050000.0f,
                                    2050000.0f, 2050000.0f, 2050000.0f, 2050000.0f};
  uint8_t bandSoftClip[kMaxBands] = {};
  uint8_t dropLastBand = 0;
  uint8_t keepBandZero = 0;
  float bandSumGain = 1.0f;
  int32_t floorWord = 1;
  // Keyed mode (mode 2 with keyLow or keyHigh at 1.0 or more): the key
  // signal's levels for 0 and 1 and the envelope's speed exponent, from
  // the wideband release gate's freeze and slowdown levels and its speed
  // (Multiband 1 and 2; the other stages stay unkeyed).
  float keyLow = 0.0f;
  float keyHigh = 0.0f;
  float keyExponent = 1.0f;
  // Coupling rows as the settings side keeps them; reset to the identity by
  // the stage when the group weights are not in use.
  float couplingRows[kMaxBands][kMaxBands] = {};
  uint8_t groupChanged = 0;
  uint8_t couplingReset = 0;  // set by the stage, taken by the passes

  // Band groups: each band's gain combined with its group's gains, the
  // weights falling by `groupLink` per octave of band distance (0 or below:
  // off). A band not linked takes its weight row from `couplingRows`.
  float groupLink = 0.0f;
  uint8_t finishBypass = 0;
  uint8_t bandLinked[kMaxBands] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  uint8_t normaliseRow[kMaxBands] = {};
  float rowEdgeLow = 0.0f;   // freedom of the lowest band
  float rowEdgeHigh = 0.0f;  // freedom of the highest band
  uint8_t groupCapOwn = 0;   // a combined gain never above the band's own
  // Pair passes between neighbouring bands. The low passes' factors follow
  // the voice activity: c = 1 + (1 - base)(depth x activity - 1).
  float pairBase1 = 0.0f;  // bands 2 -> 1
  float pairDepth1 = 0.0f;
  float pairBase2 = 0.0f;  // bands 3 -> 2
  float pairDepth2 = 0.0f;
  float pairLevel1 = 32.0f;  // the adaptive kind's ratios (32: none)
  float pairLevel2 = 32.0f;
  uint8_t pairDirect = 0;
  uint8_t splitTestOff = 0;
  float topPairC[4] = {32.0f, 32.0f, 32.0f, 32.0f};
  float topPairD[2] = {};  // bands N-1 -> N-2 and N -> N-1
  // Factors of the third band's weight in the two three-band top passes
  // (32 or above: no third band).
  float topPairE[2] = {32.0f, 32.0f};
  int32_t pairOrder = 0;
  float pairSmoothing = 1.0f;
  uint8_t pairLinearBlend = 0;

  // Linked engine bands (`modeByte`): per band the amount by which the
  // mean state level may exceed the band's before it speeds the release,
  // and the scale and exponent of that speed-up; `linkPower` raises the
  // excess to the power amount + 1 instead.
  float linkAmount[kMaxBands] = {};
  float linkScale[kMaxBands] = {};
  float linkExponent[kMaxBands] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  uint8_t linkPower = 0;
  // Engine bands: the second gain output of each band (with `finishBypass`
  // it feeds the level path's peak hold and smoothing), and the detection
  // choice that also keeps the level path off the detectors.
  uint8_t engineByteB = 0;
  uint8_t detectionSelect = 0;
  // The band level path (engine bands with `finishBypass`): per band the
  // target share of the stage's level (0.016 and below: no boost), the
  // boost's rise factor and decay (dB per second), the ceiling and floor of
  // the band's gain (dB over 0.25), the ceiling's depth under voice
  // activity, and how much of the balance the band takes (0: none).
  float levelShare[kMaxBands] = {};
  float levelRise[kMaxBands] = {};
  float levelDecay[kMaxBands] = {};
  float levelCeilingDb[kMaxBands] = {};
  float levelDepth[kMaxBands] = {};
  float levelDepthMin[kMaxBands] = {};
  float levelFloorDb[kMaxBands] = {};
  float levelMix[kMaxBands] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

  // Per band settings blocks (owned by the stage object).
  DynamicsSettings* engineSettings[kMaxBands] = {};
  CompressorSettings* gainSettings[kMaxBands] = {};
};

}  // namespace quillon
