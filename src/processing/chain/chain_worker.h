#pragma once

#include <atomic>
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

  // Clears not-running, drains stale posts and starts the thread.
  bool startWorker();
  // Stop for teardown: the path's stop flag is already set; wakes the
  // worker and waits for its last done post.
  void stopWorker();
  void run();

  ChannelRecord* record;
  int32_t channelIndex;
  uint8_t restartFlag = 0;
  const std::atomic<uint8_t>* stopWorkers;
};

}  // namespace quillon
