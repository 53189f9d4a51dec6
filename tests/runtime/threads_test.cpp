#include "runtime/threads.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/messages.h"
#include "runtime/services.h"
#include "runtime/supervisor.h"

namespace quillon {

namespace {

using namespace std::chrono_literals;

bool waitForThreads(const std::function<bool()>& condition, int ms = 2000) {
  for (int i = 0; i < ms; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

TEST(QLThread, StartsRunsUnderItsNameAndStops) {
  std::atomic<int> loops{0};
  char seenName[16] = {};
  QL_Thread* self = nullptr;
  QL_Thread thread("Test worker thread", [&] {
    pthread_getname_np(pthread_self(), seenName, sizeof seenName);
    while (!self->stopRequested()) {
      loops.fetch_add(1);
      std::this_thread::sleep_for(1ms);
    }
  });
  self = &thread;
  EXPECT_STREQ(thread.name, "Test worker thread");
  EXPECT_EQ(thread.statusText, thread.name);
  ASSERT_TRUE(thread.start());
  EXPECT_FALSE(thread.start()) << "a running thread is not started twice";
  EXPECT_TRUE(waitForThreads([&] { return loops.load() > 3; }));
  EXPECT_NE(thread.kernelTid.load(), 0);
  EXPECT_EQ(threadRegistry.find(thread.handle), thread.kernelTid.load());
  pthread_t handle = thread.handle;
  thread.stop();
  EXPECT_EQ(thread.handle, 0u);
  EXPECT_FALSE(thread.running);
  EXPECT_TRUE(thread.finished.load());
  EXPECT_FALSE(thread.cancelled);
  EXPECT_EQ(threadRegistry.find(handle), 0) << "an ended thread leaves the registry";
  EXPECT_STREQ(seenName, "Test worker thr") << "the system name is cut to 15 characters";
}

TEST(QLThread, LongNamesAreCutTo63Characters) {
  std::string longName(100, 'x');
  QL_Thread thread(longName.c_str(), [] {});
  EXPECT_EQ(std::strlen(thread.name), 63u);
}

TEST(QLThread, NeverStartedThreadIsNotJoinedButHooksRun) {
  struct Hooked : QL_Thread {
    int stops = 0, afterStops = 0;
    Hooked() : QL_Thread("hooked", [] {}) {}
    void onStop() override { ++stops; }
    void onAfterStop() override {
      ++afterStops;
      QL_Thread::onAfterStop();
    }
  } thread;
  thread.stop();
  EXPECT_EQ(thread.stops, 1);
  EXPECT_EQ(thread.afterStops, 1);
}

TEST(QLThread, StopHookWakesAWaitingBody) {
  struct Waiter : QL_Thread {
    sem_t wake;
    bool woke = false;
    Waiter() : QL_Thread("waiter", nullptr) {
      sem_init(&wake, 0, 0);
      body = [this] {
        sem_wait(&wake);
        woke = true;
      };
    }
    ~Waiter() override { sem_destroy(&wake); }
    void onStop() override { sem_post(&wake); }
  } thread;
  ASSERT_TRUE(thread.start());
  thread.stop();
  EXPECT_TRUE(thread.woke);
  EXPECT_FALSE(thread.cancelled);
}

// A body that waits on its wake-up, alone or beside a descriptor of its
// own that stays quiet (the web thread, the window's message loop): a stop
// ends the wait at once, well inside the join limit, without cancelling.
// A post left from that stop does not cut the next run's first wait short.
TEST(QLThread, StopWakesABodyWaitingOnItsWakeUp) {
  init_main_statics();
  int quiet[2];
  ASSERT_EQ(pipe(quiet), 0);
  ThreadFlags flags;
  flags.joinTimeoutMs = 250;
  QL_Thread besideFd("beside a descriptor", nullptr, flags);
  std::atomic<int> firstWaitPosted{-1};
  besideFd.body = [&] {
    firstWaitPosted = besideFd.wake.wait(200, quiet[0], POLLIN) ? 1 : 0;
    while (!besideFd.stopRequested()) besideFd.wake.wait(60000, quiet[0], POLLIN);
  };
  const auto savedHook = serviceHooks.webThreadBody;
  serviceHooks.webThreadBody = [](QL_Thread& thread) {
    while (!thread.stopRequested()) thread.wake.wait(-1);
  };
  webThread->joinTimeoutMs = 250;  // as the supervisor starts it
  besideFd.wake.post();            // left over, as from a stop of a thread already ended
  struct Row {
    const char* name;
    QL_Thread* thread;
  } rows[] = {{"the web thread", webThread}, {"beside a descriptor", &besideFd}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int run = 0; run < 2; ++run) {
      firstWaitPosted = -1;
      ASSERT_TRUE(row.thread->start());
      // The stop comes once the first wait has ended by itself (a loaded
      // machine may start the body late): a stop during it would post it.
      if (row.thread == &besideFd) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (firstWaitPosted.load() < 0 && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(10ms);
        EXPECT_EQ(firstWaitPosted.load(), 0) << "run " << run;
      } else {
        std::this_thread::sleep_for(300ms);
      }
      const auto begin = std::chrono::steady_clock::now();
      row.thread->stop();
      EXPECT_LT(std::chrono::steady_clock::now() - begin, 100ms);
      EXPECT_FALSE(row.thread->cancelled);
      EXPECT_EQ(row.thread->handle, 0u);
    }
  }
  serviceHooks.webThreadBody = savedHook;
  close(quiet[0]);
  close(quiet[1]);
}

TEST(QLThread, JoinTimeOutCancelsAStuckThread) {
  ThreadFlags flags;
  flags.joinTimeoutMs = 50;
  // Ignores the stop flag and the cancel (it is in no cancellable region)
  // until the test lets it go.
  std::atomic<bool> release{false};
  QL_Thread thread(
      "stuck",
      [&release] {
        while (!release.load()) usleep(1000);
      },
      flags);
  ASSERT_TRUE(thread.start());
  auto begin = std::chrono::steady_clock::now();
  thread.stop();
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_TRUE(thread.cancelled);
  EXPECT_EQ(thread.handle, 0u);
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(thread.leftRunning());
  // A second body beside the one still running would share its stop flag
  // (cleared by the start, so the first one would run on for good).
  EXPECT_FALSE(thread.start());
  release.store(true);
  EXPECT_TRUE(waitForThreads([&] { return thread.finished.load(); }, 30000));
  EXPECT_TRUE(thread.start());
  thread.stop();
  EXPECT_FALSE(thread.cancelled);
}

// The owner of a thread a stop left running may free the object before the
// thread ends: the thread's way out (its finished mark, its registry entry)
// must touch nothing of the object. The body uses only what the test keeps,
// and the thread's end is seen from the kernel (its task gone), not from the
// object. Under the sanitizers a touch of the freed object fails the test.
TEST(QLThread, AnObjectFreedWhileItsThreadRunsOnIsNotTouchedByIt) {
  const struct {
    const char* how;
    bool stopFirst;
  } rows[] = {{"freed after a stop left it running", true},
              {"freed running, its destructor's join timing out", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    std::atomic<bool> release{false};
    std::atomic<bool> bodyEnded{false};
    std::atomic<pid_t> task{0};
    ThreadFlags flags;
    flags.joinTimeoutMs = 20;
    auto thread = std::make_unique<QL_Thread>(
        "outlives its object",
        [&] {
          task.store(static_cast<pid_t>(syscall(SYS_gettid)));
          while (!release.load()) usleep(1000);
          // The body's last use of the test's variables, before they go
          // with this row (the thread is detached: nothing joins it).
          bodyEnded.store(true);
        },
        flags);
    ASSERT_TRUE(thread->start());
    ASSERT_TRUE(waitForThreads([&] { return task.load() != 0; }, 10000));
    if (row.stopFirst) {
      thread->stop();
      ASSERT_TRUE(thread->leftRunning());
    }
    thread.reset();
    release.store(true);
    ASSERT_TRUE(waitForThreads([&] { return bodyEnded.load(); }, 30000));
    const std::string entry = "/proc/self/task/" + std::to_string(task.load());
    EXPECT_TRUE(waitForThreads([&] { return access(entry.c_str(), F_OK) != 0; }, 30000));
  }
}

// A body past its join time-out where an unwind must not pass: inside a
// noexcept function (a forced unwind there is std::terminate), or holding
// a plain pthread mutex as C code does (Xlib's display lock), which an
// unwind would leave locked. Both sleep in cancellation points until let
// go. The stop returns, cancelled, the process goes on, and the body runs
// on to its own end: it releases the mutex and says so.
struct StuckBody {
  std::atomic<bool> release{false};
  std::atomic<bool> inside{false};
  std::atomic<bool> reachedEnd{false};
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

  void sleepUntilReleased() {
    inside.store(true);
    while (!release.load()) usleep(1000);
  }
  static void inNoexcept(StuckBody* b) noexcept { b->sleepUntilReleased(); }
  static void holdingLock(StuckBody* b) {
    pthread_mutex_lock(&b->lock);
    b->sleepUntilReleased();
    pthread_mutex_unlock(&b->lock);
  }
};

TEST(QLThread, ACancelNeverUnwindsABodyStuckWhereNoUnwindMayPass) {
  const struct {
    const char* where;
    void (*stuck)(StuckBody*);
  } rows[] = {{"inside a noexcept function", StuckBody::inNoexcept},
              {"holding a pthread mutex", StuckBody::holdingLock}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    StuckBody body;
    ThreadFlags flags;
    flags.joinTimeoutMs = 50;
    QL_Thread thread(
        "stuck where no unwind may pass",
        [&body, stuck = row.stuck] {
          stuck(&body);
          body.reachedEnd.store(true);
        },
        flags);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(waitForThreads([&] { return body.inside.load(); }, 10000));
    thread.stop();
    EXPECT_TRUE(thread.cancelled);
    EXPECT_EQ(thread.handle, 0u);
    EXPECT_TRUE(thread.leftRunning());
    // Left running, not unwound: let go, it ends on its own path.
    body.release.store(true);
    EXPECT_TRUE(waitForThreads([&] { return thread.finished.load(); }, 30000));
    EXPECT_FALSE(thread.leftRunning());
    EXPECT_TRUE(body.reachedEnd.load());
    ASSERT_EQ(pthread_mutex_trylock(&body.lock), 0) << "the body's mutex was left held";
    pthread_mutex_unlock(&body.lock);
  }
}

// A body that is only slow to see its stop flag (a frame drawn on a loaded
// machine) ends within the wait after the cancel request and is joined: it
// ran to its end, on the stop's own time, with nothing left running.
TEST(QLThread, ABodySlowToStopIsJoinedAfterTheCancelRequest) {
  ThreadFlags flags;
  flags.joinTimeoutMs = 100;
  std::atomic<bool> reachedEnd{false};
  QL_Thread thread("slow to stop", nullptr, flags);
  thread.body = [&] {
    while (!thread.stopRequested()) thread.wake.wait(-1);
    // Past the time-out, well within the 1 s the join waits on after it.
    const auto seen = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - seen < 300ms) usleep(1000);
    reachedEnd.store(true);
  };
  ASSERT_TRUE(thread.start());
  thread.stop();
  EXPECT_TRUE(thread.cancelled);
  EXPECT_TRUE(reachedEnd.load()) << "the stop returned before the body ended";
  EXPECT_TRUE(thread.finished.load());
}

// A blocking call made inside a CancellableRegion (a library's send that a
// stalled peer holds) is where the cancel does end the body: the stop
// joins it, its guard objects unwound, the code after the call never run.
TEST(QLThread, ACancelEndsABodyInsideACancellableRegion) {
  ThreadFlags flags;
  flags.joinTimeoutMs = 50;
  std::atomic<bool> inside{false}, afterCall{false}, unwound{false};
  struct Unwound {
    std::atomic<bool>* flag;
    ~Unwound() { flag->store(true); }
  };
  QL_Thread thread(
      "blocked in a library call",
      [&] {
        Unwound guard{&unwound};
        {
          CancellableRegion cancellable;
          inside.store(true);
          for (;;) pause();
        }
        afterCall.store(true);
      },
      flags);
  ASSERT_TRUE(thread.start());
  ASSERT_TRUE(waitForThreads([&] { return inside.load(); }, 10000));
  thread.stop();
  EXPECT_TRUE(thread.cancelled);
  EXPECT_TRUE(thread.finished.load()) << "the cancel did not end it: left running";
  EXPECT_TRUE(unwound.load());
  EXPECT_FALSE(afterCall.load());
}

// A body that stops its own thread object (as exit() called on the thread
// destroys the static objects there) is neither waited for by itself nor
// cancelled: the stop returns at once and the body goes on to its end.
TEST(QLThread, ABodyStoppingItsOwnThreadGoesOn) {
  ThreadFlags flags;
  flags.joinTimeoutMs = 2000;
  std::atomic<bool> started{false}, reachedEnd{false};
  std::chrono::steady_clock::duration took{};
  QL_Thread thread("stops itself", nullptr, flags);
  thread.body = [&] {
    // Once start() has stored the handle.
    ASSERT_TRUE(waitForThreads([&] { return started.load(); }, 10000));
    const auto begin = std::chrono::steady_clock::now();
    thread.stop();
    took = std::chrono::steady_clock::now() - begin;
    reachedEnd.store(true);
  };
  ASSERT_TRUE(thread.start());
  started.store(true);
  ASSERT_TRUE(waitForThreads([&] { return thread.finished.load(); }, 30000));
  EXPECT_TRUE(reachedEnd.load());
  EXPECT_FALSE(thread.cancelled);
  EXPECT_LT(took, 2s) << "it waited for itself";
}

TEST(QLThread, CancelGraceIsFourTimeOutsWithinItsBounds) {
  EXPECT_EQ(cancelGraceMs(50), 1000);
  EXPECT_EQ(cancelGraceMs(1000), 4000);
  EXPECT_EQ(cancelGraceMs(2000), 8000);
  EXPECT_EQ(cancelGraceMs(5000), 10000);
}

TEST(QLThread, RestartsAfterCrashUpToTheLimit) {
  ThreadFlags flags;
  flags.restartAfterCrash = true;
  std::atomic<int> runs{0};
  QL_Thread thread(
      "crasher",
      [&] {
        runs.fetch_add(1);
        raise(SIGSEGV);
      },
      flags);
  std::atomic<int> crashes{0};
  thread.onCrash = [&] {
    crashes.fetch_add(1);
    return false;
  };
  ASSERT_TRUE(thread.start());
  ASSERT_TRUE(waitForThreads([&] { return thread.finished.load(); }, 5000));
  thread.stop();
  EXPECT_EQ(runs.load(), kMaxCrashRestarts + 1);
  EXPECT_EQ(crashes.load(), kMaxCrashRestarts + 1);
  EXPECT_NE(std::strstr(pendingMessage.text, "crasher"), nullptr) << pendingMessage.text;
  EXPECT_NE(std::strstr(pendingMessage.text, "not restarted"), nullptr) << pendingMessage.text;
  pendingMessage.state = 0;
}

TEST(QLThread, CrashWithoutRestartEndsTheThreadAndReportsItsName) {
  QL_Thread thread("one-shot crasher", [] { raise(SIGFPE); });
  ASSERT_TRUE(thread.start());
  ASSERT_TRUE(waitForThreads([&] { return thread.finished.load(); }));
  thread.stop();
  EXPECT_EQ(pendingMessage.state.load(), kMessageCrash);
  EXPECT_TRUE(pendingMessage.restartHint.load());
  EXPECT_EQ(std::strncmp(pendingMessage.text, "one-shot crasher\n", 17), 0) << pendingMessage.text;
  EXPECT_NE(std::strstr(pendingMessage.text, "SIGFPE"), nullptr);
  pendingMessage.state = 0;
}

TEST(QLThread, AnEndedThreadCanBeStartedAgain) {
  std::atomic<int> runs{0};
  QL_Thread thread("again", [&] { runs.fetch_add(1); });
  ASSERT_TRUE(thread.start());
  ASSERT_TRUE(waitForThreads([&] { return thread.finished.load(); }));
  ASSERT_TRUE(thread.start());
  ASSERT_TRUE(waitForThreads([&] { return runs.load() == 2; }));
  thread.stop();
  EXPECT_EQ(thread.handle, 0u);
}

TEST(QLThread, SmallStackIsUsedUnlessDefaultStackIsAsked) {
  size_t smallStack = 0, defaultStackSize = 0;
  auto measure = [](size_t* out) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, out);
    pthread_attr_destroy(&attr);
  };
  QL_Thread small("small", [&] { measure(&smallStack); });
  ThreadFlags flags;
  flags.defaultStack = true;
  QL_Thread big(
      "big", [&] { measure(&defaultStackSize); }, flags);
  ASSERT_TRUE(small.start());
  ASSERT_TRUE(big.start());
  small.stop();
  big.stop();
  // Sanitizers add their own room to every stack; the order stays.
  EXPECT_GE(smallStack, kSmallStackBytes);
  EXPECT_LT(smallStack, defaultStackSize);
}

struct PriorityCase {
  int32_t code;
  bool none;
  int32_t policy;
  int32_t priority;
  bool setNice;
  int32_t nice;
};

TEST(Priority, CodesDecode) {
  const PriorityCase cases[] = {
      {7, false, SCHED_FIFO, 7, false, 0},
      {9, false, SCHED_FIFO, 9, false, 0},
      {0, true, 0, 0, false, 0},
      {static_cast<int32_t>(0x80000014), false, SCHED_OTHER, 0, true, 0},
      {static_cast<int32_t>(0x80000019), false, SCHED_OTHER, 0, true, 5},
      {static_cast<int32_t>(0x8000001E), false, SCHED_OTHER, 0, true, 10},
      {static_cast<int32_t>(0x80000023), false, SCHED_OTHER, 0, true, 15},
      {static_cast<int32_t>(0x80000105), false, SCHED_FIFO, 5, false, 0},
      {static_cast<int32_t>(0x80000203), false, SCHED_RR, 3, false, 0},
      {static_cast<int32_t>(0x80000500), false, SCHED_IDLE, 0, true, -20},
  };
  for (const PriorityCase& c : cases) {
    PriorityRequest r = decodePriorityCode(c.code);
    EXPECT_EQ(r.none, c.none) << std::hex << c.code;
    if (c.none) continue;
    EXPECT_EQ(r.policy, c.policy) << std::hex << c.code;
    EXPECT_EQ(r.priority, c.priority) << std::hex << c.code;
    EXPECT_EQ(r.setNice, c.setNice) << std::hex << c.code;
    if (c.setNice) {
      EXPECT_EQ(r.nice, c.nice) << std::hex << c.code;
    }
  }
}

TEST(Priority, NiceLevelReachesTheKernelThread) {
  ThreadFlags flags;
  flags.waitForRegistration = true;
  QL_Thread* self = nullptr;
  std::atomic<int> niceSeen{-100};
  QL_Thread thread(
      "nice",
      [&] {
        while (!self->stopRequested()) {
          errno = 0;
          niceSeen = getpriority(PRIO_PROCESS, 0);
          std::this_thread::sleep_for(1ms);
        }
      },
      flags);
  self = &thread;
  ASSERT_TRUE(thread.start());
  thread.setPriority(static_cast<int32_t>(0x8000001E));
  EXPECT_TRUE(waitForThreads([&] { return niceSeen.load() == 10; })) << niceSeen.load();
  EXPECT_TRUE(thread.running);
  thread.stop();
}

TEST(Priority, RegistryWaitGivesUpAfterOneSecondWithItsText) {
  testing::internal::CaptureStderr();
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitForThreadRegistration(pthread_self()));  // the test's own thread never registers
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Wait for thread startup timed out (after 1 second), setting nice levels might "
            "fail.\n");
  EXPECT_GE(took, 1s);
  threadRegistry.registerSelf();
  EXPECT_TRUE(waitForThreadRegistration(pthread_self()));
  threadRegistry.unregisterSelf();
}

