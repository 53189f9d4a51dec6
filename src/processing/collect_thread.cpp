#include "processing/collect_thread.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dsp/aligned.h"
#include "dsp/frame_geometry.h"
#include "dsp/highs_rc.h"
#include "processing/display/display_context.h"
#include "processing/frame_work.h"
#include "processing/processing_thread.h"
#include "processing/self_test.h"
#include "runtime/crash_guard.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

const char* collectName(bool lowLatency) {
  return lowLatency ? "CollectThread<LQLL>" : "CollectThread<Normal>";
}

}  // namespace

namespace {

// Slices short enough that a stopping instance's driver leaves its wait
// well within the worker's join time.
constexpr int32_t kProgressSliceMs = 50;

}  // namespace

bool waitForProgress(sem_t* sem, CollectThread* path, const char* what) {
  const int32_t limit = path->stallWaitMs;
  for (int32_t waited = 0; waited < limit; waited += kProgressSliceMs) {
    if (sem_wait_ms(sem, std::min(kProgressSliceMs, limit - waited))) return true;
    if (path->leaving()) return false;
  }
  const int32_t n = path->stallCount.fetch_add(1, std::memory_order_relaxed) + 1;
  std::fprintf(stderr, "%s: no %s signal within %d ms (stall %d).\n", collectName(path->lowLatency),
               what, static_cast<int>(limit), static_cast<int>(n));
  return false;
}

bool waitForWork(sem_t* sem, const std::atomic<uint8_t>& stopFlag, const QL_Thread* thread) {
  for (;;) {
    if (sem_wait_ms(sem, 1000)) return true;
    if (stopFlag.load(std::memory_order_acquire) || (thread && thread->stopRequested()))
      return false;
  }
}

CollectThread::CollectThread(CommonBase* owner, bool lowLatencyPath)
    : lowLatency(lowLatencyPath),
      ringFrames(lowLatencyPath ? kLowLatencyRingFrames : kNormalRingFrames),
      slotCount(lowLatencyPath ? kLowLatencySlots : kNormalSlots),
      orderSlots(lowLatencyPath ? kLowLatencyOrderSlots : kNormalOrderSlots),
      instance(owner),
      collectThread(
          collectName(lowLatencyPath), [this] { run(this, true); },
          ThreadFlags{false, true, false, 0}) {
  ringA = allocZeroedFloats(2 * static_cast<size_t>(ringFrames));
  ringB = allocZeroedFloats(2 * static_cast<size_t>(ringFrames));
  ringC = allocZeroedFloats(2 * static_cast<size_t>(ringFrames));
  for (float*& ring : outputRings) ring = allocZeroedFloats(2 * static_cast<size_t>(ringFrames));
  outputBuffer = allocZeroedFloats(kChannelBufferFloats);
  for (int32_t k = 0; k < slotCount; ++k) sideBuffer[k] = allocZeroedFloats(kSideBufferFloats);
  initRecursiveMutex(&collectLock);
  sem_init(&collectSignal, 0, 0);
  pendingGeometry = defaultGeometryWords();
  appliedGeometry = pendingGeometry;
  for (int32_t k = 0; k < kNormalSlots; ++k) sem_init(&blockFinished[k], 0, 0);
  // Only the normal path carries the FM output.
  if (!lowLatency) {
    ownTest.settings = &testSettings;
    transmitterTest = &ownTest;
  }
  makeThread(0);
  collectThread.start();
  collectThread.setPriority(9);
}

CollectThread::~CollectThread() {
  if (!stopping.load()) stop();
  for (std::atomic<ProcessingThread*>& t : threads) delete t.exchange(nullptr);
  for (HighsRcFilter*(&pair)[2] : outputFilters) {
    for (HighsRcFilter*& f : pair) {
      delete f;
      f = nullptr;
    }
  }
  delete selfTest.exchange(nullptr);
  for (sem_t& s : blockFinished) sem_destroy(&s);
  sem_destroy(&collectSignal);
  pthread_mutex_destroy(&collectLock);
  for (float*& b : sideBuffer) alignedFree(b);
  for (float*& ring : outputRings) alignedFree(ring);
  alignedFree(outputBuffer);
  alignedFree(ringA);
  alignedFree(ringB);
  alignedFree(ringC);
}

