// The output passes: 412-2 and the preparation of the main buffer, then each pass with its final
// clipper, peak remover, filters and MPX stage.

#include "blocks/output/hard_limit_stage.h"

#if defined(__arm__) && defined(__ARM_NEON)
#include <arm_neon.h>

#include "dsp/neon_compare.h"
#endif

#include "processing/chain/chain_run.h"
#include "processing/chain/clip_support_wiring.h"

namespace quillon {

namespace chain_run {

// The first framed low-pass on the main buffer when the block's cut-off
// lies above the pass cut-off (never for a pass cut-off of 100,000 Hz).
void runFramedLowpass(ChainRun& r, float passCutoff, float* rows) {
  r.passCutoff = passCutoff;
  if (!(r.lowpassCutoff > passCutoff)) return;
  ProcessingChain& c = *r.chain;
  FftBlock* lp = c.framedLowpass[0];
  lp->sampleRate = r.g->sampleRate;
  lp->setSize(r.g->order, 0, 8);
  lp->settings->upperEdge = passCutoff;
  lp->settings->lowerEdge = -1.0f;
  lp->slopeSize = r.set->lowpassSlopeOn ? r.set->lowpassSlopeSize : 0.0f;
  lp->slopePlacement = r.set->lowpassSlopePlacement;
  processFrameBatch(lp, &c.workspace[0], rows, std::min(r.channels, 2), &r.toggle);
}

// One overlap block as an FFT filter on a buffer, real weights only.
void runOutputFilter(ChainRun& r, HighsRcFilter* filter, const EmphasisSettings& settings,
                     float* rows) {
  if (!filter) return;
  applyEmphasisSettings(*filter, settings);
  runEmphasisFilter(*filter, &r.chain->workspace[0], *r.g, rows, rows, r.channels, &r.toggle,
                    kEmphasisGainOnly);
}

// The filters of a plain audio output: the framed low-pass, then each
// output FFT filter that is on.
void runPlainOutputFilters(ChainRun& r, float passCutoff, float* rows) {
  ChainStages& s = *r.st;
  runFramedLowpass(r, passCutoff, rows);
  for (int32_t f = 0; f < 2; ++f) {
    if (s.outputFilters[f].enable)
      runOutputFilter(r, r.chain->outputFilters[f], s.outputFilters[f], rows);
  }
}

// Stage 412-2: the final BS.412 measurement, kMarkMpxPower (a wait after a block
// whose pass used the shared clipper), the hear gate that sends the block
// straight to END, then the preparation of the main buffer for the first
// output pass by output kind.
void runMpxPowerStage(ChainRun& r, const ChainStep& step) {
  ChainStages& s = *r.st;
  ProcessingChain& c = *r.chain;
  const BlockControls& k = c.settings.controls;
  if (k.bs412Final) runBs412Pass(r, true);
  s.publishedBs412On.store(k.bs412Final, std::memory_order_relaxed);
  // The switch is a hand-off to whichever block reaches this stage next,
  // while the block that set it may still be in its output passes: taking
  // and clearing it in one exchange never loses a set that lands in between.
  // It only decides whether to wait, never what a sample becomes.
  BlockOrder& order = r.fw->blockOrder;
  if (s.outputPathSwitch.exchange(0, std::memory_order_relaxed)) {
    order.waitStage(r.thread, kMarkMpxPower, kMarkMpxPower, 0);
  } else {
    order.signalStage(r.thread, kMarkMpxPower, 0);
  }
  r.outputPathGain = 1.0f;
  r.endClipper = c.local[kLocalFinalClipper];
  s.publishedPeakRemover.store(c.local[kLocalPeakRemover], std::memory_order_release);
  if (hearCuts(r, step.hear)) {
    r.toEnd = 1;
    return;
  }
  if (r.bypass) return;
  auto on = [&](StageEnable e) { return r.set->enables[e] != 0; };
  if (k.fmOn) {
    ChainStage* delay = s.slots[kSlotOutputDelay];
    if (delay && stageField(delay->enable)) runObject(r, delay, r.b->main, r.b->main, 0);
    runFramedLowpass(r, r.set->fmLowpassOn ? r.set->fmLowpassHz : kNoLowPass, r.b->main);
  }
  if (k.amOn) {
    runFramedLowpass(r, r.set->amLowpassOn ? r.set->amLowpassHz : kNoLowPass, r.b->main);
    ChainStage* remover = c.local[kLocalPhaseRemover];
    if (remover && on(kEnAmMono) && r.channels == 2 && !s.phaseRemoverEarly[0] &&
        !s.phaseRemoverEarly[1]) {
      runObject(r, remover, r.b->main, r.b->main, 0);
    }
  }
  if (!k.fmOn && !k.amOn)
    runPlainOutputFilters(r, r.set->earlyLowpass ? r.set->earlyLowpassHz : kNoLowPass, r.b->main);
  if (k.fmOn || k.amOn) {
    r.mpxStageAllowed = 1;
    if (on(kEnOutputFft)) runOutputFilter(r, c.outputOverlap[0], s.outputFftFilter, r.b->main);
  }
}

// Clean-up of a pass buffer: a value that is NaN or not strictly inside
// +-4e27 becomes 0; the rest is held within +-3.9e27, on both sides.
void cleanPassRow(float* x, int32_t n) {
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  // Four at a time: against these bounds VCGT reads a subnormal as the
  // zero it compares like and a NaN compares false, as the scalar tests;
  // the selects move bits, so a kept sample keeps its own.
  const float32x4_t bound = vdupq_n_f32(4.0e27f), limit = vdupq_n_f32(3.9e27f);
  const float32x4_t minusBound = vdupq_n_f32(-4.0e27f), minusLimit = vdupq_n_f32(-3.9e27f);
  for (; i + 4 <= n; i += 4) {
    const float32x4_t v = vld1q_f32(x + i);
    const uint32x4_t valid = vandq_u32(neonAbove(v, minusBound), neonBelow(v, bound));
    const float32x4_t held =
        vbslq_f32(neonBelow(v, minusLimit), minusLimit, vbslq_f32(neonBelow(limit, v), limit, v));
    vst1q_f32(x + i, vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(held), valid)));
  }
#endif
  for (; i < n; ++i) {
    const float v = x[i];
    const bool valid = v > -4.0e27f && v < 4.0e27f;
    x[i] = valid ? std::clamp(v, -3.9e27f, 3.9e27f) : 0.0f;
  }
}