TEST(Priority, RealTimeIsAppliedOrRefusedWithItsText) {
  QL_Thread* self = nullptr;
  QL_Thread thread("realtime", [&] {
    while (!self->stopRequested()) std::this_thread::sleep_for(1ms);
  });
  self = &thread;
  ASSERT_TRUE(thread.start());
  testing::internal::CaptureStderr();
  bool applied = setThreadPriority(thread.handle, 7);
  std::string err = testing::internal::GetCapturedStderr();
  if (applied) {
    int policy;
    sched_param param;
    pthread_getschedparam(thread.handle, &policy, &param);
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(param.sched_priority, 7);
    // A worker follows the priority of the thread that hands it work.
    std::atomic<pid_t> workerTid{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
      workerTid = static_cast<pid_t>(gettid());
      while (!done) std::this_thread::sleep_for(1ms);
    });
    while (workerTid == 0) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(copyThreadPriority(thread.handle, workerTid), 1);
    pthread_getschedparam(worker.native_handle(), &policy, &param);
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(param.sched_priority, 7);
    done = true;
    worker.join();
  } else {
    // Refused by this machine: the report is printed once per process.
    EXPECT_TRUE(err.empty() || err == "Policy 1 or priority 7 unknown\n") << err;
  }
  thread.stop();
}

