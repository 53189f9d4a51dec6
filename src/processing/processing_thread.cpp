#include "processing/processing_thread.h"

#include <cstdio>
#include <cstring>

#include "dsp/aligned.h"
#include "dsp/carrier_stage.h"
#include "dsp/fft_block.h"
#include "dsp/scratch.h"
#include "processing/collect_thread.h"
#include "processing/frame_work.h"

namespace quillon {

namespace {

void makeGeometries(ProcessingThread& t, bool lowLatency) {
  // Thread buffers for G0; block buffers for G1 (1 channel) and G2..G4
  // (4 channels, G3 in the short layout).
  const int32_t channels[kGeometryCount] = {0, 1, 4, 4, 4};
  for (int32_t g = 0; g < kGeometryCount; ++g) {
    WindowSet* w = static_cast<WindowSet*>(alignedZeroedAllocOrDie(sizeof(WindowSet)));
    if (g == kG0) {
      allocThreadBuffers(w, lowLatency);
    } else {
      allocBlockBuffers(w, g == kG3, channels[g], lowLatency);
    }
    t.windows[g] = w;
    t.geometry[g] = FrameGeometry{-1, -1, -1, 0.0f, -1, -1.0f, 0, w, t.pool, 0};
  }
}

}  // namespace

ProcessingThread::ProcessingThread(CollectThread* path, int32_t index)
    : QL_Thread(
          "ProcessingThread", [this] { FrameWork::processBlock(this, true); },
          ThreadFlags{false, true, true, 0}),
      owner(path),
      slot(index) {
  std::snprintf(name, sizeof name, "ProcessingThread<%s>[%d]", path->lowLatency ? "LQLL" : "Normal",
                static_cast<int>(index));
  onCrash = [this] { return handleCrash(); };
  clock_gettime(CLOCK_MONOTONIC_RAW, &previousEnd);
  sem_init(&free, 0, 1);
  sem_init(&go, 0, 0);
  sem_init(&delivered, 0, 1);
  sem_init(&order, 0, index == 0 ? 0 : 1);
  sem_init(&reconfigure, 0, 1);
  fftWork = allocWorkBuffer();
  for (float*& p : prepared) p = allocZeroedFloats(kPreparedFloats);
  for (float*& b : channelBuffers) b = allocZeroedFloats(kChannelBufferFloats);
  pool = new ScratchPool();
  makeGeometries(*this, path->lowLatency);
  workspace = allocZeroedFloats(kWorkspaceBlockBytes / sizeof(float));
  const FftWorkspace ws{workspace, fftWork};
  for (int32_t k = 0; k < kBuiltFftPairs; ++k) fftPairs[k] = initFftBlockPair(&ws);
  carriers = allocZeroedFloats(static_cast<size_t>(kCarrierArrays) * kMaxCarrierSamples);
  side = allocZeroedFloats(kSideBufferFloats);
  const clock_t now = clock();
  for (clock_t& c : crashTimes) c = now;
  start();
  setPriority(7);
}

ProcessingThread::~ProcessingThread() {
  stop();  // the body waits on the semaphores: stop with the hooks first
  sem_destroy(&order);
  sem_destroy(&free);
  sem_destroy(&go);
  sem_destroy(&delivered);
  sem_destroy(&reconfigure);
  for (WindowSet*& w : windows) {
    freeWindowSet(w);
    alignedFree(w);
    w = nullptr;
  }
  delete pool;
  for (float*& p : prepared) alignedFree(p);
  for (float*& b : channelBuffers) alignedFree(b);
  alignedFree(carriers);
  alignedFree(side);
  // Pairs 2 to 5 go first, then the two input pairs.
  for (int32_t k : {2, 3, 4, 5, 0, 1}) {
    delete fftPairs[k];
    fftPairs[k] = nullptr;
  }
  alignedFree(workspace);
  alignedFree(fftWork);
}

void ProcessingThread::onStop() {
  if (restarting) return;  // only joining the ended thread: no wake-ups
  sem_post(&order);
  sem_post(&free);
  sem_post(&go);
  sem_post(&delivered);
  sem_post(&reconfigure);
}

bool ProcessingThread::crashesEscalate(const clock_t times[10], int32_t nextIndex, int32_t count,
                                       clock_t now) {
  return count > 9 && now - times[nextIndex] < static_cast<clock_t>(600000000);
}

bool ProcessingThread::handleCrash() {
  crashed.store(1, std::memory_order_release);
  // The lost block leaves both lanes finished, so no later block waits on
  // it for ever; like a block that ends normally it finishes only after its
  // predecessor (only a stopping path's wait gives up), or the
  // predecessor's late finish would stand in the slot this one clears.
  FrameWork* fw = owner->frameWork.load(std::memory_order_acquire);
  if (fw) {
    fw->blockOrder.threadSlot[slot] = blockSlot;
    fw->blockOrder.finish(slot);
  }
  // A block that crashed before its input was consumed still frees it.
  if (pending.exchange(0, std::memory_order_acq_rel)) sem_post(&free);
  busy.store(0, std::memory_order_release);
  sem_post(&owner->blockFinished[slot]);
  const clock_t now = clock();
  crashTimes[crashIndex] = now;
  crashIndex = (crashIndex + 1) % 10;
  ++crashCount;
  restartPending.store(1, std::memory_order_release);
  return crashesEscalate(crashTimes, crashIndex, crashCount, now);
}

void ProcessingThread::restartAfterCrash() {
  restarting = true;
  stop();
  restarting = false;
  start();
  setPriority(7);
  // Only now may the dispatch hand the slot a block again.
  crashed.store(0, std::memory_order_seq_cst);
  restartPending.store(0, std::memory_order_seq_cst);
}

}  // namespace quillon
