#include "gui/toolkit/display_slot_table.h"

#include <cstdlib>
#include <cstring>

#include "runtime/timed_lock.h"

namespace quillon {

DisplaySlotTable::DisplaySlotTable() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

DisplaySlotTable::~DisplaySlotTable() {
  for (const std::unique_ptr<DisplaySlot>& slot : slots_) std::free(slot->buffer);
  pthread_mutex_destroy(&mutex_);
}

void* DisplaySlotTable::acquireWords(int32_t& slotIndex, uint32_t count) {
  // In 64 bits: on a 32-bit machine count x 4 would wrap to a small size.
  const uint64_t bytes = uint64_t{count} * 4u;
  if (bytes > kMaxBytes) return nullptr;
  return acquireBytes(slotIndex, static_cast<size_t>(bytes));
}

void* DisplaySlotTable::acquireBytes(int32_t& slotIndex, size_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  if (!mutex_lock_1s(&mutex_)) return nullptr;
  void* buffer = acquireLocked(slotIndex, bytes);
  pthread_mutex_unlock(&mutex_);
  return buffer;
}

void* DisplaySlotTable::acquireLocked(int32_t& slotIndex, size_t bytes) {
  // An index this table never handed out gives nothing back.
  if (slotIndex >= 0 && static_cast<size_t>(slotIndex) < slots_.size())
    slots_[static_cast<size_t>(slotIndex)]->inUse = 0;
  // The smallest free slot that fits; else the first free one; else a new one.
  size_t chosen = slots_.size();
  size_t firstFree = slots_.size();
  for (size_t i = 0; i < slots_.size(); ++i) {
    const DisplaySlot& s = *slots_[i];
    if (s.inUse) continue;
    if (firstFree == slots_.size()) firstFree = i;
    if (s.capacity >= bytes && (chosen == slots_.size() || s.capacity < slots_[chosen]->capacity))
      chosen = i;
  }
  if (chosen == slots_.size()) chosen = firstFree;
  if (chosen == slots_.size()) slots_.push_back(std::make_unique<DisplaySlot>());
  DisplaySlot& slot = *slots_[chosen];
  slotIndex = static_cast<int32_t>(chosen);
  slot.inUse = 1;
  if (slot.capacity < bytes) {
    std::free(slot.buffer);
    slot.buffer = std::malloc(bytes);
    slot.capacity = slot.buffer ? static_cast<uint32_t>(bytes) : 0;
  }
  if (slot.buffer == nullptr) return nullptr;
  std::memset(slot.buffer, 0, bytes);
  return slot.buffer;
}

void DisplaySlotTable::giveBack(int32_t& slotIndex) {
  if (slotIndex < 0) return;
  // Without the lock the slot stays lent: a slot lost is better than a
  // table changed under another thread.
  if (!mutex_lock_1s(&mutex_)) return;
  if (static_cast<size_t>(slotIndex) < slots_.size())
    slots_[static_cast<size_t>(slotIndex)]->inUse = 0;
  pthread_mutex_unlock(&mutex_);
  slotIndex = -1;
}

size_t DisplaySlotTable::slotCount() {
  if (!mutex_lock_1s(&mutex_)) return 0;
  const size_t count = slots_.size();
  pthread_mutex_unlock(&mutex_);
  return count;
}

DisplaySlot DisplaySlotTable::slot(size_t index) {
  DisplaySlot copy;
  if (!mutex_lock_1s(&mutex_)) return copy;
  if (index < slots_.size()) copy = *slots_[index];
  pthread_mutex_unlock(&mutex_);
  return copy;
}

DisplaySlotTable& displaySlotTable() {
  static DisplaySlotTable table;
  return table;
}

}  // namespace quillon
