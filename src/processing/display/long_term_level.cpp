/*
 * Measures RMS level over a sliding window of about one minute. Samples gather into block
 * energies, and feed keeps their running total by swapping the oldest block for the newest. Thus
 * read needs no pass over the ring.
 */
#include "processing/display/long_term_level.h"

#include <cmath>
#include <cstring>

namespace quillon {

void LongTermLevelWindow::reset() {
  ProcessingBlock::reset();
  clear();
}

void LongTermLevelWindow::clear() {
  total = 0;
  // Zero makes the next completed block with a usable rate resize the window and wipe the ring.
  windowLength = 0;
  ringIndex = 0;
  sampleCounter = 0;
  blockEnergy = 0.0f;
  filled = 0;
}

void LongTermLevelWindow::feed(float x) {
  sampleCounter = (sampleCounter + 1) & (kLongTermBlock - 1);
  x = x < -32768.0f ? -32768.0f : (x > 32767.0f ? 32767.0f : x);
  blockEnergy += x * x;
  if (sampleCounter != 0) return;
  int32_t n = static_cast<int32_t>((rate * 60.0f + 512.0f) / 1024.0f);
  n = n > kLongTermBlocks ? kLongTermBlocks : (n < 0 ? 0 : n);
  if (n != windowLength) {
    clear();
    windowLength = n;
    std::memset(ring, 0, sizeof(int64_t) * n);
  }
  if (windowLength == 0) {
    blockEnergy = 0.0f;  // no rate yet: nothing to measure against
    return;
  }
  // Whole numbers let the total subtract exactly what was added, without rounding drift.
  const int64_t e = static_cast<int64_t>(blockEnergy);
  total += e - ring[ringIndex];
  ring[ringIndex] = e;
  blockEnergy = 0.0f;
  ringIndex = ringIndex + 1 == windowLength ? 0 : ringIndex + 1;
  filled = filled + 1 < windowLength ? filled + 1 : windowLength;
}

float LongTermLevelWindow::read(float* fill) const {
  *fill = static_cast<float>(filled) / static_cast<float>(windowLength > 1 ? windowLength : 1);
  // Averages only the filled blocks, so a partly filled window is not read low.
  const double blocks = filled > 1 ? filled : 1;
  return static_cast<float>(std::sqrt(static_cast<double>(total) / (blocks * 1024.0)) *
                            0.000170362);
}

}  // namespace quillon
