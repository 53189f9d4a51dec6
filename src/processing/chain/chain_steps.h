#pragma once

#include <cstdint>

#include "processing/chain/chain_stages.h"

namespace quillon {

// One step of the chain: an optional label (null keeps the stage's label),
// the block-order marks around it (BlockMark, runtime/block_order.h), the work, the object it runs,
// its enable byte, its hear position and its conditions.
enum StepWork : uint8_t {
  kWorkNone,      // marks only
  kWorkRows,      // the object in place on the main rows
  kWorkPairs,     // the object in place on the interleave buffer
  kWorkFrontIn,   // claim the front end's interleave buffer
  kWorkFrontOut,  // return it
  kWorkFmHiss,    // the object on the front end's interleaved copy
  kWorkMic,       // the object on the microphone rows
  kWorkMicMix,    // microphones into the programme, meters
  kWorkNoise,     // denormal guard
  kWorkPreAmp,
  kWorkInterleave,        // main rows into the interleave buffer for the AGC
  kWorkAgc,               // AGC from the interleave buffer into its output buffer
  kWorkGainPrediction,    // gain prediction, reference copy, AGC hand-over
  kWorkSplit,             // interleave buffer back into the main rows
  kWorkMultiband1,        // Multiband 1, its band record, kMarkBandRecordWritten, parallel branch
  kWorkMultiband2Series,  // Multiband 2 in series (at EQ 3)
  kWorkReferenceClipper,  // the object against the reference copy; returns it
  kWorkFinalClipper,      // FC: the chain's final clipper on the rows, without block order
  kWorkDeesser,           // ES: the one-pass or (FM pre-emphasis) two-pass de-esser on the pairs
  kWorkSingleband,        // SB1 on the main rows, classic or RMS style
  kWorkOutputCHandOver,   // FC, two output passes: output C takes the clipped block
  kWorkIldp,              // ILDP from the interleave buffer into a fresh one, which replaces it
  kWorkEarlyBs412,        // 412-1: the first BS.412 pass (bypass passed to the controller)
  kWorkLateBs412,         // 412-1B: label and the BS.412 pass between its emphasis filters
  kWorkPrepareOutputC,    // C/L: label, output flags, output C's emphasis filters
  kWorkMpxPower,          // MPX power stage and the way to the output passes
  kWorkOutputPasses,
  kWorkEnd,
  kWorkTap,              // channel 0 into the tap named by the slot field
  kWorkTapPair,          // channels 0 and 1 into that tap and the next, when the first exists
  kWorkEarlyLowpass,     // FFT low-pass before the processing (never below 16 kHz)
  kWorkPrefilter,        // the pre-filters of LP ETC (main buffer and reference copy)
  kWorkLatePrefilter,    // the second pre-filter when LP ETC deferred it
  kWorkHighPass,         // stage II's high-pass; its frequency is kept for KORB
  kWorkVoiceDetect,      // the voice detector and the chain's voice-activity word
  kWorkKorb,             // a KORB stage at the place of its slot (KORB0..2)
  kWorkWena,             // the WENA step at the place of its slot
  kWorkWithReference,    // the object on the rows, then on the reference copy
  kWorkAmBrilliance,     // AM brilliance with its pass count and low-pass
  kWorkBandPair,         // a band block on the rows, its twin (next slot) on the copy
  kWorkLegacyBassBoost,  // legacy bass boost on the interleave buffer
  kWorkBassExciter,      // the bass exciter between its spectrum histories
  kWorkBandBlock,        // the band block after the phase equaliser
  kWorkTwinBoost,        // boost engines A and B, their gains combined upward only
  kWorkAgcMultiband,     // the wideband pre-engine and the AGC multiband compressor
  kWorkOverlapSetUp,     // pre-emphasis fields of O1..O9; O1 over the block with the 412-1B byte
  kWorkDeclip,           // the declipper on the rows; the clip markers then follow it
  kWorkClipMarkers,      // the declipper's detection bytes (or zeros) into the clip-marker tap
  kWorkDelossifier,  // front-end DL: pre-ringing killer, kMarkHoleFiller, hole filler, the block's
                     // result
  kWorkSideChain,    // the block's side-chain high-pass frequencies
};

enum StepCondition : uint8_t {
  kCondNone,
  kCondStereo,
  kCondHighs0,
  kCondHighs1,
  kCondHighs2,
  kCondEq01,
  kCondEq2,
  kCondEq3,
  kCondEq4,
  kCondHarmonics0,
  kCondHarmonics1,
  kCondBand1,
  kCondBassClipperEarly,
  kCondBassClipperLate,
  kCondComposite,
  kCondNotComposite,
  kCondEarlyBs412,
  kCondDehumEarly,
  kCondDehumLate,
  kCondLegacy1,
  kCondLegacy2,
  kCondOrderAbove9,
  kCondPhaseTaps,  // the phase-impulse switch on, or none of the three phase switches
  kCondHarmonics3,
  kCondHarmonics2,
  kCondHarmonics4,
  kCondHarmonics5,
};

enum StepFlags : uint8_t {
  kStepNormalOnly = 1,    // not on the low-latency path (label and marks too)
  kStepMic = 2,           // only while the microphone chain is on (marks too)
  kStepKeep = 4,          // runs under the global bypass
  kStepDiff = 8,          // difference listening with the object's switch
  kStepDiffScaled = 16,   // ... scaled by the object's make-up gain
  kStepLabelIfCond = 32,  // the label is written only when the condition holds
  kStepSignalAfter = 64,  // the mark after is set without a wait
};

constexpr int16_t kNoHearGate = -100;
constexpr int16_t kHearBandBlock = -2;  // by the band block's hear index
constexpr int16_t kSlotNone = -1;
constexpr int16_t kLocalBase = 1000;  // slot numbers from here name chain-local objects
constexpr int8_t kEnableOwn = -1;     // the object's own enable byte
constexpr int8_t kNoMark = 0;         // no block-order mark before or after the step

struct ChainStep {
  const char* label;
  int8_t waitBefore;
  int8_t markAfter;
  StepWork work;
  int16_t slot;
  int8_t enable;
  int16_t hear;
  StepCondition cond;
  uint8_t flags;
};

extern const ChainStep kFrontEndSteps[];
extern const int32_t kFrontEndStepCount;
extern const ChainStep kMainSteps[];
extern const int32_t kMainStepCount;

}  // namespace quillon
