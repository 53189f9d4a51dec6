#include "runtime/block_order.h"

#include <cstdio>

#include "runtime/timed_lock.h"

namespace quillon {

BlockOrder::BlockOrder(int32_t slotCount) : slots(slotCount) {
  for (int32_t s = 0; s < kMaxOrderSlots; ++s) {
    for (int32_t lane = 0; lane < kOrderLanes; ++lane) {
      sem_init(&sems[s][lane], 0, 0);
      marks[s][lane].store(-1, std::memory_order_relaxed);
    }
  }
  for (int32_t lane = 0; lane < kOrderLanes; ++lane) {
    marks[slots - 1][lane].store(kMarkFinished, std::memory_order_release);
    sem_post(&sems[slots - 1][lane]);
  }
}

BlockOrder::~BlockOrder() {
  for (auto& slot : sems) {
    for (sem_t& sem : slot) sem_destroy(&sem);
  }
}

void BlockOrder::signalStage(int32_t thread, int32_t mark, int32_t lane) {
  const int32_t s = threadSlot[thread];
  if (mark == kMarkFinished) {
    const int32_t previous = (s + slots - 1) % slots;
    marks[previous][lane].store(0, std::memory_order_release);
  }
  marks[s][lane].store(mark, std::memory_order_release);
  sem_post(&sems[s][lane]);
}

bool BlockOrder::waitStage(int32_t thread, int32_t wait, int32_t set, int32_t lane,
                           int32_t limitMs) {
  const bool passed = waitPast(thread, wait, lane, limitMs);
  signalStage(thread, set, lane);
  return passed;
}

bool BlockOrder::waitPast(int32_t thread, int32_t wait, int32_t lane, int32_t limitMs) {
  const int32_t previous = (threadSlot[thread] + slots - 1) % slots;
  const bool probe = limitMs != kOwnWaitLimit;
  if (!probe) limitMs = waitLimitMs;
  bool reported = false;
  while (marks[previous][lane].load(std::memory_order_acquire) <= wait) {
    // The semaphore counts changes of the mark, not waiters: a post meant
    // for an earlier mark only causes one more check.
    if (sem_wait_ms(&sems[previous][lane], limitMs)) continue;
    // Entering beside the block before would run the section's state for
    // two blocks at once, and a finish before it would leave its late 99
    // in a cleared slot: every later block would then run unordered. So a
    // running path's wait only says once that it is held and waits on
    // (the collect thread waits for the held block anyway, the outputs go
    // on without it); only a stopping path, or a probe, gives up.
    if (probe || ending.load(std::memory_order_acquire)) {
      std::fprintf(stderr, "Block order: block before slot %d did not pass stage %d in %d ms.\n",
                   static_cast<int>(threadSlot[thread]), static_cast<int>(wait),
                   static_cast<int>(limitMs));
      gaveUp.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    if (!reported) {
      std::fprintf(stderr,
                   "Block order: block before slot %d has not passed stage %d in %d ms; "
                   "waiting on.\n",
                   static_cast<int>(threadSlot[thread]), static_cast<int>(wait),
                   static_cast<int>(limitMs));
      stalls.fetch_add(1, std::memory_order_relaxed);
      reported = true;
    }
  }
  return true;
}

bool BlockOrder::finish(int32_t thread, int32_t limitMs) {
  // The predecessor finishes lane 1 before lane 0: past 98 on lane 0 it is
  // done on both.
  const bool passed = waitPast(thread, kMarkFinished - 1, 0, limitMs);
  signalStage(thread, kMarkFinished, 1);
  signalStage(thread, kMarkFinished, 0);
  return passed;
}

void BlockOrder::copyStage(int32_t thread, int32_t fromLane, int32_t toLane) {
  const int32_t s = threadSlot[thread];
  marks[s][toLane].store(marks[s][fromLane].load(std::memory_order_acquire),
                         std::memory_order_release);
}

void BlockOrder::endWaits() { ending.store(1, std::memory_order_release); }

void BlockOrder::releaseAll() {
  endWaits();
  for (int32_t s = 0; s < slots; ++s) {
    for (int32_t lane = 0; lane < kOrderLanes; ++lane) {
      marks[s][lane].store(kMarkFinished, std::memory_order_release);
      sem_post(&sems[s][lane]);
    }
  }
}

}  // namespace quillon
