#include "processing/chain/chain_steps.h"

#include "processing/chain/processing_chain.h"

namespace {

constexpr int16_t L(int32_t local) { return static_cast<int16_t>(kLocalBase + local); }
constexpr int16_t N = kNoHearGate;

}  // namespace

// clang-format off
const ChainStep kFrontEndSteps[] = {
  // label                          wait mark work            slot               enable           hear cond              flags
  {"Chain_HQ PC IN",                  4,  0, kWorkFrontIn,  kSlotNone,          kEnAlways,       N,  kCondNone,         kStepKeep},
  {"Chain_HQ PC ANAL FM DE",          0,  0, kWorkVoiceDetect, kSlotVoiceDetector, kEnAlways,    N,  kCondNone,         0},
  {"Chain_HQ PC PN",                  0,  0, kWorkRows,     kSlotDehummer,      kEnDehummer,    -1,  kCondDehumEarly,   kStepDiff},
  {"Chain_HQ PC DC",                  0,  0, kWorkDeclip,   kSlotDeclipper,     kEnDeclipper,    0,  kCondNone,         kStepDiff},
  {nullptr,                           0,  0, kWorkTap,      kTapDeclipper,      kEnAlways,       N,  kCondNone,         kStepKeep},
  {nullptr,                           0,  0, kWorkClipMarkers, kSlotDeclipper,    kEnAlways,       N,  kCondNone,         kStepKeep | kStepNormalOnly},
  {"Chain_HQ PC DQ",                  5,  0, kWorkRows,     kSlotDequantizer,   kEnDequantizer,  1,  kCondNone,         kStepDiff},
  {"Chain_HQ PC PN2",                 6,  0, kWorkRows,     kSlotDehummer,      kEnDehummer,    -1,  kCondDehumLate,    kStepDiff},
  {"Chain_HQ PC DL",                  7,  0, kWorkDelossifier, kSlotDelossifier, kEnAlways,       2,  kCondNone,         0},
  {nullptr,                          10,  0, kWorkNone,     kSlotNone,          kEnAlways,       N,  kCondNone,         0},
  {"Chain_HQ DR",                    11,  0, kWorkRows,     kSlotDeReverb,      kEnableOwn,      N,  kCondNone,         kStepDiff},
  {"Chain_HQ PC FH",                  0,  0, kWorkFmHiss,   kSlotFmHiss,        kEnFmHiss,       6,  kCondNone,         0},
  {"Chain_HQ PC NG ETC",              0,  0, kWorkRows,     kSlotNoiseGate,     kEnNoiseGate,    6,  kCondNone,         0},
  {nullptr,                           0, 12, kWorkFrontOut, kSlotNone,          kEnAlways,       N,  kCondNone,         kStepKeep},
};

