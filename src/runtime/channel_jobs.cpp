#include "runtime/channel_jobs.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "runtime/threads.h"

namespace quillon {

namespace {

struct JobText {
  int32_t code;
  const char* text;
};

// Status texts of the job codes (multiband groups: first half, second half,
// both halves, the channel link's points, a channel's band sum). A worker
// runs no code without a text.
constexpr JobText kJobTexts[] = {
    {10, "ProcessingChain A"},        {21, "ProcessingChain B"},
    {22, "ProcessingChain C"},        {23, "ProcessingChain BB"},
    {31, "ProcessingChain D"},        {32, "ProcessingChain E"},
    {33, "ProcessingChain DE"},       {40, "ProcessingChain F"},
    {41, "ProcessingChain F1"},       {42, "ProcessingChain F2"},
    {45, "ProcessingChain F5"},       {50, "ProcessingChain A1"},
    {61, "ProcessingChain I"},        {62, "ProcessingChain J"},
    {63, "ProcessingChain IJ"},       {70, "ProcessingChain H"},
    {71, "ProcessingChain H1"},       {72, "ProcessingChain H2"},
    {75, "ProcessingChain O"},        {81, "ProcessingChain K"},
    {82, "ProcessingChain L"},        {83, "ProcessingChain KL"},
    {91, "ProcessingChain M"},        {92, "ProcessingChain N"},
    {93, "ProcessingChain NM"},       {101, "ProcessingChain I"},
    {102, "ProcessingChain J"},       {103, "ProcessingChain IJ"},
    {111, "ProcessingChain A2MBM"},   {112, "ProcessingChain A2MBN"},
    {113, "ProcessingChain A2MB1MN"}, {120, "ProcessingChain K"},
    {24, "ProcessingChain B4"},       {25, "ProcessingChain B5"},
    {34, "ProcessingChain D4"},       {35, "ProcessingChain D5"},
    {64, "ProcessingChain I4"},       {65, "ProcessingChain I5"},
    {84, "ProcessingChain K4"},       {85, "ProcessingChain K5"},
    {94, "ProcessingChain M4"},       {95, "ProcessingChain M5"},
    {104, "ProcessingChain I4"},      {105, "ProcessingChain I5"},
    {114, "ProcessingChain A2MB4"},   {115, "ProcessingChain A2MB5"},
};

}  // namespace

const char* chainJobText(int32_t code) {
  for (const JobText& j : kJobTexts) {
    if (j.code == code) return j.text;
  }
  return nullptr;
}

namespace {

// A share taken back leaves its start post behind: the worker would wake
// for it later only to find nothing to claim (a futex wake, a switch to
// the worker and back), or wake at the next post and take that one's count
// as well. The poster takes the count back unless the worker has already
// taken it. A stop's post is never kept: the stop flag is set before it, so
// a count taken after that flag is given back.
void takeBackStart(ChannelRecord& r) {
  if (sem_trywait(&r.start) != 0) return;
  if (r.thread && r.thread->stopFlag.load(std::memory_order_acquire)) sem_post(&r.start);
}

// A poster between the phases of one stage (followUp set): its worker's
// share is running, and a wake from the semaphore would take about as long
// as what is left of it. The poster watches the semaphore a while first,
// yielding now and then to a worker on its processor at its priority.
void awaitDone(ChannelRecord& r) {
  constexpr auto kWindow = std::chrono::microseconds(200);
  const auto until = std::chrono::steady_clock::now() + kWindow;
  for (int32_t spins = 1;; ++spins) {
    if (sem_trywait(&r.done) == 0) return;
    if (spins % 1024 == 0) {
      if (std::chrono::steady_clock::now() > until) break;
      sched_yield();
    }
  }
  semWaitRetry(&r.done);
}

}  // namespace

void semWaitRetry(sem_t* sem) {
  while (sem_wait(sem) != 0) std::fprintf(stderr, "sem_wait returned -1, errno = %d\n", errno);
}

void expectFollowUps(ChannelRecord* records, int32_t n, bool more, bool wake) {
  for (int32_t c = 1; c < n; ++c) {
    ChannelRecord& r = records[c];
    r.followUp.store(more ? 1 : 0, std::memory_order_release);
    if (more && wake && !r.notRunning && r.asleep.exchange(0, std::memory_order_acq_rel))
      sem_post(&r.start);
  }
}

void postChannelJob(ChannelRecord* records, int32_t n, bool useWorkers, int32_t code,
                    ChainJobTarget* target) {
  if (!target) return;
  if (!useWorkers || n < 2) {
    for (int32_t c = 0; c < n; ++c) target->runJob(code, c);
    return;
  }
  const pthread_t self = pthread_self();
  for (int32_t c = 1; c < n; ++c) {
    ChannelRecord& r = records[c];
    r.jobCode = code;
    r.target = target;
    // A worker the chain does not use may be being started elsewhere: its
    // thread is not touched.
    if (r.notRunning) continue;  // no worker: its share runs here below
    if (r.thread && r.thread->handle) followThreadPriority(self, *r.thread);
    r.open();
    sem_post(&r.start);
  }
  target->runJob(code, 0);
  for (int32_t c = 1; c < n; ++c) {
    ChannelRecord& r = records[c];
    if (r.notRunning) {
      target->runJob(code, c);
    } else if (r.takeBack && r.claim()) {
      takeBackStart(r);
      target->runJob(code, c);
    } else if (r.followUp.load(std::memory_order_relaxed)) {
      awaitDone(r);
    } else {
      semWaitRetry(&r.done);
    }
  }
}

}  // namespace quillon
