#pragma once

#include "dsp/chain_stage.h"

namespace quillon {

// The voice detector at the front end. Its result, the block's voice
// activity, lets later stages back off on speech. This base passes the
// signal through and finds no voice.
class VoiceDetector : public ChainStage {
 public:
  // Runs on the rows and answers the voice activity of the block (0: none).
  virtual float detectVoice(StageCall& call);
};

}  // namespace quillon
