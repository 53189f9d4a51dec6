#pragma once

#include <cstdint>

namespace quillon {

// The normal path's processing threads an instance starts with: as many as
// the processors this process may run on, at least one and at most two.
// Each processing thread brings a chain worker of its own (the second
// channel): one thread leaves about two thirds of the work on one
// processor, two share it between two threads and their workers (with more
// of these than processors a thread runs a share its worker has not begun,
// ChannelRecord::takeBack). On four processors a third and fourth thread
// shortened the factory preset's wall time by about a tenth more for about
// 18 MB each (past the memory budget) and, on the in-place return path, one
// more block of delay each.
int32_t defaultProcessingThreads();
// The same for a given number of processors.
int32_t processingThreadsFor(int32_t processors);

}  // namespace quillon
