#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

// Keeps consecutive blocks of one path in order inside the stateful parts
// of their work. Each block occupies one slot (blocks take the slots in
// turn) and publishes its progress per lane as a mark; a block that enters
// an ordered section waits until the block before it has passed that mark.
enum : int32_t {
  kMaxOrderSlots = 8,
  kMaxOrderThreads = 7,
  kOrderLanes = 2,
  kMarkFinished = 99,
  kMarkStarted = 1,
  kMarkPeaks = 2,      // the block's own ordered section (2, then 3)
  kMarkCarriers = 13,  // the composite carrier step, between front end and chain
};

struct BlockOrder {
  int32_t slots = 0;  // 8 on the normal path, 4 on the low-latency path
  sem_t sems[kMaxOrderSlots][kOrderLanes];
  std::atomic<int32_t> marks[kMaxOrderSlots][kOrderLanes];
  int32_t threadSlot[kMaxOrderThreads] = {};

  // Every mark -1, then the last slot finished on both lanes so that the
  // first block finds its predecessor done.
  explicit BlockOrder(int32_t slotCount);
  ~BlockOrder();
  BlockOrder(const BlockOrder&) = delete;
  BlockOrder& operator=(const BlockOrder&) = delete;

  // Publishes `mark` for the block of `thread` on `lane`; a finished block
  // (99) first clears its predecessor's mark for the slot's next user.
  void signalStage(int32_t thread, int32_t mark, int32_t lane);
  // Waits until the predecessor's mark on `lane` is above `wait`, then
  // publishes `set`. The wait is bounded: after `limitMs` without progress
  // it reports the stall and goes on, so a lost block cannot hold the path.
  // Returns false when it gave up.
  bool waitStage(int32_t thread, int32_t wait, int32_t set, int32_t lane,
                 int32_t limitMs = kStageWaitLimitMs);
  // The same wait, publishing nothing: the block's own mark stays as it is.
  bool waitPast(int32_t thread, int32_t wait, int32_t lane, int32_t limitMs = kStageWaitLimitMs);
  void copyStage(int32_t thread, int32_t fromLane, int32_t toLane);
  // Teardown: every mark finished, every semaphore posted once.
  void releaseAll();

  static constexpr int32_t kStageWaitLimitMs = 2000;
};
