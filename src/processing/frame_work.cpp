#include "processing/frame_work.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "dsp/carrier_stage.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/clip_support_wiring.h"
#include "processing/collect_thread.h"
#include "processing/output/block_outputs.h"
#include "processing/output/self_test_hooks.h"
#include "processing/processing_thread.h"
#include "runtime/timed_lock.h"

namespace quillon {

FrameWork::FrameWork(bool lowLatencyPath, int32_t threads)
    : lowLatency(lowLatencyPath),
      blockOrder(lowLatencyPath ? kLowLatencyOrderSlots : kNormalOrderSlots) {
  chains = new ChainHost(*this, threads);
}

FrameWork::~FrameWork() { delete chains; }

int32_t FrameWork::extraOutputLatency(int32_t order) const {
  if (!chains || !chains->stages || order <= 11) return 0;
  const ChainStage* d = chains->stages->slots[kSlotDelossifier];
  return d && stageField(d->enable) && stageField(d->difference) ? d->delaySamples : 0;
}

void FrameWork::stopChains() {
  blockOrder.releaseAll();
  stopWorkers.store(1, std::memory_order_seq_cst);
  chains->stop();
}

namespace {

double secondsBetween(const timespec& a, const timespec& b) {
  return static_cast<double>(b.tv_sec - a.tv_sec) +
         1e-9 * static_cast<double>(b.tv_nsec - a.tv_nsec);
}

bool stopped(const ProcessingThread* t) {
  return t->owner->stopFlag.load(std::memory_order_acquire) || t->stopRequested();
}

// Rewrites the five geometry records from the block's words; a change of
// FFT order re-configures frame objects the collect loop may be reading,
// so it takes the reconfigure semaphore (at most 1,001 ms) first.
void updateGeometries(ProcessingThread* t, bool threaded) {
  const GeometryWords& g = t->geometryCopy;
  const int32_t o0 = g.order, o2 = g.order + factorLog2(g.ioFactor);
  const int32_t o3 = g.order + factorLog2(g.oversampling);
  const int32_t m = g.oversampling;
  struct Target {
    int32_t n, t, order;
    float rate;
  };
  const Target targets[kGeometryCount] = {
      {g.frameSize, g.frameHop, o0, g.frameRate},
      {g.blockSize, g.blockHop, o0, g.blockRate},
      {g.blockFrames, g.blockOverlap, o2, g.inputRate},
      {m * g.frameSize, m * g.frameHop, o3, static_cast<float>(m) * g.frameRate},
      {m * g.blockSize, m * g.blockHop, o3, static_cast<float>(m) * g.blockRate},
  };
  // The collect loop reads the records of this thread's previous block
  // while it holds the reconfigure semaphore: any change of a record, not
  // only of its FFT order, waits for it, and unchanged records are left
  // alone.
  bool changed = false;
  for (int32_t k = 0; k < kGeometryCount; ++k) {
    const FrameGeometry& r = t->geometry[k];
    changed |= r.size != targets[k].n || r.overlap != targets[k].t || r.order != targets[k].order ||
               r.sampleRate != targets[k].rate;
  }
  if (!changed) return;
  const bool held = threaded && sem_wait_ms(&t->reconfigure, 1001);
  for (int32_t k = 0; k < kGeometryCount; ++k) {
    t->geometry[k].update(targets[k].n, targets[k].t, targets[k].order, targets[k].rate);
  }
  if (held) sem_post(&t->reconfigure);
}

void measureInputPeaks(FrameWork* fw, ProcessingThread* t) {
  const int32_t c = t->geometryCopy.channels[0] < 2 ? t->geometryCopy.channels[0] : 2;
  const int32_t n = t->geometry[kG2].advance;
  float peaks[2][2] = {};
  for (int32_t input = 0; input < 2; ++input) {
    const float* buffer = t->channelBuffers[input == 0 ? kInputA : kInputB];
    for (int32_t ch = 0; ch < c; ++ch) {
      // std::fmax's result for a peak that starts at +0 and magnitudes
      // (never -0): the larger, a NaN passed over. ARM's compiler calls the
      // library for fmax on every sample; the compare stays inline.
      float peak = 0.0f;
      for (int32_t i = 0; i < n; ++i) {
        const float a = std::fabs(buffer[ch * kChannelStride + i]);
        peak = a > peak ? a : peak;
      }
      peaks[input][ch] = peak;
    }
  }
  // Several threads measure at once: the merge is the block's own ordered
  // section, so the meters see the blocks in order.
  fw->blockOrder.waitStage(t->slot, kMarkPeaks, kMarkPeaks, 0);
  const bool reset = fw->inputPeakReset.exchange(0, std::memory_order_acq_rel);
  for (int32_t input = 0; input < 2; ++input) {
    for (int32_t ch = 0; ch < 2; ++ch) {
      std::atomic<float>& meter = fw->inputPeaks[input][ch];
      const float merged = reset
                               ? peaks[input][ch]
                               : std::fmax(meter.load(std::memory_order_relaxed), peaks[input][ch]);
      meter.store(merged, std::memory_order_relaxed);
    }
  }
  fw->blockOrder.signalStage(t->slot, kMarkPeaks + 1, 0);
}

// The composite carriers of the block, from the path's carrier stage: its
// running state is stepped in the block's ordered section for it.
void prepareCompositeCarriers(FrameWork* fw, ProcessingThread* t) {
  const CollectControls& c = t->controls;
  CarrierBlock block;
  block.instance = t->owner->instance;
  block.compositeOn = c.switches[0];
  block.pilotAndStereo = c.switches[2];
  block.rds = c.switches[3];
  block.outputFrameSize = t->geometry[kG4].size;
  block.side = t->side;
  block.sideCount = t->sideCount;
  block.pilotEnd = t->carrierPilotEnd;
  StageCall call{};
  call.geometry = &t->geometry[kG3];
  call.out = t->carriers;
  call.binding = StageBinding{&fw->blockOrder, t->slot, kMarkCarriers, kMarkCarriers, 0};
  // A slot without a carrier stage gives the block none.
  CarrierStage* stage = fw->chains->stages->kinds[kSlotCompositeCarriers].carriers;
  if (stage) stage->prepareCarriers(call, block);
  t->carrierCount = block.count;
  t->carrierPilotGiven = block.pilotGiven;
  t->carrierPilotEnd = block.pilotEnd;
}

// Both raw inputs windowed and brought to the processing geometry G0.
void prepareInputs(ProcessingThread* t) {
  const FrameGeometry* g = t->geometry;
  FrameWork::prepareInput(t->fftPairs[0], &g[kG2], g[kG1].size, &g[kG0], t->channelBuffers[kInputA],
                          std::min(t->geometryCopy.channels[0], 2), t->prepared[0]);
  FrameWork::prepareInput(t->fftPairs[1], &g[kG2], g[kG1].size, &g[kG0], t->channelBuffers[kInputC],
                          std::min(t->geometryCopy.channels[2], 2), t->prepared[1]);
}

// The chain runs on the prepared signal at the processing geometry: the
// front end, the composite carriers in their ordered section between the
// two, then the main chain. Answers which further output paths it made.
ChainOutputs runChain(FrameWork* fw, ProcessingThread* t) {
  const FrameGeometry& g0 = t->geometry[kG0];
  uint8_t flagC = 0, flagD = 0;
  const char* label = nullptr;
  ChainBlock block;
  block.main = t->prepared[0];
  block.mic = t->prepared[1];
  block.outC = t->prepared[2];
  block.outD = t->prepared[3];
  block.flagC = &flagC;
  block.flagD = &flagD;
  block.stageLabel = &label;
  fw->chains->rotationThreads.store(t->owner->activeThreadsSeen.load(std::memory_order_acquire),
                                    std::memory_order_relaxed);
  fw->chains->prepareBlock(t->slot, g0, t->pool, 2, t->geometryCopy.channels);
  fw->chains->frontEnd(t->slot, g0, 2, block);
  prepareCompositeCarriers(fw, t);
  configureChainComposite(fw, t);
  fw->chains->mainChain(t->slot, g0, 2, block);
  return ChainOutputs{flagC != 0, flagD != 0};
}

// An inline block's start (the collect side runs it for the slot): the time
// since the slot's last inline block ended is its idle.
void startBlockTime(ProcessingThread* t) {
  clock_gettime(CLOCK_MONOTONIC_RAW, &t->blockStart);
  t->idleSeconds = static_cast<float>(secondsBetween(t->previousEnd, t->blockStart));
}

// The end of an inline block (the driver's thread waits for no go): the
// block that began at blockStart enters the history.
void endBlockTime(ProcessingThread* t) {
  clock_gettime(CLOCK_MONOTONIC_RAW, &t->previousEnd);
  t->load.record(static_cast<float>(secondsBetween(t->blockStart, t->previousEnd)), t->idleSeconds);
}

void runBlock(FrameWork* fw, ProcessingThread* t, bool threaded) {
  CollectThread* owner = t->owner;
  if (!threaded) startBlockTime(t);
  t->busy.store(1, std::memory_order_release);
  if (t->slot == 0) owner->activeThreadsSeen.store(owner->activeThreads, std::memory_order_release);
  updateGeometries(t, threaded);
  fw->blockOrder.threadSlot[t->slot] = t->blockSlot;
  fw->blockOrder.signalStage(t->slot, kMarkStarted, 0);
  selfTestBlock(fw, t);
  measureInputPeaks(fw, t);
  fw->hopMismatch.store(t->geometry[kG1].overlap != t->geometry[kG0].overlap,
                        std::memory_order_relaxed);
  for (int32_t k = 0; k < 4; ++k)
    fw->channelModes[k].store(t->geometryCopy.channels[k], std::memory_order_relaxed);
  emptyScratchPool(t->pool);
  prepareInputs(t);
  t->pending.store(0, std::memory_order_release);
  // Only a threaded dispatch waited for it: an inline block leaves the
  // count as it is, so a later threaded dispatch still waits for the input.
  if (threaded) sem_post(&t->free);
  const ChainOutputs produced = runChain(fw, t);
  t->blockDone.store(1, std::memory_order_release);
  owner->lastFinishedSlot.store(t->slot, std::memory_order_release);
  t->busy.store(0, std::memory_order_release);
  if (threaded && !waitForWork(&t->delivered, owner->stopFlag, t)) return;
  if (owner->stopFlag.load(std::memory_order_acquire)) return;
  renderBlockOutputs(fw, t, produced);
  if (fw->lowLatency) {
    fw->chains->feedAudioSource(t->prepared[0], t->prepared[2], produced.pathA,
                                std::min(t->geometryCopy.channels[0], 2), t->geometry,
                                t->readPosition);
  }
  fw->blockOrder.finish(t->slot);
  t->lastReadPosition = t->readPosition;
  if (threaded) {
    sem_post(&owner->blockFinished[t->slot]);
  } else {
    CollectThread::run(owner, false);
    endBlockTime(t);
  }
}

}  // namespace

void FrameWork::processBlock(ProcessingThread* t, bool threaded) {
  // A thread's time is idle only while it waits for its next block (its
  // go): everything from one go to the next wait is its block's. That takes
  // in the waits for the block before to leave an ordered section, for the
  // collect side to take the thread's last block, and the time a thread that
  // cannot get a processor spends between its hand-off and the next wait.
  // Counted as idle, those waits made two threads of a path that could not
  // keep up read little more than 80 % each. The times live on the thread's
  // stack: once it has handed its block over, the collect side may run an
  // inline block on the same record, which keeps that block's times in the
  // record's fields.
  timespec waitStart{}, goAt{};
  float idle = 0.0f;
  bool ran = false;  // a block since the thread last waited for one
  for (bool first = true;; first = false) {
    if (stopped(t) || (!first && !threaded)) return;
    if (threaded) {
      clock_gettime(CLOCK_MONOTONIC_RAW, &waitStart);
      if (ran) t->load.record(static_cast<float>(secondsBetween(goAt, waitStart)), idle);
      ran = false;
      if (!waitForWork(&t->go, t->owner->stopFlag, t)) return;
      clock_gettime(CLOCK_MONOTONIC_RAW, &goAt);
      idle = static_cast<float>(secondsBetween(waitStart, goAt));
    }
    FrameWork* fw = t->owner->frameWork.load(std::memory_order_acquire);
    if (!fw) continue;  // the go is consumed and the block skipped
    if (stopped(t)) return;
    runBlock(fw, t, threaded);
    ran = true;
  }
}

void FrameWork::prepareInput(FftBlockPair* pair, const FrameGeometry* in, int32_t targetSize,
                             const FrameGeometry* out, float* input, int32_t channels,
                             float* prepared) {
  if (channels < 1) return;
  const float* window = in->windows ? in->windows->first : nullptr;
  for (int32_t c = 0; c < channels; ++c) {
    float* x = input + c * kChannelStride;
    if (window) {
      rowProduct(x, x, window, in->size);
    }
  }
  const bool converted = in->order != out->order;
  if (converted) {
    const float cutoff = out->sampleRate * 0.4875f / in->sampleRate;
    for (int32_t c = 0; c < channels; ++c) {
      float* x = input + c * kChannelStride;
      if (in->size == (1 << in->order)) {
        fftConvertBlock(pair->transforms[0], pair->transforms[1], x, in->order, cutoff, x,
                        out->order);
      } else {
        // A block shorter than its transform is zero-padded to twice that,
        // in the pair's scratch (sized for the largest transform).
        const int32_t padded = 1 << (in->order + 1);
        if (padded > kFftPairScratchFloats || in->size > padded) {
          std::memset(x, 0, sizeof(float) * std::min(in->size, int32_t{kChannelStride}));
          continue;
        }
        std::memcpy(pair->scratch, x, sizeof(float) * in->size);
        std::memset(pair->scratch + in->size, 0, sizeof(float) * (padded - in->size));
        fftConvertBlock(pair->transforms[0], pair->transforms[1], pair->scratch, in->order + 1,
                        cutoff, x, out->order + 1);
      }
    }
  }
  const FftSetup* back = out->order >= kFftMinOrder && out->order <= kFftMaxOrder
                             ? fftSetupTable[out->order]
                             : nullptr;
  const FftSetup* forward = out->size != targetSize ? pair->setupForSize(targetSize) : nullptr;
  if (forward && back) {
    const int32_t m = back->size;
    for (int32_t c = 0; c < channels; ++c) {
      float* x = input + c * kChannelStride;
      realFftForward(forward, x, x, pair->work);
      x[targetSize] = x[1];
      x[1] = 0.0f;
      x[targetSize + 1] = 0.0f;
      for (int32_t i = targetSize + 2; i <= m; ++i) x[i] = 0.0f;
      x[1] = x[m];
      realFftBackward(back, x, x, pair->work);
      const float scale = 1.0f / static_cast<float>(m);
      rowScale(x, x, scale, m);
    }
  }
  // N_out / N_in belongs to a conversion that leaves the block at
  // 2^o_in / 2^o_out times its amplitude (and to the resampling above, which
  // leaves it at target / M). fftConvertBlock keeps the amplitude, so after
  // it the factor is taken back by 2^(o_in - o_out): the chain works at the
  // input's level at every input rate.
  float gain = static_cast<float>(out->size) / static_cast<float>(in->size);
  if (converted) gain *= std::ldexp(1.0f, in->order - out->order);
  for (int32_t c = 0; c < channels; ++c) {
    const float* x = input + c * kChannelStride;
    rowScale(prepared + c * kPreparedStride, x, gain, out->size);
  }
}

}  // namespace quillon
