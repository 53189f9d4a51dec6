/*
 * Default forms of three stage calls: each runs ChainStage::process and ignores any extra
 * argument.
 */
#include "blocks/filter_stages.h"

namespace quillon {

void FramedFilterStage::filter(StageCall& call, const FilterRequest&) { ChainStage::process(call); }

void EqualizerStage::equalize(StageCall& call, bool) { ChainStage::process(call); }

void NoiseGateStage::gateGenerated(StageCall& call) { ChainStage::process(call); }

}  // namespace quillon
