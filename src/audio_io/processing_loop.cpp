#include <algorithm>

#include "audio_io/device_manager.h"
#include "audio_io/input_chunk.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"
#include "audio_io/output_delivery.h"
#include "audio_io/rate_follow.h"
#include "processing/collect_thread.h"
#include "runtime/common_base.h"
#include "runtime/instance.h"
#include "runtime/process_flags.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

constexpr int32_t kAudioEventWaitMs = 250;
// The wait while an input group runs on the clock: chunks of about 10 ms
// (480 frames at 48 kHz), a fraction of the smallest output threshold.
constexpr int32_t kClockPacedWaitMs = 10;
constexpr int32_t kWorkerLockMs = 2500;
constexpr int32_t kNormalIdleWaitMs = 253;
constexpr int32_t kLowLatencyIdleWaitMs = 254;
constexpr int32_t kDrainTimeouts = 20;
// Block phases repeat every 512 frames of the normal path.
constexpr int32_t kBlockPhaseSpan = 512;
constexpr int32_t kBlockPhaseBase = 65536;

template <typename Visit>
void visitTargets(InstanceIo& io, Visit visit) {
  for (OutputGroup* g : io.outputGroups)
    if (g)
      for (OutputTarget& t : g->slots) visit(static_cast<IoTarget&>(t));
  for (InputGroup* g : io.inputGroups)
    if (g)
      for (InputTarget& t : g->slots) visit(static_cast<IoTarget&>(t));
}

template <typename Visit>
void visitInputs(InstanceIo& io, Visit visit) {
  for (InputGroup* g : io.inputGroups)
    if (g)
      for (InputTarget& t : g->slots) visit(*g, t);
}

// Starting: every target back to its unbound state, a change in progress
// carried to done.
void startTargets(InstanceIo& io) {
  io.resyncState = kResyncNone;
  for (TestTone& tone : io.tones) resetTestTone(tone);
  visitTargets(io, [](IoTarget& t) {
    int32_t requested = kPhaseRequested;
    t.phase.compare_exchange_strong(requested, kPhaseApplying);
    const bool applying = t.phase.load() == kPhaseApplying;
    if (t.device && applying) t.detach();
    t.reset();
    if (applying) t.phase = kPhaseDone;
  });
}

int32_t pendingOf(CollectThread* c) { return c ? c->pendingSamples.load() : 0; }

void subtractPending(CollectThread* c, int32_t frames) {
  if (c == nullptr || frames == 0) return;
  const int32_t left = c->pendingSamples.fetch_sub(frames) - frames;
  if (left < 0) c->pendingSamples.store(0);
}

// Flushes the input ring once input arrives after a device restart, so the
// paths restart from fresh input. Frames flushed from each path.
bool flushInputRing(InstanceRuntime& rt, bool lowLatencyOn, int32_t* normal, int32_t* lowLatency) {
  *normal = *lowLatency = 0;
  if (!mutex_lock_ms(&rt.normalMutex, kWorkerLockMs)) return false;
  if (lowLatencyOn && !mutex_lock_ms(&rt.lqllMutex, kWorkerLockMs)) {
    pthread_mutex_unlock(&rt.normalMutex);
    return false;
  }
  const int32_t w = rt.writeIndex.load(std::memory_order_acquire);
  *normal = ((w - rt.normalReadIndex.load() + kInputRingSlots) % kInputRingSlots) / 2;
  rt.normalReadIndex.store(w, std::memory_order_release);
  if (lowLatencyOn) {
    *lowLatency = ((w - rt.lqllReadIndex.load() + kInputRingSlots) % kInputRingSlots) / 2;
    rt.lqllReadIndex.store(w, std::memory_order_release);
    pthread_mutex_unlock(&rt.lqllMutex);
  }
  pthread_mutex_unlock(&rt.normalMutex);
  return true;
}

