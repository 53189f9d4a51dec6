#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

enum : int32_t { kLoadHistoryLength = 256 };

// Per processing thread: how long each of its last blocks took and how long
// the thread waited before it. The thread writes one pair per block; the
// status pass reads it without a lock (a torn pair shifts one entry only).
struct LoadHistory {
  float loadStep = 1.0e9f;  // seconds between the partial-window thresholds
  // Relaxed atomics: the status pass reads while the thread writes.
  std::atomic<float> busyHistory[kLoadHistoryLength] = {};
  std::atomic<float> idleHistory[kLoadHistoryLength] = {};
  std::atomic<int32_t> historyIndex{0};

  // Records one block; a negative duration (clock trouble) is skipped.
  void record(float busySeconds, float idleSeconds);
};

// busy / (busy + idle) over the history, both sums starting at one second.
// `windowLoad` is the whole-history (or last full window) share; `load` the
// same when the partial windows agree with it, else the most recent one.
void estimateLoad(const LoadHistory& r, float* load, float* windowLoad);

enum : int32_t { kMaxNormalThreads = 7, kMaxLowLatencyThreads = 3 };

// Loads of one status pass over both paths.
struct LoadStep {
  float threadLoad[kMaxNormalThreads];
  float threadWindowLoad[kMaxNormalThreads];
  float maxLoad, maxWindowLoad;
  float lqllLoad, lqllWindowLoad;
};

// `normal[k]` / `lowLatency[k]` are the slots' histories (null for a slot
// without a thread). `normalCount` is the thread-count setting; `lqllCount`
// the low-latency setting, 0 or less when that path does not run. The
// low-latency mean divides by the setting even when fewer threads exist.
LoadStep computeLoadStep(const LoadHistory* const normal[kMaxNormalThreads], int32_t normalCount,
                         const LoadHistory* const lowLatency[kMaxLowLatencyThreads],
                         int32_t lqllCount);

}  // namespace quillon
