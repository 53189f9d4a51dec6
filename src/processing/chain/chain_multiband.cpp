// The multiband section: Multiband 1 with its emphasis and the loudness link, and Multiband 2 in
// series or in the parallel branch.

#include "processing/chain/chain_run.h"

namespace quillon {

namespace chain_run {

// Above this a controller gain is taken as infinite (the state guard's bound).
constexpr float kLinkGainLimit = 4.0e27f;

// An emphasis pass around a multiband compressor: the time constant (and
// for Multiband 1 the upper frequency) into the filter, then the filter
// over the rows as one frame each.
void runMultibandEmphasis(ChainRun& r, int32_t filter, float tau, float upTo, float* rows) {
  HighsRcFilter* f = r.st->multibandEmphasis[filter];
  f->rcMicroseconds = tau;
  if (filter < 2) f->upperLimit = upTo;
  runEmphasisFilter(*f, &r.chain->workspace[0], *r.g, rows, rows, r.channels, &r.toggle,
                    kEmphasisGainOnly);
}

// Swaps the rows of two buffers, channels in toggle order.
void swapRows(ChainRun& r, float* a, float* b) {
  const int32_t c = std::min(r.channels, 2);
  for (int32_t k = 0; k < c; ++k) {
    const int32_t ch = r.toggle ? c - 1 - k : k;
    std::swap_ranges(a + ch * kRow, a + ch * kRow + r.n, b + ch * kRow);
  }
  r.toggle ^= 1;
}

// Multiband 2 in the parallel branch and the mix of the two results:
// main = m x Multiband 2 + (1 - m) x Multiband 1.
void runParallelBranch(ChainRun& r, float* copy, bool gateOpen) {
  ChainStages& s = *r.st;
  ProcessingChain& c = *r.chain;
  const BlockControls& k = c.settings.controls;
  float* main = r.b->main;
  swapRows(r, main, copy);  // main: the stage input, copy: Multiband 1's result
  feedTap(r, kTapMb2In, main);
  ChainStage* mb2 = s.slots[kSlotMultiband2];
  if (!(k.multiband2On && gateOpen && mb2 && mb2->ready())) {
    feedTap(r, kTapMb2Out, main);
    return;
  }
  const float tau = r.set->mb2Preemphasis;
  if (tau > 0.0f && !k.combineOn) runMultibandEmphasis(r, 2, tau, -1.0f, main);
  StageCall call = callFor(r, main, main, 0);
  CompressorInputs inputs = compressorInputs(r);
  inputs.combineFrom = r.combine ? c.bandRecord.get() : nullptr;
  runCompressor(mb2, s.kinds[kSlotMultiband2].compressor, call, inputs);
  r.toggle = 0;
  if (tau > 0.0f) runMultibandEmphasis(r, 3, tau, -1.0f, main);
  feedTap(r, kTapMb2Out, main);
  const float m = r.set->parallelMix;
  const int32_t channels = std::min(r.channels, 2);
  for (int32_t j = 0; j < channels; ++j) {
    const int32_t ch = r.toggle ? channels - 1 - j : j;
    float* x = main + ch * kRow;
    const float* y = copy + ch * kRow;
    for (int32_t i = 0; i < r.n; ++i) x[i] = m * x[i] + (1.0f - m) * y[i];
  }
  r.toggle ^= 1;
}

// Multiband 1 under the loudness link: the block is divided by the link
// scale before the compressor and multiplied back after it; its loudness
// then sets a gain that keeps the short-term loudness below the threshold,
// and the controller's tracker gets the link's values. A controller gain
// that is not a positive finite number would divide the block by zero and
// carry infinities down the chain: the link then stays out of this block
// (false), as if it were off, and its state keeps its values.
// A slot holding no controller answers the controller's neutral values.
bool runLinkedMultiband(ChainRun& r, LoudnessController* controller, ChainStage* mb1,
                        StageCall& call, const CompressorInputs& inputs) {
  ChainStages& s = *r.st;
  float* main = r.b->main;
  const float g = controller ? controller->linkGain() : 1.0f;
  if (!(g > 0.0f && g < kLinkGainLimit)) return false;
  const float scale = prepareLoudnessLink(s.linkState, g);
  scaleRows(r, main, 1.0f / scale);
  runCompressor(mb1, s.kinds[kSlotMultiband1].compressor, call, inputs);
  scaleRows(r, main, scale);
  const float level = controller ? controller->measureLoudness(callFor(r, main, main, 0)) : 0.0f;
  const float seconds = static_cast<float>(r.g->advance) / r.g->sampleRate;
  const LoudnessLinkGains gains =
      finishLoudnessLink(s.linkState, r.set->loudnessLink, level, seconds, g);
  scaleRows(r, main, gains.gain);
  r.toggle ^= 1;  // this pass keeps the channel order of the one before
  // The band signals left for Multiband 2 take the same scale and gain as
  // the block, so that combining keeps the link's level.
  if (BandRecord* bands = inputs.combineInto) {
    const float k = scale * gains.gain;
    for (int32_t b = 0; b < bands->bands; ++b)
      for (int32_t ch = 0; ch < bands->channels; ++ch)
        for (int32_t i = 0; i < bands->length; ++i) bands->signal[b][ch][i] *= k;
  }
  if (controller) controller->trackLevel(gains);
  return true;
}

// MB3: Multiband 1 between its emphasis filters, leaving its band signals
// in this chain's band record when Multiband 2 combines with it; with the
// parallel switch, Multiband 2 then runs on the saved stage input
// and the two results are mixed.
void runMultiband1(ChainRun& r, const ChainStep& step) {
  ChainStages& s = *r.st;
  ProcessingChain& c = *r.chain;
  const BlockControls& k = c.settings.controls;
  const bool gateOpen = !hearCuts(r, step.hear) && !r.bypass;
  float* main = r.b->main;
  float* copy = nullptr;
  if (r.parallel) {
    copy = claim_ss(c.pool);
    if (copy) copyRows(r, main, copy);
  }
  feedTap(r, kTapMb1In, main);
  ChainStage* mb1 = s.slots[kSlotMultiband1];
  CompressorStage* mb1Compressor = s.kinds[kSlotMultiband1].compressor;
  ChainStage* bs412 = c.lowLatency ? nullptr : s.slots[kSlotBs412];
  LoudnessController* controller = c.lowLatency ? nullptr : s.kinds[kSlotBs412].loudness;
  bool linked = false;
  // Nothing of this block yet: a Multiband 1 that does not run leaves
  // Multiband 2 to split its own bands.
  c.bandRecord->bands = 0;
  // Its switch is on only once the stage is prepared; the ready mark is
  // taken here so that the prepared buffers are this thread's to read.
  if (k.multiband1On && gateOpen && mb1 && mb1->ready()) {
    const float tau = r.set->mb1Preemphasis;
    if (tau > 0.0f) runMultibandEmphasis(r, 0, tau, r.set->mb1PreemphasisUpTo, main);
    linked = bs412 && k.bs412Final && r.set->bs412R128 && r.set->loudnessLink.useMultiband;
    StageCall call = callFor(r, main, main, 0);
    CompressorInputs inputs = compressorInputs(r);
    inputs.combineInto = r.combine ? c.bandRecord.get() : nullptr;
    if (linked) linked = runLinkedMultiband(r, controller, mb1, call, inputs);
    if (!linked) runCompressor(mb1, mb1Compressor, call, inputs);
    r.toggle = 0;
    if (tau > 0.0f && !k.combineOn)
      runMultibandEmphasis(r, 1, tau, r.set->mb1PreemphasisUpTo, main);
  }
  if (controller && !linked) controller->resetLinkOutputs();
  feedTap(r, kTapMb1Out, main);
  r.fw->blockOrder.waitStage(r.thread, kMarkBandRecordWritten, kMarkBandRecordWritten, 0);
  // Multiband 2 and its emphasis filters are the path's one set, used in
  // series past kMarkMultiband2 and in parallel here: after a block that
  // used them in series, this block's parallel branch waits until that
  // block has left them.
  const bool afterSeries = s.multiband2InSeries;
  s.multiband2InSeries = !r.parallel;
  if (copy && afterSeries) r.fw->blockOrder.waitPast(r.thread, kMarkMultiband2, 0);
  if (copy) {
    runParallelBranch(r, copy, gateOpen);
    release_ss(c.pool, &copy);
  }
}

void runMultiband2InSeries(ChainRun& r, const ChainStep& step) {
  if (r.parallel) return;
  ProcessingChain& c = *r.chain;
  feedTap(r, kTapMb2In, r.b->main);
  ChainStage* mb2 = r.st->slots[kSlotMultiband2];
  if (c.settings.controls.multiband2On && mb2 && mb2->ready() && !hearCuts(r, step.hear) &&
      !r.bypass) {
    const float tau = r.set->mb2Preemphasis;
    if (tau > 0.0f && !c.settings.controls.combineOn)
      runMultibandEmphasis(r, 2, tau, -1.0f, r.b->main);
    StageCall call = callFor(r, r.b->main, r.b->main, 0);
    CompressorInputs inputs = compressorInputs(r);
    inputs.combineFrom = r.combine ? c.bandRecord.get() : nullptr;
    runCompressor(mb2, r.st->kinds[kSlotMultiband2].compressor, call, inputs);
    r.toggle = 0;
    if (tau > 0.0f) runMultibandEmphasis(r, 3, tau, -1.0f, r.b->main);
  }
  feedTap(r, kTapMb2Out, r.b->main);
}

}  // namespace chain_run

}  // namespace quillon