void cleanPassBuffer(ChainRun& r, float* buffer) {
  const int32_t c = std::min(r.channels, 2);
  for (int32_t k = 0; k < c; ++k) cleanPassRow(buffer + (r.toggle ? c - 1 - k : k) * kRow, r.n);
  r.toggle ^= 1;
}

// (a, b) becomes ((a + b) x f, (a - b) x f) on every frame of both rows.
void sumAndDifference(float* rows, int32_t n, float f) {
  float* a = rows;
  float* b = rows + kRow;
  for (int32_t i = 0; i < n; ++i) {
    const float x = a[i], y = b[i];
    a[i] = (x + y) * f;
    b[i] = (x - y) * f;
  }
}

// One call of a final clipper from `in` into `out`, with the marks of its
// two halves; `composite` (null: none) clips the pair in the composite
// domain as well.
void runClipper(ChainRun& r, ChainStage* clipper, float* in, float* out, int32_t wait, int32_t set,
                CompositeFilter* composite = nullptr, const float* ceiling = nullptr) {
  if (!clipper) return;
  StageCall call = callFor(r, in, out, 0);
  call.binding = {&r.fw->blockOrder, r.thread, wait, set, 0};
  auto* k = dynamic_cast<ClipperStage*>(clipper);
  if (k) {
    k->setCpuLimitLevel(r.set->levelWord);
    k->setPassValues(r.set->clipperCarrierShare, r.passCutoff);
    k->setCeilingFactors(ceiling ? ceiling[0] : 1.0f, ceiling ? ceiling[1] : 1.0f);
    k->setComposite(composite);
  }
  clipper->process(call);
  if (k) k->setComposite(nullptr);
}

