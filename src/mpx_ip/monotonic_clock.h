#pragma once

#include <cstdint>
#include <ctime>

namespace quillon {

// The monotonic clock in nanoseconds, the encoder's time base.
inline int64_t monotonicNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The real-time clock in nanoseconds, for the times shown with events.
inline int64_t realTimeNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace quillon
