/*
 * Turns measured thread times into load shares between 0 and 1. Block times go into a ring through
 * record(), estimateLoad() walks that ring from newest to oldest, and computeLoadStep() gathers
 * the results of both paths into one value. ThreadLoadMeter works apart from the ring, comparing a
 * thread's CPU time with wall time. What crosses threads here is held in relaxed atomics, so
 * readers never block a writer.
 */
#include "processing/load_estimate.h"

#include <time.h>

#include <algorithm>

namespace quillon {

void LoadHistory::record(float busySeconds, float idleSeconds) {
  // The comparisons are negated so that a NaN is dropped along with negative values.
  if (!(busySeconds >= 0.0f) || !(idleSeconds >= 0.0f)) return;
  // A thread and the collect side running an inline block for its slot may
  // record at once: each takes an entry of its own.
  int32_t k = historyIndex.load(std::memory_order_relaxed);
  // A failed exchange reloads k, so the next try starts from the current index; 255 is followed by
  // 0.
  while (!historyIndex.compare_exchange_weak(k, (k + 1) % kLoadHistoryLength,
                                             std::memory_order_relaxed)) {
  }
  busyHistory[k].store(busySeconds, std::memory_order_relaxed);
  idleHistory[k].store(idleSeconds, std::memory_order_relaxed);
}

void estimateLoad(const LoadHistory& r, float* load, float* windowLoad) {
  float a = 1.0f, b = 1.0f, threshold = r.loadStep;
  float partial[5] = {0, 0, 0, 0, 0};
  int32_t e = 0;
  bool early = false;
  const int32_t newest = r.historyIndex.load(std::memory_order_relaxed);
  for (int32_t back = 1; back <= kLoadHistoryLength; ++back) {
    // The index names the entry written next, so back = 1 is the latest one. Remainders keep their
    // sign: index 0 gives -1, and adding 256 makes it 255.
    const int32_t k =
        ((newest - back) % kLoadHistoryLength + kLoadHistoryLength) % kLoadHistoryLength;
    const float busy = r.busyHistory[k].load(std::memory_order_relaxed);
    const float idle = r.idleHistory[k].load(std::memory_order_relaxed);
    if (busy > 0.0f || idle > 0.0f) {
      a += busy;
      b += idle;
    }
    if (a + b > threshold) {
      partial[e] = a / (a + b);
      if (e == 4) {
        early = true;
        break;
      }
      threshold += r.loadStep;
      ++e;
    }
  }
  float reference;
  int32_t first;
  if (early) {
    *windowLoad = partial[4];
    reference = partial[4];
    first = 4;
  } else {
    *windowLoad = a / (a + b);
    if (e == 0) {
      *load = *windowLoad;
      return;
    }
    reference = *windowLoad;
    first = e - 1;
  }
  // The tolerance narrows for longer windows, from 15% at j = 0 to 7% at j = 4. With a reference
  // of 0.6, partial[0] may lie in 0.51 to 0.69; at 0.75 the load becomes 0.75.
  for (int32_t j = first; j >= 0; --j) {
    const float lo = (0.85f + 0.02f * static_cast<float>(j)) * reference;
    const float hi = (1.15f - 0.02f * static_cast<float>(j)) * reference;
    if (partial[j] < lo || partial[j] > hi) {
      *load = partial[0];
      return;
    }
  }
  *load = reference;
}

LoadStep computeLoadStep(const LoadHistory* const normal[kMaxNormalThreads], int32_t normalCount,
                         const LoadHistory* const lowLatency[kMaxLowLatencyThreads],
                         int32_t lqllCount) {
  LoadStep s = {};
  const int32_t n = std::min<int32_t>(normalCount, kMaxNormalThreads);
  for (int32_t k = 0; k < n; ++k) {
    if (!normal[k]) continue;
    estimateLoad(*normal[k], &s.threadLoad[k], &s.threadWindowLoad[k]);
    s.maxLoad = std::max(s.maxLoad, s.threadLoad[k]);
    s.maxWindowLoad = std::max(s.maxWindowLoad, s.threadWindowLoad[k]);
  }
  if (lqllCount > 0) {
    float sumLoad = 0.0f, sumWindow = 0.0f;
    const int32_t m = std::min<int32_t>(lqllCount, kMaxLowLatencyThreads);
    for (int32_t k = 0; k < m; ++k) {
      if (!lowLatency[k]) continue;
      float l, w;
      estimateLoad(*lowLatency[k], &l, &w);
      sumLoad += l;
      sumWindow += w;
    }
    // Two threads at 0.6 under a setting of 3 give 0.4.
    s.lqllLoad = sumLoad / static_cast<float>(lqllCount);
    s.lqllWindowLoad = sumWindow / static_cast<float>(lqllCount);
  }
  return s;
}

void ThreadLoadMeter::sample(double wallSeconds, double cpuSeconds) {
  // The first call only opens a span, since wallStart_ begins negative.
  if (wallStart_ < 0.0 || wallSeconds < wallStart_ || cpuSeconds < cpuStart_) {
    wallStart_ = wallSeconds;
    cpuStart_ = cpuSeconds;
    return;
  }
  const double span = wallSeconds - wallStart_;
  // The start stays put, so short calls add up to one span.
  if (span < 1.0) return;
  const double share = (cpuSeconds - cpuStart_) / span;
  // The two clocks are read one after the other, so the ratio can slightly exceed 1.
  share_.store(static_cast<float>(std::clamp(share, 0.0, 1.0)), std::memory_order_relaxed);
  wallStart_ = wallSeconds;
  cpuStart_ = cpuSeconds;
}

void ThreadLoadMeter::sampleNow() {
  timespec wall{}, cpu{};
  if (clock_gettime(CLOCK_MONOTONIC, &wall) != 0 ||
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) != 0)
    return;
  sample(static_cast<double>(wall.tv_sec) + static_cast<double>(wall.tv_nsec) * 1e-9,
         static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9);
}

ThreadLoadMeter& guiThreadLoad() {
  static ThreadLoadMeter meter;
  return meter;
}

}  // namespace quillon
