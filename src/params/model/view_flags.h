#pragma once

#include <atomic>
#include <cstdint>

#include "params/model/ids.h"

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

// Where the last writes went: write n (the count before it) leaves the
// address of the flags it wrote in slot n % kSlots, so a pass can tell
// which items changed since it last looked. Each slot is a sequence lock:
// its tag is n + 1 once the address is whole, 0 while it is being written.
// A reader that finds another tag lost the write (the ring went round, or
// the writer is midway) and must assume anything changed.
struct ViewFlagWriteRing {
  static constexpr uint32_t kSlots = 1u << 13;
  std::atomic<uint32_t> tag[kSlots] = {};
  std::atomic<const void*> at[kSlots] = {};

  void put(uint32_t n, const void* where) {
    const uint32_t k = n % kSlots;
    // The release store keeps the 0 ahead of the new address: a reader
    // that sees the address then sees the tag move.
    tag[k].store(0, std::memory_order_relaxed);
    at[k].store(where, std::memory_order_release);
    tag[k].store(n + 1, std::memory_order_release);
  }
  // The address of write n, or false when it is no longer (or not yet)
  // known.
  bool get(uint32_t n, const void*& where) const {
    const uint32_t k = n % kSlots;
    if (tag[k].load(std::memory_order_acquire) != n + 1) return false;
    where = at[k].load(std::memory_order_acquire);
    return tag[k].load(std::memory_order_relaxed) == n + 1;
  }
};
inline ViewFlagWriteRing viewFlagRing;

inline void countViewFlagWrite(const void* where) {
  viewFlagRing.put(viewFlagWrites.fetch_add(1, std::memory_order_relaxed), where);
}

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

// For a change of the item at `where` that a pass reads but that raises
// no flag of its own.
inline void noteUnflaggedChange(const void* where) { countViewFlagWrite(where); }

// An item's state value: its flags (enabled, available, its condition,
// ...), the variant it last took, a meter's colour code. The passes write
// it under the pass lock, on whichever thread drives them (the window's or
// a web worker's), and each view's refresh on its own thread; the window
// reads it for display without that lock. A relaxed atomic keeps each
// access whole: the values are independent of one another and of other
// data, so no order is needed, and the reader catches up at the next
// change mark.
template <typename T>
class StateValue {
 public:
  constexpr StateValue(T initial = T{}) : value_(initial) {}  // NOLINT: reads as a T
  StateValue(const StateValue& other) : value_(static_cast<T>(other)) {}
  StateValue& operator=(const StateValue& other) { return *this = static_cast<T>(other); }
  operator T() const { return value_.load(std::memory_order_relaxed); }  // NOLINT
  StateValue& operator=(T v) {
    value_.store(v, std::memory_order_relaxed);
    return *this;
  }

 private:
  std::atomic<T> value_;
};
using StateFlag = StateValue<bool>;
static_assert(sizeof(StateFlag) == sizeof(bool));
static_assert(sizeof(StateValue<int32_t>) == sizeof(int32_t));

class ViewFlags {
 public:
  explicit ViewFlags(uint8_t initial = 0) {
    for (auto& e : entries) e.store(initial, std::memory_order_relaxed);
  }
  uint8_t get(int32_t view) const { return entries[view].load(std::memory_order_relaxed); }
  bool test(int32_t view) const { return get(view) != 0; }
  void put(int32_t view, uint8_t value) {
    // A set entry is written whatever it held: a plain store does (a
    // reader's take before or after it sees one of the two values).
    if (value != 0) {
      entries[view].store(value, std::memory_order_relaxed);
      written();
    } else if (entries[view].exchange(0, std::memory_order_relaxed) != 0) {
      written();
    }
  }
  // Returns the entry and clears it.
  bool take(int32_t view) { return entries[view].exchange(0, std::memory_order_relaxed) != 0; }
  void orBits(int32_t view, uint8_t bits) {
    if (bits == 0) {
      if (get(view) != 0) written();
    } else {
      entries[view].fetch_or(bits, std::memory_order_relaxed);
      written();
    }
  }
  // Views 0..10; the summary entry 11 has its own rule per array.
  void putViews(uint8_t value) { putRange(kPassView, value); }
  void putAll(uint8_t value) { putRange(kViewCount, value); }

 private:
  void written() const {
    if (viewFlagQuiet > 0) return;
    countViewFlagWrite(this);
  }
  void putRange(int32_t end, uint8_t value) {
    uint8_t seen = value;
    for (int32_t v = 0; v < end; ++v) seen |= entries[v].exchange(value, std::memory_order_relaxed);
    if (seen != 0) written();
  }
  std::atomic<uint8_t> entries[kViewCount];
};

}  // namespace quillon
