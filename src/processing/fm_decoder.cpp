/*
 * Puts the loop at its starting point: in-phase history at 1024, the rest zero.
 */
#include "processing/fm_decoder.h"

namespace quillon {

void FmLoopState::reset() {
  for (int32_t k = 0; k < kFmLoopHistory; ++k) {
    inPhaseHistory[k] = 1024.0;
    quadratureHistory[k] = 0.0;
  }
  inPhaseSum = quadratureSum = pilotPhase = frequencyCorrection = 0.0;
  historyIndex = 0;
}

}  // namespace quillon
