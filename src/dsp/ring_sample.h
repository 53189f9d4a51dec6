#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

// A sample of a ring one thread writes on while others read it without a
// lock (a device's input ring, a display tap's ring): readers may come to a
// sample as it is written, so each sample is one relaxed atomic access, a
// plain move on both machines and the same bits.
inline float loadRingSample(const float* ring, int32_t at) {
  return std::atomic_ref<float>(const_cast<float&>(ring[at])).load(std::memory_order_relaxed);
}
inline void storeRingSample(float* ring, int32_t at, float value) {
  std::atomic_ref<float>(ring[at]).store(value, std::memory_order_relaxed);
}

}  // namespace quillon
