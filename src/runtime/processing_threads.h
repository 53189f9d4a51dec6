#pragma once

#include <cstdint>

namespace quillon {

// The normal path's processing threads an instance starts with: one fewer
// than the processors this process may run on, at least one and at most
// two. Each processing thread brings a chain worker of its own (the second
// channel), so two threads keep four processors busy; on four processors a
// third and fourth thread shortened the factory preset's wall time by about
// a tenth more for about 18 MB each (past the memory budget) and, on the
// in-place return path, one more block of delay each.
int32_t defaultProcessingThreads();
// The same for a given number of processors.
int32_t processingThreadsFor(int32_t processors);

}  // namespace quillon
