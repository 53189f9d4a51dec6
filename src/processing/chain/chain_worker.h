#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "runtime/channel_jobs.h"
#include "runtime/threads.h"

namespace quillon {

// The worker thread of one channel slot of a chain. It sleeps on its
// record's start semaphore, runs the posted job for its channel and posts
// done; the path's stop flag ends it (done is then posted exactly once).
class ChainWorker final : public QL_Thread {
 public:
  // `kind` is "Normal" or "LQLL"; `stopWorkers` is the path's stop flag.
  ChainWorker(ChannelRecord* record, int32_t chainIndex, int32_t channel, const char* kind,
              const std::atomic<uint8_t>* stopWorkers, const int32_t* affinity);
  ~ChainWorker() override;

  // Off the audio threads, while the chain does not use the worker (its
  // record is not running): drains stale posts, starts the thread and then
  // raises `threadUp`. The chain takes the worker into use at its next block.
  bool startWorker();
  // Stop for teardown, when no block runs: the path's stop flag is already
  // set; wakes the worker and waits for its last done post.
  void stopWorker();
  void run();
  bool stopping() const;
  // How long a worker waits for a follow-up post before it sleeps again.
  static constexpr std::chrono::microseconds kFollowUpWindow{200};
  // A started thread whose body has not ended.
  bool threadAlive() const {
    return threadUp.load(std::memory_order_acquire) && !finished.load(std::memory_order_acquire);
  }

  ChannelRecord* record;
  int32_t channelIndex;
  const std::atomic<uint8_t>* stopWorkers;
  // Set by the starter once the thread runs; cleared by the chain when it
  // finds the body ended, which asks the supervisor for a new start.
  std::atomic<uint8_t> threadUp{0};

 private:
  // Runs the job just claimed.
  void runClaimed();
  // While the poster marks a follow-up, claims and runs the jobs it opens;
  // false when the worker is to stop.
  bool awaitFollowUp();
};

}  // namespace quillon
