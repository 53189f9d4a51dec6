#include "blocks/agc_stage.h"

void AgcStage::processGain(StageCall& call) { ChainStage::process(call); }