TEST(Priority, CopyFromANormalThreadCopiesNothing) {
  EXPECT_EQ(copyThreadPriority(pthread_self(), static_cast<pid_t>(gettid())), 0);
  EXPECT_EQ(copyThreadPriority(pthread_self(), 0), 0);
}

struct AffinityCase {
  int32_t setting[3];
  uint32_t mask;
};

TEST(Affinity, SettingsGiveMasks) {
  const AffinityCase cases[] = {
      {{1022, 0, 0}, 0xFFFFFFFFu}, {{1023, 0, 0x5}, 0x5u}, {{0, 0, 0}, 0x1u}, {{3, 0, 0}, 0x8u},
      {{31, 0, 0}, 0x80000000u},   {{32, 0, 0}, 0u},       {{-1, 0, 0}, 0u},  {{1021, 0, 0}, 0u},
  };
  for (const AffinityCase& c : cases) EXPECT_EQ(affinityMaskOf(c.setting), c.mask) << c.setting[0];
}

TEST(Affinity, AllCpusOnANeverRestrictedThreadIsLeftAlone) {
  bool restricted = false;
  setThreadAffinityMask(pthread_self(), 0xFFFFFFFFu, &restricted);
  EXPECT_FALSE(restricted);
  int32_t one[3] = {0, 0, 0};
  std::thread worker([&] {
    bool r = false;
    applyCpuAffinity(pthread_self(), one, &r);
    EXPECT_TRUE(r);
    EXPECT_EQ(sched_getcpu(), 0);
    int32_t all[3] = {kAffinityAll, 0, 0};
    applyCpuAffinity(pthread_self(), all, &r);
    cpu_set_t set;
    pthread_getaffinity_np(pthread_self(), sizeof set, &set);
    EXPECT_GT(CPU_COUNT(&set), 0);
    EXPECT_EQ(CPU_COUNT(&set), static_cast<int>(std::min<long>(sysconf(_SC_NPROCESSORS_ONLN), 32)));
  });
  worker.join();
}

