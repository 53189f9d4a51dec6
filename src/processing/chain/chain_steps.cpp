/*
 * Lays down the order in which a block passes through the processing chain, as two constant tables
 * with no executable code. The first covers the front end, from input to the row that sets
 * kMarkFrontEndDone; the second runs from the phase section through dynamics, equalising and
 * limiting to the output passes and the end of the block. A row pairs a kind of work with the
 * object it acts on and with the enable byte, hear index and condition that govern it. The mark
 * columns order blocks that are in the chain together, so state shared through ChainStages depends
 * on row position.
 */
#include "processing/chain/chain_steps.h"

#include "processing/chain/processing_chain.h"
#include "runtime/block_order.h"

namespace quillon {

namespace {

// Builds the slot-column value for an object that is not in the path's StageSlot list, by moving
// its local index up by kLocalBase; the bass exciter and the final clipper rows use it. What the
// column means depends on the work column: kWorkTap and kWorkTapPair rows put a ChainTap there
// instead. The number alone is therefore ambiguous: 4 is kTapEqIn in a tap row but
// kSlotDequantizer in a kWorkRows row, so change the two columns together. The cast is explicit,
// so the compiler will not reject a sum that is too large for 16 bits.
constexpr int16_t L(int32_t local) { return static_cast<int16_t>(kLocalBase + local); }
// Short form that keeps the hear column narrow, for rows that carry no hear index of their own.
// These are mainly taps, layout changes, hand-overs and the microphone rows, but also the KORB and
// WENA rows. The indices in the other rows are not row positions and do not rise steadily: phase
// impulse has 17 and comes before stereo repair with 5, and several rows share 65. A new row
// therefore needs its index chosen on purpose, not counted from its neighbours. The band block has
// the special kHearBandBlock, as its index is held in bandBlockHearIndex.
constexpr int16_t N = kNoHearGate;

}  // namespace

// clang-format off
const ChainStep kFrontEndSteps[] = {
  // label                   wait before                mark after            work                   slot                         enable                     hear            cond                   flags
  {"Chain_HQ PC IN",         kMarkFrontEnd,             kNoMark,              kWorkFrontIn,          kSlotNone,                   kEnAlways,                 N,              kCondNone,             kStepKeep},
  {"Chain_HQ PC ANAL FM DE", kNoMark,                   kNoMark,              kWorkVoiceDetect,      kSlotVoiceDetector,          kEnAlways,                 N,              kCondNone,             0},
  {"Chain_HQ PC PN",         kNoMark,                   kNoMark,              kWorkRows,             kSlotDehummer,               kEnDehummer,               -1,             kCondDehumEarly,       kStepDiff},
  {"Chain_HQ PC DC",         kNoMark,                   kNoMark,              kWorkDeclip,           kSlotDeclipper,              kEnDeclipper,              0,              kCondNone,             kStepDiff},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkTap,              kTapDeclipper,               kEnAlways,                 N,              kCondNone,             kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkClipMarkers,      kSlotDeclipper,              kEnAlways,                 N,              kCondNone,             kStepKeep | kStepNormalOnly},
  {"Chain_HQ PC DQ",         kMarkDequantizer,          kNoMark,              kWorkRows,             kSlotDequantizer,            kEnDequantizer,            1,              kCondNone,             kStepDiff},
  {"Chain_HQ PC PN2",        kMarkLateDehummer,         kNoMark,              kWorkRows,             kSlotDehummer,               kEnDehummer,               -1,             kCondDehumLate,        kStepDiff},
  {"Chain_HQ PC DL",         kMarkPreRingingKiller,     kNoMark,              kWorkDelossifier,      kSlotDelossifier,            kEnAlways,                 2,              kCondNone,             0},
  {nullptr,                  kMarkDelossifierDone,      kNoMark,              kWorkNone,             kSlotNone,                   kEnAlways,                 N,              kCondNone,             0},
  {"Chain_HQ DR",            kMarkDeReverb,             kNoMark,              kWorkRows,             kSlotDeReverb,               kEnableOwn,                N,              kCondNone,             kStepDiff},
  {"Chain_HQ PC FH",         kNoMark,                   kNoMark,              kWorkFmHiss,           kSlotFmHiss,                 kEnFmHiss,                 6,              kCondNone,             0},
  {"Chain_HQ PC NG ETC",     kNoMark,                   kNoMark,              kWorkRows,             kSlotNoiseGate,              kEnNoiseGate,              6,              kCondNone,             0},
  {nullptr,                  kNoMark,                   kMarkFrontEndDone,    kWorkFrontOut,         kSlotNone,                   kEnAlways,                 N,              kCondNone,             kStepKeep},
};

