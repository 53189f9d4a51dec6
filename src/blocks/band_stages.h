#pragma once

#include <cstdint>

#include "dsp/chain_stage.h"

namespace quillon {

// The highs stages (highs exciter, brilliance, AM brilliance) and the legacy
// bass boost, which shares their code. This base passes the signal through.
class HighsStage : public ChainStage {
 public:
  // On the rows (and again on the reference copy); `twoPasses` tells the
  // stage that the block makes two output passes, `lowpassHz` is the AM
  // low-pass it must respect (-1 or kNoLowPass: none).
  virtual void processHighs(StageCall& call, uint8_t twoPasses, float lowpassHz);
  // The legacy bass boost on the interleaved pairs, clipped at `clipLevel`.
  virtual void processSecondary(StageCall& call, float clipLevel);
};

// Where a band helper runs.
enum class BandPlace : int32_t {
  kReferenceCopy = 1,  // the twin on the chain's reference copy
  kProgramme = 2,      // on the programme rows
  kAfterPhaseEq = 3,   // the band block after the phase equaliser
};

// A band helper (bass harmonics, bass boost, the band block after the phase
// equaliser). This base passes the signal through.
class BandHelperStage : public ChainStage {
 public:
  // `gain` is the pre-amplifier factor (bass harmonics, bass boost) or the
  // band block's value.
  virtual void processBand(StageCall& call, BandPlace place, float gain);
};

}  // namespace quillon
