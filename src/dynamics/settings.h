// The two settings blocks that steer a dynamics engine.
//
// Both are plain fields of the processing settings record: the parameter pass
// writes the user's values, the engine reads them at the start of every block
// and keeps a copy of each for change detection. The change check compares,
// as raw bytes, every field of DynamicsSettings before `band` and every field
// of DynamicsBandSettings from `enabled` to `window`; so both blocks must be
// value-initialised (padding zero) and copied whole.
//
// Levels are linear on a full scale of 32768, gains plain factors, times in
// milliseconds and speeds in dB per second unless a field says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

struct DynamicsBandSettings;
struct FilterDesign;  // the sidechain equaliser curve (toolkit)

// Limit type (`legacyLimiter`).
enum LimiterType : int32_t {
  kLimiterNormal = 0,       // "Normal (infinite ratio)"
  kLimiterLegacy = 1,       // "Legacy"
  kLimiterFollowRatio = 2,  // "Follow RMS/Ratio of Compressor"
  kLimiterTraditional = 3,  // "Traditional limiter"
};

// Window shape of the adaptive kernels (`adaptiveWindowShape`).
enum AdaptiveWindowShape : int32_t {
  kWindowV = 0,                // "V shape"
  kWindowU = 1,                // "U shape"
  kWindowVReleaseOnly = 2,     // "V for release only"
  kWindowUReleaseOnly = 3,     // "U for release only"
  kWindowVAttackURelease = 5,  // "V for attack, U for release"
};

// Compressor type of a band block (`compressorType`).
enum CompressorType : int32_t {
  kCompressorOld = 1,          // "Old"
  kCompressorNew = 2,          // "New"
  kCompressorDynamic = 3,      // "Dynamic" (adaptive kernels)
  kCompressorDynamicFull = 7,  // "Dynamic (Full)" (adaptive kernels)
};

// Detection type (`detectionType`, engine `mode`), 0..10.
enum DetectionType : int32_t {
  kDetectPeak = 0,            // "Peak"
  kDetectRms = 1,             // "RMS" (averaging, +2.3 dB)
  kDetectRmsImproved = 4,     // "RMS (improved)" (averaging)
  kDetectRealRms = 5,         // "RMS (real RMS)"
  kDetectRealRmsWhite = 6,    // "RMS (real RMS white noise compensated)"
  kDetectSymmetricRms = 9,    // "Symmetrical RMS"
  kDetectSymmetricPeak = 10,  // "Symmetrical peak"
};

// One entry of a settings choice list: stored value, key, label.
struct SettingsChoice {
  int32_t value;
  const char* key;
  const char* label;
};

struct SettingsChoiceList {
  const SettingsChoice* items;
  int count;
};

SettingsChoiceList limiterTypeChoices();
SettingsChoiceList adaptiveWindowShapeChoices();
SettingsChoiceList compressorTypeChoices();      // the first multiband page: 1, 2, 3
SettingsChoiceList compressorTypeChoicesFull();  // the second multiband page: 2, 3, 7
SettingsChoiceList agcTypeChoices();
SettingsChoiceList detectionTypeChoices();  // the seven offered types, in menu order
SettingsChoiceList adaptivePeakModeChoices();

