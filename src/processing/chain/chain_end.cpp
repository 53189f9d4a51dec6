// END: the output gains and outputs C and D.

#include "processing/chain/chain_run.h"

namespace quillon {

namespace chain_run {

// END: publishes the block's clipper, applies the output gains, derives
// outputs C and D, returns the interleave buffer and makes the last waits.
void runEnd(ChainRun& r) {
  ChainStages& s = *r.st;
  ProcessingChain& c = *r.chain;
  BlockOrder& order = r.fw->blockOrder;
  s.publishedClipper.store(r.endClipper, std::memory_order_release);
  order.waitStage(r.thread, kMarkEnd, kMarkEnd, 0);
  writeLabel(r, "Chain_HQ PC END");
  // The block's own emphasis for END's filters, put in only here: the next
  // block's set-up may have run already, and END's are taken in turn.
  setOverlapEmphasis(s.overlaps[kOverlapEndFilter], r.endFilters[0]);
  setOverlapEmphasis(s.overlaps[kOverlapEndFilterOutputC], r.endFilters[1]);
  s.endFilterChoice = r.endFilterChoice;
  if (s.outputGain != 1.0f) scaleRows(r, r.b->main, s.outputGain);
  if (r.outputPathGain != 1.0f) scaleRows(r, r.b->main, r.outputPathGain);
  feedTap(r, kTapEndOut1, r.b->main, 0);
  feedTap(r, kTapEndOut2, r.b->main, 1);
  const BlockControls& k = c.settings.controls;
  auto filterWith = [&](HighsRcFilter* f, const float* from, float* to) {
    runEmphasisFilter(*f, &c.workspace[0], *r.g, from, to, r.channels, &r.toggle, kEmphasisEnd);
  };
  auto filterInto = [&](const float* from, float* to) {
    filterWith(s.overlaps[kOverlapEndFilter], from, to);
  };
  uint8_t* flagC = r.b->flagC;
  uint8_t* flagD = r.b->flagD;
  float* outC = r.b->outC;
  float* outD = r.b->outD;
  if (k.endDerivesOutputs && outC && outD && flagC && flagD) {
    if (r.outputCFromSecondPass) {
      *flagC = 1;
      if (k.endDryCopyToD) {
        *flagD = 1;
        copyRows(r, r.b->main, outD);
      }
      filterInto(r.b->main, r.b->main);
    } else if (k.processingMode == 4) {
      *flagD = 1;
      copyRows(r, r.b->main, outD);
      copyRows(r, r.b->main, outC);
      *flagC = 1;
      filterInto(r.b->main, r.b->main);
    } else {
      *flagC = !k.endDryCopyToD;
      if (k.endDryCopyToD) {
        *flagD = 1;
        copyRows(r, r.b->main, outD);
        filterInto(r.b->main, r.b->main);
      } else {
        filterInto(r.b->main, outC);
      }
    }
  }
  if (r.outputCOwnEmphasis && outC) filterWith(s.overlaps[kOverlapEndFilterOutputC], outC, outC);
  if (r.endFillsOutputC && outC && flagC) {
    if (!k.endDerivesOutputs && !*flagC) {
      copyRows(r, r.b->main, outC);
      *flagC = 1;
    }
    if (*flagC && (k.fmPreEmphasis || k.amPreEmphasis)) filterInto(outC, outC);
  }
  if (r.interleave) release_ss(c.pool, &r.interleave);
  if (!r.chain->lowLatency) order.waitStage(r.thread, kMarkEndDone, kMarkEndDone, 0);
}

}  // namespace chain_run

}  // namespace quillon
