#pragma once

// A worker serving a channel record as the chain's worker thread does: it
// waits on the record's start semaphore, claims the record's job, runs it
// on channel 1 and posts done, until it is destroyed. The clipper tests and benches
// share it; `jobs` counts the jobs it ran.

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "runtime/channel_jobs.h"

namespace quillon {

struct ChannelWorker {
  explicit ChannelWorker(ChannelRecord& r) : record(r) {
    sem_init(&record.start, 0, 0);
    sem_init(&record.done, 0, 0);
    record.notRunning = 0;
    thread = std::thread([this] {
      for (;;) {
        sem_wait(&record.start);
        if (stop.load()) return;
        // A job its poster took back (ChannelRecord::takeBack) leaves
        // nothing to do and nothing to report.
        if (!record.claim()) continue;
        record.target->runJob(record.jobCode, 1);
        jobs.fetch_add(1);
        sem_post(&record.done);
      }
    });
  }
  ~ChannelWorker() {
    stop.store(true);
    sem_post(&record.start);
    thread.join();
    record.notRunning = 1;
    sem_destroy(&record.start);
    sem_destroy(&record.done);
  }
  ChannelRecord& record;
  std::atomic<bool> stop{false};
  std::atomic<int32_t> jobs{0};
  std::thread thread;
};

}  // namespace quillon
