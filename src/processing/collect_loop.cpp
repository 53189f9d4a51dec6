#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "dsp/frame_geometry.h"
#include "processing/collect_thread.h"
#include "processing/display/display_context.h"
#include "processing/frame_rows.h"
#include "processing/frame_slots.h"
#include "processing/frame_work.h"
#include "processing/processing_thread.h"
#include "processing/self_test.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

// Output ring k takes its block from this channel buffer and geometry.
struct RingSource {
  int32_t buffer;
  int32_t geometry;
};
constexpr RingSource kRingSources[kOutputRings] = {
    {kOutputFm, kG4}, {kOutputFm2, kG4}, {kOutputThird, kG2}, {kOutputMain, kG2}};

// Stores n frames (test audio) at p instead of adding a block; returns the
// new write position.
int32_t storeFrames(float* ring, int32_t ringFrames, int32_t p, const float* frames, int32_t n,
                    int32_t channels) {
  for (int32_t j = 0; j < n; ++j) {
    float* f = ring + 2 * ((p + j) % ringFrames);
    f[0] = frames[j];
    if (channels >= 2) f[1] = frames[kChannelStride + j];
  }
  return (p + n) % ringFrames;
}

// Silences n frames of a ring from p (which may lie past its end).
void clearFrames(float* ring, int32_t ringFrames, int32_t p, int32_t n) {
  for (int32_t j = 0; j < n; ++j) {
    float* f = ring + 2 * ((p + j) % ringFrames);
    f[0] = 0.0f;
    f[1] = 0.0f;
  }
}

enum class CollectLock { kHeld, kTimedOut, kStopped };

// Takes the output lock for one block. A holder that keeps it beyond
// 1,002 ms is reported, and the block is then collected into the path's
// own rings (so the returned programme and the thread rotation go on) but
// delivered to no output: writing the outputs without the lock would race
// the holder.
CollectLock lockForCollect(CollectThread& c) {
  bool timedOut = false;
  while (!mutex_try_lock(&c.collectLock)) {
    if (c.stopFlag.load(std::memory_order_acquire)) return CollectLock::kStopped;
    if (timedOut) {
      std::fprintf(stderr, "FrameWork::CollectThread timed out\n");
      return CollectLock::kTimedOut;
    }
    sem_wait_ms(&c.collectSignal, 1002, &timedOut);
  }
  return CollectLock::kHeld;
}

}  // namespace

CollectRoute routeBlock(const OutputRouting& r, bool chainOutputSwitch) {
  CollectRoute route{};
  if (chainOutputSwitch) {
    route.ringZero = true;
    route.active = false;
  } else if (r.routingFlag) {
    route.ringZero = r.groups[1].enabled != 0;
    route.active = !route.ringZero;
  } else if (r.switches[0]) {
    route.ringZero = r.switches[1] != 0;
    route.active = !route.ringZero;
  } else {
    route.ringZero = false;
    route.active = true;
  }
  bool normalEnabled = false;
  for (const OutputRouting::Group& g : r.groups)
    normalEnabled |= g.enabled && g.kind != 1 && g.kind != 2;
  route.mainRouted = !(r.routingFlag && !normalEnabled);
  route.secondRouted = r.routingFlag ? r.groups[1].enabled != 0 : (r.switches[0] && r.switches[1]);
  return route;
}

void runOverflowWatchdogs(const OverflowWatchdog& w, const OutputRouting& r,
                          const CollectRoute& route, bool lowLatency, float seconds) {
  if (!w.restartAfterOverflow) return;
  if (lowLatency) {
    if (r.groups[2].enabled) w.restartAfterOverflow(w.context, 2, seconds);
    return;
  }
  if (route.secondRouted) w.restartAfterOverflow(w.context, 1, seconds);
  if (!route.mainRouted) return;
  for (int32_t g = 0; g < static_cast<int32_t>(std::size(r.groups)); ++g) {
    if (r.groups[g].kind != 1 && r.groups[g].kind != 2)
      w.restartAfterOverflow(w.context, g, seconds);
  }
}

// The low-latency output peaks: with nothing delivered the second pair
// follows the first; otherwise the staged frame's peaks merge into it.
void CollectThread::lowLatencyPeaks(bool delivered, int32_t channels, int32_t m) {
  FrameWork* fw = frameWork.load(std::memory_order_acquire);
  if (!fw) return;
  if (!delivered) {
    for (int32_t c = 0; c < 2; ++c) fw->outputPeaks[1][c].store(fw->outputPeaks[0][c].load());
    fw->outputPeakReset[1].store(0);
    return;
  }
  const bool reset = fw->outputPeakReset[1].exchange(0) != 0;
  for (int32_t c = 0; c < channels && c < 2; ++c) {
    float peak = 0.0f;
    for (int32_t j = 0; j < m; ++j)
      peak = std::max(peak, std::fabs(outputBuffer[c * kChannelStride + j]));
    fw->outputPeaks[1][c].store(reset ? peak : std::max(peak, fw->outputPeaks[1][c].load()));
  }
}

