#pragma once

#include <cstddef>

namespace quillon {

// 64-byte aligned blocks: the request plus 64 bytes is taken from malloc,
// the block starts at the first 64-byte boundary inside it and the pointer
// malloc returned is kept in the word just before the block. The block is not
// cleared.

// Null on failure, after "Memory allocation of size %d failed.\n" on stderr.
// The label names the buffer for the reader of the call; it is not used.
void* alignedAlloc(size_t size, const char* label = nullptr);

// As alignedAlloc, but a failure ends the program after the message. For the
// construction paths that cannot run without their memory.
void* alignedAllocOrDie(size_t size, const char* label = nullptr);

// As alignedAlloc and alignedAllocOrDie, the block cleared. The memory comes
// from calloc, so pages the system hands over already zero are not written:
// a buffer sized for the largest case becomes resident only as far as it is
// used.
void* alignedZeroedAlloc(size_t size, const char* label = nullptr);
void* alignedZeroedAllocOrDie(size_t size, const char* label = nullptr);

// Frees a block of alignedAlloc, alignedZeroedAllocOrDie or allocWorkBuffer;
// null does nothing.
void alignedFree(void* block);

// Size in bytes of an FFT work area: 0 until the FFT set-ups exist.
size_t fftWorkSize();

// A new aligned work area of fftWorkSize() bytes; null while that is 0 or
// when the allocation fails.
float* allocWorkBuffer();

}  // namespace quillon
