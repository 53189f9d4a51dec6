#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/chain_stage.h"

namespace quillon {

struct FrameGeometry;
struct FftWorkspace;
struct ProcessingSettings;
struct ScratchPool;

// The stereo delay's settings (speeds per sample, levels linear, times ms).
struct StereoDelaySettings {
  float level = 0.0f;  // "Boost": amount of delayed side added
  float delayMs = 0.0f;
  float widthLimit = 0.5f;     // "Limit below"
  float widthZero = 1.0f;      // "Do nothing if wider than"
  float widthMinimum = 0.02f;  // "Do nothing if smaller than"
  float lookaheadMs = 0.0f;
  uint8_t flipPhase = 0;
  float highpassStart = 0.0f, highpassEnd = 0.0f;
  float lowpassStart = 24000.0f, lowpassEnd = 24000.0f;
  float lowpassEndLevel = 1.0f;
  float followAttack = 0.001f, followRelease = 0.00001f;
  float secondarySpeedup = 4.0f;
  float detectionAttack = 0.001f, detectionRelease = 0.0001f;
  float detectionReleaseSlow = 0.5f;
  float detectionDrop = 0.001f;
  float speedupMultiplier = 1.0f;
  float effectStrength = 0.0f;
  float contrastMid = 1.0f, contrastSide = 1.0f;
  float method1Release = 0.00001f;
  float attenuationAttack = 0.001f, attenuationRelease = 0.0001f;
  float switchOffSpeed = 0.0001f;
};

StereoDelaySettings readStereoDelaySettings(const ProcessingSettings& record);

// The stereo delay ("Chain_HQ PC SD"): widens a narrow stereo image by adding
// a delayed, band-limited copy of the side (L - R) to the left channel and
// taking it from the right, by a gain that a width detector sets (backing off
// towards a width limit, off for near-mono or much wider programme, scaled on
// transients). The programme itself is not delayed.
class StereoDelay : public ChainStage {
 public:
  StereoDelay();
  ~StereoDelay() override;
  StereoDelay(const StereoDelay&) = delete;
  StereoDelay& operator=(const StereoDelay&) = delete;

  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_release);
  }
  void process(StageCall& call) override;
  // One frame of two planar rows in place.
  void run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool, float* rows);
  void reset();

  StereoDelaySettings settings;
  // Meters, read between frames by the displays.
  std::atomic<float> effectLevel{1.0f};
  std::atomic<float> widthRatio{1.0f};
  std::atomic<float> addedWidth{1.0f};

 private:
  enum : int32_t {
    kA,
    kB,
    kC,
    kD,
    kR,
    kQ,
    kT,
    kU,
    kK,
    kE,
    kF,
    kG,
    kGPrev,
    kFPrev,
    kO,
    kP,
    kX,
    kStates
  };
  void bandLimit(const FrameGeometry& g, const FftWorkspace* ws, float* x) const;
  void rebuildSpeedTables();
  void detect(const FrameGeometry& g, const float* mid, const float* side, float* gains);

  std::atomic<const ProcessingSettings*> record_{nullptr};
  float* sideTail_;   // processed side from the hop point on, for the next frame
  float* line_;       // the delay line
  float* midDetect_;  // detector tails of mid and side
  float* sideDetect_;
  int32_t write_ = 0;
  float state_[kStates];
  float tables_[3][201];
  float tableSpeeds_[3] = {-1.0f, -1.0f, -1.0f};
};

}  // namespace quillon
