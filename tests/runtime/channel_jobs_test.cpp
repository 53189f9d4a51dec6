#include "runtime/channel_jobs.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/threads.h"

namespace quillon {

namespace {

using namespace std::chrono_literals;

// Counts the shares it runs, per channel.
struct CountingTarget : ChainJobTarget {
  std::atomic<int32_t> runs[2] = {};
  void runJob(int32_t, int32_t channel) override { runs[channel].fetch_add(1); }
};

int32_t semValue(sem_t* sem) {
  int value = -1;
  sem_getvalue(sem, &value);
  return value;
}

struct RecordFixture {
  ChannelRecord records[2];
  RecordFixture() {
    for (ChannelRecord& r : records) {
      sem_init(&r.start, 0, 0);
      sem_init(&r.done, 0, 0);
    }
  }
  ~RecordFixture() {
    for (ChannelRecord& r : records) {
      sem_destroy(&r.start);
      sem_destroy(&r.done);
    }
  }
};

}  // namespace

// A worker busy elsewhere (here: none waits at all) has its share taken back
// by the poster; the start post goes with it, so the worker neither wakes
// later for nothing nor finds two counts at the next post.
TEST(ChannelJobs, AShareTakenBackLeavesNoStartPostBehind) {
  RecordFixture f;
  ChannelRecord& r = f.records[1];
  r.notRunning = 0;
  r.takeBack = 1;
  CountingTarget target;
  for (int32_t job = 1; job <= 3; ++job) {
    postChannelJob(f.records, 2, true, kJobDeclipper, &target);
    EXPECT_EQ(target.runs[0].load(), job);
    EXPECT_EQ(target.runs[1].load(), job);
    EXPECT_EQ(semValue(&r.start), 0) << "job " << job;
    EXPECT_EQ(semValue(&r.done), 0);
  }
}

// A share the worker claimed first is its own: the poster waits for its done
// and runs nothing twice, whichever of the two gets there first.
TEST(ChannelJobs, EachShareRunsOnceWhoeverClaimsIt) {
  RecordFixture f;
  ChannelRecord& r = f.records[1];
  r.notRunning = 0;
  r.takeBack = 1;
  std::atomic<bool> stop{false};
  std::atomic<int32_t> workerRuns{0};
  std::thread worker([&] {
    for (;;) {
      sem_wait(&r.start);
      if (stop.load()) return;
      if (!r.claim()) continue;
      r.target->runJob(r.jobCode, 1);
      workerRuns.fetch_add(1);
      sem_post(&r.done);
    }
  });
  CountingTarget target;
  constexpr int32_t kJobs = 2000;
  for (int32_t job = 0; job < kJobs; ++job)
    postChannelJob(f.records, 2, true, kJobDeclipper, &target);
  stop.store(true);
  sem_post(&r.start);
  worker.join();
  EXPECT_EQ(target.runs[0].load(), kJobs);
  EXPECT_EQ(target.runs[1].load(), kJobs);
  // Every done was waited for; any start count left is the stop's alone.
  EXPECT_EQ(semValue(&r.done), 0);
  EXPECT_LE(semValue(&r.start), 1);
}

// A worker follows its poster's real-time priority, makes the system call
// only when that changed, and follows again after a change or a restart.
TEST(ChannelJobs, AWorkerFollowsThePostersPriorityAndItsChanges) {
  QL_Thread* self = nullptr;
  QL_Thread worker("follower", [&] {
    while (!self->stopRequested()) std::this_thread::sleep_for(1ms);
  });
  self = &worker;
  ASSERT_TRUE(worker.start());
  while (worker.kernelTid.load() == 0) std::this_thread::sleep_for(1ms);
  auto workerPriority = [&] {
    const pid_t tid = worker.kernelTid.load();
    sched_param param{};
    sched_getparam(tid, &param);
    return std::pair<int, int>{sched_getscheduler(tid), param.sched_priority};
  };
  // 0 running, 1 the poster is done with the first worker, 2 the worker was
  // restarted (by this thread, whose normal priority the new one inherits),
  // 3 the poster could not take a real-time priority.
  std::atomic<int32_t> step{0};
  // The poster's priority is set through the thread library, as the
  // processing threads' is.
  std::thread poster([&] {
    sched_param param{};
    param.sched_priority = 7;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
      step = 3;
      return;
    }
    EXPECT_TRUE(followThreadPriority(pthread_self(), worker));
    EXPECT_EQ(workerPriority(), (std::pair<int, int>{SCHED_FIFO, 7}));
    EXPECT_EQ(worker.priorityCopied, 1);
    // Unchanged: nothing to do.
    EXPECT_FALSE(followThreadPriority(pthread_self(), worker));
    param.sched_priority = 9;
    EXPECT_EQ(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param), 0);
    EXPECT_TRUE(followThreadPriority(pthread_self(), worker));
    EXPECT_EQ(workerPriority(), (std::pair<int, int>{SCHED_FIFO, 9}));
    step = 1;
    while (step.load() != 2) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(followThreadPriority(pthread_self(), worker));
    EXPECT_EQ(workerPriority(), (std::pair<int, int>{SCHED_FIFO, 9}));
  });
  while (step.load() == 0) std::this_thread::sleep_for(1ms);
  if (step.load() == 1) {
    worker.stop();
    ASSERT_TRUE(worker.start());
    while (worker.kernelTid.load() == 0) std::this_thread::sleep_for(1ms);
    EXPECT_NE(workerPriority().first, SCHED_FIFO);
    step = 2;
  }
  poster.join();
  worker.stop();
  if (step.load() == 3) GTEST_SKIP() << "real-time priorities are refused on this machine";
}

}  // namespace quillon
