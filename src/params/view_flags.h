#pragma once

#include <atomic>
#include <cstdint>

#include "params/ids.h"

namespace quillon {

// One byte per view. The bytes are written by setters on the GUI thread, on
// web workers and in the model's passes, and read and cleared one entry at
// a time by their readers; relaxed atomics make each access whole without a
// lock (no ordering between entries is promised).
// Moves on every write of a view flag that is not a 0 over a 0, in any
// model: every visible change of an item (value, state, caption, rights)
// raises a flag, so a pass that finds it where it left it, and nothing else
// it read changed, would give the same result again.
inline std::atomic<uint32_t> viewFlagWrites{0};
// While set on a thread, its writes are counted here: those inside
// [begin, end) (one item's own flags) and the others.
struct ViewFlagWriteLog {
  const char* begin = nullptr;
  const char* end = nullptr;
  uint32_t own = 0;
  uint32_t foreign = 0;
};
inline thread_local ViewFlagWriteLog* viewFlagLog = nullptr;

// While above 0 on a thread, its writes leave viewFlagWrites alone: they
// touch only what no pass rule reads (one view's membership and rights,
// or an item no rule reads).
inline thread_local int32_t viewFlagQuiet = 0;
class QuietViewFlags {
 public:
  QuietViewFlags() { ++viewFlagQuiet; }
  ~QuietViewFlags() { --viewFlagQuiet; }
  QuietViewFlags(const QuietViewFlags&) = delete;
  QuietViewFlags& operator=(const QuietViewFlags&) = delete;
};

// For a change a pass reads that raises no flag of its own.
inline void noteUnflaggedChange() {
  viewFlagWrites.fetch_add(1, std::memory_order_relaxed);
  if (ViewFlagWriteLog* log = viewFlagLog) ++log->foreign;
}

class ViewFlags {
 public:
  explicit ViewFlags(uint8_t initial = 0) {
    for (auto& e : entries) e.store(initial, std::memory_order_relaxed);
  }
  uint8_t get(int32_t view) const { return entries[view].load(std::memory_order_relaxed); }
  bool test(int32_t view) const { return get(view) != 0; }
  void put(int32_t view, uint8_t value) {
    if ((entries[view].exchange(value, std::memory_order_relaxed) | value) != 0) written();
  }
  // Returns the entry and clears it.
  bool take(int32_t view) { return entries[view].exchange(0, std::memory_order_relaxed) != 0; }
  void orBits(int32_t view, uint8_t bits) {
    if ((entries[view].fetch_or(bits, std::memory_order_relaxed) | bits) != 0) written();
  }
  // Views 0..10; the summary entry 11 has its own rule per array.
  void putViews(uint8_t value) { putRange(kPassView, value); }
  void putAll(uint8_t value) { putRange(kViewCount, value); }

 private:
  void written() const {
    if (viewFlagQuiet > 0) return;
    viewFlagWrites.fetch_add(1, std::memory_order_relaxed);
    if (ViewFlagWriteLog* log = viewFlagLog) {
      const auto* at = reinterpret_cast<const char*>(this);
      ++(at >= log->begin && at < log->end ? log->own : log->foreign);
    }
  }
  void putRange(int32_t end, uint8_t value) {
    uint8_t seen = value;
    for (int32_t v = 0; v < end; ++v) seen |= entries[v].exchange(value, std::memory_order_relaxed);
    if (seen != 0) written();
  }
  std::atomic<uint8_t> entries[kViewCount];
};

}  // namespace quillon