struct DynamicsSettings {
  uint8_t autoFixAttackShape;
  uint8_t autoFixReleaseShape;
  uint8_t exactAttackCurve;
  uint8_t feedbackSquared;
  uint8_t changeMarker;  // 0 in live blocks; 1 in the engine's fresh copy
  uint8_t ratioProgressive;
  uint8_t ratioProgressiveUpdated;
  uint8_t jumpProtection;
  uint8_t legacyMode;
  uint8_t secondBandOutput;
  uint8_t agcStage;
  uint8_t fixedDrive;
  uint8_t boostStage;
  uint8_t stageKindE;
  uint8_t lowCpu;
  uint8_t preAgcEnabled;
  uint8_t fixSymmetry;
  uint8_t matrixMode;
  uint8_t matrixNeverReduceSide;
  uint8_t gateSpeedFollowsRms;
  uint8_t legacyJumpWindow;
  uint8_t legacyWindowLevel;
  uint8_t releaseHold;
  uint8_t dropProtection;
  uint8_t fastAttackOverride;
  uint8_t forceAdaptive;
  uint8_t adaptivePeakLimit;
  uint8_t adaptiveProgressiveRelease;
  uint8_t adaptiveHeadroomOn;
  float attackShape;
  float releaseShape;
  float releaseOilEffect;
  float maxReleaseSpeed;   // 49 and above: unlimited
  int32_t releaseOptions;  // release type: bit 0 release by depth, bit 1 release limit by depth
  float attackOilEffect;
  float maxAttackSpeed;  // 49 and above: unlimited
  float exponentialRelease;
  float peakMode;
  float attackStartSpeedup;
  float lookaheadMs;
  float lowpassHz;
  float attackOilRise;
  float releaseOilRise;
  float limitSpeedMs;
  float limitSpeedFuture;
  float gateSpeed;
  float gateStop;
  float gateStop2;
  float densityScale;
  float auxLevelFactor;
  int32_t legacyLimiter;  // LimiterType
  float channelLinking;
  float releaseCompensation;
  float ratioMax;
  float ratioMaxPosition;
  float thresholdStop;
  float boostMaxGain;
  float jumpAttackMs;
  float jumpReleaseMs;
  float jumpMinThreshold;
  float jumpFullThreshold;
  float jumpLevelBoost;
  float jumpMix;
  float attackSlowdownAbove;
  float jumpProtectionThreshold;
  float preAgcThreshold;
  float preAgcAttackSpeedup;
  float preAgcReleaseSpeedup;
  float startupLevel;
  float speechReduction;
  float relativeReleaseDistance;
  float matrixMonoMix;
  float matrixSideBoost;
  float matrixSideThreshold;
  float matrixRelativeThreshold;
  float matrixRelativeRatio;
  float maxDynamicAdjust;
  float relativeSpeedupMax;
  float relativeSlowdownMax;
  float preferSlowMoving;
  float dislikeSlowMoving;
  int32_t rmsSizeMs;
  float windowHalfLife;  // seconds; above 99.999 off
  float windowRiseSpeed;
  float windowFallSpeed;
  float releaseHoldMs;
  float dropThreshold;
  float dropThresholdEnd;
  float dropSpeedup;
  float adaptiveDriftLevel;
  float adaptiveRatePerSec;
  float adaptiveSpeedDb;
  float adaptiveTimeSec;
  float keepChannelSum;
  float adaptiveReleaseSpeed;
  float adaptiveDenseBoost;
  int32_t adaptivePeakMode;     // 0 "RMS", 1 "Peak"
  int32_t adaptiveWindowShape;  // AdaptiveWindowShape
  float adaptiveGate;
  float adaptiveHardGate;
  float adaptiveSoftGate;
  float adaptiveGateHoldSec;
  float adaptiveGateFadeSec;
  float adaptiveDropSpeedup;
  float adaptivePeakLimitOffset;  // 1024 and above: off
  float adaptivePeakLimitSpeed;
  float adaptiveLimiterOffset;  // 1024 and above: off
  float adaptiveLimiterAttack;
  float adaptiveLimiterRelease;
  float adaptiveDetectSpeed;
  float adaptiveTransitionTime;
  float adaptiveSquaring;
  float adaptiveGapBoost;
  float adaptiveGateEscape;
  float adaptiveWindowCenterSpeed;
  DynamicsBandSettings* band;
  float resultA;  // written by the engine: fixed attack shape of band 0
  float resultB;  // written by the engine: fixed release shape of band 0
};

struct DynamicsBandSettings {
  uint8_t enabled;
  uint8_t difference;
  uint8_t limitBeforeCompress;
  int32_t compressorType;  // CompressorType
  int32_t agcType;         // 1 legacy, 2 current, 3 adaptive
  float density;
  float aggressiveness;
  float attackScale;
  float releaseScale;
  float drive;
  float outputLevel;
  float outputTrim;  // linear, written by the multiband driver every block
  float threshold;
  float displayFactorC;
  float knee;  // dB, 0..12
  float attackMs;
  float releaseMs;
  int32_t detectionType;  // DetectionType
  float feedback;
  float ratio;
  float channelSeparation;
  uint8_t bs1770;
  uint8_t bs1770Head;
  uint8_t bs1770Bass;
  uint8_t sidechainEqOn;
  float limit;  // 2,050,000 and above: limiter off
  float gateLevel;
  float gateLevel2;
  float window;  // dB, 0..12
  // The sidechain equaliser's curve; the settings update compares its two
  // change counters one by one and reads its per-bin response.
  FilterDesign* sidechainEq;
};

// Bytes of each block that the change check compares.
inline constexpr size_t kSettingsComparedBytes = offsetof(DynamicsSettings, band);
inline constexpr size_t kBandSettingsComparedBytes =
    offsetof(DynamicsBandSettings, window) + sizeof(float);

// True when the compared bytes of the live blocks differ from the copies
// (the equaliser's counters are compared by the settings update).
bool dynamicsSettingsChanged(const DynamicsSettings& live, const DynamicsSettings& copy);
bool dynamicsBandSettingsChanged(const DynamicsBandSettings& live,
                                 const DynamicsBandSettings& copy);

}  // namespace quillon
