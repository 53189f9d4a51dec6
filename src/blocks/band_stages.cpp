/*
 * Sends the highs, secondary and band calls to ChainStage::process, leaving their extra arguments
 * unused.
 */
#include "blocks/band_stages.h"

namespace quillon {

void HighsStage::processHighs(StageCall& call, uint8_t, float) { ChainStage::process(call); }

void HighsStage::processSecondary(StageCall& call, float) { ChainStage::process(call); }

void BandHelperStage::processBand(StageCall& call, BandPlace, float) { ChainStage::process(call); }

}  // namespace quillon
