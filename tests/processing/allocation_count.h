#pragma once

#include <cstdint>

namespace quillon {

// Allocations counted through the address sanitizer's hooks, which see every
// allocation of every thread (operator new, malloc, the aligned blocks).
// Without the sanitizer nothing is counted and the hooks report absent.
bool allocationHooksInstalled();

// From here every allocation of every thread, or of the calling thread only,
// counts, until stopCountingAllocations, which returns the count.
void startCountingAllocations(bool everyThread);
int64_t stopCountingAllocations();

}  // namespace quillon