// After a flush: let the workers finish what they hold, take the flushed
// frames off the paths' counts, restart the input targets' reading at the
// devices' write positions and re-align the normal path's block phase.
void realign(InstanceIo& io, InstanceRuntime& rt, CommonBase* common, bool lowLatencyOn,
             int32_t flushedNormal, int32_t flushedLowLatency) {
  int32_t timeouts = 0;
  auto stopped = [&rt] { return rt.stop.load(std::memory_order_acquire) != 0; };
  while (!stopped() && timeouts < kDrainTimeouts &&
         rt.normalReadIndex.load() != rt.writeIndex.load()) {
    if (!sem_wait_ms(&rt.semaphores[kNormalIdle], kNormalIdleWaitMs)) ++timeouts;
  }
  while (lowLatencyOn && !stopped() && timeouts < kDrainTimeouts &&
         rt.lqllReadIndex.load() != rt.writeIndex.load()) {
    if (!sem_wait_ms(&rt.semaphores[kLqllIdle], kLowLatencyIdleWaitMs)) ++timeouts;
  }
  CollectThread* paths[2] = {common ? common->normalCollect : nullptr,
                             common ? common->lowLatencyCollect : nullptr};
  subtractPending(paths[0], flushedNormal);
  subtractPending(paths[1], flushedLowLatency);
  visitInputs(io, [](InputGroup&, InputTarget& t) {
    if (t.device) t.resetReadState();
  });
  for (int32_t p = 0; p < 2; ++p) {
    if (paths[p] == nullptr) continue;
    int32_t k = io.pathLatency[p];
    if (io.lastPathLatencyValid[p]) k -= io.lastPathLatency[p];
    subtractPending(paths[p], k);
    io.lastPathLatency[p] = io.pathLatency[p];
    io.lastPathLatencyValid[p] = true;
  }
  if (paths[1]) {
    paths[1]->framesAtResetRequest.store(pendingOf(paths[1]));
    paths[1]->resetRequest.store(1, std::memory_order_release);
  }
  if (common) {
    const int32_t lead = flushedNormal + io.pathLatency[0];
    common->blockPhase = lead < kBlockPhaseBase ? (kBlockPhaseBase - lead) % kBlockPhaseSpan : 0;
  }
}

// The output whose device clock the following targets lock to; a change of
// it restarts every tracker. Then every following target exchanges its
// rate figures.
void followClocks(InstanceIo& io) {
  const int32_t kind = io.clockSelection.kind, index = io.clockSelection.target;
  io.clockSelection = ClockSelection{};
  for (int32_t g : {kFmOutput, kNormalOutput, kFmOutput}) {
    if (io.outputGroups[g] && io.clockSelection.kind == 3)
      io.outputGroups[g]->selectClockReference(io.clockSelection);
  }
  const bool changed = io.clockSelection.kind != kind || io.clockSelection.target != index;
  visitTargets(io, [&](IoTarget& t) {
    // A target handed to the overseer is its to rewrite until it is back.
    if (t.phase.load(std::memory_order_acquire) != kPhaseIdle) return;
    if (t.converter == nullptr) return;
    if (changed) requestTrackerReset(*t.converter);
    const bool outputFollows = !t.isInput() && t.group && t.group->followsClock();
    if ((t.isInput() || outputFollows) && t.inUse() && t.wanted() && !t.streamingDevice &&
        t.ok.load() && !t.hasTexts())
      t.configureConverter();
  });
}

float latencyReadout(InstanceIo& io, CommonBase& common) {
  float readout = common.processingLatency;
  const int32_t selection = common.latencyReadoutOutput;
  int32_t group = -1, slot = -1;
  if (selection >= 1 && selection <= 3) {
    group = selection - 1;
    if (io.outputGroups[group]) {
      for (OutputTarget& t : io.outputGroups[group]->slots) {
        if (t.inUse() && t.ok.load()) {
          slot = t.slot;
          break;
        }
      }
    }
  } else if (selection == -1 && io.clockSelection.kind != 3) {
    group = io.clockSelection.kind;
    slot = io.clockSelection.target;
  }
  if (group >= 0 && group < kOutputGroups && slot >= 0 && slot < kTargetsPerGroup &&
      io.outputGroups[group]) {
    OutputBuffer& b = io.outputGroups[group]->slots[slot].current();
    if (b.readoutValid.load()) readout += static_cast<float>(b.readout.load());
  }
  return readout;
}

