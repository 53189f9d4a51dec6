#pragma once

// The median of a gain histogram, whoever owns its counters: the dynamics
// engine's 256 bins (historyMedian) and the multiband gain computers' 128
// relaxed atomic bins read it the same way.

#include <cstdint>

namespace quillon {

// The median position of `bins` counters (count(i), adding up to `total`)
// as a gain in 0 .. 1, interpolated inside the bin where the running sum
// reaches half the total; -0.5 / bins (below any gain: no median) with
// fewer than two entries.
template <class Count>
float binnedMedian(int32_t bins, uint64_t total, Count count) {
  const float width = static_cast<float>(bins);
  if (total < 2) return -0.5f / width;
  const uint64_t half = total / 2;
  uint64_t sum = 0, last = 0;
  int32_t used = 0;
  while (used < bins && sum < half) {
    last = count(used);
    sum += last;
    ++used;
  }
  const float excess = static_cast<float>(sum - half);
  const float share = last ? excess / static_cast<float>(last) : 0.0f;
  return (static_cast<float>(used) - 0.5f - share) / width;
}

}  // namespace quillon