// Stages the block's completed output (and, on the low-latency path, the
// provisional tail) in the output buffer; returns m and the staged total.
void CollectThread::stageOutput(ProcessingThread* t, int32_t channels, int32_t blockRead,
                                int32_t* m, int32_t* total) {
  *m = *total = 0;
  if (channels <= 0) return;
  const FrameGeometry* g = ringGeometry[3];
  const float volume = lqllVolume.load(std::memory_order_relaxed);
  if (outputMode.load(std::memory_order_relaxed) == kOutputFinished || !lowLatency) {
    *m = ringNew[3];
    stageRing(outputRings[3], t->results[3], *m, lowLatency ? volume : 1.0f, channels);
    *total = *m;
    if (lowLatency && provisionalTail.load(std::memory_order_relaxed) &&
        routing.groups[2].enabled && g && g->windows && g->windows->tailTable) {
      // Samples past the completed stretch hold this frame's share only;
      // the tail table brings them towards their final level.
      const float* tail = g->windows->tailTable;
      int32_t q = t->results[3] + *m;
      for (int32_t j = *m; j < g->size; ++j, ++q) {
        if (q >= ringFrames) q -= ringFrames;
        for (int32_t ch = 0; ch < channels && ch < 2; ++ch) {
          const float v = outputRings[3][2 * q + ch] * volume * tail[j];
          outputBuffer[ch * kChannelStride + j] = std::clamp(v, -32768.0f, 32768.0f);
        }
      }
      *total = g->size;
    }
  } else {
    *m = ringNew[2];
    stageRing(ringA, blockRead, *m, volume, channels);
    *total = *m;
  }
}

void CollectThread::deliver(ProcessingThread* t, int32_t channels, bool active, int32_t blockRead) {
  int32_t m, total;
  stageOutput(t, channels, blockRead, &m, &total);
  const bool enabled = lowLatency ? routing.groups[2].enabled != 0 : active;
  if (lowLatency) lowLatencyPeaks(active || enabled, channels, m);
  if (enabled && channels > 0 && sink.write) {
    sink.write(sink.context, channels, outputBuffer, m, total, t->geometry[kG2].advance);
  }
}

void CollectThread::collectSlot(ProcessingThread* t, bool threaded) {
  const CollectLock lock = lockForCollect(*this);
  if (lock == CollectLock::kStopped) return;
  if (lock == CollectLock::kHeld) collectLockHeld = true;
  ringGeometry[0] = nullptr;
  // The chain's output switches join with the chain; until then only the
  // device layer's routing decides.
  const CollectRoute route = routeBlock(routing, false);
  const int32_t k0 = route.ringZero ? 0 : 2;
  const int32_t h2 = t->geometry[kG2].advance;
  takePendingSamples(h2);
  const int32_t channels = std::min(t->geometryCopy.channels[0], 2);
  SelfTest* test = lowLatency ? nullptr : selfTest.load(std::memory_order_acquire);
  for (int32_t k = k0; k < kOutputRings; ++k) {
    const FrameGeometry& g = t->geometry[kRingSources[k].geometry];
    const int32_t h = g.size - g.overlap;
    // Self-test audio, when sent, is stored in place of the block.
    const bool testAudio = test && test->generate(g, k, channels, h, test->outputBuffer);
    const int32_t p = outputWritePos[k];
    // A new frame size takes effect at this block: the stored tail of the
    // last block (of the old size, and so of the old latency) is cleared,
    // and so are the frames past it a longer overlap adds onto, which no
    // block has written since the ring last went round. The new size
    // fades in from silence.
    if (!testAudio && g.overlap != ringTail[k])
      clearFrames(outputRings[k], ringFrames, p, std::max(g.overlap, ringTail[k]));
    const int32_t w =
        testAudio ? storeFrames(outputRings[k], ringFrames, p, test->outputBuffer, h, channels)
                  : overlapAddOntoRing(outputRings[k], ringFrames, p,
                                       t->channelBuffers[kRingSources[k].buffer], kChannelStride,
                                       g.size, g.overlap, channels);
    outputWritePos[k] = w;
    ringTail[k] = testAudio ? 0 : g.overlap;
    t->results[k] = w - h < 0 ? w - h + ringFrames : w - h;
    ringNew[k] = h;
    ringGeometry[k] = &g;
  }
  t->finishedFrames = ringNew[3];
  t->resultsValid.store(1, std::memory_order_release);
  // Taken before the thread is released: it may take its next block.
  const FrameGeometry& g2 = t->geometry[kG2];
  const FrameWork* fw = frameWork.load(std::memory_order_acquire);
  const TapPublication publication{t->blockSlot, t->geometry[kG1].overlap,
                                   t->geometry[kG1].sampleRate,
                                   static_cast<float>(g2.advance) / std::max(g2.sampleRate, 1.0f),
                                   fw ? fw->extraOutputLatency(t->geometry[kG0].order) : 0};
  const int32_t blockRead = t->lastReadPosition;
  const CollectedBlock collected{channels, t->blockSlot, blockRead, secondOutputMade[t->slot] != 0};
  bool reconfigureHeld = false;
  // Published before the slot's order is given back: a driver that drains
  // the threaded blocks to run the next one inline (the count fell to one)
  // then writes the taps only after this.
  if (display && !lowLatency) publishTaps(publication);
  if (threaded) {
    reconfigureHeld = sem_wait_ms(&t->reconfigure, 1003);
    sem_post(&t->delivered);
    sem_post(&t->order);
  }
  outputRatio = t->geometry[kG0].size == t->geometry[kG1].size ? 1.0f : 0.99f;
  if (lock == CollectLock::kHeld) {
    // Like the outputs, the devices are touched only under the lock.
    runOverflowWatchdogs(watchdog, routing, route, lowLatency, publication.seconds);
    if (lowLatency) {
      deliver(t, channels, route.active, blockRead);
    } else {
      deliverOutputs(t, route, collected);
    }
  }
  // Given back only when taken: an unmatched post would let a later
  // re-configuration run while this loop reads the frame objects.
  if (reconfigureHeld) sem_post(&t->reconfigure);
  if (lock == CollectLock::kHeld) {
    collectLockHeld = false;
    pthread_mutex_unlock(&collectLock);
    sem_post(&collectSignal);  // wakes a collector waiting for the lock
  }
}

