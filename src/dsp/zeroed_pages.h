#pragma once

#include <cstddef>

namespace quillon {

// Zeroed pages of their own for a large buffer that is mostly read, or
// written only in part: the pages become resident only where they are
// written, so what is never written costs no memory. Page-aligned; the
// program stops after "Memory allocation of size %d failed.\n" on stderr
// when the memory cannot be had. The label names the buffer for the reader
// of the call; it is not used.
void* zeroedPagesOrDie(size_t size, const char* label = nullptr);

// Frees a block of zeroedPagesOrDie, given the size it was made with; null
// does nothing.
void zeroedPagesFree(void* block, size_t size);

}  // namespace quillon
