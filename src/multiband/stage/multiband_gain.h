#pragma once

// MultibandGain: the gain computer of one band of a multiband compressor,
// and on its own the whole wideband compressor of the post-AGC and second
// single-band stages. Per block: setupBlock (geometry, side-chain weights,
// curve tables, static gain, the block's selection values), levelStage per
// channel, selectKernel per channel (one member of the kernel family, which
// ends in limitBandGain), and the channel linking steps.

#include <atomic>
#include <cstdint>

#include "dsp/processing_block.h"
#include "multiband/compressor_stage.h"
#include "multiband/kernels/kernel_state.h"
#include "multiband/stage/multiband_settings.h"

namespace quillon {

struct FftWorkspace;
struct FilterDesign;
struct FrameGeometry;
struct MultibandRows;
struct ProcessingSettings;
struct ScratchPool;

inline constexpr int32_t kBandRow = 4224;  // per channel stride of every band buffer
inline constexpr int32_t kCurvePoints = 704;
inline constexpr int32_t kWeightBins = 2144;

// Values the selection derives once per block, before any channel runs
// (both channels read them at the same time).
struct KernelArgs {
  float outputGain = 1.0f;
  float rampStep = 1.0f;
  float gateReciprocal = 1.0f;
  float kneeLow = 1.0f;
  float kneeHigh = 1.0f;
  float threshold = 1.0f;
  float slowConstRelease = 0.0f;
  float fastConstRelease = 0.0f;
  int32_t lookAhead = 0;  // points
};

class MultibandGain : public ProcessingBlock, public CompressorStage {
 public:
  MultibandGain(CompressorSettings* settings, uint8_t lowLatency);
  void reset() override;
  void clearHistory();

  // Once per block before any channel work. False when the block cannot be
  // run (frame order outside 5..12, or a scratch claim failed): the caller
  // then leaves the band untouched; every claimed buffer is already back.
  bool setupBlock(const FftWorkspace* workspace, const FrameGeometry& geometry, float* channels,
                  int32_t channelCount);
  // The per-block selection values and curve tables (called by setupBlock).
  void prepareKernels();
  void levelStage(int32_t channel);
  void selectKernel(int32_t channel, int32_t deferApply);
  void limitBandGain(int32_t channel, int32_t lookahead, float outputGain);
  void linkChannelLevels();
  void holdAndLinkGains();
  // Returns the three scratch buffers claimed by setupBlock.
  void releaseBlockBuffers();

  // The stand-alone run over the chain's rows.
  void process(StageCall& call) override;
  void compress(StageCall& call, const CompressorInputs& inputs) override;
  void run(const FftWorkspace* workspace, const FrameGeometry& geometry, float* channels,
           int32_t channelCount, uint8_t* direction);

  // The kernel family's member (1..121) the last selection chose for
  // channel 0; 0 for the special modes and the two members without a number.
  int32_t lastMember() const { return lastMember_.load(std::memory_order_relaxed); }
  // Selections made since construction, per channel (tests count them).
  uint32_t selections(int32_t channel) const {
    return selections_[channel].load(std::memory_order_relaxed);
  }
  const KernelArgs& kernelArgs() const { return args_; }

  CompressorSettings* settings;
  uint8_t lowLatency;
  int32_t ownerIndex = -1;
  float externalLevelFactor = 1.0f;
  float staticMakeupGain = 1.0f;
  float densityFactor = 1.0f;
  float detectionMultiplier = 1.0f;
  uint8_t rmsDetection = 0;
  uint8_t peakType0 = 0;

  // Per block copies.
  const float* fadeWindow = nullptr;
  const float* tailWindow = nullptr;
  const float* longOverlapWindow = nullptr;
  const float* frameWindow = nullptr;
  float* bandSignal = nullptr;
  float* levelSignal = nullptr;
  float* kernelLevel = nullptr;
  float* levelEnvelope = nullptr;
  ScratchPool* pool = nullptr;
  int32_t channelCount = 0;
  int32_t overlap = 0;
  int32_t frameSize = 0;
  uint8_t longOverlap = 0;

  // Running state per channel.
  float hopGain[2];
  // The combined gain at the next frame's start, left by the owner's group
  // and pair output for the kernels.
  float restartGain[2] = {1.0f, 1.0f};
  std::atomic<float> minGain[2];
  std::atomic<uint8_t> minGainRestart[2];
  // For a gain bar (relaxed): per channel the gain the last block applied
  // at its hop point, the band gain times the limit factor (channel 0 for
  // both on one channel); every block that ran sets `shownFresh` and the
  // reader clears it.
  std::atomic<float> shownGain[2] = {1.0f, 1.0f};
  std::atomic<uint8_t> shownFresh{0};
  float limiterRelease = 2.0f;
  std::atomic<uint32_t> ditherSeed{0};
  std::atomic<uint64_t> gainHistogram[2][128];
  std::atomic<uint64_t> gainHistogramTotal[2];
  KernelChannelWords kernelWords[2];
  KernelBlockWords kernelBlock;
  ExpanderState expander;

  alignas(64) float sidechainFrame[2][4256];
  alignas(64) float overlapTail[2][kBandRow];
  alignas(64) float kernelGain[2][kBandRow];
  alignas(64) float gainCurve[2][kBandRow];
  alignas(64) float sidechainWeights[kWeightBins];
  float groupMax[2][512], groupSignedSum[2][512], groupMagnitudeSum[2][512];
  float ratioCurve[130], kneeCurve[130];
  float attackCurve[kCurvePoints], releaseCurve[kCurvePoints];
  float fastAttackCurve[kCurvePoints], fastReleaseCurve[kCurvePoints];

 private:
  void buildSidechainWeights();
  void buildCurveTables();

  KernelArgs args_;
  // FFT work areas of the level stage, one per channel (both channels run at once).
  alignas(64) float fftScratch_[2][2 * kBandRow];
  // Change keys.
  float curveKeySlope_ = -1.0f, curveKeyKnee_ = -1.0f, curveKeyThreshold_ = -1.0f;
  float curveKey_[4][2];
  float weightKeyRate_ = -1.0f;
  int32_t weightKeySize_ = -1;
  uint8_t weightKeyFlags_[3] = {};
  int32_t weightKeyEqualiser_ = -1;  // the equaliser's change stamp, while it is on
  float peqResponse_[kWeightBins];
  uint8_t orderReported_ = 0;
  std::atomic<int32_t> lastMember_{0};
  std::atomic<uint32_t> selections_[2] = {};
};

// A gain computer that owns its settings: the wideband compressors of the
// post-AGC and second single-band stages.
class WidebandGain : public MultibandGain {
 public:
  explicit WidebandGain(uint8_t lowLatency);
  ~WidebandGain() override;
  void compress(StageCall& call, const CompressorInputs& inputs) override;
  // Binds the processing settings record whose rows fill this compressor's
  // settings at the start of every block (none: the settings stay as set).
  void bindSettings(const ProcessingSettings* record, const MultibandRows* rows);

  CompressorSettings ownSettings;
  DynamicsBandSettings ownBand{};
  // The level the owning stage hands over for the threshold (the AGC's
  // target for the post-AGC compressor), stored by the settings side and
  // taken at the start of each block.
  std::atomic<float> externalLevel{1.0f};

 private:
  FilterDesign* equaliser_;
  // Bound by the settings side while blocks run.
  std::atomic<const ProcessingSettings*> record_{nullptr};
  std::atomic<const MultibandRows*> rows_{nullptr};
};

}  // namespace quillon
