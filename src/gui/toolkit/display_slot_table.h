#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillon {

// One scratch buffer of the pool.
struct DisplaySlot {
  void* buffer = nullptr;
  uint32_t capacity = 0;
  uint8_t inUse = 0;
};

// Zeroed scratch buffers that meters, scopes and views borrow while they draw,
// so a draw allocates nothing once the pool has grown to the largest number of
// widgets drawing at once. A widget keeps the index of the slot it got (-1 for
// none) and hands it back with its next request, which usually gives it the
// same buffer again. Slots are never freed or moved while lent.
class DisplaySlotTable {
 public:
  // The largest request served; larger ones answer null and the caller skips
  // its draw (a size from a damaged setting must not take the machine's memory).
  static constexpr size_t kMaxBytes = size_t{64} << 20;

  DisplaySlotTable();
  ~DisplaySlotTable();
  DisplaySlotTable(const DisplaySlotTable&) = delete;
  DisplaySlotTable& operator=(const DisplaySlotTable&) = delete;

  // `count` 32-bit values, zeroed.
  void* acquireWords(int32_t& slotIndex, uint32_t count);
  // `bytes` bytes, zeroed. Null when the request is too large, the memory
  // cannot be had, or the table's lock is not taken within a second (then
  // nothing changes, `slotIndex` included).
  void* acquireBytes(int32_t& slotIndex, size_t bytes);

  // A borrower that goes away hands its slot back (`slotIndex` becomes -1),
  // so widgets made and destroyed over months do not grow the pool.
  void giveBack(int32_t& slotIndex);

  size_t slotCount();
  DisplaySlot slot(size_t index);

 private:
  void* acquireLocked(int32_t& slotIndex, size_t bytes);

  std::vector<std::unique_ptr<DisplaySlot>> slots_;
  pthread_mutex_t mutex_;
};

// The process's one table, made on first use.
DisplaySlotTable& displaySlotTable();

}  // namespace quillon
