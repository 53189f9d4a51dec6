// The front end's own steps: the delossifier with its hole filler.

#include "processing/chain/chain_run.h"
#include "processing/chain/restoration_stages.h"

namespace quillon {

namespace chain_run {

// Front-end DL: the delossifier's pre-ringing killer on the rows, the wait
// for kMarkHoleFiller, then its hole filler (the chain's spectral block O) on the
// rows or, while the killer's difference is listened to, on a dry copy
// that is added back afterwards. The block's delossifier result is -1
// unless the hole filler ran.
void runDelossifier(ChainRun& r, const ChainStep& step, ChainStage* killer) {
  const ChainSettings& k = *r.set;
  ProcessingChain& c = *r.chain;
  c.delossifierLevel = -1.0f;
  const bool open = !hearCuts(r, step.hear) && !r.bypass;
  ChainStage* filler = c.local[kLocalHoleFiller];
  const bool holes = open && filler && k.holeFiller && k.holeFillerOn && k.holeFillPermit;
  const uint8_t difference = k.killerDifference ? r.hearOn : 0;
  float* rows = r.b->main;
  float* dry = nullptr;
  if (open && k.preRingingKiller && k.killerOn && k.killerDifference && r.hearOn && holes) {
    dry = claim_ss(c.pool);
    if (dry) copyRows(r, rows, dry);
  }
  if (open && killer && k.preRingingKiller && k.killerOn) {
    StageCall call = callFor(r, rows, rows, 0);
    call.difference = difference;
    killer->process(call);
  } else if (killer) {
    // Its history would be stale when it runs again: it restarts from silence.
    restartPreringingKiller(killer);
  }
  r.fw->blockOrder.waitStage(r.thread, kMarkHoleFiller, kMarkHoleFiller, 0);
  if (holes && k.levelWord <= 3) {
    float* buffer = dry ? dry : rows;
    StageCall call = callFor(r, buffer, buffer, 0);
    call.difference = k.preRingingKiller ? difference : 0;
    call.binding = {&r.fw->blockOrder, r.thread, kMarkHoleFillerInside, kMarkHoleFillerInside, 0};
    SpectralStage* spectral = c.localKinds[kLocalHoleFiller].spectral;
    if (spectral) {
      c.delossifierLevel = spectral->processSpectrum(call, SpectralInputs{});
    } else {
      filler->process(call);
    }
  }
  if (dry) {
    eachChannel(r, [&](int32_t ch) { addScaled(rows + ch * kRow, dry + ch * kRow, 1.0f, r.n); });
    release_ss(c.pool, &dry);
  }
}

}  // namespace chain_run

}  // namespace quillon
