#pragma once

#include <cstdint>
#include <memory>

#include "blocks/common/block_common.h"
#include "dsp/chain_stage.h"

namespace quillon {

struct WindowSet;
class HistoryOwnerBlock;

// SB1, the broadband peak leveller: one gain for both channels rides the
// programme so that output peaks stay at the target level K, rising slowly
// toward the maximum volume while the signal is quiet and dropping quickly
// when a sample would exceed K. Its "AGC RMS style" mode runs the shared
// compressor on the AGC-style settings instead (a HistoryOwnerBlock of its
// own).
class SinglebandStage : public ChainStage, public SettingsBinding {
 public:
  SinglebandStage();
  ~SinglebandStage() override;

  // The chain's call on the main rows; the RMS-style switch is the block's
  // own copy of the settings.
  void process(StageCall& call) override { level(call, false); }
  void level(StageCall& call, bool agcStyle);
  // Binds the leveller and its RMS-style compressor to the record.
  void bind(const ProcessingSettings* record);

  // The classic leveller over n interleaved pairs in place (n at most 4,096):
  // the detection takes the blend window, and the short or the long overlap
  // window as `longOverlap` says; `overlap` is the frame's overlap count.
  struct Params {
    float maxVolume;  // M
    float upSpeed;    // u
    float downSpeed;  // d
    float limiter;    // T
  };
  void processPairs(const Params& p, bool longOverlap, const WindowSet& windows, float* pairs,
                    int32_t n, int32_t overlap);
  void reset();

  static constexpr int32_t kMaxPairs = 4096;
  static constexpr float kTarget = 32767.0f;  // K

  float gain() const { return gain_; }
  // The gain of the last block for the meters (relaxed).
  std::atomic<float> shownGain{1.0f};

 private:
  float gain_ = 1.0f;
  float rise_ = 0.0f;
  float savedGain_ = 1.0f;
  float savedRise_ = 0.0f;
  std::unique_ptr<float[]> memory_;  // overlap memory, interleaved pairs
  std::unique_ptr<HistoryOwnerBlock> agcStyle_;
};

}  // namespace quillon
