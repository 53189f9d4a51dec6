#include "fm/loudness_controller.h"

namespace quillon {

void LoudnessController::limitPower(StageCall& call, uint8_t) { ChainStage::process(call); }

void LoudnessController::measureFinal(StageCall& call, uint8_t) { ChainStage::process(call); }

float LoudnessController::linkGain() { return 1.0f; }

float LoudnessController::measureLoudness(const StageCall&) { return 0.0f; }

void LoudnessController::trackLevel(const LoudnessLinkGains&) {}

void LoudnessController::resetLinkOutputs() {}

}  // namespace quillon
