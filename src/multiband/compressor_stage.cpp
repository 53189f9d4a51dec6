/*
 * Both compressor calls fall back to ChainStage's own processing, so the inputs have no effect
 * here.
 */
#include "multiband/compressor_stage.h"

namespace quillon {

void CompressorStage::compress(StageCall& call, const CompressorInputs&) {
  ChainStage::process(call);
}

void CompressorStage::compressAsPartner(StageCall& call, const CompressorInputs&,
                                        const ChainStage*) {
  // The leader's timing goes unused, and the qualified call bypasses any override of process in a
  // derived stage.
  ChainStage::process(call);
}

}  // namespace quillon
