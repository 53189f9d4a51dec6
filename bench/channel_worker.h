#pragma once

// A worker serving a channel record as the chain's worker thread does: it
// waits on the record's start semaphore, runs the record's job and posts
// done, until it is destroyed.

#include <semaphore.h>

#include <atomic>
#include <thread>

#include "runtime/channel_jobs.h"

namespace quillon::bench {

struct ChannelWorker {
  explicit ChannelWorker(ChannelRecord& r) : record(r) {
    sem_init(&record.start, 0, 0);
    sem_init(&record.done, 0, 0);
    record.notRunning = 0;
    thread = std::thread([this] {
      for (;;) {
        sem_wait(&record.start);
        if (stop.load()) return;
        record.target->runJob(record.jobCode, 1);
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
  std::thread thread;
};

}  // namespace quillon::bench
