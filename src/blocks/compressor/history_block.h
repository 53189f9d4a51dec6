#pragma once

// The state of one compressor of runCompressorStage: the control values its
// owner writes before each call, the gain state and meters the kernels carry
// from frame to frame, the per-kernel-block tables and the work arrays. It is
// never a stage of its own: the single-band stage, the AGCs, the
// pre-emphasis limiter and the BS.412 controller own states and pass them to
// runCompressorStage.

#include <atomic>
#include <cstdint>

#include "dsp/chain_stage.h"
#include "dsp/processing_block.h"

namespace quillon {

struct FftWorkspace;
struct FrameGeometry;
struct ProcessingSettings;

class HistoryBlock : public ProcessingBlock {
 public:
  enum : int32_t {
    kIndexes = 16,     // kernel-block indexes j
    kSubBlocks = 16,   // 256-sample sub-blocks of the longest frame
    kMaxPairs = 4096,  // longest frame
    kAccumulatorPairs = 4224,
    kFadeFloats = 2080,
  };
  // The eleven per-index rows (one pair per index and channel). The kernel
  // writes its gains for the owner, the owner supplies floors, ceilings
  // and the multiplier reference.
  enum Row : int32_t {
    kRowMainGain = 0,         // g' of the block
    kRowSecondaryGain = 1,    // q'
    kRowOutputTarget = 2,     // T
    kRowFloorMain = 3,        // owner: floor of the main gain
    kRowFloorSecondary = 4,   // owner: floor of the secondary gain
    kRowMultiplierRef = 5,    // owner: reference value of the gain multiplier
    kRowMainRaised = 6,       // max(g', previous output gain)
    kRowSecondaryRaised = 7,  // max(q', previous output gain)
    kRowTargetRaised = 8,     // max(T, previous output gain)
    kRowCeilingMain = 9,      // owner: ceiling of the main gain
    kRowCeilingSecondary = 10,
    kRows = 11
  };
  using PairRow = float[kSubBlocks][2];

  HistoryBlock();
  void reset() override;

  // Controls written by the owner.
  float targetLevel[2];
  float riseSpeed;  // per sample at 44,100 Hz and 50 % overlap
  float fallSpeed;
  float ownerValues[2];  // the owner's own values; the routine never reads them
  float holdBandDb;
  float peakFactor[2];
  // Kernel gain state.
  float mainGain[2];
  float secondaryGain[2];
  float outputGain[2];
  float rows[kRows][kIndexes][2];
  uint8_t floorMode;
  uint8_t ceilingMode;
  uint8_t multiplierOn;
  float multiplier;
  float multiplierBlend;
  // Meters.
  float minGainFirst[2];  // since the first call after reset
  float minGainReset[2];  // since reset
  float meanRatio[2];     // mean applied gain over mean target of the last block
  float lastApplied[2];   // hold-band state: the applied gain of the last sample
  float fullRiseLevel;    // 0: rise speed does not depend on the level
  float riseSpeedMul;
  float levelSpeedFactor;  // meter: the level-dependent factor of the last call
  uint8_t secondaryOn;
  float secondaryRatioStart;
  float secondaryRatioSpan;
  float unity[2];
  float peakRatio[kIndexes][kSubBlocks][2];
  float targetGainRow[kIndexes][2];
  const PairRow* coupledRows[kIndexes];  // another state's peakRatio rows
  float coupledGainLimit[kIndexes][2];
  float couplingFactor;
  float maxAppliedGain[2];
  float stereoIndependence;  // 1 independent channels, 0 fully linked
  uint8_t couplingOn;
  uint8_t softCurve;
  uint8_t shortBlockPeakLimit;
  float minPeakLimit[2];
  int32_t kernelCalls;
  float peakOvershoot[2];
  uint8_t deepMode;  // targets x 0.01, gain range x 100
  float riseAcceleration;
  uint8_t stereoPeakLink;
  uint8_t compositePowerCapped;  // composite-power detection, applied gain capped at 0.5
  uint8_t compositePower;        // composite-power detection
  uint8_t creepingCeilingOn;
  uint8_t altRiseLaw;
  int32_t kernelBlockLength;  // B
  uint8_t detectionLink;
  float linkFloorFactor;
  uint8_t linkFloorMax;  // 1: channel 1 takes the max with the floor, 0: adds it
  // Work arrays.
  float subEnergy[kSubBlocks][2];
  float kernelEnergy[kSubBlocks][2];
  float maxIncrements[kSubBlocks][2];
  float limitIncrements[kSubBlocks][2];
  float levelRing[8][2];
  float accumulator[kAccumulatorPairs][2];
  float fade[kFadeFloats];
  int32_t levelRingIndex;
  float riseProgress[4];  // main 0, main 1, secondary 0, secondary 1
  int32_t fadeKey;
  float lastLevels[2];
  float riseBoost[4];
  float levelHistory[5][2];  // this block and the four before
  int32_t boostCountdown[2];
  float secondaryMix[2];
  float secondaryEventWeight[2];
  float creepingCeiling[2];
  // Per call.
  int32_t overlap;
  int32_t advance;
  const float* Wc;
  const float* Wo;
  const float* Wq;
  const float* Wr;
  uint8_t longOverlap;
  uint8_t firstCall[4];
  float gainScale;
  float gainCeiling;
  float effectiveTarget[2];
  float riseStep;
  float fallStep;
  float overlapBalance;
  int32_t normaliserKey[2];
  float normalisers[kSubBlocks];
  float holdBandRatio;
  // Written by the AGC, read by nobody.
  float stereoReduction;
  // The gain a run leaves for its owner per channel: the mixed target of
  // the last kernel call (also after a detection-only run).
  float outputPair[2];
};

// One frame of interleaved stereo pairs through one compressor state: the
// level is measured per 256-sample sub-block of `input`, the gain kernel
// chosen by `mix` and `inverseMix` computes the gain and writes source x gain
// into output (either may be null: then only the state advances). `output`
// may equal `input`; it may equal `source` only while n is at most the
// kernel block length. n at most 4,096; 0 returns at once.
void runCompressorStage(HistoryBlock* state, const FftWorkspace* workspace,
                        const FrameGeometry* geometry, float mix, const float* input,
                        const float* source, float* output, int32_t n, uint8_t inverseMix);

// The single-band compressor's "AGC RMS style" block (stage SB1): owns one
// state configured for it (level-dependent rise off, independent channels,
// hard curve, deep mode) and, before every run, copies the four settings
// rise speed, fall speed, target level and peak factor into it.
class HistoryOwnerBlock : public ChainStage {
 public:
  HistoryOwnerBlock();
  ~HistoryOwnerBlock() override;
  HistoryOwnerBlock(const HistoryOwnerBlock&) = delete;
  HistoryOwnerBlock& operator=(const HistoryOwnerBlock&) = delete;

  // The state's reset, then the single-band configuration again.
  void reset();
  // Reads the four settings from the record (null: keeps what it holds).
  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_relaxed);
  }
  // Copies the settings into the state, then compresses the call's rows in
  // place (pairs interleaved through the call's common buffer).
  void process(StageCall& call) override;
  // Copies the settings into the state and runs the frame of interleaved
  // pairs in place.
  void runPairs(const FftWorkspace* workspace, const FrameGeometry* geometry, float* pairs,
                int32_t n);

  HistoryBlock* state() { return state_; }

 private:
  void configure();
  void copySettings();

  HistoryBlock* state_;
  std::atomic<const ProcessingSettings*> record_{nullptr};
};

}  // namespace quillon
