#include "clipper/engine/clip_stages_hook.h"

#include <algorithm>
#include <cmath>

#include "blocks/clip/clipper_settings.h"
#include "blocks/clip/final_clipper.h"
#include "blocks/composite_filter.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/channel_engine.h"
#include "clipper/stages/clip_stage_runner.h"
#include "clipper/stages/iterative_stage.h"
#include "clipper/stages/twin_stage.h"
#include "dsp/fft_block.h"
#include "runtime/channel_jobs.h"

namespace quillon {

void analyseSideSpectrum(ClipWorkerPart& part, const float* block2ch, int32_t cpuLimitLevel) {
  ClipStageRunner* stages = part.stages;
  if (stages == nullptr || block2ch == nullptr) return;
  stages->clipMode = cpuLimitLevel;
  stages->side.analyse(block2ch, stages->frameOrder, stages->clipMode,
                       stages->compositeReference != 0, stages->asymmetryCleanup);
}

namespace {

// The worker part's view of the engines' drive parts (job 80). Engine 0
// takes the block's side spectrum while the side analysis is on; engine 1
// always runs the plain form.
struct EngineDriveParts final : ClipStageRunner::DriveParts {
  EngineDriveParts(FinalClipper& f, float* sideSpectrum) : clipper(f), side(sideSpectrum) {}
  void drivePart(int32_t channel, const float* frame, const float* peak, float* energy) override {
    clipper.runDrivePart(channel, frame, peak, energy, channel == 0 ? side : nullptr);
  }
  FinalClipper& clipper;
  float* side;
};

// The iterative clip stage on the engines' working frames, between their
// drive parts and their tails, with "Also composite clip low frequencies"
// in effect and both drivers' limit spectra of the block (a frame that
// never reached the ceiling, or ended after its band section, passes).
// The stage reads engine 0's mid gain and leaves its mid and high gains in
// both engines, where the tails apply them.
void runIterativeStage(FinalClipper& clipper, ClipStageRunner& stages, int32_t order) {
  IterativeClipStage* stage = stages.iterative;
  ClipWorkerPart* part = clipper.workerPart;
  if (stage == nullptr || part == nullptr || part->params.compositeFlags[1] == 0 ||
      stages.composite == nullptr || stages.composite->sizeLog2 != order + 2 ||
      clipper.channelEngine[0] == nullptr || clipper.channelEngine[1] == nullptr ||
      !IterativeClipStage::ready(order))
    return;
  EngineTailView tails[2] = {engineTail(clipper, 0), engineTail(clipper, 1)};
  if (tails[0].workingFrame == nullptr || tails[1].workingFrame == nullptr) return;
  for (int32_t c = 0; c < 2; ++c) {
    IterativeLaneInputs& in = stage->lanes[c];
    in.limitSpectrum = engineLimitSpectrum(clipper, c, &in.kernel, &in.limiter);
    if (in.limitSpectrum == nullptr) return;
    const ClipEngine& e = *clipper.channelEngine[c];
    in.peakSignal = clipper.workArea[1] + c * kChannelRowStride;
    in.envelope = clipper.callEnvelope;
    in.hi = e.params.ceiling[0];
    in.lo = e.params.ceiling[1];
    in.limiterOn = e.limiterSwitch;
    stage->midGain[c] = tails[c].bandGains[1];
    stage->highGain[c] = tails[c].bandGains[2];
  }
  bindIterativeStage(stage->settings, clipper.channelEngine[0]->params);
  stage->frameOverlap = clipper.callSize - clipper.callHop;
  const int32_t n = 1 << order;
  stages.clip.setGeometry(order, clipper.callRate);
  const float ceiling = std::min(clipper.options.ceiling[0], clipper.options.ceiling[1]);
  for (int32_t i = 0; i < n; ++i)
    stages.clipLevels[i] = (clipper.callEnvelope ? clipper.callEnvelope[i] : 1.0f) * ceiling;
  ClipStageRunner::BandClipInputs& b = stages.bandClip;
  // With "Also composite clip high frequencies" off the stage's clips are
  // the engines' own, else the composite clips of the pair.
  b.engineClip = part->params.compositeFlags[2] ? 0 : 1;
  b.invertedCorrection = 0;
  b.envelope = stages.clipLevels;
  b.levels = stages.clipLevels;
  for (int32_t c = 0; c < 2; ++c) b.correctionA[c] = b.correctionB[c] = nullptr;
  float* pair[2] = {tails[0].workingFrame, tails[1].workingFrame};
  stage->run(stages, pair, clipper.driverFlag);
  for (int32_t c = 0; c < 2; ++c) {
    tails[c].bandGains[1] = stage->midGain[c];
    tails[c].bandGains[2] = stage->highGain[c];
  }
}

// The runner's three-band spectral clip section on the engines' working
// frames (both must go on to their tails at the frame's order; the pair
// clip at 4x also needs the composite filter set up for the frame, unless
// it is bypassed). Each driver splits its frame into the full, low and mid
// bands, the pairs are clipped together, and each driver joins its bands
// again. True when the section ends the block (both outputs written, the
// tails and later steps do not run).
bool runBandSection(FinalClipper& clipper, ClipStageRunner& stages, int32_t order) {
  const ClipStageRunner::BandSection& b = stages.bandSection;
  if (!b.on) return false;
  clip::ChannelClipDriver* d[2] = {engineTail(clipper, 0).driver, engineTail(clipper, 1).driver};
  if (d[0] == nullptr || d[1] == nullptr || d[0]->blockOrder() != order ||
      d[1]->blockOrder() != order || order < Clip2Ch::kMinOrder || order > Clip2Ch::kMaxOrder)
    return false;
  const bool bypass = b.bypass != 0;
  if (!bypass && (stages.composite == nullptr || stages.composite->sizeLog2 != order + 2))
    return false;
  const bool difference = b.differenceOutput != 0;
  for (clip::ChannelClipDriver* x : d) x->splitBands(400.0f, difference);
  const int32_t n = 1 << order;
  stages.clip.setGeometry(order, clipper.callRate);
  const float* env = clipper.callEnvelope;
  const float ceiling = std::min(clipper.options.ceiling[0], clipper.options.ceiling[1]);
  float rootSum = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const float e = env ? env[i] : 1.0f;
    stages.clipLevels[i] = e * ceiling;
    stages.bandEdgeLevels[i] = e;
    rootSum += std::sqrt(e);
  }
  // The bypass clamp applies the ceilings itself: its edge levels are the
  // envelope alone.
  const float* edges = bypass ? stages.bandEdgeLevels : stages.clipLevels;
  const float scale = b.level * kClipFullScale;
  float* full[2] = {d[0]->fullBand(), d[1]->fullBand()};
  float* low[2] = {d[0]->lowBand(), d[1]->lowBand()};
  float* mid[2] = {d[0]->midBand(), d[1]->midBand()};
  for (float* const* pair : {full, low, mid})
    stages.splitHardX4(pair, edges, stages.clipLevels, scale, bypass);
  const float combinerLevel = b.level * b.kernelGain * kClipFullScale * (1.0f / float(n)) * rootSum;
  for (clip::ChannelClipDriver* x : d) x->joinBands(b.kernelLevel, combinerLevel);
  if (!(b.outputAfterBand || difference)) return false;
  for (int32_t c = 0; c < 2; ++c) {
    clipper.tailPending[c] = 0;
    d[c]->endAfterBands(clipper.workArea[2] + c * kChannelRowStride, difference);
  }
  return true;
}

// The tails of both engines as one pair: each driver's bass split and band
// gains, then the split passes with the twin clip stages over both working
// frames (the lows clipped apart from the full band and joined between
// 2,400 and 4,800 Hz), the per-channel twin stage with the last pass's
// weights and each channel's output with its level ratio. Runs when both
// drive parts go on to their tails with the passes' end on and the runner's
// composite filter is set up for the frame; false (nothing done) else.
bool runTwinTails(FinalClipper& clipper, ClipStageRunner& stages, int32_t order,
                  const ClipperSettings& s) {
  ClipWorkerPart* part = clipper.workerPart;
  TwinClipStage* twin = part != nullptr ? part->twin : nullptr;
  if (twin == nullptr || stages.composite == nullptr || stages.composite->sizeLog2 != order + 2 ||
      order < Clip2Ch::kMinOrder || order > Clip2Ch::kMaxOrder)
    return false;
  clip::ChannelClipDriver* d[2] = {engineTail(clipper, 0).driver, engineTail(clipper, 1).driver};
  if (d[0] == nullptr || d[1] == nullptr) return false;
  for (int32_t c = 0; c < 2; ++c)
    if (d[c]->switches.prePassOutput || d[c]->switches.noPassEnd || d[c]->blockOrder() != order ||
        d[c]->passEngine().limit == nullptr)
      return false;
  clipper.tailPhase = 1;
  float* out[2] = {clipper.workArea[2], clipper.workArea[2] + kChannelRowStride};
  for (int32_t c = 0; c < 2; ++c) {
    clipper.tailPending[c] = 0;
    d[c]->tailLead(d[c]->spectrumScratch(), out[c]);
  }
  const int32_t n = 1 << order;
  clip::ClipPassEngine* e[2] = {&d[0]->passEngine(), &d[1]->passEngine()};
  bindTwinStage(twin->settings, clipper.channelEngine[0]->params, s);
  twin->engines[0] = e[0];
  twin->engines[1] = e[1];
  twin->limitEnvelope = clipper.callEnvelope;
  const float ceiling = std::min(clipper.options.ceiling[0], clipper.options.ceiling[1]);
  for (int32_t i = 0; i < n; ++i)
    stages.clipLevels[i] = (clipper.callEnvelope ? clipper.callEnvelope[i] : 1.0f) * ceiling;
  // Engine 0's drive results steer both channels.
  const clip::DriveResults& r = d[0]->results;
  float* scratch = d[0]->spectrumScratch();
  const bool preClipFlag = s.COMPMpPO && e[0]->p.clipperMode == 1 && twin->settings.clipMode < 1;
  float weights[2] = {0.0f, 0.0f};
  const int32_t passes = d[0]->splitPassCount();
  for (int32_t p = 0; p < passes; ++p) {
    const int32_t iterations = p == 2 ? 1 : 3;
    for (int32_t c = 0; c < 2; ++c) {
      std::copy(e[c]->frames[0], e[c]->frames[0] + n, d[c]->passCopy());
      d[c]->lowpassPass(e[c]->frames[0], d[c]->heldSpectrum());
    }
    int32_t k =
        twin->clipIterations(stages, scratch, false, r.overlapN, r.overlap1024, iterations, 0);
    for (int32_t c = 0; c < 2; ++c) {
      std::copy(e[c]->frames[k], e[c]->frames[k] + n, d[c]->firstResult());
      std::copy(d[c]->passCopy(), d[c]->passCopy() + n, e[c]->frames[0]);
      // The frame is the low-pass's input again: its spectrum is known.
      twin->inputSpectra[c] = d[c]->heldSpectrum();
    }
    k = twin->clipIterations(stages, scratch, preClipFlag, r.overlapN, r.overlap1024, iterations,
                             1);
    for (int32_t c = 0; c < 2; ++c)
      weights[c] = d[c]->weighAndJoin(e[c]->frames[k], e[c]->frames[0]);
  }
  const uint8_t mask = stages.kelvoMask;
  const uint8_t multipath = !mask && stages.composite->multipathOn;
  // The Kelvo-mask passes run only in the sixteenfold iterations, which the
  // call's flag opens: with the mask or the multipath clipper on they are
  // opened whatever the block's flag, else the switch would do nothing
  // here. Their analysis judges each frame at the deviation the frames put
  // together will have (divided by the frame's window), as the composite
  // stage's does.
  twin->kelvoEnvelope = clipper.callEnvelope;
  const bool sixteenfold = clipper.driverFlag != 0 || mask != 0 || multipath != 0;
  const int32_t k = twin->clipIterationsPerChannel(
      stages, scratch, sixteenfold, r.overlapN, weights[0], weights[1], r.overlap1024, r.bandCount,
      r.derivedCount, r.bandCount, mask != 0, multipath != 0, false,
      stages.compositeReference != 0);
  for (int32_t c = 0; c < 2; ++c) d[c]->finishTail(e[c]->frames[k], out[c]);
  clipper.tailPhase = 0;
  return true;
}

// The engines' tails of the block, channel 1 on the worker as the engine
// job when the call allows it (each tail touches only its own engine).
void runEngineTails(FinalClipper& clipper) {
  clipper.tailPhase = 1;
  if (clipper.tailPending[0] && clipper.tailPending[1] && clipper.callWorkers &&
      clipper.jobTarget != nullptr) {
    postChannelJob(clipper.callRecords, 2, true, clipper.jobCode, clipper.jobTarget);
  } else {
    for (int32_t c = 0; c < 2; ++c) clipper.runTailPart(c);
  }
  clipper.tailPhase = 0;
}

}  // namespace

