/*
 * Runs the call through the base stage and reports 0.0f.
 */
#include "blocks/voice_detector.h"

namespace quillon {

float VoiceDetector::detectVoice(StageCall& call) {
  ChainStage::process(call);
  return 0.0f;
}

}  // namespace quillon