// The displays' time base: output latencies, the block's duration added to
// every view's delay, and each tap's audible position.
void CollectThread::publishTaps(const TapPublication& b) {
  DisplayContext& c = *display;
  const float rate = std::max(b.rate, 1.0f);
  const float a = static_cast<float>(b.overlap + b.extraLatency) / rate;
  const float half = static_cast<float>(b.overlap / 2 + b.extraLatency) / rate;
  const float seconds = b.seconds;
  for (OldSamples* tap : {c.taps[0], c.taps[1]})
    tap->outputLatency.store(a, std::memory_order_relaxed);
  for (OldSamples* tap : {c.taps[12], c.bank->taps[20]})
    tap->outputLatency.store(half, std::memory_order_relaxed);
  c.addDisplayDelay(seconds);
  static constexpr int32_t kPublishOrder[kNamedTaps] = {0, 1,  4,  5,  2,  3,  11, 10, 12, 6,  7, 8,
                                                        9, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  for (int32_t tap : kPublishOrder) c.taps[tap]->publishPosition(b.blockSlot);
  for (OldSamples* tap : c.bank->taps) tap->publishPosition(b.blockSlot);
}

void CollectThread::run(CollectThread* self, bool threaded) {
  CollectThread& c = *self;
  for (;;) {
    if (c.stopFlag.load(std::memory_order_acquire)) return;
    if (threaded) {
      if (!waitForWork(&c.blockFinished[0], c.stopFlag, &c.collectThread)) return;
      while (!c.frameWork.load(std::memory_order_acquire)) {
        if (!waitForWork(&c.blockFinished[0], c.stopFlag, &c.collectThread)) return;
      }
    } else if (!c.frameWork.load(std::memory_order_acquire)) {
      return;
    }
    if (threaded && c.collectThread.handle && c.affinitySetting) {
      applyCpuAffinity(c.collectThread.handle, c.affinitySetting,
                       &c.collectThread.affinityRestricted);
    }
    if (c.stopFlag.load(std::memory_order_acquire)) return;
    c.activeThreadsCollected = c.activeThreadsSeen.load(std::memory_order_acquire);
    const int32_t n = std::max(c.activeThreadsCollected, 1);
    for (int32_t i = 0; i < n; ++i) {
      if (ProcessingThread* t = c.thread(i)) c.collectSlot(t, threaded);
      if (i + 1 < n) {
        if (!waitForWork(&c.blockFinished[i + 1], c.stopFlag, &c.collectThread)) return;
        if (c.stopFlag.load(std::memory_order_acquire)) return;
      }
    }
    if (!threaded) return;
  }
}

}  // namespace quillon
