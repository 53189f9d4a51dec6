#pragma once

#include <cstdint>

namespace quillon {

// Allocations counted through the address sanitizer's hooks, which see every
// allocation of every thread (operator new, malloc, the aligned blocks).
// Without the sanitizer nothing is counted and the hooks report absent.
bool allocationHooksInstalled();

// Counts from construction the allocations of every thread, or of the
// constructing thread only; counts of one thread may nest.
class AllocationCount {
 public:
  explicit AllocationCount(bool everyThread);
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  ~AllocationCount() { stop(); }
  // Ends the count (once) and returns the allocations counted since the start.
  int64_t stop();

 private:
  bool everyThread_, running_ = true;
  int64_t start_ = 0, result_ = 0;
};

}  // namespace quillon
