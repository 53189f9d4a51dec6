// The final clipper's per-block step and the worker's half of it.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/clip/final_clipper.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/channel_engine.h"
#include "clipper/engine/clip_kernels.h"
#include "clipper/engine/clip_stages_hook.h"
#include "clipper/engine/engine_binding.h"
#include "clipper/engine/final_clipper_job.h"
#include "clipper/engine/output_refinement.h"
#include "clipper/engine/process_steps.h"
#include "clipper/engine/true_peak_hold.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/highs_rc.h"
#include "dsp/scratch.h"
#include "runtime/block_order.h"
#include "runtime/channel_jobs.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

// Output samples at or beyond this magnitude (and NaN) are written as 0.
constexpr float kOutputLimit = 400000.0f;

// Publishes a call's done mark on both lanes when the call returns.
struct SectionRelease {
  BlockOrder* order;
  int32_t thread, mark;
  ~SectionRelease() {
    if (order == nullptr) return;
    order->signalStage(thread, mark, 1);
    order->signalStage(thread, mark, 0);
  }
};

// The four scratch buffers of one call: work areas A (frame), B (peak
// signal), C (output) and the stage area, each two channel rows.
struct CallBuffers {
  ScratchPool* pool;
  float* area[4] = {};
  bool claim() {
    for (float*& a : area) {
      a = claim_ss(pool, "final clipper");
      if (a == nullptr) return false;
    }
    return true;
  }
  ~CallBuffers() {
    for (float*& a : area) {
      if (a != nullptr) release_ss(pool, &a);
    }
  }
};

// The engines' stage rows: 23 more buffers, engine 0 on the first row of
// each, engine 1 on the second; given back (and the engines' pointers
// cleared) when the holder goes.
struct StageBuffers {
  ScratchPool* pool;
  ClipEngine* engines[2];
  float* buffer[ClipEngine::kStageRows] = {};
  bool claim() {
    for (float*& b : buffer) {
      b = claim_ss(pool, "final clipper stages");
      if (b == nullptr) return false;
    }
    for (int32_t c = 0; c < 2; ++c) {
      if (engines[c] == nullptr) continue;
      for (int32_t k = 0; k < ClipEngine::kStageRows; ++k)
        engines[c]->stageRows[k] = buffer[k] + c * kChannelRowStride;
    }
    return true;
  }
  void release() {
    for (ClipEngine* e : engines) {
      if (e != nullptr) std::fill(e->stageRows, e->stageRows + ClipEngine::kStageRows, nullptr);
    }
    for (float*& b : buffer) {
      if (b != nullptr) release_ss(pool, &b);
    }
  }
  ~StageBuffers() { release(); }
};

// The weighting the chain's frames carry: each was cut from the programme
// under the output window Wo, whose overlapping copies add up to 1, and the
// collect loop adds them up unweighted. A frame held at ceiling x Wo so
// keeps the output at the ceiling; a flat limit would let two overlapping
// frames add up to twice it. Block-buffer sets name Wo `first`; thread
// sets (the chain's frames) only `Wo`.
const float* clipEnvelope(const WindowSet* w, int32_t n) {
  if (w == nullptr || w->size != n) return nullptr;
  return w->Wo != nullptr ? w->Wo : w->first;
}

void copyThrough(const FinalClipperCall& a, int32_t n) {
  if (a.out == nullptr || a.inA == nullptr) return;
  for (int32_t c = 0; c < std::min(a.channelCount, 2); ++c)
    clip::copySanitised(n, a.inA + c * kChannelRowStride, a.out + c * kChannelRowStride,
                        kOutputLimit);
}

// One channel's driver with core A as its first kernel.
struct EngineChannel {
  EngineChannel() { clip::attachCoreA(driver, coreA); }
  clip::ChannelClipDriver driver;
  clip::DriverCoreA coreA;
};

void* makeEngineDriver() { return new EngineChannel(); }
void destroyEngineDriver(void* d) { delete static_cast<EngineChannel*>(d); }

// The block sizes the driver takes: powers of two from 256 to 4,096.
int32_t driverOrder(int32_t n) {
  if (n < 256 || n > clip::ChannelClipDriver::kMaxBlock || (n & (n - 1)) != 0) return -1;
  int32_t order = 0;
  while ((1 << order) < n) ++order;
  return order;
}