TEST(Affinity, ASettingOfNoCpuLeavesTheThreadAsItIs) {
  std::thread worker([] {
    cpu_set_t before;
    pthread_getaffinity_np(pthread_self(), sizeof before, &before);
    const int32_t settings[][3] = {{kAffinityMask, 0, 0}, {-1, 0, 0}, {1021, 0, 0}};
    for (const auto& setting : settings) {
      bool restricted = false;
      applyCpuAffinity(pthread_self(), setting, &restricted);
      EXPECT_FALSE(restricted) << setting[0];
      cpu_set_t after;
      pthread_getaffinity_np(pthread_self(), sizeof after, &after);
      EXPECT_TRUE(CPU_EQUAL(&before, &after)) << setting[0];
    }
  });
  worker.join();
}

TEST(Affinity, CpuLayoutSpreadsWorkersOffCpuZero) {
  CpuLayout one = makeCpuLayout(1);
  EXPECT_EQ(one.allMask, 1u);
  EXPECT_EQ(one.cpuForSlot[5], 0);
  CpuLayout four = makeCpuLayout(4);
  EXPECT_EQ(four.allMask, 0xFu);
  EXPECT_EQ(four.cpuForSlot[0], 1);
  EXPECT_EQ(four.cpuForSlot[2], 3);
  EXPECT_EQ(four.cpuForSlot[3], 1);
  EXPECT_EQ(makeCpuLayout(64).allMask, 0xFFFFFFFFu);
}

