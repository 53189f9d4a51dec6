#pragma once

#include <atomic>
#include <cstdint>

#include "blocks/common/block_common.h"
#include "dsp/chain_stage.h"

namespace quillon {

class FftBlock;
class HistoryBlock;

// The bass AGC (stage AG2): takes the bass below a split at 150 to 250 Hz
// out of the interleaved frame, brings it to a level relative to the AGC's
// maximum volume with its own compressor state and puts it back. It reads
// the AGC's maximum volume, channel separation, ratio and ratio style.
class Agc2 : public ChainStage, public SettingsBinding {
 public:
  Agc2();
  ~Agc2() override;
  Agc2(const Agc2&) = delete;
  Agc2& operator=(const Agc2&) = delete;

  // n interleaved pairs in place.
  void process(StageCall& call) override;
  HistoryBlock& state() { return *state_; }

  // For the bass AGC's gain bar (relaxed): per channel the gain the last
  // frame left (its state's output pair); every frame that ran sets
  // `shownFresh` and the reader clears it.
  std::atomic<float> shownGains[2] = {1.0f, 1.0f};
  std::atomic<uint8_t> shownFresh{0};

 private:
  FftBlock* split_;
  HistoryBlock* state_;
};

}  // namespace quillon