// The pre-limiter display's record follows the values engine 0 took.
void notePreLimiter(FinalClipper::PreLimiterRecord& r, const ClipEngineParams& p) {
  const bool same = r.on == p.preLimiterOn && r.bands == p.preLimiterBands &&
                    std::equal(p.preLimiterLevels, p.preLimiterLevels + 2, r.levels) &&
                    r.smoothing == p.preLimiterSmothering &&
                    std::equal(p.preLimiterFlags, p.preLimiterFlags + 4, r.flags) &&
                    std::equal(p.preLimiterTones, p.preLimiterTones + 2, r.tones);
  if (same) return;
  r.on = p.preLimiterOn;
  r.bands = p.preLimiterBands;
  std::copy(p.preLimiterLevels, p.preLimiterLevels + 2, r.levels);
  r.smoothing = p.preLimiterSmothering;
  std::copy(p.preLimiterFlags, p.preLimiterFlags + 4, r.flags);
  std::copy(p.preLimiterTones, p.preLimiterTones + 2, r.tones);
  r.changed.store(1, std::memory_order_release);
}

}  // namespace

void installEngineDrivers(bool on) {
  engineDriverHooks.make = on ? makeEngineDriver : nullptr;
  // Clippers made while the drivers were installed free theirs too.
  engineDriverHooks.destroy = destroyEngineDriver;
}

void rebuildSpectralLimit(FinalClipper& f, const ClipperSettings& s, int32_t n, float rate) {
  const FilterDesign& d = s.design;
  const uint8_t zar = f.liveSettings ? f.liveSettings->LdZarDef : 1;
  if (rate == f.rebuildRate && d.changeCounter == f.rebuildCounters[0] &&
      d.sourceCounter == f.rebuildCounters[1] && n == f.rebuildFrameSize &&
      zar == f.rebuildZarDefaults)
    return;
  f.rebuildRate = rate;
  f.rebuildCounters[0] = d.changeCounter;
  f.rebuildCounters[1] = d.sourceCounter;
  f.rebuildFrameSize = n;
  f.curveRebuilt[0] = f.curveRebuilt[1] = 1;
  f.rebuildZarDefaults = zar;
  for (int32_t k = 0; k <= n / 2; ++k) {
    const float db = std::max(d.valueAt(float(k) * rate / float(n)), d.responseFloor);
    f.spectralLimit[k] = std::max(std::pow(10.0f, 0.05f * db) - 1.0f, 0.0f);
  }
}