void CollectThread::setTransmitterTest(bool calibrate, const TransmitterTestSettings& s) {
  storeTestSettings(testSettings, s);
  calibrationOn.store(calibrate ? 1 : 0, std::memory_order_relaxed);
}

void CollectThread::makeThread(int32_t slot) {
  if (threads[slot].load(std::memory_order_relaxed)) return;
  // The low-latency path has no FM output to filter.
  if (!lowLatency) {
    for (HighsRcFilter*& f : outputFilters[slot])
      f = new HighsRcFilter(HighsRcFilter::kDeemphasis, nullptr);
  }
  // Published whole: the driver and the collect thread may look at the slot
  // at any time.
  threads[slot].store(new ProcessingThread(this, slot), std::memory_order_release);
}

void CollectThread::prepareThreads(int32_t chains) {
  const int32_t n = std::clamp(chains, 1, slotCount);
  if (stopping.load(std::memory_order_acquire)) return;
  for (int32_t k = 0; k < n; ++k) makeThread(k);
  if (chains > threadLimit.load(std::memory_order_relaxed))
    threadLimit.store(chains, std::memory_order_release);
}

void CollectThread::releaseDriver() { driverReleased.store(1, std::memory_order_seq_cst); }

void CollectThread::stop() {
  stopping.store(1, std::memory_order_seq_cst);
  // A thread in the middle of a block finishes handing it over first. The
  // wait is bounded: a block whose driver ended inside it (or whose go was
  // consumed without a path to run on) stays marked for good, and the
  // threads that could clear the marks all wait for work.
  for (int32_t k = 0; k < slotCount; ++k) {
    ProcessingThread* t = thread(k);
    if (t == nullptr) continue;
    for (int32_t waited = 0; t->pending.load() || t->busy.load(); waited += 10) {
      if (waited >= handOverLimitMs) {
        std::fprintf(stderr, "%s: slot %d did not hand its block over; the stop takes it back.\n",
                     collectName(lowLatency), static_cast<int>(k));
        t->pending.store(0, std::memory_order_seq_cst);
        t->busy.store(0, std::memory_order_seq_cst);
        ++blocksTakenBack;
        break;
      }
      usleep(10000);
    }
  }
  // A running path's block-order waits never give up; a block the stop
  // leaves half done (one that sees the stop flag returns before its
  // output work) would hold the block after it for ever. From here a wait
  // gives up after its bound, so every thread can be joined.
  if (FrameWork* fw = frameWork.load(std::memory_order_acquire)) fw->blockOrder.endWaits();
  for (int32_t k = 0; k < slotCount; ++k) {
    if (ProcessingThread* t = thread(k)) t->stopFlag.store(1, std::memory_order_seq_cst);
  }
  collectThread.stopFlag.store(1, std::memory_order_seq_cst);
  stopFlag.store(1, std::memory_order_seq_cst);
  for (int32_t k = 0; k < slotCount; ++k) sem_post(&blockFinished[k]);
  for (int32_t k = 0; k < slotCount; ++k) {
    if (ProcessingThread* t = thread(k)) t->stop();
  }
  collectThread.stop();
}

int32_t CollectThread::restartCrashedThreads() {
  int32_t restarted = 0;
  if (stopping.load(std::memory_order_acquire)) return 0;
  for (int32_t k = 0; k < slotCount; ++k) {
    ProcessingThread* t = thread(k);
    if (t && t->restartPending.load(std::memory_order_acquire)) {
      t->restartAfterCrash();
      ++restarted;
    }
  }
  return restarted;
}

