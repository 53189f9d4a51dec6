#pragma once

#include <atomic>
#include <cstdint>

#include "blocks/simple_clipper_block.h"
#include "dsp/chain_stage.h"

namespace quillon {

struct ProcessingSettings;

// The pre-stage record as the "Simple clipper" page sets it:
//   enable        "Enabled"                     FiLiEnab
//   limiter       "Pre-limiter enabled"         FiLiPrOn
//   mode          not "Reduced CPU processing"  FiLiLoCp (reduced: the
//                 limiter path runs as a plain look-ahead delay)
//   lookAheadLink always on (no key)
//   engage        always on (no key)
//   drive         "Pre-amp"                     FiLiAmp
//   level         "Pre-limiter relative volume" FiLiPrAm (1 while the
//                 pre-limiter is off)
// "Difference" (FiLiDiff) is the stage's difference listening.
PreStageSettings preStageSettingsOf(const ProcessingSettings& record);

// Stage "Chain_HQ PC FC"'s first step: the look-ahead pre-stage before the
// final clipper, on the main rows in place. Its scaled difference listening
// uses the level it applied.
class PreClipStage : public ChainStage {
 public:
  PreClipStage();
  void process(StageCall& call) override;

  // The settings record the stage reads once per call; null: switched off.
  void bindRecord(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_relaxed);
  }

  SimpleClipperBlock block;
  PreStageSettings settings;

 private:
  std::atomic<const ProcessingSettings*> record_{nullptr};
};

}  // namespace quillon