bool FinalClipper::process(const FinalClipperCall& a) {
  // The call holds its section on both lanes from here until it returns,
  // whatever it does in between (a block passed through never holds up the
  // next one): the later block comes in only once this one is done with the
  // engines' shared history. The kernel may publish the done mark of its
  // lane earlier, when it leaves that history. A section's own mark comes
  // just before its done mark; the call may wait for a later one, when the
  // block before may still use the history in a section after this one.
  const bool ordered = a.order != nullptr && a.waitMark >= 0;
  const int32_t held = a.signalMark - 1;
  const SectionRelease release{ordered ? a.order : nullptr, a.threadIndex, a.signalMark};
  if (ordered) {
    a.order->waitStage(a.threadIndex, a.waitMark, held, 0);
    a.order->copyStage(a.threadIndex, 0, 1);
    a.order->waitStage(a.threadIndex, a.waitMark, held, 1);
  }
  // 1. The call's records and its settings.
  options.processed = 0;
  chainSlot = a.records ? &a.records[1] : nullptr;
  blockBuffer = a.blockBuffer;
  driverFlag = a.peakSafe;
  const ClipperSettings& s = *settingsForCall();
  const FrameGeometry* g = a.geometry;
  const int32_t n = g ? g->size : 0;
  // A channel's frame and its spectrum live in one row of 4,224 floats.
  if (g == nullptr || a.inA == nullptr || a.out == nullptr || channelEngine[0] == nullptr ||
      n > kChannelRowStride - 4 || n < 1) {
    copyThrough(a, std::clamp(n, 0, kChannelRowStride - 4));
    return false;
  }
  const int32_t inputs = std::clamp(a.channelCount, 1, 2);
  const int32_t channels = a.compositePass ? 2 : inputs;
  // 2. Band frequencies by clipper mode.
  const ClipperBands bands = clipperBands(s);
  // 3. Engines: history buffer, hand-off values; block order kept per lane.
  for (int32_t c = 0; c < 2; ++c) {
    ClipEngine* e = channelEngine[c];
    if (e == nullptr) continue;
    float* chosen = e->history[a.historySelect == 1 ? 1 : 0];
    e->currentHistory = chosen ? chosen : e->history[0];
    e->frameWork = a.order;
    e->lane = c;
    e->waitMark = held;
    e->setMark = a.signalMark;
    e->channel = c;
  }
  // 4. The worker part's links.
  if (workerPart != nullptr) {
    workerPart->liveSettings = liveSettings;
    workerPart->chainSlot = chainSlot;
    workerPart->workspaceWord = const_cast<FftWorkspace*>(a.workspace);
  }
  // 5. The design/overlap pair of this call: its emphasis response kept
  // current for the block's size and rate.
  const int32_t pair = a.designPair == 1 ? 1 : 0;
  HighsRcFilter* overlap = overlapBlocks[pair];
  if (overlap != nullptr && designBlocks[pair] != nullptr) {
    setOverlapBlockOrder(overlap, g->order);
    overlap->sampleRate = g->sampleRate;
    designBlocks[pair]->leading = options.designWord;
    designBlocks[pair]->flag = options.overlapFilterFlag;
    overlap->nonPhaseLinear = 1;
    overlap->process();
  }
  // 6. Geometry and rate.
  if (g->order != sizeLog2) setOrder(g->order);
  sampleRate = g->sampleRate;
  // 7. Gap protection.
  const GapProtection gap = gapProtection(s, options.fullQuality != 0, options.preEmphasised != 0);
  // 8. The per-bin distortion limit from the curve.
  rebuildSpectralLimit(*this, s, n, g->sampleRate);
  // 9. Scratch: a failed claim passes the block through.
  CallBuffers buffers{a.pool ? a.pool : g->pool};
  if (buffers.pool == nullptr || !buffers.claim()) {
    copyThrough(a, n);
    return false;
  }
  // 10. Composite flags and the CPU limit.
  const int32_t level = options.cpuLimitLevel;
  const CompositeChoice composite = compositeChoice(s, level, a.compositePass != 0);
  // 11. The worker part's preparation (a clip-stage hook).
  if (a.compositePass && workerPart != nullptr) analyseSideSpectrum(*workerPart, a.inB, level);
  // 12. The engines' parameter blocks, 14. lossy switch and CPU caps.
  const uint8_t limiter = (a.limitSlot42 && liveSettings && liveSettings->LdRAL) ? 1 : 0;
  EngineCopyInputs in;
  in.cpuLimitLevel = level;
  in.simpleMode = a.simpleMode;
  in.compositePass = a.compositePass;
  in.lossyEnable = a.lossyEnable;
  in.noImdProtection = a.noImdProtection;
  in.limiterSwitch = limiter;
  in.optionByte = options.optionByte;
  in.fullQuality = options.fullQuality;
  in.channel0OnlyCeiling = options.channel0OnlyCeiling;
  in.ceiling[0] = options.ceiling[0];
  in.ceiling[1] = options.ceiling[1];
  // A composite pass without low composite clipping leaves the pilot and
  // RDS their share of the peak: the bass levels give it up.
  in.levelOption = options.carrierShare;
  in.scaleBassLevels = (a.compositePass && !composite.low) ? 1 : 0;
  in.compositeHigh = composite.high;
  in.limitActive = options.limitActive;
  in.limitFrequency = options.limitFrequency;
  in.ownerCurve = spectralLimit;
  in.geometryWords[0] = g;
  in.geometryWords[3] = g->windows;
  const bool maskPasses =
      a.compositePass && workerPart != nullptr && clipStagesRunMaskPasses(*workerPart);
  for (int32_t c = 0; c < channels; ++c) {
    ClipEngine& e = *channelEngine[c];
    in.channel = c;
    in.stageArea = buffers.area[3] + c * kChannelRowStride;
    copyEngineParams(e.params, s, bands, gap, in);
    e.limiterSwitch = limiter;
    e.smoothMids = s.LdSmooW;
    applyLossySwitch(e.params, s, a.lossyEnable);
    applyCpuCaps(e.params, level, e.params.ceiling[0] != e.params.ceiling[1], maskPasses);
  }
  notePreLimiter(preLimiter, channelEngine[0]->params);
  if (workerPart != nullptr) {
    workerPart->active = in.scaleBassLevels;
    workerPart->midBassLevel = channelEngine[0]->params.midBassClip * s.LdMBClip;
  }
  // 13. The engines' stage rows for this call (19. given back after the
  // clip stages).
  StageBuffers stageBuffers{buffers.pool, {channelEngine[0], channelEngine[1]}};
  if (!stageBuffers.claim()) {
    stageBuffers.release();
    copyThrough(a, n);
    return false;
  }
  // 15. The inputs into work areas A and B.
  float* const areaA = buffers.area[0];
  float* const areaB = buffers.area[1];
  float* const areaC = buffers.area[2];
  for (int32_t c = 0; c < channels; ++c) {
    const int32_t from = std::min(c, inputs - 1) * kChannelRowStride;
    // NaN and runaway values never enter the engines: one such sample
    // would spread through a frame's transforms into all of it.
    clip::copySanitised(n, a.inA + from, areaA + c * kChannelRowStride, kOutputLimit);
    clip::copySanitised(n, (a.inB ? a.inB : a.inA) + from, areaB + c * kChannelRowStride,
                        kOutputLimit);
  }
  // 16, 17. The engine run (channel 1 as the worker job when allowed).
  workArea[0] = areaA;
  workArea[1] = areaB;
  workArea[2] = areaC;
  callSize = n;
  callHop = std::max(n - g->overlap, g->overlap);
  callRate = g->sampleRate;
  callEnvelope = clipEnvelope(g->windows, n);
  callFast = vectorCopyEnabled.load(std::memory_order_relaxed);
  callThread = (a.order != nullptr && a.waitMark >= 0 && a.threadIndex >= 0) ? a.threadIndex : -1;
  lastPasses[0] = lastPasses[1] = 0;
  tailPending[0] = tailPending[1] = 0;
  tailPhase = 0;
  const bool threaded =
      useWorkers && a.useWorkers && channels == 2 && a.records != nullptr && jobTarget != nullptr;
  callWorkers = threaded ? 1 : 0;
  callRecords = a.records;
  // A composite pass whose clip stages are built runs the engines there, in
  // two parts with the stages' own steps between them.
  const bool stagesDrive = a.compositePass && workerPart != nullptr && workerPart->stages;
  if (!composite.shortcut && !stagesDrive) {
    if (threaded) {
      postChannelJob(a.records, 2, true, jobCode, jobTarget);
    } else {
      for (int32_t c = 0; c < channels; ++c) runWorkerJob(c);
    }
  }
  // 18. The clip stages of a composite pass.
  for (int32_t c = 0; c < channels; ++c) channelEngine[c]->params.refinementFlags[1] = 0;
  if (a.compositePass && workerPart != nullptr) {
    workerPart->params.cpuLimitLevel = level;
    workerPart->params.compositeFlags[1] = composite.low;
    workerPart->params.compositeFlags[2] = composite.high;
    applyWorkerCaps(workerPart->params, level);
    for (int32_t c = 0; c < channels; ++c)
      channelEngine[c]->params.refinementFlags[1] = bands.efficiency;
    if (runClipStages(*this, composite.shortcut != 0 || stagesDrive)) options.processed = 1;
  }
  stageBuffers.release();
  // 20. Output refinement (two channels outside a composite pass).
  if (options.refinement && inputs == 2 && !a.compositePass) {
    RefinementCall r;
    r.output = areaC;
    r.n = n;
    r.rate = g->sampleRate;
    r.softer = s.LdN7R20;
    r.level = options.refinementLevel;
    r.cutoffHz = options.limitActive ? options.limitFrequency : 0.0f;
    refineOutput(*this, buffers.pool, r);
  }
  // With "Oversample limiters" the clipped frame's inter-sample peaks are
  // held under the ceiling too, with the final pass's dip width.
  if (a.truePeakHold) {
    ScratchClaim claim(buffers.pool);
    if (claim) {
      float* gain = claim.get();
      float* peaks = gain + kChannelRowStride;
      const int32_t halfWidth = int32_t(g->sampleRate * 0.0005f);
      for (int32_t c = 0; c < inputs; ++c) {
        if (channelEngine[c] == nullptr) continue;
        const ClipEngineParams& p = channelEngine[c]->params;
        clip::holdTruePeaks(n, areaC + c * kChannelRowStride, callEnvelope, kClipFullScale,
                            p.ceiling[0], p.ceiling[1], halfWidth, gain, peaks);
      }
    }
  }
  // 21. Output: sanitised, with the meters (restarted when their reader
  // asked since the last call).
  if (options.metering && bassMeterRestart.exchange(0, std::memory_order_relaxed))
    meterRestart[0] = meterRestart[1] = 1;
  bool bassMetered = false;
  for (int32_t c = 0; c < inputs; ++c) {
    const float* src = areaC + c * kChannelRowStride;
    clip::copySanitised(n, src, a.out + c * kChannelRowStride, kOutputLimit);
    if (!options.metering) continue;
    double in2 = 1.0, out2 = 1.0;
    const float* x = areaA + c * kChannelRowStride;
    for (int32_t i = 0; i < n; ++i) {
      in2 += double(x[i]) * double(x[i]);
      out2 += double(a.out[c * kChannelRowStride + i]) * double(a.out[c * kChannelRowStride + i]);
    }
    lastOutputGain[c] = float(std::sqrt(out2 / in2));
    // The bass clip thresholds of the channel's core A: the lowest since the
    // meters were restarted (the first block after a restart as it is). A
    // frame under the ceiling leaves core A's last values as they were (1.0
    // before its first frame): a quiet programme reads an unlowered
    // threshold, not nothing.
    auto* channel = static_cast<EngineChannel*>(engineDrivers[c]);
    if (channel != nullptr) {
      const clip::MainKernelState& k = channel->coreA.core.kernelState;
      const bool restart = meterRestart[c] != 0;
      options.meterMinFirst[c] =
          restart ? k.lastThreshold : std::min(options.meterMinFirst[c], k.lastThreshold);
      options.meterMinSecond[c] =
          restart ? k.lastRaised : std::min(options.meterMinSecond[c], k.lastRaised);
      meterRestart[c] = 0;
      bassMetered = true;
    }
  }
  if (options.metering) {
    ++options.meterCount;
    ++options.meterCountSecond;
    options.carriedGain[0] = lastOutputGain[0];
    options.carriedGain[1] = lastOutputGain[1];
    for (int32_t c = 0; c < 2; ++c)
      shownGain[c].store(lastOutputGain[c < inputs ? c : 0], std::memory_order_relaxed);
    shownFresh.store(1, std::memory_order_release);
  }
  if (bassMetered) {
    for (int32_t c = 0; c < 2; ++c) {
      const int32_t k = c < inputs ? c : 0;
      shownBassThreshold[c].store(options.meterMinFirst[k], std::memory_order_relaxed);
      shownRaisedThreshold[c].store(options.meterMinSecond[k], std::memory_order_relaxed);
    }
    shownBassFresh.store(1, std::memory_order_release);
  }
  // 22. The workspace word is only valid during the call.
  if (workerPart != nullptr) workerPart->workspaceWord = nullptr;
  return true;
}

