#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/chain_stage.h"
#include "dsp/processing_block.h"

namespace quillon {

class FftBlock;
struct FftWorkspace;
struct FrameGeometry;
struct ScratchPool;
struct ProcessingSettings;

// The "Bass protection (deprecated)" settings.
struct BassProtectionSettings {
  uint8_t enabled = 0;         // read by the chain
  uint8_t twoSteps = 0;        // lower first split and a second pass
  float clipLevel = 100.0f;    // per cent of full scale
  float deepBassBoost = 0.0f;  // per cent
};

// Spectral bin limiter of the bass protection: every bin of a processed
// block kept within a bounded ratio of the same bin of a reference block.
class BassProtectionSubBlock : public ProcessingBlock {
 public:
  BassProtectionSubBlock();
  ~BassProtectionSubBlock() override;
  BassProtectionSubBlock(const BassProtectionSubBlock&) = delete;
  BassProtectionSubBlock& operator=(const BassProtectionSubBlock&) = delete;
  void reset() override;
  void setGeometry(int32_t n, int32_t divisor, int32_t extra);

  // X and the reference are interleaved stereo blocks of N = blockSize
  // frames; the reference is compared through its own transform, at X's
  // scale. mode 6 leaves the limited merged spectrum (2N + 4 floats) in
  // out, any other mode the time block. pairs: 4 (N/2 + 1) floats of room.
  void processStereo(const FftWorkspace* ws, float* pairs, const float* x, float* out,
                     const float* reference, int32_t mode, float* spectrumScratch,
                     float* referenceScratch);
  // One channel's pairs (processed bin, reference bin; N/2 + 1 of them).
  void processChannel(float* pairs);
  void limitRange(float* pairs, int32_t first, int32_t end, float ratioLimit, float threshold,
                  float floor, float guard, bool guardOn);

  int32_t stateA = 0, stateB = 0;
  uint8_t enableFlag = 0, secondFlag = 0;
  float floorFactor = 2.0f;      // f: also switches the level guard on
  float restoreHeadroom = 2.0f;  // e
  float lowBinExtra = 0.0f;      // x
  uint8_t cutOffOn = 0;
  float cutOffHz = 0.0f;
  float leftLift = 0.0f, rightLift = 0.0f;
  float weightD1 = 1.0f, weightD2 = 1.0f;
  float ratioLimit = 1.0f;
  uint8_t limitBinZero = 0;
  float weightPassHz = 0.0f, weightStopHz = 0.0f;
  int32_t weightMarkers[2] = {-1, -1};
  float binZeroRatio = 1.0f;
  float highBandBlend = 1.0f;  // v
  float* buffers[2];
  float weights[4096] = {};
  float lift = 0.0f;  // of the channel being processed

 private:
  FftBlock* transform_;
};

// The ILDP stage: the low band of the block clipped at "Clip level", the
// clipped band smoothed, the rest added back and the result kept within a
// bounded ratio of the input bin by bin; optionally a sine soft clip of the
// deep bass and a second clip-and-limit pass. Works on interleaved stereo
// pairs (the chain interleaves mono with silent right samples).
class BassProtectionStage : public ChainStage {
 public:
  // settings: a fixed record (tests); null reads the settings record bound
  // with bindRecord at every run.
  explicit BassProtectionStage(const BassProtectionSettings* settings);
  ~BassProtectionStage() override;
  BassProtectionStage(const BassProtectionStage&) = delete;
  BassProtectionStage& operator=(const BassProtectionStage&) = delete;

  void process(StageCall& call) override;
  // One block of call.n interleaved frames from `in` into `out`; false
  // (out = in) when the frame size does not fit or the pool is empty.
  bool processPairs(const FftWorkspace* ws, const FrameGeometry& g, float* spectrum,
                    const float* in, float* out);
  void setOrder(int32_t n);
  void bindRecord(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_relaxed);
  }

  std::atomic<float> level{0.0f};  // the gain g the chain copies in
  FftBlock* bands[9] = {};
  BassProtectionSubBlock* subBlocks[2] = {};
  int32_t workWords[8] = {};
  const BassProtectionSettings* settings;
  int32_t order = -1;
  float* spectrumScratch[2] = {};  // merged spectra (2N + 4 floats each)

 private:
  std::atomic<const ProcessingSettings*> record_{nullptr};
  BassProtectionSettings fromRecord_;
};

}  // namespace quillon
