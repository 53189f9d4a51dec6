/*
 * Keeps one running total that the sanitizer's allocation hook raises while a count is open; a
 * count notes the total at its start and subtracts it in stop(). Nothing is counted until
 * allocationHooksInstalled() has been called.
 */
#include "allocation_count.h"

#include <atomic>
#include <cstddef>

namespace quillon {

namespace {

std::atomic<int32_t> everyThreadCounts{0};
// A depth, not a flag, so an inner count that ends leaves the outer one running.
thread_local int32_t thisThreadCounts = 0;
std::atomic<int64_t> counted{0};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));

namespace {

void countAllocation(const volatile void*, size_t) {
  if (thisThreadCounts > 0 || everyThreadCounts.load(std::memory_order_relaxed) > 0)
    counted.fetch_add(1, std::memory_order_relaxed);
}
void ignoreRelease(const volatile void*) {}

}  // namespace

bool allocationHooksInstalled() {
  // A static local installs the hooks once, even if several threads ask first.
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreRelease) != 0;
  return installed;
}

#else

bool allocationHooksInstalled() { return false; }

#endif

AllocationCount::AllocationCount(bool everyThread) : everyThread_(everyThread) {
  start_ = counted.load(std::memory_order_relaxed);
  if (everyThread_)
    everyThreadCounts.fetch_add(1, std::memory_order_relaxed);
  else
    ++thisThreadCounts;
}

int64_t AllocationCount::stop() {
  // The destructor calls this again; a second pass would lower the counters twice.
  if (!running_) return result_;
  running_ = false;
  if (everyThread_)
    everyThreadCounts.fetch_sub(1, std::memory_order_relaxed);
  else
    --thisThreadCounts;
  result_ = counted.load(std::memory_order_relaxed) - start_;
  return result_;
}

}  // namespace quillon
