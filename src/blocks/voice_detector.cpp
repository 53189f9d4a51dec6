#include "blocks/voice_detector.h"

float VoiceDetector::detectVoice(StageCall& call) {
  ChainStage::process(call);
  return 0.0f;
}
