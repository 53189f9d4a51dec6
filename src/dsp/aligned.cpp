/*
 * Cleared and uncleared blocks share one placement step, which stores the way back to the heap
 * pointer, so a single free serves both. The OrDie forms add only the exit on failure, and FFT
 * work areas are ordinary blocks of the same kind.
 */
#include "dsp/aligned.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dsp/fft.h"

namespace quillon {

namespace {

constexpr uintptr_t kAlign = 64;

void reportFailure(size_t size) {
  std::fprintf(stderr, "Memory allocation of size %d failed.\n", static_cast<int>(size));
}

// The next boundary strictly above raw leaves at least one word in front
// (malloc returns at least word-aligned memory).
void* alignInside(void* raw) {
  // Raw 0x1010 gives 0x1040, while an already aligned 0x1040 moves on to 0x1080, so the shift is
  // at most the 64 bytes added to the request.
  uintptr_t block = (reinterpret_cast<uintptr_t>(raw) + kAlign) & ~(kAlign - 1);
  reinterpret_cast<void**>(block)[-1] = raw;
  return reinterpret_cast<void*>(block);
}

}  // namespace

void* alignedAlloc(size_t size, const char* /*label*/) {
  // Without this bound a size near SIZE_MAX would wrap to a tiny request that succeeds.
  void* raw = size <= SIZE_MAX - kAlign ? std::malloc(size + kAlign) : nullptr;
  if (!raw) {
    reportFailure(size);
    return nullptr;
  }
  return alignInside(raw);
}

void* alignedZeroedAlloc(size_t size, const char* /*label*/) {
  void* raw = size <= SIZE_MAX - kAlign ? std::calloc(1, size + kAlign) : nullptr;
  if (!raw) {
    reportFailure(size);
    return nullptr;
  }
  return alignInside(raw);
}

void* alignedZeroedAllocOrDie(size_t size, const char* label) {
  void* block = alignedZeroedAlloc(size, label);
  if (!block) std::exit(EXIT_FAILURE);
  return block;
}

void* alignedAllocOrDie(size_t size, const char* label) {
  void* block = alignedAlloc(size, label);
  if (!block) std::exit(EXIT_FAILURE);
  return block;
}

void alignedFree(void* block) {
  // Reads the word before the block, so a pointer straight from malloc must not come here.
  if (block) std::free(static_cast<void**>(block)[-1]);
}

size_t fftWorkSize() { return fftSetupsCreated() ? kFftWorkBytes : 0; }

float* allocWorkBuffer() {
  size_t size = fftWorkSize();
  if (size == 0) return nullptr;
  return static_cast<float*>(alignedAlloc(size));
}

}  // namespace quillon
