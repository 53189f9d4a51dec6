#pragma once

// The rows that fill a multiband stage's settings from the processing
// settings record: one row per value (record field -> stage field, with its
// conversion), each read once per block with loadSetting at the start of
// the stage's block.

#include <cstdint>

namespace quillon {

class MultibandCompressor;
struct CompressorSettings;
struct CurveBlock;
struct DynamicsBandSettings;
struct ProcessingSettings;

// The stage settings a row writes.
enum class RowTarget : uint8_t {
  kMode,
  kBandCount,
  kScale,
  kRefilterAmount,
  kExtendSkirts,
  kBandFrequency,
  kSteepLeft,
  kSteepRight,
  kMonitor,
  kBandClipLevel,  // the engine bands' output clipper
  kBandSoftClip,
  // Band groups and pair passes.
  kGroupLink,
  kRowEdgeLow,
  kRowEdgeHigh,
  kGroupCapOwn,
  kPairLinearBlend,
  kPairBase1,
  kPairBase2,
  kPairDepth1,
  kPairDepth2,
  kTopPairD,  // band 0: bands N-1 -> N-2, band 1: N -> N-1
  // The adaptive kind's pair passes: the order and form, the smoothing,
  // the largest gain ratios of the low pairs, of the top pairs (bands 0..3:
  // N-4 -> N-3 .. N-1 -> N) and the three-band factors (band 0: N-2 -> N,
  // band 1: N-3 -> N-1).
  kPairOrder,
  kPairSmoothing,
  kPairLevel1,
  kPairLevel2,
  kTopPairC,
  kTopPairE,
  kBandLinked,
  kNormaliseRow,
  kThreshold,
  kRatio,
  kAttackMs,
  kReleaseMs,
  kKnee,
  kFeedback,
  kOutputLevel,
  kLimit,
  kChannelSeparation,
  kDetectionType,
  kLookAhead,
  kLimitFirst,
  kSlopeRelative,
  kRefilterWhole,
  kBandCap,
  kRmsBlockMs,
  kPeakSmoothingMs,
  kPeakBassHz,
  kBassPowerSmoothing,
  kGainLevelScale,
  kGainLevelDepth,
  // The expander's boost (the bands' reduced-rate kernel).
  kExpanderDetection,
  kExpanderMultiplier,
  kExpanderPunchOn,
  kExpanderPunchMultiply,
  kExpanderPunchSubtract,
  kExpanderPunchRiseTime,
  kExpanderPunchSpreadTime,
  kExpanderSmoothLeft,
  kExpanderSmoothRight,
  kExpanderNewMul,
  kExpanderNewSub,
  kExpanderNewMax,
  kExpanderFollowSpeed,
  kExpanderBigSpikeRemoval,
  // The gain computer's own settings (the wideband compressors).
  kDrive,
  kDensity,
  kAggressiveness,
  kGateLevel,
  kBs1770Head,
  kBs1770Bass,
  kSoftReleaseStart,
  kDynamicReleaseSpeed,
  kDynamicReleaseTo0dB,
  kFastAttackOn,
  kFastAttackRatio,
  kFastAttackTime,
  kFastReleaseSpeedup,
  kBurstMinimumDrop,
  kAttackGamma,
  kReleaseGamma,
  kReleaseInertia,
  kLimiterAttackDistortion,
  kLimiterMaxRelease,
  kContinuousRelease,
  // Stage-wide speed factors of the engine bands.
  kAttackMultiplier,
  kReleaseMultiplier,
  // The band's window (dB) and the fields of its engine block.
  kWindow,
  kMaxAttackSpeed,
  kMaxReleaseSpeed,
  kAttackShape,
  kReleaseShape,
  kExponentialRelease,
  kGateSpeed,
  kGateStop,
  kThresholdStop,
  kLimitSpeed,
  kLimitType,  // "Legacy limiter": the kind of the band's peak limiter
  kRmsSizeMs,
  kRatioMax,
  kRatioMaxPosition,
  kLowpassHz,
  kEngineLookAhead,      // the engine's look-ahead and the gain computer's
  kBandEngineLookAhead,  // the engine's alone, beside a gain computer's own
  kWindowHalfLife,
  kWindowRiseSpeed,
  kWindowFallSpeed,
  kChannelLinking,
  kMatrixRelativeThreshold,
  // A band's mid/side work: its switch, the share of the mid level in the
  // side's detection, the side's boost and threshold, and the "never
  // reduce the side" switch with its relative ratio.
  kMatrixMode,
  kMatrixMonoMix,
  kMatrixSideBoost,
  kMatrixSideThreshold,
  kMatrixNeverReduceSide,
  kMatrixRelativeRatio,
  // The adaptive kernels' per-band fields, each kept in its parameter's
  // range (an offset at its top, 1024, is off).
  kAdaptivePeakMode,
  kAgcType,  // the AGC type in each AGC band's block: 3 runs the adaptive kernels
  // The adaptive AGC's input gate of a band (its freeze and slowdown
  // levels): written only while the band's AGC type is 3, over the current
  // AGC's wideband gate that band 1 holds otherwise.
  kAdaptiveInputGateStop,
  kAdaptiveInputGateLevel,
  kAdaptiveWindowShape,
  kAdaptiveWindowCenterSpeed,
  kAdaptiveReleaseSpeed,
  kAdaptiveDenseBoost,
  kAdaptiveGate,
  kAdaptiveHardGate,
  kAdaptiveSoftGate,
  kAdaptiveGateHoldSec,
  kAdaptiveGateFadeSec,
  kAdaptiveDropSpeedup,
  kAdaptivePeakLimitOffset,
  kAdaptivePeakLimit,
  kAdaptivePeakLimitSpeed,
  kAdaptiveLimiterOffset,
  kAdaptiveLimiterAttack,
  kAdaptiveLimiterRelease,
  kAdaptiveDetectSpeed,
  kAdaptiveGapBoost,
  kAdaptiveTransitionTime,
  kAdaptiveSquaring,
  kAdaptiveProgressiveRelease,
  // Move to target on silence: the pull's speed (a share of the distance
  // per second) and its limit (dB per second), the target level and the
  // time the gate must stay shut before the pull sets in.
  kMoveToTargetSpeed,
  kMoveToTargetMaxSpeed,
  kMoveToTargetLevel,
  kMoveToTargetDelay,
  kDropProtection,
  kDropThreshold,
  kDropThresholdEnd,
  kDropSpeedup,
  kJumpProtection,
  kJumpMinThreshold,
  kJumpFullThreshold,
  kJumpLevelBoost,
  kReleaseHold,
  kReleaseHoldMs,
  kStartupLevel,
  kRatioProgressive,
  kDensityScale,
  kLevelScaleA,
  kBandSumGain,
  kPeqOn,  // the side-chain equaliser's switch
  // The wideband release gate of the engine kinds: its freeze and slowdown
  // levels and its speed (the keyed envelope's low and high levels and
  // exponent).
  kKeyLow,
  kKeyHigh,
  kKeyExponent,
};

struct MultibandRow {
  const float ProcessingSettings::*real = nullptr;
  const int32_t ProcessingSettings::*whole = nullptr;
  const uint8_t ProcessingSettings::*flag = nullptr;
  RowTarget target;
  int8_t band;  // -1 for a stage-wide value
};

// Where a stage leaves what the settings side reads back from it.
enum class StageReadings : uint8_t {
  kNone,
  kMultiband1,  // band density and output factors, the coupling matrix
  kMultiband2,
  kMicrophone,   // band density and output factors
  kPhaseAutoEq,  // the output level's display step
  kBassAutoEq,   // the bands' mix
};

struct MultibandRows {
  const MultibandRow* rows;
  int32_t count;
  uint8_t expanderBands = 0;  // the bands' gain computers run the expander's boost
  // The side-chain equaliser's drawn curve of a gain computer of its own.
  const CurveBlock ProcessingSettings::*sidechainCurve = nullptr;
  StageReadings readings = StageReadings::kNone;
  // The first of the 81 coupling cells (row-major 9 x 9): the rows of the
  // bands not linked, and where computed rows are published.
  float ProcessingSettings::*couplingCells = nullptr;
};

// Writes the stage's readings into the record after its block: its band
// factors, and a coupling matrix it computed or reset, with the request
// that hands it to the settings side.
void publishStageReadings(const MultibandRows& rows, ProcessingSettings& record,
                          MultibandCompressor& stage, bool couplingChanged);

// The rows of Multiband 1 ("Mb3") and Multiband 2 ("Mb5").
const MultibandRows& multiband1Rows();
const MultibandRows& multiband2Rows();
// The rows of the natural dynamics stage ("ND"): an expander per band.
const MultibandRows& naturalDynamicsRows();
// The microphone multiband ("bMbM") and the AGC multiband ("AG2M", four
// bands: bass, main and two upper bands; its kind follows the AGC type).
const MultibandRows& micMultibandRows();
// The Auto EQ multibands of the phase equaliser ("NCM") and of the bass
// equaliser ("NCB").
const MultibandRows& phaseEqualiserAutoEqRows();
const MultibandRows& bassEqualiserAutoEqRows();
const MultibandRows& agcMultibandRows();

// The rows of the two wideband compressors: the post-AGC compressor ("PAC",
// its threshold relative to the AGC's target) and the second single-band
// compressor ("Si2").
const MultibandRows& postAgcCompressorRows();
const MultibandRows& secondSinglebandRows();

void loadMultibandRows(const MultibandRows& rows, const ProcessingSettings& record,
                       MultibandCompressor& stage);
// Rows of one gain computer: stage-wide rows have nothing to write and are
// skipped, band rows write its one band; a changed side-chain curve is
// copied into the band's equaliser.
void loadGainRows(const MultibandRows& rows, const ProcessingSettings& record,
                  DynamicsBandSettings& band, CompressorSettings& gain);

}  // namespace quillon
