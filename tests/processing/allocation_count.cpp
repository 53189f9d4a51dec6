#include "allocation_count.h"

#include <atomic>
#include <cstddef>

namespace quillon {

#if defined(__SANITIZE_ADDRESS__)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));

namespace {

std::atomic<int32_t> everyThreadCounts{0};
thread_local bool thisThreadCounts = false;
std::atomic<int64_t> counted{0};

void countAllocation(const volatile void*, size_t) {
  if (thisThreadCounts || everyThreadCounts.load(std::memory_order_relaxed))
    counted.fetch_add(1, std::memory_order_relaxed);
}
void ignoreRelease(const volatile void*) {}

}  // namespace

bool allocationHooksInstalled() {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreRelease) != 0;
  return installed;
}

void startCountingAllocations(bool everyThread) {
  counted.store(0, std::memory_order_relaxed);
  if (everyThread)
    everyThreadCounts.store(1, std::memory_order_relaxed);
  else
    thisThreadCounts = true;
}

int64_t stopCountingAllocations() {
  everyThreadCounts.store(0, std::memory_order_relaxed);
  thisThreadCounts = false;
  return counted.exchange(0, std::memory_order_relaxed);
}

#else

bool allocationHooksInstalled() { return false; }
void startCountingAllocations(bool) {}
int64_t stopCountingAllocations() { return 0; }

#endif

}  // namespace quillon
