/*
 * Runs each gain call straight through the base class ChainStage::process.
 */
#include "blocks/agc_stage.h"

namespace quillon {

void AgcStage::processGain(StageCall& call) { ChainStage::process(call); }

}  // namespace quillon
