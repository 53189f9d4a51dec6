#pragma once

#include <atomic>

#include "blocks/common/block_common.h"
#include "dsp/chain_stage.h"

namespace quillon {

class FftBlock;
class HighsRcFilter;
class HistoryBlock;

// The de-esser (stage ES) keeps sibilant highs below a limit. Two forms,
// each its own object; the chain runs one of them per block on the
// interleaved pairs in place:
//  - one pass: splits the block at 4 to 8 kHz and hard-limits the upper part;
//  - two passes (FM pre-emphasis on): limits the block once detected on its
//    de-emphasised form and once on itself, and per sample moves the block
//    toward its de-emphasised form by how much more the pre-emphasised
//    limiting had to reduce.
class PreemphasisLimiter : public ChainStage, public SettingsBinding {
 public:
  enum class Form : uint8_t { kOnePass, kTwoPass };
  explicit PreemphasisLimiter(Form form);
  ~PreemphasisLimiter() override;
  PreemphasisLimiter(const PreemphasisLimiter&) = delete;
  PreemphasisLimiter& operator=(const PreemphasisLimiter&) = delete;

  void process(StageCall& call) override;

  // The limit is divided by 1 + x, x being the clipper drive in force minus
  // 1 (0 on the low-latency path); the settings side stores it.
  std::atomic<float> limitOffset{0.0f};
  // The two-pass form's de-emphasis: the chain's overlap block for it.
  HighsRcFilter* deemphasis = nullptr;
  // Two passes: the smallest blend weight since the reader last set it to 1.
  std::atomic<float> blendMeter{1.0f};

  // The blend of the two-pass form over 2n values: frame F moves toward
  // its de-emphasised form A by the ratio of the two limited forms.
  static void blend(float* f, const float* a, const float* limitedNormal,
                    const float* limitedPreemphasis, int32_t values, float slope, float* meter);

 private:
  void processSingle(StageCall& call, float limit);
  void processTwoPass(StageCall& call, float limit);

  Form form_;
  FftBlock* split_ = nullptr;
  HistoryBlock* states_[2] = {};  // one pass: [0]; two passes: N, P
};

}  // namespace quillon
