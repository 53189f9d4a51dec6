// The dynamics blocks' own steps: SB1 with its RMS-style switch.

#include "blocks/dynamics/singleband_stage.h"
#include "processing/chain/chain_run.h"

namespace quillon {

namespace chain_run {

// SB1 on the main rows: the block's own copy of the RMS-style switch picks
// the classic leveller or the RMS-style compressor. An object that is no
// single-band stage runs as a plain one.
void runSingleband(ChainRun& r, ChainStage* object, const StageKinds& kinds) {
  if (!kinds.singleband) {
    runSlotObject(r, object, kinds, r.b->main, r.b->main, 0);
    return;
  }
  StageCall call = callFor(r, r.b->main, r.b->main, 0);
  kinds.singleband->level(call, r.set->singlebandAgcStyle != 0);
}

}  // namespace chain_run

}  // namespace quillon
