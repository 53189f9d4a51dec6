#pragma once

#include "dsp/chain_stage.h"

namespace quillon {

// The AGC on the interleaved block. This base passes the signal through.
class AgcStage : public ChainStage {
 public:
  // The separate bass and highs AGC: a gain-only pass from `in` into a fresh
  // buffer `out`, before the AGC itself runs.
  virtual void processGain(StageCall& call);
};

}  // namespace quillon