// Moves a read position of every input target that delivered this chunk.
void consume(InstanceIo& io, int32_t n, bool second) {
  visitInputs(io, [&](InputGroup&, InputTarget& t) {
    if (!t.inUse() || !t.ok.load() || t.available < n || t.device == nullptr) return;
    bool& consumed = second ? t.consumed2 : t.consumed1;
    if (!consumed) return;
    consumed = false;
    const int32_t take = t.framesToTake;
    const int32_t m = take < 0 ? n : take;
    (second ? t.pending2 : t.pending1) -= m;
    const DeviceInputRing* ring = t.device->inputRing;
    const int32_t size = ring ? ring->size : 0;
    std::atomic<int32_t>& pos = second ? t.readPos2 : t.readPos;
    if (size > 0 && !t.resync.load() && m != 0) pos.store((pos.load() + m) % size);
  });
}

}  // namespace

void SCDeviceManager::processingLoop() {
  while (processingPass()) {
  }
  processingThread.stopFlag.store(1, std::memory_order_seq_cst);
}

bool SCDeviceManager::processingPass() {
  if (overseer.stopRequested() || processingThread.stopRequested()) return false;
  if (!morePending) {
    const int32_t* affinity = processingAffinity.load();
    if (affinity && processingThread.handle)
      applyCpuAffinity(processingThread.handle, affinity, &processingThread.affinityRestricted);
    sem_wait_ms(&audioEvent, inputsOnTheClock ? kClockPacedWaitMs : kAudioEventWaitMs);
  }
  morePending = false;
  InstanceIo* io = instance.load(std::memory_order_acquire);
  if (io && io->state.load(std::memory_order_acquire) == kIoStopRequested) {
    io->runtime.store(nullptr, std::memory_order_release);
    io->state.store(kIoStopped, std::memory_order_release);
  }
  // The overseer deletes an idle device under the device mutex: the devices
  // are polled, and the configuration step (whose factory may add devices)
  // runs, only while it is held.
  if (!mutex_lock_1s(&deviceMutex)) {
    if (io) io->counters.loopLockMisses.fetch_add(1);
    return true;
  }
  // The targets are reset under it too: an instance ended while it starts
  // goes from Starting to Stopped meanwhile, and the overseer then rewrites
  // and acknowledges the same targets under the mutex.
  if (io) {
    int32_t state = io->state.load(std::memory_order_acquire);
    if (state == kIoStarting) {
      startTargets(*io);
      // The end of the instance may have stopped it meanwhile.
      io->state.compare_exchange_strong(state, kIoRunning);
    }
  }
  bool latencyChanged = false;
  for (int32_t i = 0; i < kDeviceSlots; ++i) {
    if (SCDevice* d = device(i)) latencyChanged |= d->refreshLatency();
  }
  const bool running = io && io->state.load(std::memory_order_acquire) == kIoRunning;
  if (running) applyIoConfiguration(*io, latencyChanged);
  pthread_mutex_unlock(&deviceMutex);
  if (!running) return true;
  InstanceIo& r = *io;
  InstanceRuntime* rt = r.runtime.load(std::memory_order_acquire);
  CommonBase* common = r.owner;
  // A device change (or a device latency change) re-derives the processing
  // settings with the next chunk rather than at the next periodic one.
  if (common != nullptr && takeIoChangedFlag(r))
    common->rederiveRequest.store(1, std::memory_order_release);
  if (rt == nullptr) return true;
  const bool lowLatencyOn = lowLatencyEnabled != 0;

  int32_t flushedNormal = 0, flushedLowLatency = 0;
  if (r.resyncState.load() == kResyncInputArriving &&
      flushInputRing(*rt, lowLatencyOn, &flushedNormal, &flushedLowLatency))
    r.resyncState = kResyncFlushed;

  // Without both mutexes the pass leaves the I/O state alone: another thread
  // is reconfiguring the targets, and positions moved now would be lost.
  if (!mutex_lock_1s(&processingMutex)) {
    r.counters.loopLockMisses.fetch_add(1);
    return true;
  }
  if (!mutex_lock_1s(&deviceMutex)) {
    r.counters.loopLockMisses.fetch_add(1);
    pthread_mutex_unlock(&processingMutex);
    return true;
  }
  if (r.resyncState.load() == kResyncFlushed)
    realign(r, *rt, common, lowLatencyOn, flushedNormal, flushedLowLatency);
  int32_t requested = kResyncRequested;
  r.resyncState.compare_exchange_strong(requested, kResyncAcknowledged);
  if (common == nullptr || !common->synchronisedIo) {
    r.resyncState = kResyncNone;
  } else {
    followClocks(r);
  }
  if (common) {
    rt->latencyReadout = latencyReadout(r, *common);
    refreshCollectRouting(r, *common);
  }

  int32_t n = availableInputFrames(r, monotonicNowNs());
  if (r.resyncState.load() == kResyncFlushed) {
    r.resyncState = kResyncNone;
    for (OutputGroup* g : r.outputGroups) {
      if (g == nullptr) continue;
      for (OutputTarget& t : g->slots) {
        t.restartFadeIn();
        t.current().clearDelivery();
      }
    }
  }
  if (n <= 0) {
    pthread_mutex_unlock(&deviceMutex);
    pthread_mutex_unlock(&processingMutex);
    return true;
  }
  int32_t acknowledged = kResyncAcknowledged;
  r.resyncState.compare_exchange_strong(acknowledged, kResyncInputArriving);
  if (n > kChunkFramesMax) {
    n = kChunkFramesMax;
    morePending = true;
  }
  const bool lqll = r.outputGroups[kLqllOutput] && r.outputGroups[kLqllOutput]->anyInUse.live();
  visitInputs(r, [&](InputGroup&, InputTarget& t) {
    if (t.device == nullptr) return;
    t.available = n;
    // Without clock following a target takes exactly the chunk.
    const bool following = rateFollowActive(t.converter.get(), t.converterParams);
    t.framesToTake = following ? framesToTake(t.converter->design, n) : n;
  });
  consume(r, n, true);
  if (common && common->normalCollect) common->normalCollect->addPendingSamples(n);
  if (lqll && common && common->lowLatencyCollect) common->lowLatencyCollect->addPendingSamples(n);
  pthread_mutex_unlock(&deviceMutex);

  readInputChunk(r, lqll, n);

  // The read positions move under the device mutex again: the overseer may
  // have rebound a target while the chunk waited for room.
  if (mutex_lock_1s(&deviceMutex)) {
    consume(r, n, false);
    inputsOnTheClock = false;
    visitInputs(r, [&](InputGroup& g, InputTarget& t) {
      if (!t.inUse()) return;
      if (t.ok.load() && t.available >= n) {
        t.available = -1;
      } else if (runsOnTheClock(g, t)) {
        // The chunk is off the clock's estimate: without this every pass
        // would take the whole time since the reference again, and a
        // group without a device would run several times faster than its
        // rate, overrunning every output ring.
        creditClockEstimate(t, n);
        inputsOnTheClock = true;
      }
    });
    pthread_mutex_unlock(&deviceMutex);
  } else {
    r.counters.loopLockMisses.fetch_add(1);
  }
  pthread_mutex_unlock(&processingMutex);
  return true;
}

}  // namespace quillon
