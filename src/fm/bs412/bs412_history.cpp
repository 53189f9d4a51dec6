/*
 * Folds the power controller's steps into a ring of quarter-second entries for the history
 * display. Each step updates the entry at the write position; once enough samples have been
 * counted, the next entry is prepared and then published, overwriting the oldest after a full
 * turn.
 */
#include "fm/bs412/bs412_history.h"

#include <algorithm>

#include "dsp/aligned.h"

namespace quillon {

Bs412History::Bs412History(int32_t n) {
  // Series set from outside leave owned_ false, so the destructor does not free them.
  if (n <= 0) return;
  entries = n;
  owned_ = true;
  const size_t bytes = sizeof(float) * static_cast<size_t>(n);
  // The high series start at zero: from calloc they are not written, so
  // their pages stay unfaulted until entries arrive.
  for (int32_t s : {kBs412RangeHigh, kBs412Extra1High, kBs412Extra2High})
    series[s] = static_cast<float*>(alignedZeroedAllocOrDie(bytes, "history"));
  for (float*& s : series) {
    if (s != nullptr) continue;
    s = static_cast<float*>(alignedAllocOrDie(bytes, "history"));
    std::fill(s, s + n, 1.0f);
  }
  for (int32_t s : {kBs412RangeLow, kBs412Extra1Low, kBs412Extra2Low})
    std::fill(series[s], series[s] + n, 100.0f);
}

Bs412History::~Bs412History() {
  if (!owned_) return;
  for (float* s : series) alignedFree(s);
}

// With low above high, the first value x becomes both: min(100, x) and max(0, x).
void Bs412History::startEntry(int32_t at) {
  for (int32_t s : {kBs412RangeLow, kBs412Extra1Low, kBs412Extra2Low}) series[s][at] = 100.0f;
  for (int32_t s : {kBs412RangeHigh, kBs412Extra1High, kBs412Extra2High}) series[s][at] = 0.0f;
}

void Bs412History::add(int32_t samples, int32_t rate, const Step& v) {
  if (!series[0] || entries <= 0 || rate <= 0) return;
  const int32_t at = writePos.load(std::memory_order_relaxed);
  auto range = [&](int32_t low, int32_t high, float x) {
    series[low][at] = std::min(series[low][at], x);
    series[high][at] = std::max(series[high][at], x);
  };
  range(kBs412RangeLow, kBs412RangeHigh, v.output);
  range(kBs412Extra1Low, kBs412Extra1High, v.input);
  if (v.loudness >= 0.0f) range(kBs412Extra2Low, kBs412Extra2High, v.loudness);
  series[kBs412LineA][at] = v.sixtySeconds;
  series[kBs412LineB][at] = v.predicted;
  series[kBs412Bar][at] = std::clamp(v.gain, 0.0f, 1.0f);
  // At 48000 Hz a 256-sample step adds 1024; the 47th reaches 48128, closes the entry and carries
  // 128 over.
  timeAccumulator += 4 * static_cast<int64_t>(std::max(samples, 0));
  // A step longer than a quarter second closes several entries; those after the first keep empty
  // ranges.
  while (timeAccumulator >= rate) {
    timeAccumulator -= rate;
    int32_t next = writePos.load(std::memory_order_relaxed) + 1;
    if (next >= entries) {
      next = 0;
      wrapCount.store(static_cast<uint16_t>(wrapCount.load(std::memory_order_relaxed) + 1),
                      std::memory_order_release);
    }
    // The new entry carries the lines on until its own values come.
    for (int32_t s : {kBs412LineA, kBs412LineB, kBs412Bar}) series[s][next] = series[s][at];
    // Must precede the release store below, so that a reader acquiring the new position finds last
    // turn's ranges cleared.
    startEntry(next);
    writePos.store(next, std::memory_order_release);
    valid.store(1, std::memory_order_relaxed);
  }
}

}  // namespace quillon