bool clipStagesRunMaskPasses(const ClipWorkerPart& part) {
  const ClipStageRunner* stages = part.stages;
  if (stages == nullptr) return false;
  return stages->kelvoMask != 0 || (stages->composite != nullptr && stages->composite->multipathOn);
}

bool runClipStages(FinalClipper& clipper, bool enginesSkipped) {
  ClipStageRunner* stages = clipper.workerPart ? clipper.workerPart->stages : nullptr;
  float* out = clipper.workArea[2];
  const int32_t n = clipper.callSize;
  if (stages == nullptr || out == nullptr || n < 64 || (n & (n - 1)) != 0) {
    if (enginesSkipped) {
      clipper.runWorkerJob(0);
      clipper.runWorkerJob(1);
    }
    return false;
  }
  int32_t order = 0;
  while ((1 << order) < n) ++order;
  const FinalClipperOptions& o = clipper.options;
  const float ceiling = std::min(o.ceiling[0], o.ceiling[1]);
  stages->ceilingFactors[0] = o.ceiling[0];
  stages->ceilingFactors[1] = o.ceiling[1];
  const ClipperSettings& s = *clipper.settingsForCall();
  stages->clip.demodulatedPeaks = s.COMPLimP;
  stages->clip.demodulatedPeakLimit = s.COMPLimV;
  stages->clip.asymmetryMaxLevel = s.COMPQLvl;
  if (enginesSkipped) {
    // The drive sections, channel 1 as job 80.
    // The side spectrum is of this block only when it was analysed at the
    // block's order.
    SideSpectrum& side = stages->side;
    EngineDriveParts parts(
        clipper, side.sideAnalysisOn && stages->frameOrder == order ? side.side : nullptr);
    const float* frame[2] = {clipper.workArea[0], clipper.workArea[0] + kChannelRowStride};
    const float* peak[2] = {clipper.workArea[1], clipper.workArea[1] + kChannelRowStride};
    float energies[2] = {1.0f, 1.0f};
    stages->driveParts = &parts;
    stages->runDriveSections(frame, peak, energies);
    stages->driveParts = nullptr;
    for (int32_t c = 0; c < 2; ++c) stages->stepContexts[c] = engineTail(clipper, c).step;
    runIterativeStage(clipper, *stages, order);
    const bool ended = runBandSection(clipper, *stages, order);
    if (!ended && !runTwinTails(clipper, *stages, order, s)) runEngineTails(clipper);
    stages->stepContexts[0] = stages->stepContexts[1] = nullptr;
    if (ended) return false;
  }
  const bool composite = stages->runCompositeStage(
      out, out + kChannelRowStride, order, clipper.callRate, clipper.callEnvelope, ceiling,
      ClipStageRunner::passesForLevel(o.cpuLimitLevel));
  // The composite frame: the output band-limited to the path's bandwidth
  // and overlap-added with the previous frame's tail.
  CompositeFrame& frame = stages->compositeFrame;
  const ClipEngine* engine0 = clipper.channelEngine[0];
  frame.bandwidth = compositeBandwidth(engine0 ? engine0->params.limitFrequency : 0);
  if (frame.setFrame(n, n - clipper.callHop, clipper.callRate)) {
    const float* pair[2] = {out, out + kChannelRowStride};
    frame.processSimple(3, pair);
    frame.overlapAdd();
  }
  return composite;
}

}  // namespace quillon
