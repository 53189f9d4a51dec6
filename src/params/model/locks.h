#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace quillon {

// Takes `mutex` within `ms` milliseconds; false when the time ran out (the
// caller goes on without it and must not unlock). Polls try_lock, so the
// lock is visible to every checker and works for recursive mutexes.
template <typename Mutex>
bool lockWithin(Mutex& mutex, int32_t ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!mutex.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace quillon