// The chain's composite filter while it is set up for this block's FM
// composite (else null).
CompositeFilter* fmComposite(ChainRun& r) {
  ProcessingChain& c = *r.chain;
  const ChainCompositeBuilder* b = c.compositeBuilder;
  const bool ready = b && b->ready && b->filter;
  return ready && r.channels == 2 && c.settings.controls.fmOn ? b->filter : nullptr;
}

// The final clipper of a pass on a scratch copy of the pass buffer. Pass 1
// may clip in mid/side form (AM stereo): two calls of engine F with a
// half-level left/right conversion between them. A streaming pass whose
// engine asks for the shared clipper uses it in block order instead.
void clipPass(ChainRun& r, int32_t pass, bool multipath, float* buffer) {
  ChainStages& s = *r.st;
  ProcessingChain& c = *r.chain;
  float* scratch = claim_ss(c.pool);
  if (!scratch) return;
  // Pass 1 clips under the AM asymmetry gains, pass 2 at full scale.
  const float* ceiling = pass == 1 ? r.set->peakLimits : nullptr;
  // Engine F's history is the block's from its first call until its last:
  // every first call waits until the block before has left the mid/side
  // section, and a pass without the mid/side call leaves both at once.
  if (r.midSide) {
    sumAndDifference(buffer, r.n, 0.5f);
    copyRows(r, buffer, scratch);
    runClipper(r, c.local[kLocalFinalClipper], scratch, buffer, kMarkClipperMidSide,
               kMarkClipperFirstHalfDone, nullptr, ceiling);
    sumAndDifference(scratch, r.n, 0.5f);
    sumAndDifference(buffer, r.n, 0.5f);
    runClipper(r, c.local[kLocalFinalClipper], scratch, buffer, kMarkClipperMidSide,
               kMarkClipperMidSideDone, nullptr, ceiling);
    for (int32_t ch = 0; ch < 2; ++ch) {
      for (int32_t i = 0; i < r.n; ++i) buffer[ch * kRow + i] = 2.0f * scratch[ch * kRow + i];
    }
  } else {
    copyRows(r, buffer, scratch);
    ChainStage* shared = s.slots[kSlotSharedClipper];
    if (!multipath && s.useSharedClipper && shared && shared->ready()) {
      s.outputPathSwitch.store(1, std::memory_order_relaxed);
      r.fw->blockOrder.waitStage(r.thread, kMarkSharedClipperFree, kMarkSharedClipperEntered, 0);
      runClipper(r, shared, scratch, buffer, kMarkSharedClipper, kMarkSharedClipperDone, nullptr,
                 ceiling);
      r.fw->blockOrder.signalStage(r.thread, kMarkOutputPassesDone, 0);
      r.endClipper = shared;
    } else {
      ChainStage* clipper = c.local[pass == 1 ? kLocalFinalClipper : kLocalSecondPassClipper];
      // The FM path's pass is clipped in the composite domain too.
      runClipper(r, clipper, scratch, buffer,
                 pass == 1 ? kMarkClipperMidSide : kMarkClipperSecondPass,
                 pass == 1 ? kMarkClipperMidSideDone : kMarkClipperSecondPassDone,
                 multipath ? fmComposite(r) : nullptr, ceiling);
    }
  }
  release_ss(c.pool, &scratch);
}