void CollectThread::addPendingSamples(int32_t n) {
  pendingSamples.fetch_add(n, std::memory_order_seq_cst);
}

void CollectThread::takePendingSamples(int32_t n) {
  const int32_t left = pendingSamples.fetch_sub(n, std::memory_order_acq_rel) - n;
  if (left < 0) pendingSamples.store(0, std::memory_order_release);
}

bool CollectThread::drainThreadedBlocks() {
  // Slot 0's order was taken after the last threaded block; every other
  // slot's was taken before that slot's last block. Waiting for each of
  // those and giving it back holds the inline block until the collect
  // thread has taken every earlier block, and leaves the semaphores as a
  // later threaded rotation expects them.
  for (int32_t k = 1; k < slotCount; ++k) {
    ProcessingThread* t = thread(k);
    if (t == nullptr) continue;
    if (!waitForProgress(&t->order, this, "order")) return false;
    sem_post(&t->order);
  }
  threadedInFlight = false;
  return true;
}

void CollectThread::runInlineBlock(ProcessingThread* t) {
  // One pointer: the function object keeps it without an allocation.
  if (runCaught([t] { FrameWork::processBlock(t, false); })) return;
  formatCrashReport(t->statusText);
  FrameWork* fw = frameWork.load(std::memory_order_acquire);
  if (fw) {
    // A crash in the collect pass comes after the block's finish: a second
    // one would wait for its predecessor's mark, which the first cleared.
    BlockOrder& order = fw->blockOrder;
    order.threadSlot[t->slot] = t->blockSlot;
    if (order.marks[t->blockSlot][0].load(std::memory_order_acquire) != kMarkFinished)
      order.finish(t->slot);
  }
  t->pending.store(0, std::memory_order_release);
  t->busy.store(0, std::memory_order_release);
  if (collectLockHeld) {
    collectLockHeld = false;
    pthread_mutex_unlock(&collectLock);
    sem_post(&collectSignal);
  }
  postCrashReport(CrashLevel::BlockCrash);
}

bool CollectThread::waitForNextSlot() {
  if (driverReleased.load(std::memory_order_acquire)) return false;
  if (orderOwed) return false;  // the block was dropped: nothing was handed over
  ProcessingThread* t = thread(currentSlot);
  if (!lastDispatchThreaded || t == nullptr) return true;
  if (waitForProgress(&t->order, this, "order")) return true;
  orderOwed = true;
  return false;
}

bool CollectThread::settleOwedOrder() {
  if (!orderOwed) return true;
  ProcessingThread* t = thread(currentSlot);
  if (t != nullptr) {
    if (!sem_wait_ms(&t->order, 0)) return false;
    takeResults(t);
  }
  orderOwed = false;
  return true;
}

void CollectThread::takeResults(const ProcessingThread* t) {
  if (t && t->resultsValid.load(std::memory_order_acquire)) {
    std::memcpy(driverResults, t->results, sizeof driverResults);
    driverFinished = t->finishedFrames;
  } else {
    driverResults[3] = -1;  // nothing collected from this slot yet: silence
  }
}

