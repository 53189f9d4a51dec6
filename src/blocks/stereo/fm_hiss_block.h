#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/chain_stage.h"

namespace quillon {

class FftBlock;
struct FftWorkspace;
struct FrameGeometry;
struct ProcessingSettings;
struct ScratchPool;

struct FmHissSettings {
  uint8_t difference = 0;
  float medianPosition = 50.0f;  // 0..100: which sorted bin measures the frame (0: largest)
  float maxMultiplier = 1.0f;    // factor on the frame measurement
  float reduce = 100.0f;         // per cent of the estimated hiss removed
  float historySeconds = 1.0f;   // length of the level history
  float historyMedian = 50.0f;   // per cent: history position and fluctuation limit
};

FmHissSettings readFmHissSettings(const ProcessingSettings& record);

// The FM stereo hiss remover ("Chain_HQ PC FH"): in short-time spectra of
// the stereo pair it measures per bin how much is anti-phase between the
// channels, estimates the hiss level from sorted statistics over the frame
// and a history of frames, and takes from each bin an anti-phase component
// no larger than that estimate. Works on interleaved pairs; frames of order
// 9 and below are processed whole, larger ones in 1,024-pair frames with
// hop 512 and no added delay.
class FmHissBlock : public ChainStage {
 public:
  static constexpr int32_t kLargeOrder = 10;
  static constexpr int32_t kHistory = 1024;

  FmHissBlock();
  ~FmHissBlock() override;
  FmHissBlock(const FmHissBlock&) = delete;
  FmHissBlock& operator=(const FmHissBlock&) = delete;

  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_release);
  }
  void process(StageCall& call) override;
  // One frame of n interleaved pairs in place.
  void run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool, float* pairs);
  void reset();

  FmHissSettings settings;

  // Published per analysed frame for the hiss display.
  std::atomic<float> historyLevel{0.0f}, frameLevel{0.0f}, currentLevel{0.0f}, finalLevel{0.0f};
  std::atomic<float> fluctuation{0.0f};
  std::atomic<float> removedSum{0.0f}, inputSum{0.0f}, sideSum{0.0f};
  uint8_t frameDone = 0;  // set after every analysis; the display clears it

 private:
  void setOrder(int32_t order);
  void analyse(float* spectrum);
  void runFrame();

  std::atomic<const ProcessingSettings*> record_{nullptr};
  FftBlock* fft_;
  int32_t order_ = 0, size_ = 0, half_ = 0;
  float rate_ = 48000.0f;
  // Per-bin work: mean magnitude, side estimate, clipped side estimate, sorted copies.
  float* a1_;
  float* a2_;
  float* a3_;
  float* sortedA2_;
  float* sortedA3_;
  float* sortScratch_;
  float* history_;
  float* sortedHistory_;
  float smoothed_ = 0.0f;
  uint8_t hysteresis_ = 1;
  int32_t hysteresisCount_ = 0;
  int32_t countdown1_ = 0, countdown2_ = 0;
  // Large frames.
  float* ramp_;      // analysis ramp of the older half
  float* spectrum_;  // record spectrum of a frame
  float* frame_;     // 1,024 pairs being analysed
  float* previous_;  // older half (512 pairs)
  float* hopIn_;     // the hop being collected
  float* carry_;     // second half of the last inverse
  float* offsets_;   // the frame's means, weighted as its samples
  float* outRing_;   // processed floats, read a frame's length after they went in
  int32_t count_ = 0;
  int64_t pushed_ = 0;
};

}  // namespace quillon
