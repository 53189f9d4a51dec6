#pragma once

#include <new>
#include <utility>

#include "dsp/aligned.h"

namespace quillon {

// An object in a 64-byte aligned block of its own. A failed allocation is
// reported by the allocator and gives null, so that a real-time caller
// goes on without the object instead of throwing.
template <class T, class... Args>
T* newAligned(Args&&... args) {
  void* block = alignedAlloc(sizeof(T));
  return block ? new (block) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void deleteAligned(T* object) {
  if (!object) return;
  object->~T();
  alignedFree(object);
}

}  // namespace quillon
