// Low-pass and clipper: the pre-filters, ICN3, the BS.412 passes before the output, the overlap
// blocks' set-up, 412-1B and C/L.

#include "processing/chain/chain_run.h"

namespace quillon {

namespace chain_run {

// LP ETC: the pre-filter over the main buffer (listening to one difference
// drops the other filter) and, low-pass only, over the reference copy;
// then the second pre-filter, which runs here only with SB1 on and ILDP
// off and is otherwise left to LP2 ETC.
void runPrefilters(ChainRun& r, ChainStage* object, FramedFilterStage* filter) {
  ChainStages& s = *r.st;
  auto on = [&](StageEnable e) { return r.set->enables[e] != 0; };
  const float fc = r.lowpassCutoff;
  float* main = r.b->main;
  float* reference = r.referenceFlag ? r.reference : nullptr;
  beginDiffListen(r.chain->differenceBlock, main, r.inputDiff);
  const float cutoff = r.inputDiff && !r.set->lowpassDiff ? kNoLowPass : fc;
  const uint8_t highPass = on(kEnHighPass) && (r.set->highpassDiff || !r.inputDiff);
  runFramedFilter(r, object, filter, main, cutoff, highPass, &r.toggle);
  uint8_t second = 0;
  if (!r.inputDiff) runFramedFilter(r, object, filter, reference, cutoff, 0, &second);
  endDiffListen(r.chain->differenceBlock, main);
  if (!on(kEnHighPass) || !on(kEnLateHighPass)) return;
  if (!on(kEnSingleband) || on(kEnIldp)) {
    r.deferredPrefilter = 1;
    return;
  }
  ChainStage* late = s.slots[kSlotSecondPrefilter];
  FramedFilterStage* lateFilter = s.kinds[kSlotSecondPrefilter].filter;
  runFramedFilter(r, late, lateFilter, main, fc + 500.0f, 1, &r.toggle);
  second = 0;
  runFramedFilter(r, late, lateFilter, reference, fc + 500.0f, 1, &second);
}

// LP2 ETC: the second pre-filter that LP ETC deferred, on the main buffer
// only (the reference copy is gone by now).
void runLatePrefilter(ChainRun& r, ChainStage* object, FramedFilterStage* filter) {
  if (!r.deferredPrefilter || r.inputDiff) return;
  runFramedFilter(r, object, filter, r.b->main, r.lowpassCutoff + 500.0f, 1, &r.toggle);
}

// A diverging ICN3 run must not carry huge values down the chain: every
// sample not strictly inside +-4e8 (NaN included) becomes 0.
void guardReferenceClipper(float* x, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (!(x[i] > -4.0e8f && x[i] < 4.0e8f)) x[i] = 0.0f;
  }
}

// ICN3 runs per channel against the reference copy (FFT orders above 9);
// the copy is returned whenever it was made.
void runReferenceClipper(ChainRun& r, const ChainStep& step, ChainStage* object) {
  if (!r.referenceFlag) return;
  if (r.reference && object && !hearCuts(r, step.hear) && r.g->order > 9) {
    for (int32_t ch = 0; ch < std::min(r.channels, 2); ++ch) {
      float* x = r.b->main + ch * kRow;
      StageCall call = callFor(r, x, x, 0);
      call.channels = 1;
      call.reference = r.reference + ch * kRow;
      object->process(call);
      guardReferenceClipper(x, r.n);
    }
  }
  r.toggle = 0;
  if (r.reference) release_ss(r.chain->pool, &r.reference);
}

// A BS.412 pass or the final measurement on the block as interleaved pairs
// (a mono block as (x, x), back as the mean), with the pass switch; an
// object that is no controller runs as a plain stage.
void runBs412Pass(ChainRun& r, bool finalMeasurement) {
  ChainStage* object = r.st->slots[kSlotBs412];
  if (!object || !r.interleave) return;
  LoudnessController* controller = r.st->kinds[kSlotBs412].loudness;
  float* main = r.b->main;
  if (r.n > 0) interleaveRows(r, main, r.interleave);
  StageCall call = callFor(r, r.interleave, r.interleave, 1);
  const uint8_t passOn = r.set->enables[kEnBs412];
  if (!controller) {
    object->process(call);
  } else if (finalMeasurement) {
    controller->measureFinal(call, passOn);
  } else {
    controller->limitPower(call, passOn);
  }
  r.toggle = 0;
  if (r.n > 0) splitPairs(r, r.interleave, main);
}

// The block-wide emphasis filter of an overlap block over a buffer.
void runBlockWideFilter(ChainRun& r, HighsRcFilter* filter, float* rows) {
  runEmphasisFilter(*filter, &r.chain->workspace[0], *r.g, rows, rows, r.channels, &r.toggle,
                    kEmphasisBlockWide);
}

// The pre-emphasis fields of the overlap blocks for this block: without a
// pre-emphasis switch the blocks follow the FM-enabled byte and the output
// time constant; with one, they take the AM curve or the pre-emphasis time
// of the pre-emphasis settings, and output C's own emphasis and END's
// filter of output C the output time constant. With the 412-1B byte the
// block is pre-emphasised here; 412-1B takes it off around its BS.412 pass.
void setUpOverlapBlocks(ChainRun& r) {
  ChainStages& s = *r.st;
  const BlockControls& k = r.chain->settings.controls;
  OverlapEmphasis* e = s.overlapEmphasis;
  const bool pre = k.fmPreEmphasis || k.amPreEmphasis;
  s.preEmphasis.choice = r.set->preEmphasisChoice;
  if (!pre) {
    for (int32_t b : {kOverlapPreEmphasis, kOverlapEndFilter, kOverlapDeesserEmphasis,
                      kOverlapOutputCDeemphasis, kOverlapBs412Deemphasis}) {
      e[b].amPreEmphasis = 0;
      e[b].rcMode = r.set->fmEnabled;
    }
    for (int32_t b : {kOverlapPreEmphasis, kOverlapEndFilter, kOverlapDeesserEmphasis,
                      kOverlapOutputCDeemphasis}) {
      e[b].rcMicroseconds = s.outputTimeConstant;
    }
  } else {
    s.endEmphasis.choice = r.set->preEmphasisChoice;  // END's filters follow the pre-emphasis
    for (int32_t b :
         {kOverlapPreEmphasis, kOverlapBs412Emphasis, kOverlapEndFilter, kOverlapDeesserEmphasis,
          kOverlapOutputCDeemphasis, kOverlapBs412Deemphasis}) {
      e[b].amPreEmphasis = k.amPreEmphasis;
      e[b].rcMode = 0;
    }
    for (int32_t b : {kOverlapOutputCEmphasis, kOverlapEndFilterOutputC}) {
      e[b].rcMode = s.timeConstantInUse;
      e[b].rcMicroseconds = s.outputTimeConstant;
    }
  }
  e[kOverlapLateBs412Deemphasis].amPreEmphasis = e[kOverlapPreEmphasis].amPreEmphasis;
  e[kOverlapLateBs412Deemphasis].rcMode = e[kOverlapPreEmphasis].rcMode;
  const uint8_t npl = pre && k.fmPreEmphasis ? r.set->deemphasisNonPhaseLinear : 0;
  e[kOverlapEndFilter].nonPhaseLinear = npl;
  e[kOverlapEndFilterOutputC].nonPhaseLinear = npl;
  for (int32_t b = 0; b < kOverlapCount; ++b) {
    if (b != kOverlapEndFilter && b != kOverlapEndFilterOutputC)
      setOverlapEmphasis(s.overlaps[b], e[b]);
  }
  r.endFilters[0] = e[kOverlapEndFilter];
  r.endFilters[1] = e[kOverlapEndFilterOutputC];
  r.endFilterChoice = s.endEmphasis.choice;
  if (k.bs412B) runBlockWideFilter(r, s.overlaps[kOverlapPreEmphasis], r.b->main);
}

// 412-1B and C/L run (with their labels) when the block has two output
// passes or the BS.412 pass sits late; otherwise the chain goes from FC
// straight to 412-2 with output C marked as the FM-output flag says.
bool lateBs412(const ChainRun& r) {
  const BlockControls& k = r.chain->settings.controls;
  return k.bs412Final && k.bs412Location != 0;
}

// 412-1B: the BS.412 pass on the block, with the pre-emphasis taken off
// around it when the 412-1B byte asks (the bypass goes to the controller).
void runLateBs412Pass(ChainRun& r) {
  ChainStages& s = *r.st;
  const BlockControls& k = r.chain->settings.controls;
  if (r.passes != 2 && !lateBs412(r)) {
    if (r.b->flagC) *r.b->flagC = r.fmOutput;
    s.secondOutput = 0;
    r.skipOutputCPreparation = 1;
    return;
  }
  writeLabel(r, "Chain_HQ PC 412-1B");
  if (!lateBs412(r)) return;
  float* main = r.b->main;
  if (k.bs412B) runBlockWideFilter(r, s.overlaps[kOverlapLateBs412Deemphasis], main);
  runBs412Pass(r, false);
  if (k.bs412B) runBlockWideFilter(r, s.overlaps[kOverlapPreEmphasis], main);
}

// C/L: output flags, and output C of a two-pass block brought from the
// pre-emphasised form to its own emphasis by the END block's filters.
void prepareOutputC(ChainRun& r) {
  ChainStages& s = *r.st;
  r.outputCOwnEmphasis = 0;
  if (r.skipOutputCPreparation) return;
  writeLabel(r, "Chain_HQ PC C/L");
  if (r.b->flagC) *r.b->flagC = r.fmOutput;
  s.secondOutput = r.passes == 2;
  float* outC = r.b->outC;
  if (r.passes != 2 || !r.deemphasiseOutputC || !outC) return;
  runBlockWideFilter(r, s.overlaps[kOverlapOutputCDeemphasis], outC);
  if (s.overlaps[kOverlapOutputCEmphasis]->rcMode) {
    runBlockWideFilter(r, s.overlaps[kOverlapOutputCEmphasis], outC);
    r.outputCOwnEmphasis = 1;
  }
}

}  // namespace chain_run

}  // namespace quillon