const ChainStep kMainSteps[] = {
  // phase section
  {"Chain_HQ PC II",                  0,  0, kWorkNone,     kSlotNone,          kEnAlways,       N,  kCondNone,         kStepKeep},
  {nullptr,                           0,  0, kWorkHighPass, kSlotInputFilter0,  kEnHighPass,    58,  kCondNone,         kStepDiff},
  {nullptr,                           0,  0, kWorkTap,      kTapPhaseIn,        kEnAlways,       N,  kCondPhaseTaps,    0},
  {nullptr,                           0,  0, kWorkRows,     kSlotPhaseImpulse,  kEnPhaseImpulse, 17, kCondNone,         0},
  {nullptr,                           0,  0, kWorkTap,      kTapPhaseOut,       kEnAlways,       N,  kCondPhaseTaps,    kStepKeep},
  {nullptr,                           0,  0, kWorkNoise,    kSlotNone,          kEnAlways,       N,  kCondNone,         kStepKeep},
  {"Chain_HQ PC PR ETC",             14,  0, kWorkTap,      kTapPhaseIn,        kEnEarlyRotator, N,  kCondNone,         kStepKeep},
  {nullptr,                           0,  0, kWorkRows,     kSlotPhaseRotator,  kEnEarlyRotator, 17, kCondNone,         0},
  {nullptr,                           0,  0, kWorkTap,      kTapPhaseOut,       kEnEarlyRotator, N,  kCondNone,         kStepKeep},
  {nullptr,                           0,  0, kWorkEarlyLowpass, kSlotFftPr,       kEnFftLowpass,  58,  kCondNone,         0},
  {nullptr,                           0,  0, kWorkTapPair,  kTapOwn1,           kEnAlways,       N,  kCondNone,         kStepKeep},
  // stereo section
  {"Chain_HQ PC ST",                  0,  0, kWorkRows,     kSlotStereoRepair,  kEnStereoRepair, 5,  kCondStereo,       kStepDiff},
  {nullptr,                           0,  0, kWorkTapPair,  kTapOwn3,           kEnAlways,       N,  kCondNone,         kStepKeep},
  {nullptr,                           0,  0, kWorkRows,     kSlotStereoBoost,   kEnStereoBoost,  7,  kCondStereo,       kStepDiff},
  {nullptr,                           0,  0, kWorkRows,     kSlotStereoImage,   kEnStereoImage,  8,  kCondStereo,       kStepDiff},
  {"Chain_HQ PC SD",                  0,  0, kWorkRows,     kSlotStereoDelay,   kEnStereoDelay, 10,  kCondStereo,       kStepDiff},
  {nullptr,                           0,  0, kWorkRows,     kSlotReverb,        kEnReverb,      11,  kCondStereo,       kStepDiff},
  {"Chain_HQ PC DL",                  0,  0, kWorkRows,     kSlotDelayLine,     kEnChannelDelay, 12, kCondStereo,       0},
  {nullptr,                           0,  0, kWorkTapPair,  kTapOwn5,           kEnAlways,       N,  kCondNone,         kStepKeep},
  {nullptr,                           0, 15, kWorkPreAmp,   kSlotNone,          kEnAlways,      13,  kCondNone,         0},
  {nullptr,                           0,  0, kWorkSideChain, kSlotNone,         kEnAlways,       N,  kCondNone,         kStepKeep},
  {"Chain_HQ PC ND",                  0,  0, kWorkRows,     kSlotMultibandNd,   kEnNd,          14,  kCondNone,         kStepDiff},
  {nullptr,                           0, 16, kWorkTap,      kTapNd,             kEnAlways,       N,  kCondNone,         kStepKeep},
  {nullptr,                           0,  0, kWorkRows,     kSlotBassHarmonics, kEnBassHarmonics, 16, kCondHarmonics0,  kStepDiff},
  {"Chain_HQ PC PE",                  0,  0, kWorkRows,     kSlotPhaseEq,       kEnPhaseEq,     18,  kCondNone,         0},
  {nullptr,                           0, 17, kWorkRows,     kSlotMultibandPe,   kEnPeMultiband, 19,  kCondNone,         0},
  // microphone chain
  {"Chain_HQ PN-MIC",                 0,  0, kWorkMic,      kSlotMicDehummer,   kEnableOwn,      N,  kCondNone,         kStepMic | kStepDiff},
  {"Chain_HQ DR-MIC",                 0,  0, kWorkMic,      kSlotMicDeReverb,   kEnableOwn,      N,  kCondNone,         kStepMic},
  {"Chain_HQ NG-MIC",                 0,  0, kWorkMic,      kSlotMicGate,       kEnableOwn,      N,  kCondNone,         kStepMic},
  {"Chain_HQ AGC2-MIC",               0,  0, kWorkMic,      kSlotMicAgc2,       kEnableOwn,      N,  kCondNone,         kStepMic},
  {"Chain_HQ MB3-MIC",                0,  0, kWorkMic,      kSlotMicMultiband,  kEnableOwn,      N,  kCondNone,         kStepMic},
  {"Chain_HQ SB-MIC",                 0,  0, kWorkMic,      kSlotMicSb,         kEnableOwn,      N,  kCondNone,         kStepMic | kStepDiffScaled},
  {nullptr,                           0, 18, kWorkMicMix,   kSlotNone,          kEnAlways,       N,  kCondNone,         kStepMic},
  // unlabelled steps after the phase equaliser
  {nullptr,                           0,  0, kWorkBandBlock, kSlotBandBlock,    kEnBandBlock, kHearBandBlock, kCondBand1, kStepDiff},
  {nullptr,                           0,  0, kWorkTwinBoost, kSlotBoostA,       kEnBoost,       21,  kCondNone,         kStepDiff},
  {nullptr,                           0,  0, kWorkAgcMultiband, kSlotMultibandAgc, kEnAgcMultiband, 23, kCondNone,      kStepDiffScaled},
  {nullptr,                           0,  0, kWorkInterleave, kSlotNone,        kEnAlways,       N,  kCondNone,         kStepKeep},
  // AGC section
  {"Chain_HQ PC AG",                  0,  0, kWorkAgc,      kSlotAgc,           kEnAgc,         24,  kCondNone,         0},
  {"Chain_HQ PC ICN1",                0,  0, kWorkIcn1,     kSlotNone,          kEnAlways,       N,  kCondNone,         kStepKeep},
  {"Chain_HQ PC AG2",                 0,  0, kWorkPairs,    kSlotAgc2,          kEnAgc2,        24,  kCondNone,         0},
  {nullptr,                           0,  0, kWorkSplit,    kSlotNone,          kEnAlways,       N,  kCondNone,         kStepKeep},
  {"Chain_HQ PC AG-C",                0,  0, kWorkRows,     kSlotPostAgc1,      kEnPostAgc1,    25,  kCondNone,         kStepDiffScaled},
  {"Chain_HQ PC AG-C2",               0, 20, kWorkRows,     kSlotPostAgc2,      kEnPostAgc2,    25,  kCondNone,         kStepDiffScaled},
  // equaliser, bass and treble at their first places
  {nullptr,                           0,  0, kWorkTap,      kTapEqIn,           kEnAlways,       N,  kCondEq01,        kStepKeep},
  {"Chain_HQ PC EQ",                  0,  0, kWorkRows,     kSlotEq0,           kEnEqualizer,   26,  kCondEq01,        kStepLabelIfCond},
  {nullptr,                           0,  0, kWorkTap,      kTapEqOut,          kEnAlways,       N,  kCondEq01,        kStepKeep},
  {nullptr,                           0,  0, kWorkRows,     kSlotMultibandBass, kEnBassMultiband, 28, kCondNone,        0},
  {"Chain_HQ PC KORB0",               0,  0, kWorkKorb,     kSlotKorb0,         kEnAlways,       N,  kCondNone,         0},
  {"Chain_HQ PC WENA0",               0,  0, kWorkWena,     kSlotWena0,         kEnAlways,       N,  kCondNone,         0},
  {nullptr,                           0,  0, kWorkWithReference, kSlotHighsExciter, kEnHighsExciter, 36, kCondHighs0,   kStepDiff},
  {nullptr,                           0,  0, kWorkWithReference, kSlotBrilliance, kEnBrilliance,  37,  kCondNone,         kStepDiff},
  {nullptr,                           0,  0, kWorkAmBrilliance, kSlotAmBrilliance, kEnAmBrilliance, 38, kCondNone,        kStepDiff},
  {nullptr,                           0,  0, kWorkBandPair, kSlotBassHarmonics, kEnBassHarmonics, 39, kCondHarmonics3,  kStepDiff},
  {nullptr,                           0, 21, kWorkNone,     kSlotNone,          kEnAlways,       N,  kCondNone,         kStepKeep},
  // multiband section
  {"Chain_HQ PC MB2",                 0,  0, kWorkRows,     kSlotMb2,           kEnOldMultiband, 41, kCondNone,         0},
  {"Chain_HQ PC MB3",                 0,  0, kWorkMb3,      kSlotMultiband1,    kEnAlways,      40,  kCondNone,         kStepKeep},
  {"Chain_HQ PC EQ 2",               23,  0, kWorkTap,      kTapEqIn,           kEnAlways,       N,  kCondEq2,         kStepKeep},
  {nullptr,                           0,  0, kWorkRows,     kSlotEq1,           kEnEqualizer,   42,  kCondEq2,          0},
  {nullptr,                           0,  0, kWorkTap,      kTapEqOut,          kEnAlways,       N,  kCondEq2,         kStepKeep},
  {"Chain_HQ PC KORB1",              24,  0, kWorkKorb,     kSlotKorb1,         kEnAlways,       N,  kCondNone,         0},
  {"Chain_HQ PC WENA1",               0,  0, kWorkWena,     kSlotWena1,         kEnAlways,       N,  kCondNone,         0},
  {nullptr,                           0,  0, kWorkWithReference, kSlotHighsExciter, kEnHighsExciter, 47, kCondHighs1,   kStepDiff},
  {nullptr,                           0,  0, kWorkLegacyBassBoost, kSlotLegacyBassBoost, kEnLegacyBassBoost, 49, kCondLegacy1, 0},
  {nullptr,                           0,  0, kWorkBandPair, kSlotBassBoost,     kEnBassBoost,   49,  kCondLegacy1,      kStepDiff},
  {"Chain_HQ PC EQ 3",                0,  0, kWorkTap,      kTapEqIn,           kEnAlways,       N,  kCondEq3,         kStepKeep},
  {nullptr,                           0,  0, kWorkRows,     kSlotEq2,           kEnEqualizer,   50,  kCondEq3,          0},
  {nullptr,                           0,  0, kWorkTap,      kTapEqOut,          kEnAlways,       N,  kCondEq3,         kStepKeep},
  {nullptr,                          25, 26, kWorkMb2Series, kSlotMultiband2,   kEnAlways,      51,  kCondNone,         0},
  {"Chain_HQ PC KORB2",               0,  0, kWorkKorb,     kSlotKorb2,         kEnAlways,       N,  kCondNone,         0},
  {"Chain_HQ PC WENA2",               0,  0, kWorkWena,     kSlotWena2,         kEnAlways,       N,  kCondNone,         0},
  {nullptr,                           0,  0, kWorkWithReference, kSlotHighsExciter, kEnHighsExciter, 55, kCondHighs2,   kStepDiff},
  {nullptr,                           0,  0, kWorkLegacyBassBoost, kSlotLegacyBassBoost, kEnLegacyBassBoost, 56, kCondLegacy2, 0},
  {nullptr,                           0, 27, kWorkBandPair, kSlotBassBoost,     kEnBassBoost,   56,  kCondLegacy2,      kStepDiff | kStepSignalAfter},
  {nullptr,                           0,  0, kWorkBassExciter, L(kLocalSpectralK), kEnBassExciter, 57, kCondOrderAbove9, 0},
  // limiting section
  {"Chain_HQ PC LP ETC",             28,  0, kWorkPrefilter, kSlotFftLp,        kEnPrefilter,   58,  kCondNone,         0},
  {nullptr,                          29,  0, kWorkRows,     kSlotBassClipper,   kEnBassClipper, 60,  kCondLp1,          kStepDiff},
  {"Chain_HQ PC SB1",                 0,  0, kWorkRows,     kSlotSingleband,    kEnSb1,         61,  kCondNone,         kStepDiffScaled},
  {"Chain_HQ PC SB2",                 0,  0, kWorkRows,     kSlotSb2,           kEnSb2,         61,  kCondNone,         kStepDiffScaled},
  {"Chain_HQ PC ICN2",                0,  0, kWorkRows,     kSlotIcn2,          kEnIcn2,        61,  kCondNone,         kStepDiffScaled},
  {"Chain_HQ PC EQ 4",                0,  0, kWorkTap,      kTapEqIn,           kEnAlways,       N,  kCondEq4,         kStepKeep},
  {nullptr,                           0,  0, kWorkRows,     kSlotEq3,           kEnEqualizer,   62,  kCondEq4,          0},
  {nullptr,                           0,  0, kWorkTap,      kTapEqOut,          kEnAlways,       N,  kCondEq4,         kStepKeep},
  {"Chain_HQ PC 412-1",               0,  0, kWork412One,   kSlotBs412,         kEnAlways,       N,  kCondFirst412,     kStepKeep},
  {"Chain_HQ PC ILDP",                0,  0, kWorkIldp,      kSlotIldp,         kEnIldp,        65,  kCondNone,         0},
  {"Chain_HQ PC ICN3",                0,  0, kWorkIcn3,     kSlotIcn3,          kEnAlways,      63,  kCondNone,         kStepNormalOnly | kStepKeep},
  // late filters
  {"Chain_HQ PC LP2 ETC",             0,  0, kWorkLatePrefilter, kSlotFftLp3,     kEnAlways,      58,  kCondNone,         0},
  {nullptr,                           0,  0, kWorkTap,      kTapPhaseIn,        kEnLateRotator,  N,  kCondNone,         kStepKeep},
  {nullptr,                           0,  0, kWorkRows,     kSlotPhaseRotator,  kEnLateRotator, 17,  kCondNone,         0},
  {nullptr,                           0,  0, kWorkTap,      kTapPhaseOut,       kEnLateRotator,  N,  kCondNone,         kStepKeep},
  {nullptr,                           0, 30, kWorkRows,     kSlotBassClipper,   kEnBassClipper, 64,  kCondLp0,          kStepDiff},
  {nullptr,                           0,  0, kWorkOverlapSetUp, kSlotNone,        kEnAlways,       N,  kCondNone,         kStepKeep},
  // final clip section
  {"Chain_HQ PC ES",                  0,  0, kWorkDeesser,  kSlotDeesser1,      kEnDeesser,     65,  kCondComposite,    0},
  {"Chain_HQ PC FC",                  0,  0, kWorkRows,     kSlotFcPre,         kEnFcPre,       65,  kCondNone,         kStepDiffScaled},
  {nullptr,                           0,  0, kWorkClipF,    L(kLocalClipperF),  kEnFcPre,       65,  kCondNotComposite, 0},
  {nullptr,                           0,  0, kWorkFcHandOver, kSlotNone,        kEnAlways,       N,  kCondNone,         kStepKeep},
  {nullptr,                           0,  0, kWork412OneB,  kSlotBs412,         kEnAlways,       N,  kCondNone,         kStepKeep},
  {nullptr,                           0,  0, kWorkClStage,  kSlotNone,          kEnAlways,       N,  kCondNone,         kStepKeep},
  // MPX power, output passes, end
  {"Chain_HQ PC 412-2",               0,  0, kWork412Two,   kSlotNone,          kEnAlways,      65,  kCondNone,         kStepKeep},
  {nullptr,                           0,  0, kWorkOutputPasses, kSlotNone,      kEnAlways,       N,  kCondNone,         kStepKeep},
  {nullptr,                           0,  0, kWorkEnd,      kSlotNone,          kEnAlways,       N,  kCondNone,         kStepKeep},
};
// clang-format on

const int32_t kFrontEndStepCount = sizeof kFrontEndSteps / sizeof kFrontEndSteps[0];
const int32_t kMainStepCount = sizeof kMainSteps / sizeof kMainSteps[0];