// The final peak remover of a pass (its composite clip stage, twice with
// a band limit between when the limit time is short), inside its own
// difference bracket; pass 1 first scales the block for it when asked.
void removePeaks(ChainRun& r, int32_t pass, float* buffer) {
  ChainStages& s = *r.st;
  ProcessingChain& c = *r.chain;
  const BlockControls& k = c.settings.controls;
  const float x = s.compositeLevel;
  if (pass == 1 && !k.secondPass && k.peakPreScaleOn && k.peakPreScale != 1.0f) {
    r.outputPathGain = 1.0f / x;
    scaleRows(r, buffer, k.peakPreScale * x);
  }
  ChainStage* stage = c.local[pass == 1 ? kLocalPeakRemover : kLocalSecondPassPeakRemover];
  if (!stage) return;
  ChainStage* midSide = pass == 1 && r.midSide ? c.local[kLocalMidSidePeakRemover] : nullptr;
  // Pass 1 limits by the AM asymmetry: the plain form on the channels, the
  // mid/side form on the sum (the AM envelope). Pass 2 and the mid/side
  // form's second remover limit at full scale both ways. Pass 1's plain
  // form detects on the FM composite when the block asks for it and the
  // composite is built for this frame; the others detect on the samples,
  // oversampled when "Oversample limiters" is on.
  const bool plainPassOne = pass == 1 && !r.midSide;
  CompositeFilter* fm = plainPassOne ? fmComposite(r) : nullptr;
  ChainCompositeBuilder* builder = c.compositeBuilder;
  const bool composite = fm && builder->builds(r.n) && (k.secondPass || k.peakPreScaleOn);
  auto prepare = [&](ChainStage* object, bool asymmetric, bool onComposite) {
    auto* limiter = dynamic_cast<HardLimitStage*>(object);
    if (!limiter) return;
    limiter->positiveLimit = asymmetric ? r.set->peakLimits[0] : 1.0f;
    limiter->negativeLimit = asymmetric ? r.set->peakLimits[1] : 1.0f;
    limiter->oversample = r.set->hardLimitOversample;
    limiter->compositeMode = onComposite ? 1 : 0;
    limiter->composite = onComposite ? &builder->forLimiter : nullptr;
    limiter->pilotSwitch = onComposite && r.set->compositeQuadrature ? 1 : 0;
  };
  prepare(stage, plainPassOne, composite);
  prepare(midSide, true, false);
  beginDiffListen(c.differenceBlock, buffer, r.set->hardLimitDiff);
  if (pass == 1 && r.midSide) {
    sumAndDifference(buffer, r.n, 1.0f);
    if (midSide) runObject(r, midSide, buffer, buffer, 0);
    runObject(r, stage, buffer, buffer, 0);
    sumAndDifference(buffer, r.n, 0.5f);
  } else {
    runObject(r, stage, buffer, buffer, 0);
    if (r.set->hardLimitTime < 100.0f) {
      runFramedFilter(r, c.local[kLocalBandLimit], c.localKinds[kLocalBandLimit].filter, buffer,
                      r.passCutoff + 500.0f, 0, &r.toggle);
      runObject(r, stage, buffer, buffer, 0);
    }
  }
  endDiffListen(c.differenceBlock, buffer);
}

// Pass 2 filters output buffer C as 412-2 filtered the main buffer.
void preparePassTwo(ChainRun& r, bool multipath, float* buffer) {
  ChainStages& s = *r.st;
  const BlockControls& k = r.chain->settings.controls;
  const bool fmPath =
      (k.processingMode == 4 || k.processingMode == 5) && k.fmOn && r.set->fmLowpassOn;
  const float cutoff =
      fmPath ? r.set->fmLowpassHz : (r.set->earlyLowpass ? r.set->earlyLowpassHz : kNoLowPass);
  runPlainOutputFilters(r, cutoff, buffer);
  if (multipath && r.set->enables[kEnOutputFft]) {
    runOutputFilter(r, r.chain->outputOverlap[0], s.outputFftFilter, buffer);
  }
}

