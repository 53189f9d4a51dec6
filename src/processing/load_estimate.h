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
  float guiLoad = 0.0f;  // the window's loop thread, see ThreadLoadMeter
};

// `normal[k]` / `lowLatency[k]` are the slots' histories (null for a slot
// without a thread). `normalCount` is the thread-count setting; `lqllCount`
// the low-latency setting, 0 or less when that path does not run. The
// low-latency mean divides by the setting even when fewer threads exist.
LoadStep computeLoadStep(const LoadHistory* const normal[kMaxNormalThreads], int32_t normalCount,
                         const LoadHistory* const lowLatency[kMaxLowLatencyThreads],
                         int32_t lqllCount);

// The share of one second that a thread spent on the CPU, for a thread that
// is not a processing thread (the window's loop thread). The thread samples
// its own CPU time as often as it likes; each time a second or more of wall
// time has passed, the share of that span is handed over in an atomic that
// any thread reads without a lock.
class ThreadLoadMeter {
 public:
  // On the measured thread only: wall clock and the thread's CPU time, in
  // seconds. A clock that runs backwards restarts the span.
  void sample(double wallSeconds, double cpuSeconds);
  // sample() with CLOCK_MONOTONIC and CLOCK_THREAD_CPUTIME_ID of the caller.
  void sampleNow();
  // The share (0..1) of the last finished span; 0 before the first.
  float share() const { return share_.load(std::memory_order_relaxed); }

 private:
  double wallStart_ = -1.0, cpuStart_ = 0.0;
  std::atomic<float> share_{0.0f};
};

// The process's window loop thread: every local window is drawn by it.
ThreadLoadMeter& guiThreadLoad();

}  // namespace quillon