void FinalClipper::runWorkerJob(int32_t c) {
  if (tailPhase) {
    runTailPart(c);
  } else if (runDrivePart(c)) {
    runTailPart(c);
  }
}

bool FinalClipper::runDrivePart(int32_t c, const float* frame, const float* peak, float* energy,
                                float* side) {
  if (c < 0 || c > 1 || channelEngine[c] == nullptr || workArea[0] == nullptr) return false;
  tailPending[c] = 0;
  if (energy != nullptr) *energy = 1.0f;
  if (peak == nullptr) peak = workArea[1] + c * kChannelRowStride;
  ChannelFrame f;
  f.input = frame != nullptr ? frame : workArea[0] + c * kChannelRowStride;
  f.output = workArea[2] + c * kChannelRowStride;
  f.envelope = callEnvelope;
  f.n = callSize;
  f.hop = callHop;
  f.rate = callRate;
  auto* channel = static_cast<EngineChannel*>(engineDrivers[c]);
  clip::ChannelClipDriver* driver = channel ? &channel->driver : nullptr;
  const int32_t order = driverOrder(callSize);
  if (driver == nullptr || order < 0 || !driver->ready(order)) {
    lastPasses[c] = runChannelEngine(*channelEngine[c], f, callFast != 0);
    return false;
  }
  // A frame that never reaches the ceiling has nothing to clip: it passes
  // as it came.
  const ClipEngineParams& p = channelEngine[c]->params;
  if (!exceedsCeiling(callSize, f.input, callEnvelope, kClipFullScale * p.ceiling[0],
                      kClipFullScale * p.ceiling[1])) {
    std::memcpy(f.output, f.input, sizeof(float) * callSize);
    lastPasses[c] = 0;
    return false;
  }
  // A frame of bass alone over only at its ends passes with its ends held
  // (the engine does not run: lastPasses stays 0, so no stale limit
  // spectrum is read).
  if (holdFrameEnds(callSize, f.input, callEnvelope, kClipFullScale * p.ceiling[0],
                    kClipFullScale * p.ceiling[1], callRate, f.output)) {
    lastPasses[c] = 0;
    return false;
  }
  clip::bindDriver(*driver, *channelEngine[c], callEnvelope, callFast != 0, curveRebuilt[c]);
  const ClipEngine& e = *channelEngine[c];
  clip::KernelHandshake handshake;
  if (callThread >= 0 && e.frameWork != nullptr)
    handshake = {static_cast<BlockOrder*>(e.frameWork), callThread, e.waitMark, e.setMark, e.lane};
  clip::bindCoreA(channel->coreA, e, callFast != 0, handshake);
  channel->coreA.overlap = callSize - callHop;
  curveRebuilt[c] = 0;
  const clip::ChannelClipDriver::DriveOutcome outcome = driver->drivePart(
      callRate, order, driver->spectrumScratch(), f.input, peak, f.output, driverFlag, side);
  lastPasses[c] = std::max(driver->results.bandCount, 1);
  if (energy != nullptr) *energy = driver->results.referenceEnergy;
  tailPending[c] = outcome == clip::ChannelClipDriver::DriveOutcome::kTail ? 1 : 0;
  return tailPending[c] != 0;
}

