/*
 * Gives the pure virtual a body that reports no carriers.
 */
#include "dsp/carrier_stage.h"

namespace quillon {

void CarrierStage::prepareCarriers(StageCall&, CarrierBlock& block) {
  block.count = 0;
  block.pilotGiven = false;
}

}  // namespace quillon