void CollectThread::dispatchBlock() {
  if (driverReleased.load(std::memory_order_acquire)) {
    framesSinceDispatch = 0;  // the instance is ending: its input is left alone
    return;
  }
  ProcessingThread* t = thread(currentSlot);
  if (t == nullptr) {
    // Only a slot below the thread limit is ever current, and its thread
    // was published before the limit: nothing to run the block on.
    framesSinceDispatch = 0;
    return;
  }
  if (!settleOwedOrder()) {
    // The slot's thread still holds the block the last order wait gave up
    // on (a starved machine): handing it this one would rewrite the fields
    // that block runs on, and give its block-order slot to two blocks.
    // The block is dropped, its input untouched, the output mute re-armed;
    // the next block tries the slot again.
    stallCount.fetch_add(1, std::memory_order_relaxed);
    framesSinceDispatch = 0;
    return;
  }
  const bool inline_ = runsInline();
  if (!inline_ && t->restartPending.load(std::memory_order_acquire)) {
    // Its thread ended with a crashed block: the supervisor's round starts
    // it again (a block never makes or joins a thread). Until then the
    // slot's blocks are dropped, their input untouched, and the output
    // mute is re-armed over what they would have made.
    lastDispatchThreaded = false;
    stallCount.fetch_add(1, std::memory_order_relaxed);
    framesSinceDispatch = 0;
    return;
  }
  lastDispatchThreaded = !inline_;
  if (inline_ && threadedInFlight && !drainThreadedBlocks()) {
    framesSinceDispatch = 0;  // the block is dropped; its input stays untouched
    return;
  }
  if (!inline_ && !waitForProgress(&t->free, this, "free")) {
    framesSinceDispatch = 0;  // the block is dropped; its input stays untouched
    return;
  }
  if (stopFlag.load(std::memory_order_acquire)) return;
  t->geometryCopy = appliedGeometry;
  t->controls = controls;
  if (currentSlot == 0) {
    // A slot that joins the rotation still holds the result of the block it
    // finished in an earlier one, a second or more ago: until it finishes
    // one of this rotation the driver gives silence for it (the path's
    // latency grows there), as for a slot that never ran, and never that
    // old programme again.
    for (int32_t k = activeThreads; k < requestedThreads; ++k)
      if (ProcessingThread* joining = thread(k))
        joining->resultsValid.store(0, std::memory_order_release);
    activeThreads = requestedThreads;
  }
  int32_t n = appliedGeometry.blockFrames, p = readPosition, i = 0;
  const int32_t mainMode = appliedGeometry.channels[0], secondMode = appliedGeometry.channels[2];
  float* a = t->channelBuffers[kInputA];
  float* b = t->channelBuffers[kInputB];
  float* c = t->channelBuffers[kInputC];
  while (n > 0) {
    const int32_t chunk = std::min(n, ringFrames - p);
    for (int32_t j = 0; j < chunk; ++j, ++i) {
      const float* fa = ringA + 2 * (p + j);
      const float* fb = ringB + 2 * (p + j);
      const float* fc = ringC + 2 * (p + j);
      if (mainMode >= 1) {
        a[i] = fa[0];
        b[i] = fb[0];
      }
      if (mainMode >= 2) {
        a[kChannelStride + i] = fa[1];
        b[kChannelStride + i] = fb[1];
      }
      if (secondMode >= 1) c[i] = fc[0];
      if (secondMode >= 2) c[kChannelStride + i] = fc[1];
    }
    p += chunk;
    if (p == ringFrames) p = 0;
    n -= chunk;
  }
  t->readPosition = readPosition;
  t->blockSlot = blockSequence;
  // The subcarrier samples written while this block's frames arrived.
  t->sideCount = sideCount[currentSlot];
  std::memcpy(t->side, sideBuffer[currentSlot], sizeof(float) * t->sideCount);
  if (display && !lowLatency) {
    // The position published for this block belongs to the input that was
    // current when it left.
    for (int32_t tap : {0, 1, 2, 4})
      display->taps[tap]->slotWriteIndex[blockSequence] = display->taps[tap]->writeIndex;
  }
  blockSequence = (blockSequence + 1) % orderSlots;
  t->pending.store(1, std::memory_order_release);
  if (inline_) {
    runInlineBlock(t);
  } else {
    threadedInFlight = true;
    sem_post(&t->go);
  }
  framesSinceDispatch = 0;
  currentSlot = currentSlot + 1 >= activeThreads ? 0 : currentSlot + 1;
  dispatchedSlot = currentSlot;
  sideCount[currentSlot] = 0;
  readPosition = (readPosition + appliedGeometry.advance()) % ringFrames;
}

}  // namespace quillon
