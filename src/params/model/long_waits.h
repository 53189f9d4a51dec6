#pragma once

#include <atomic>
#include <cstdint>

#include "params/model/locks.h"

namespace quillon {

// The calling thread's way out of its long waits: while it points at a
// flag that is set, a wait for the settings lock (held by an auto-save
// through its file writes and the preset folder's rescan) gives up at once
// instead of lasting its time. The preset dialog's worker points it at its
// close flag, so a window that closes is not kept open by an action still
// waiting; an action that gave up has written nothing. Null on every other
// thread: their waits last as long as asked.
inline thread_local const std::atomic<bool>* longWaitsGiveUp = nullptr;

// lockWithin, but a wait the thread was told to give up ends false at once.
template <typename Mutex>
bool lockWithinUnlessGivenUp(Mutex& mutex, int32_t ms) {
  const std::atomic<bool>* giveUp = longWaitsGiveUp;
  if (giveUp == nullptr) return lockWithin(mutex, ms);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!mutex.try_lock()) {
    if (giveUp->load(std::memory_order_acquire) || std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace quillon