void FinalClipper::runTailPart(int32_t c) {
  if (c < 0 || c > 1 || !tailPending[c]) return;
  tailPending[c] = 0;
  auto* channel = static_cast<EngineChannel*>(engineDrivers[c]);
  clip::ChannelClipDriver& driver = channel->driver;
  driver.tailPart(driver.spectrumScratch(), workArea[2] + c * kChannelRowStride, driverFlag);
}

EngineTailView engineTail(FinalClipper& clipper, int32_t c) {
  if (c < 0 || c > 1 || !clipper.tailPending[c]) return {};
  clip::ChannelClipDriver& d = static_cast<EngineChannel*>(clipper.engineDrivers[c])->driver;
  return {&d, d.workingFrame(), d.bandGains(), &d.stft};
}

const float* engineLimitSpectrum(const FinalClipper& clipper, int32_t c,
                                 clip::MainKernelParams* kernel, GainLimiterSettings* limiter) {
  if (c < 0 || c > 1 || clipper.engineDrivers[c] == nullptr) return nullptr;
  const auto* channel = static_cast<const EngineChannel*>(clipper.engineDrivers[c]);
  if (kernel != nullptr) *kernel = channel->coreA.core.kernel.params;
  if (limiter != nullptr) *limiter = channel->driver.limiterSettings;
  // Only a driver that ran this block has its limit spectrum.
  return clipper.lastPasses[c] > 0 ? channel->driver.limitSpectrum() : nullptr;
}

}  // namespace quillon
