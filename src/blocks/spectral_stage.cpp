/*
 * Supplies neutral defaults for derived stages: no history is kept, the spectral pass runs the
 * plain stage, and generated bass is silence.
 */
#include "blocks/spectral_stage.h"

namespace quillon {

void SpectrumHistoryStage::recordInput(StageCall&, int32_t) {}

void SpectrumHistoryStage::recordOutput(StageCall&, int32_t) {}

float SpectralStage::processSpectrum(StageCall& call, const SpectralInputs&) {
  ChainStage::process(call);
  return -1.0f;
}

void GeneratedBassStage::generate(StageCall& call, int32_t, float, float) {
  if (call.out) clearRows(call.out, call.channels, call.n);
}

}  // namespace quillon