// One output pass: label, stereo reduction, pass gain and final clipper
// while the block is clipped here; then the low-pass after the clip, the
// final peak remover, the FFT filter after the clip, the clean-up and (pass
// 1) the MPX stage in block order.
void runPass(ChainRun& r, int32_t pass, float* buffer) {
  ChainStages& s = *r.st;
  ProcessingChain& c = *r.chain;
  const BlockControls& k = c.settings.controls;
  auto on = [&](StageEnable e) { return r.set->enables[e] != 0; };
  const bool multipath =
      pass == 1 ? (k.fmOn || k.amOn) : ((k.processingMode == 4 || k.processingMode == 5) && k.fmOn);
  if (r.bypass) {
    cleanPassBuffer(r, buffer);
    return;
  }
  if (pass == 2) preparePassTwo(r, multipath, buffer);
  if (pass == 1) r.midSide = on(kEnAmStereo) && r.channels == 2 && !k.secondPass;
  if (on(kEnCompositeClip)) {
    writeLabel(r, multipath ? "Multipath Stereo" : "Streaming Stereo");
    ChainStage* filter = c.local[multipath ? kLocalMultipathFilter : kLocalStreamingFilter];
    if (filter && filter->enable) {
      beginDiffListen(c.differenceBlock, buffer, filter->difference);
      if (r.channels > 1) runObject(r, filter, buffer, buffer, 0);
      endDiffListen(c.differenceBlock, buffer);
    }
    if (pass == 1 && k.bs412Final) {
      const float g = r.set->bs412R128
                          ? 1.0f / r.set->bs412TruePeak
                          : 75.0f / std::max(75.0f - (1.0f / s.compositeLevel) *
                                                         (75.0f - r.set->bs412MaxDeviation),
                                             0.0001f);
      if (g != 1.0f) scaleRows(r, buffer, g);
    } else if (pass == 2) {
      const float a = k.bs412Final ? 0.0f : s.outputGainA;
      const float b = multipath ? 1.0f : s.outputGainB;
      const float g = (1.0f + a) * b;
      if (g != 1.0f) scaleRows(r, buffer, g);
    }
    clipPass(r, pass, multipath, buffer);
  }
  if (multipath && !(r.lowpassCutoff < r.passCutoff)) {
    FftBlock* lp = c.framedLowpass[1];
    lp->sampleRate = r.g->sampleRate;
    lp->setSize(r.g->order, 0, 8);
    processFrameBatch(lp, &c.workspace[0], buffer, std::min(r.channels, 2), &r.toggle);
  }
  const float v = k.secondPass ? 1.0f : s.compositeLevel;
  if (on(kEnHardLimit)) removePeaks(r, pass, buffer);
  if (pass == 1) s.compositeGain.store(v, std::memory_order_relaxed);
  if (multipath && on(kEnOutputFft))
    runOutputFilter(r, c.outputOverlap[1], s.outputFftFilter, buffer);
  cleanPassBuffer(r, buffer);
  ChainStage* mpx = s.slots[kSlotMpxClipper];
  if (pass == 1 && r.mpxStageAllowed && mpx && mpx->enable && s.outputMode <= 3) {
    r.fw->blockOrder.waitStage(r.thread, kMarkMpxStage, kMarkMpxStage, 0);
    StageCall call = callFor(r, buffer, buffer, 0);
    ClipperStage* clipper = s.kinds[kSlotMpxClipper].clipper;
    if (clipper) {
      clipper->processMpx(call);
    } else {
      mpx->process(call);
    }
  }
}

// The output passes: the main buffer, then output buffer C when two passes
// run; both lanes then close the output section.
void runOutputPasses(ChainRun& r) {
  if (r.toEnd) return;
  runPass(r, 1, r.b->main);
  if (r.passes == 2 && r.b->outC) {
    runPass(r, 2, r.b->outC);
    if (r.b->flagC) *r.b->flagC = 1;
  }
  r.st->publishedPeakRemover.store(r.chain->local[kLocalPeakRemover], std::memory_order_release);
  r.fw->blockOrder.signalStage(r.thread, kMarkOutputPassesDone, 1);
  r.fw->blockOrder.signalStage(r.thread, kMarkOutputPassesDone, 0);
}

}  // namespace chain_run

}  // namespace quillon
