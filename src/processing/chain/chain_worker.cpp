#include "processing/chain/chain_worker.h"

#include <sched.h>

#include <cstdio>

namespace quillon {

namespace {

constexpr const char* kTextWait = "ProcessingChain WAIT";
constexpr const char* kTextPause = "ProcessingChain P";
constexpr const char* kTextExit = "ProcessingChain Exiting";

}  // namespace

ChainWorker::ChainWorker(ChannelRecord* r, int32_t chainIndex, int32_t channel, const char* kind,
                         const std::atomic<uint8_t>* stop, const int32_t* affinity)
    : QL_Thread("ProcessingChain", [this] { run(); }),
      record(r),
      channelIndex(channel),
      stopWorkers(stop) {
  std::snprintf(name, sizeof name, "ProcessingChain<%s>[%d]::Channel[%d]", kind,
                static_cast<int>(chainIndex), static_cast<int>(channel));
  statusText = name;
  affinitySetting = affinity;
  sem_init(&record->start, 0, 0);
  sem_init(&record->done, 0, 0);
  record->thread = this;
  record->notRunning = 1;
}

ChainWorker::~ChainWorker() {
  stopWorker();
  sem_destroy(&record->start);
  sem_destroy(&record->done);
}

bool ChainWorker::startWorker() {
  if (threadUp.load(std::memory_order_acquire)) return true;
  while (sem_trywait(&record->start) == 0) {
  }
  while (sem_trywait(&record->done) == 0) {
  }
  if (!start()) return false;
  applyAffinity("ProcessingChain<Normal> StartThread");
  threadUp.store(1, std::memory_order_release);
  return true;
}

void ChainWorker::stopWorker() {
  record->notRunning = 1;
  // A body that already ended (a crash) posts nothing more; stop() reaps it.
  if (threadAlive()) {
    stopFlag.store(1, std::memory_order_release);
    sem_post(&record->start);
    semWaitRetry(&record->done);
  }
  threadUp.store(0, std::memory_order_release);
  stop();
}

bool ChainWorker::stopping() const {
  return stopWorkers->load(std::memory_order_acquire) || stopRequested();
}

void ChainWorker::runClaimed() {
  const char* text = chainJobText(record->jobCode);
  statusText = text ? text : kTextPause;
  if (text && record->target) record->target->runJob(record->jobCode, channelIndex);
  statusText = kTextPause;
}

bool ChainWorker::awaitFollowUp() {
  auto until = std::chrono::steady_clock::now() + kFollowUpWindow;
  for (int32_t spins = 1; record->followUp.load(std::memory_order_acquire); ++spins) {
    if (stopping()) return false;
    if ((record->ticket.load(std::memory_order_relaxed) & 1u) && record->claim()) {
      // The job's start post comes right after its ticket, and is this
      // job's to take.
      semWaitRetry(&record->start);
      runClaimed();
      if (stopping()) return false;
      sem_post(&record->done);
      until = std::chrono::steady_clock::now() + kFollowUpWindow;
      continue;
    }
    // A poster on this processor at the same real-time priority gets it.
    if (spins % 1024 == 0) {
      if (std::chrono::steady_clock::now() > until) break;
      sched_yield();
    }
  }
  return true;
}

void ChainWorker::run() {
  while (!stopping()) {
    statusText = kTextWait;
    record->asleep.store(1, std::memory_order_release);
    semWaitRetry(&record->start);
    record->asleep.store(0, std::memory_order_relaxed);
    if (stopping()) break;
    // A job its poster took back (or one already run) leaves nothing to do
    // and nothing to report; a wake without a job comes before follow-ups.
    if (!record->claim()) {
      if (!awaitFollowUp()) break;
      continue;
    }
    runClaimed();
    if (stopping()) break;
    sem_post(&record->done);
    if (!awaitFollowUp()) break;
  }
  statusText = kTextExit;
  sem_post(&record->done);
}

}  // namespace quillon
