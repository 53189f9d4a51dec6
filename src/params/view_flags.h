#pragma once

#include <atomic>
#include <cstdint>

#include "params/ids.h"

namespace quillon {

// One byte per view. The bytes are written by setters on the GUI thread, on
// web workers and in the model's passes, and read and cleared one entry at
// a time by their readers; relaxed atomics make each access whole without a
// lock (no ordering between entries is promised).
class ViewFlags {
 public:
  explicit ViewFlags(uint8_t initial = 0) {
    for (auto& e : entries) e.store(initial, std::memory_order_relaxed);
  }
  uint8_t get(int32_t view) const { return entries[view].load(std::memory_order_relaxed); }
  bool test(int32_t view) const { return get(view) != 0; }
  void put(int32_t view, uint8_t value) { entries[view].store(value, std::memory_order_relaxed); }
  // Returns the entry and clears it.
  bool take(int32_t view) { return entries[view].exchange(0, std::memory_order_relaxed) != 0; }
  void orBits(int32_t view, uint8_t bits) {
    entries[view].fetch_or(bits, std::memory_order_relaxed);
  }
  // Views 0..10; the summary entry 11 has its own rule per array.
  void putViews(uint8_t value) {
    for (int32_t v = 0; v < kPassView; ++v) put(v, value);
  }
  void putAll(uint8_t value) {
    for (auto& e : entries) e.store(value, std::memory_order_relaxed);
  }

 private:
  std::atomic<uint8_t> entries[kViewCount];
};

}  // namespace quillon
