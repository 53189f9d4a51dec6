#include "dsp/zeroed_pages.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace quillon {

void* zeroedPagesOrDie(size_t size, const char* /*label*/) {
  // Fresh anonymous pages read as zero and take no memory until written.
  void* block = mmap(nullptr, size > 0 ? size : 1, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    std::fprintf(stderr, "Memory allocation of size %d failed.\n", static_cast<int>(size));
    std::exit(EXIT_FAILURE);
  }
  return block;
}

void zeroedPagesFree(void* block, size_t size) {
  if (block != nullptr) munmap(block, size > 0 ? size : 1);
}

}  // namespace quillon