// Row order is behaviour here. One object can stand at several places: kSlotBassHarmonics has six
// rows, told apart by kCondHarmonics0 to kCondHarmonics5, while the phase rotator's two places use
// separate enable bytes. AGC 2 works on pairs, so it must stay between kWorkInterleave and
// kWorkSplit. kWorkOverlapSetUp has to precede the de-esser and the output passes, which use the
// emphasis fields it sets. The kWorkNone row with kMarkMultibandStart does no processing but opens
// the stretch where linkState may be used. Labels are not unique keys: "Chain_HQ PC DL" is the
// delay line here and the delossifier in the front end.
const ChainStep kMainSteps[] = {
  // phase section
  {"Chain_HQ PC II",         kNoMark,                   kNoMark,              kWorkNone,             kSlotNone,                   kEnAlways,                 N,              kCondNone,             kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkHighPass,         kSlotHighPass,               kEnHighPass,               58,             kCondNone,             kStepDiff},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkTap,              kTapPhaseIn,                 kEnAlways,                 N,              kCondPhaseTaps,        0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkRows,             kSlotPhaseImpulse,           kEnPhaseImpulse,           17,             kCondNone,             0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkTap,              kTapPhaseOut,                kEnAlways,                 N,              kCondPhaseTaps,        kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkNoise,            kSlotNone,                   kEnAlways,                 N,              kCondNone,             kStepKeep},
  {"Chain_HQ PC PR ETC",     kMarkPhaseRotator,         kNoMark,              kWorkTap,              kTapPhaseIn,                 kEnEarlyRotator,           N,              kCondNone,             kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkRows,             kSlotPhaseRotator,           kEnEarlyRotator,           17,             kCondNone,             0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkTap,              kTapPhaseOut,                kEnEarlyRotator,           N,              kCondNone,             kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkEarlyLowpass,     kSlotEarlyLowpass,           kEnFftLowpass,             58,             kCondNone,             0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkTapPair,          kTapAfterPhase0,             kEnAlways,                 N,              kCondNone,             kStepKeep},
  // stereo section
  {"Chain_HQ PC ST",         kNoMark,                   kNoMark,              kWorkRows,             kSlotStereoRepair,           kEnStereoRepair,           5,              kCondStereo,           kStepDiff},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkTapPair,          kTapAfterStereo0,            kEnAlways,                 N,              kCondNone,             kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkRows,             kSlotStereoBoost,            kEnStereoBoost,            7,              kCondStereo,           kStepDiff},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkRows,             kSlotStereoImage,            kEnStereoImage,            8,              kCondStereo,           kStepDiff},
  {"Chain_HQ PC SD",         kNoMark,                   kNoMark,              kWorkRows,             kSlotStereoDelay,            kEnStereoDelay,            10,             kCondStereo,           kStepDiff},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkRows,             kSlotReverb,                 kEnReverb,                 11,             kCondStereo,           kStepDiff},
  {"Chain_HQ PC DL",         kNoMark,                   kNoMark,              kWorkRows,             kSlotDelayLine,              kEnChannelDelay,           12,             kCondStereo,           0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkTapPair,          kTapAfterDelay0,             kEnAlways,                 N,              kCondNone,             kStepKeep},
  {nullptr,                  kNoMark,                   kMarkPreAmp,          kWorkPreAmp,           kSlotNone,                   kEnAlways,                 13,             kCondNone,             0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkSideChain,        kSlotNone,                   kEnAlways,                 N,              kCondNone,             kStepKeep},
  {"Chain_HQ PC ND",         kNoMark,                   kNoMark,              kWorkRows,             kSlotMultibandNd,            kEnNd,                     14,             kCondNone,             kStepDiff},
  {nullptr,                  kNoMark,                   kMarkNdDone,          kWorkTap,              kTapNd,                      kEnAlways,                 N,              kCondNone,             kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkRows,             kSlotBassHarmonics,          kEnBassHarmonics,          16,             kCondHarmonics0,       kStepDiff},
  {"Chain_HQ PC PE",         kNoMark,                   kNoMark,              kWorkRows,             kSlotPhaseEq,                kEnPhaseEq,                18,             kCondNone,             0},
  {nullptr,                  kNoMark,                   kMarkPhaseEqDone,     kWorkRows,             kSlotMultibandPe,            kEnPeMultiband,            19,             kCondNone,             0},
  // microphone chain
  {"Chain_HQ PN-MIC",        kNoMark,                   kNoMark,              kWorkMic,              kSlotMicDehummer,            kEnableOwn,                N,              kCondNone,             kStepMic | kStepDiff},
  {"Chain_HQ DR-MIC",        kNoMark,                   kNoMark,              kWorkMic,              kSlotMicDeReverb,            kEnableOwn,                N,              kCondNone,             kStepMic},
  {"Chain_HQ NG-MIC",        kNoMark,                   kNoMark,              kWorkMic,              kSlotMicGate,                kEnableOwn,                N,              kCondNone,             kStepMic},
  {"Chain_HQ AGC2-MIC",      kNoMark,                   kNoMark,              kWorkMic,              kSlotMicAgc2,                kEnableOwn,                N,              kCondNone,             kStepMic},
  {"Chain_HQ MB3-MIC",       kNoMark,                   kNoMark,              kWorkMic,              kSlotMicMultiband,           kEnableOwn,                N,              kCondNone,             kStepMic},
  {"Chain_HQ SB-MIC",        kNoMark,                   kNoMark,              kWorkMic,              kSlotMicSb,                  kEnableOwn,                N,              kCondNone,             kStepMic | kStepDiffScaled},
  {nullptr,                  kNoMark,                   kMarkMicrophonesDone, kWorkMicMix,           kSlotNone,                   kEnAlways,                 N,              kCondNone,             kStepMic},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkRows,             kSlotBassHarmonics,          kEnBassHarmonics,          20,             kCondHarmonics1,       kStepDiff},
  // unlabelled steps after the phase equaliser
  {nullptr,                  kNoMark,                   kNoMark,              kWorkBandBlock,        kSlotBandBlock,              kEnBandBlock,              kHearBandBlock, kCondBand1,            kStepDiff},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkTwinBoost,        kSlotBoostA,                 kEnBoost,                  21,             kCondNone,             kStepDiff},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkAgcMultiband,     kSlotMultibandAgc,           kEnAgcMultiband,           23,             kCondNone,             kStepDiffScaled},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkInterleave,       kSlotNone,                   kEnAlways,                 N,              kCondNone,             kStepKeep},
  // AGC section
  {"Chain_HQ PC AG",         kNoMark,                   kNoMark,              kWorkAgc,              kSlotAgc,                    kEnAgc,                    24,             kCondNone,             0},
  {"Chain_HQ PC ICN1",       kNoMark,                   kNoMark,              kWorkGainPrediction,   kSlotNone,                   kEnAlways,                 N,              kCondNone,             kStepKeep},
  {"Chain_HQ PC AG2",        kNoMark,                   kNoMark,              kWorkPairs,            kSlotAgc2,                   kEnAgc2,                   24,             kCondNone,             0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkSplit,            kSlotNone,                   kEnAlways,                 N,              kCondNone,             kStepKeep},
  {"Chain_HQ PC AG-C",       kNoMark,                   kNoMark,              kWorkRows,             kSlotPostAgcGain,            kEnPostAgcGain,            25,             kCondNone,             kStepDiffScaled},
  {"Chain_HQ PC AG-C2",      kNoMark,                   kMarkAgcDone,         kWorkRows,             kSlotPostAgcEngine,          kEnPostAgcEngine,          25,             kCondNone,             kStepDiffScaled},
  // equaliser, bass and treble at their first places
  {nullptr,                  kNoMark,                   kNoMark,              kWorkTap,              kTapEqIn,                    kEnAlways,                 N,              kCondEq01,             kStepKeep},
  {"Chain_HQ PC EQ",         kNoMark,                   kNoMark,              kWorkRows,             kSlotEq0,                    kEnEqualizer,              26,             kCondEq01,             kStepLabelIfCond},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkTap,              kTapEqOut,                   kEnAlways,                 N,              kCondEq01,             kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkRows,             kSlotMultibandBass,          kEnBassMultiband,          28,             kCondNone,             0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkRows,             kSlotBassHarmonics,          kEnBassHarmonics,          29,             kCondHarmonics2,       kStepDiff},
  {"Chain_HQ PC KORB0",      kNoMark,                   kNoMark,              kWorkKorb,             kSlotKorb0,                  kEnAlways,                 N,              kCondNone,             0},
  {"Chain_HQ PC WENA0",      kNoMark,                   kNoMark,              kWorkWena,             kSlotWena0,                  kEnAlways,                 N,              kCondNone,             0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkWithReference,    kSlotHighsExciter,           kEnHighsExciter,           36,             kCondHighs0,           kStepDiff},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkWithReference,    kSlotBrilliance,             kEnBrilliance,             37,             kCondNone,             kStepDiff},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkAmBrilliance,     kSlotAmBrilliance,           kEnAmBrilliance,           38,             kCondNone,             kStepDiff},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkBandPair,         kSlotBassHarmonics,          kEnBassHarmonics,          39,             kCondHarmonics3,       kStepDiff},
  {nullptr,                  kNoMark,                   kMarkMultibandStart,  kWorkNone,             kSlotNone,                   kEnAlways,                 N,              kCondNone,             kStepKeep},
  // multiband section
  {"Chain_HQ PC MB2",        kNoMark,                   kNoMark,              kWorkRows,             kSlotOldMultiband,           kEnOldMultiband,           41,             kCondNone,             0},
  {"Chain_HQ PC MB3",        kNoMark,                   kNoMark,              kWorkMultiband1,       kSlotMultiband1,             kEnAlways,                 40,             kCondNone,             kStepKeep},
  {"Chain_HQ PC EQ 2",       kMarkEqualizerAtMultiband, kNoMark,              kWorkTap,              kTapEqIn,                    kEnAlways,                 N,              kCondEq2,              kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkRows,             kSlotEq1,                    kEnEqualizer,              42,             kCondEq2,              0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkTap,              kTapEqOut,                   kEnAlways,                 N,              kCondEq2,              kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkRows,             kSlotMultibandBass,          kEnBassMultibandLate,      43,             kCondNone,             0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkBandPair,         kSlotBassHarmonics,          kEnBassHarmonics,          44,             kCondHarmonics4,       kStepDiff},
  {"Chain_HQ PC KORB1",      kMarkKorbAtMultiband,      kNoMark,              kWorkKorb,             kSlotKorb1,                  kEnAlways,                 N,              kCondNone,             0},
  {"Chain_HQ PC WENA1",      kNoMark,                   kNoMark,              kWorkWena,             kSlotWena1,                  kEnAlways,                 N,              kCondNone,             0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkWithReference,    kSlotHighsExciter,           kEnHighsExciter,           47,             kCondHighs1,           kStepDiff},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkLegacyBassBoost,  kSlotLegacyBassBoost,        kEnLegacyBassBoost,        49,             kCondLegacy1,          0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkBandPair,         kSlotBassBoost,              kEnBassBoost,              49,             kCondLegacy1,          kStepDiff},
  {"Chain_HQ PC EQ 3",       kNoMark,                   kNoMark,              kWorkTap,              kTapEqIn,                    kEnAlways,                 N,              kCondEq3,              kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkRows,             kSlotEq2,                    kEnEqualizer,              50,             kCondEq3,              0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkTap,              kTapEqOut,                   kEnAlways,                 N,              kCondEq3,              kStepKeep},
  {nullptr,                  kMarkMultiband2,           kMarkMultiband2Done,  kWorkMultiband2Series, kSlotMultiband2,             kEnAlways,                 51,             kCondNone,             0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkBandPair,         kSlotBassHarmonics,          kEnBassHarmonics,          52,             kCondHarmonics5,       kStepDiff},
  {"Chain_HQ PC KORB2",      kNoMark,                   kNoMark,              kWorkKorb,             kSlotKorb2,                  kEnAlways,                 N,              kCondNone,             0},
  {"Chain_HQ PC WENA2",      kNoMark,                   kNoMark,              kWorkWena,             kSlotWena2,                  kEnAlways,                 N,              kCondNone,             0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkWithReference,    kSlotHighsExciter,           kEnHighsExciter,           55,             kCondHighs2,           kStepDiff},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkLegacyBassBoost,  kSlotLegacyBassBoost,        kEnLegacyBassBoost,        56,             kCondLegacy2,          0},
  {nullptr,                  kNoMark,                   kMarkBassBoostDone,   kWorkBandPair,         kSlotBassBoost,              kEnBassBoost,              56,             kCondLegacy2,          kStepDiff | kStepSignalAfter},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkBassExciter,      L(kLocalBassExciter),        kEnBassExciter,            57,             kCondOrderAbove9,      0},
  // limiting section
  {"Chain_HQ PC LP ETC",     kMarkPrefilters,           kNoMark,              kWorkPrefilter,        kSlotPrefilter,              kEnPrefilter,              58,             kCondNone,             0},
  {nullptr,                  kMarkLimiting,             kNoMark,              kWorkRows,             kSlotBassClipper,            kEnBassClipper,            60,             kCondBassClipperEarly, kStepDiff},
  {"Chain_HQ PC SB1",        kNoMark,                   kNoMark,              kWorkSingleband,       kSlotSingleband,             kEnSingleband,             61,             kCondNone,             kStepDiffScaled},
  {"Chain_HQ PC SB2",        kNoMark,                   kNoMark,              kWorkRows,             kSlotSecondSinglebandGain,   kEnSecondSinglebandGain,   61,             kCondNone,             kStepDiffScaled},
  {"Chain_HQ PC ICN2",       kNoMark,                   kNoMark,              kWorkRows,             kSlotSecondSinglebandEngine, kEnSecondSinglebandEngine, 61,             kCondNone,             kStepDiffScaled},
  {"Chain_HQ PC EQ 4",       kNoMark,                   kNoMark,              kWorkTap,              kTapEqIn,                    kEnAlways,                 N,              kCondEq4,              kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkRows,             kSlotEq3,                    kEnEqualizer,              62,             kCondEq4,              0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkTap,              kTapEqOut,                   kEnAlways,                 N,              kCondEq4,              kStepKeep},
  {"Chain_HQ PC 412-1",      kNoMark,                   kNoMark,              kWorkEarlyBs412,       kSlotBs412,                  kEnAlways,                 N,              kCondEarlyBs412,       kStepKeep},
  {"Chain_HQ PC ILDP",       kNoMark,                   kNoMark,              kWorkIldp,             kSlotIldp,                   kEnIldp,                   65,             kCondNone,             0},
  {"Chain_HQ PC ICN3",       kNoMark,                   kNoMark,              kWorkReferenceClipper, kSlotReferenceClipper,       kEnAlways,                 63,             kCondNone,             kStepNormalOnly | kStepKeep},
  // late filters
  {"Chain_HQ PC LP2 ETC",    kNoMark,                   kNoMark,              kWorkLatePrefilter,    kSlotDeferredPrefilter,      kEnAlways,                 58,             kCondNone,             0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkTap,              kTapPhaseIn,                 kEnLateRotator,            N,              kCondNone,             kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkRows,             kSlotPhaseRotator,           kEnLateRotator,            17,             kCondNone,             0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkTap,              kTapPhaseOut,                kEnLateRotator,            N,              kCondNone,             kStepKeep},
  {nullptr,                  kNoMark,                   kMarkLimitingDone,    kWorkRows,             kSlotBassClipper,            kEnBassClipper,            64,             kCondBassClipperLate,  kStepDiff},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkOverlapSetUp,     kSlotNone,                   kEnAlways,                 N,              kCondNone,             kStepKeep},
  // final clip section
  {"Chain_HQ PC ES",         kNoMark,                   kNoMark,              kWorkDeesser,          kSlotOnePassDeesser,         kEnDeesser,                65,             kCondComposite,        0},
  {"Chain_HQ PC FC",         kNoMark,                   kNoMark,              kWorkRows,             kSlotFinalClipPreStage,      kEnFcPre,                  65,             kCondNone,             kStepDiffScaled},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkFinalClipper,     L(kLocalFinalClipper),       kEnFinalClipPreStage,      65,             kCondNotComposite,     0},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkOutputCHandOver,  kSlotNone,                   kEnAlways,                 N,              kCondNone,             kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkLateBs412,        kSlotBs412,                  kEnAlways,                 N,              kCondNone,             kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkPrepareOutputC,   kSlotNone,                   kEnAlways,                 N,              kCondNone,             kStepKeep},
  // MPX power, output passes, end
  {"Chain_HQ PC 412-2",      kNoMark,                   kNoMark,              kWorkMpxPower,         kSlotNone,                   kEnAlways,                 65,             kCondNone,             kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkOutputPasses,     kSlotNone,                   kEnAlways,                 N,              kCondNone,             kStepKeep},
  {nullptr,                  kNoMark,                   kNoMark,              kWorkEnd,              kSlotNone,                   kEnAlways,                 N,              kCondNone,             kStepKeep},
};
// clang-format on

const int32_t kFrontEndStepCount = sizeof kFrontEndSteps / sizeof kFrontEndSteps[0];
// Both counts come from the array types at compile time, so adding or removing a row needs no
// second edit; as the tables stand they give 14 front-end and 105 main steps. The division works
// only where the full array is visible, as it is below the initialisers: applied to a pointer,
// sizeof would give the pointer's size and a wrong count. Rows without a label or without work
// count too, so these are numbers of rows and not of stages, and they differ from kSlotCount
// because some objects appear in several rows and others, such as kSlotBoostB, in none.
const int32_t kMainStepCount = sizeof kMainSteps / sizeof kMainSteps[0];

}  // namespace quillon