TEST(JoinThreadTimed, ReportsWhetherTheThreadEnded) {
  sem_t go;
  sem_init(&go, 0, 0);
  pthread_t t;
  ASSERT_EQ(createThreadWithStack(
                &t,
                [](void* s) -> void* {
                  sem_wait(static_cast<sem_t*>(s));
                  return nullptr;
                },
                &go, kSmallStackBytes),
            0);
  bool ended = true;
  EXPECT_FALSE(joinThreadTimed(t, 30, &ended));
  EXPECT_FALSE(ended);
  sem_post(&go);
  EXPECT_TRUE(joinThreadTimed(t, 2000, &ended));
  EXPECT_TRUE(ended);
  sem_destroy(&go);
}

TEST(ModalThread, RunsOneActionAndRefusesASecondWhileBusy) {
  ModalThread modal;
  ASSERT_TRUE(modal.start());
  static sem_t release;
  static std::atomic<int> ran{0};
  sem_init(&release, 0, 0);
  ModalAction action{[](void*) {
                       ran.fetch_add(1);
                       sem_wait(&release);
                     },
                     nullptr};
  pendingMessage.state = 0;
  EXPECT_TRUE(modal.request(action));
  EXPECT_TRUE(waitForThreads([] { return ran.load() == 1; }));
  EXPECT_FALSE(modal.request(action));
  EXPECT_STREQ(pendingMessage.text, "Please close the current modal dialog first");
  EXPECT_EQ(pendingMessage.state.load(), kMessagePosted);
  sem_post(&release);
  EXPECT_TRUE(waitForThreads([&] { return modal.request(ModalAction{}); }));
  modal.stop();
  sem_destroy(&release);
  pendingMessage.state = 0;
}

}  // namespace

}  // namespace quillon
