/*
 * Checks how a device thread's priority code turns into scheduling and nice calls, and which
 * warnings are printed when the system refuses them. The fixture points a global at a fake system,
 * run() passes calls bound to that fake into applyDeviceThreadPriority and collects the printed
 * text, and the tests then compare the text with what the fake recorded. A PriorityReports object
 * shared by the runs of one test remembers what has been said, so a repeated failure stays silent.
 * The last test uses the real system calls on its own thread.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_io/devices/thread_priority.h"

namespace quillon {
namespace {

// A scripted system: what the scheduling and nice calls answer, and what
// they were asked.
struct FakeSystem {
  // Returned directly as an error number, the way pthread_setschedparam reports failure, with 0
  // for success.
  int schedResult = 0;
  int niceErrno = 0;  // 0: setNice succeeds
  // The kernel id found for a thread handle; 0 stands for a thread that was never registered.
  pid_t registered = 0;
  // An arbitrary id for the calling thread, distinct from the registered ids used below, so a test
  // can tell which source was used.
  pid_t caller = 4242;
  pthread_t self{};
  std::vector<int> policies, priorities, nices;
  std::vector<pid_t> niceTids;
};
// The lambdas below capture nothing, so they reach the current test's fake through this pointer.
// It must be set before any of them runs.
FakeSystem* systemFake = nullptr;

PrioritySystemCalls fakePriorityCalls() {
  PrioritySystemCalls calls;
  calls.setSchedParam = [](pthread_t, int policy, const sched_param* p) {
    systemFake->policies.push_back(policy);
    systemFake->priorities.push_back(p->sched_priority);
    return systemFake->schedResult;
  };
  calls.setNice = [](pid_t tid, int nice) {
    systemFake->niceTids.push_back(tid);
    systemFake->nices.push_back(nice);
    if (systemFake->niceErrno == 0) return 0;
    // The nice call follows the other convention: it returns -1 and leaves the reason in errno.
    errno = systemFake->niceErrno;
    return -1;
  };
  calls.findKernelTid = [](pthread_t) { return systemFake->registered; };
  calls.callerKernelTid = [] { return systemFake->caller; };
  calls.self = [] { return systemFake->self; };
  return calls;
}

// Runs the routine on `thread` and returns what it printed.
std::string run(pthread_t thread, int32_t code, PriorityReports& reports) {
  char* text = nullptr;
  size_t size = 0;
  // The stream allocates and grows the buffer itself.
  FILE* out = open_memstream(&text, &size);
  applyDeviceThreadPriority(thread, code, fakePriorityCalls(), reports, out);
  // Text and size are only final once the stream is flushed or closed, so this has to come before
  // they are read.
  std::fclose(out);
  std::string printed(text, size);
  // The buffer comes from malloc and belongs to the caller after the close.
  std::free(text);
  return printed;
}

class DeviceThreadPriority : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the test's own thread the caller, so passing system_.self means a thread setting its
    // own priority.
    system_.self = pthread_self();
    systemFake = &system_;
  }
  // Cleared before the fixture is destroyed, so the global never points at a dead fake.
  void TearDown() override { systemFake = nullptr; }
  FakeSystem system_;
  // New for each test, since the framework builds a fresh fixture; texts reported in one test do
  // not silence another.
  PriorityReports reports_;
};

TEST_F(DeviceThreadPriority, CodesBecomePolicyPriorityAndNice) {
  // Any non-zero id will do: it lets the nice step find its thread and stay silent.
  system_.registered = 77;
  struct Case {
    // A plain number is a FIFO priority. With the top bit set, the second-lowest byte is the
    // policy and the lowest byte the level: 0x80000205 gives policy 2, round robin, at priority 5.
    // For normal and batch policies the priority is 0, as Linux requires, and the level minus 20
    // is the nice value: 0x23 is 35, giving 15, and 5 gives -15.
    int32_t code;
    int policy, priority;
    bool nice;
    int niceLevel;
  } cases[] = {
      {13, SCHED_FIFO, 13, false, 0},
      {static_cast<int32_t>(0x80000114u), SCHED_FIFO, 0x14, false, 0},
      {static_cast<int32_t>(0x80000205u), SCHED_RR, 5, false, 0},
      {static_cast<int32_t>(0x80000014u), SCHED_OTHER, 0, true, 0},
      {static_cast<int32_t>(0x80000023u), SCHED_OTHER, 0, true, 15},
      {static_cast<int32_t>(0x80000005u), SCHED_OTHER, 0, true, -15},
      {static_cast<int32_t>(0x80000314u), SCHED_BATCH, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The fake appends to its records, so they are emptied to let each case expect exactly one
    // call.
    system_.policies.clear();
    system_.priorities.clear();
    system_.nices.clear();
    EXPECT_EQ(run(system_.self, c.code, reports_), "");
    ASSERT_EQ(system_.policies.size(), 1u);
    EXPECT_EQ(system_.policies[0], c.policy);
    EXPECT_EQ(system_.priorities[0], c.priority);
    if (c.nice) {
      ASSERT_EQ(system_.nices.size(), 1u);
      EXPECT_EQ(system_.nices[0], c.niceLevel);
    } else {
      // Realtime policies must not make a nice call at all.
      EXPECT_TRUE(system_.nices.empty());
    }
  }
}

TEST_F(DeviceThreadPriority, CodeZeroTouchesNothing) {
  // Zero means leave the thread alone, unlike 0x80000014, which actively sets the normal policy at
  // nice 0.
  EXPECT_EQ(run(system_.self, 0, reports_), "");
  EXPECT_TRUE(system_.policies.empty());
  EXPECT_TRUE(system_.nices.empty());
}

TEST_F(DeviceThreadPriority, RealtimeRefusalWarnsOnceForTheWholeProcess) {
  system_.schedResult = EPERM;
  EXPECT_EQ(run(system_.self, 13, reports_),
            "\nWarning: Cannot set realtime priority, run with sudo for realtime control.\n");
  // A second device thread is refused as well and says nothing.
  EXPECT_EQ(run(system_.self, 13, reports_), "");
  // Stays at 1 after two refusals.
  EXPECT_EQ(reports_.realtimeRefusals.load(), 1);
}

TEST_F(DeviceThreadPriority, EachSchedulingFailureHasItsTextOnce) {
  pthread_t thread = system_.self;
  struct Case {
    int rc;
    int32_t code;
    std::string text;
  } cases[] = {
      {EOPNOTSUPP, 13, "Policy 1 or priority 13 unknown\n"},
      {ESRCH, 13,
       "Thread ID " + std::to_string(static_cast<unsigned long>(thread)) + " cannot be found\n"},
      {EINVAL, 13, "Policy 1 unknown\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    // The same reports object serves all cases, so a new text appearing after the previous kind
    // went silent shows that each kind is remembered separately.
    system_.schedResult = c.rc;
    EXPECT_EQ(run(thread, c.code, reports_), c.text);
    EXPECT_EQ(run(thread, c.code, reports_), "");
  }
  system_.schedResult = EAGAIN;
  const std::string printed = run(thread, 13, reports_);
  // An error number without its own text falls into a general message; only its ending is
  // compared.
  EXPECT_NE(printed.find("policy/priority to 1/13 - return code " + std::to_string(EAGAIN) +
                         " (might need sudo rights)\n"),
            std::string::npos)
      << printed;
}

TEST_F(DeviceThreadPriority, UnregisteredOtherThreadIsAProgrammingErrorAndKeepsItsNice) {
  pthread_t other{};
  pthread_create(
      &other, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
  // The thread is finished at once; only its handle is needed, as one that differs from the
  // caller's.
  pthread_join(other, nullptr);
  system_.registered = 0;
  EXPECT_EQ(run(other, static_cast<int32_t>(0x80000014u), reports_),
            "Programming error: Thread not found in list of threads, LinuxThreadAllowNice call "
            "missing?\n");
  // With no kernel id for another thread, the nice call is skipped rather than aimed at the wrong
  // thread.
  EXPECT_TRUE(system_.nices.empty());
}

TEST_F(DeviceThreadPriority, UnregisteredCallerUsesItsOwnKernelId) {
  system_.registered = 0;
  EXPECT_EQ(run(system_.self, static_cast<int32_t>(0x80000014u), reports_), "");
  ASSERT_EQ(system_.niceTids.size(), 1u);
  // Being the caller, the thread can ask for its own id, so a missing registration is neither
  // reported nor fatal.
  EXPECT_EQ(system_.niceTids[0], 4242);
}

TEST_F(DeviceThreadPriority, NiceIsSetEvenAfterAFailedPolicyCall) {
  system_.registered = 99;
  system_.schedResult = EINVAL;
  // The printed policy error is ignored here; what counts is that the nice step still runs, with
  // 0x23 giving 35 - 20 = 15.
  run(system_.self, static_cast<int32_t>(0x80000023u), reports_);
  ASSERT_EQ(system_.nices.size(), 1u);
  EXPECT_EQ(system_.nices[0], 15);
}

TEST_F(DeviceThreadPriority, RefusedNiceLevelsAreReportedOncePerKind) {
  system_.registered = 99;
  struct Case {
    int err;
    std::string text;
  } cases[] = {
      {ESRCH, "Error setting nice to 5: No PRIO_PROCESS with pid 99 was located\n"},
      {EACCES, "Error setting nice to 5: missing privileges to set a lower process priority\n"},
      {EPERM,
       "Error setting nice to 5: user ID does not match our user ID (might be missing "
       "privileges)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // The scheduling call keeps succeeding, so the only text that can appear comes from the
    // refused nice call.
    system_.niceErrno = c.err;
    EXPECT_EQ(run(system_.self, static_cast<int32_t>(0x80000005u), reports_), c.text);
    EXPECT_EQ(run(system_.self, static_cast<int32_t>(0x80000005u), reports_), "");
  }
}

// The real calls on the calling thread: a normal policy at nice 0 needs no
// rights, so it goes through silently.
TEST(DeviceThreadPrioritySystem, NormalPolicyOnTheCallerSucceedsSilently) {
  // Capture must start before the call, because the real entry point takes no output stream.
  testing::internal::CaptureStderr();
  setDeviceThreadPriority(pthread_self(), static_cast<int32_t>(0x80000014u));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  int policy = -1;
  sched_param param{};
  // Reads the policy back from the system, so silence alone is not taken as success.
  ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
  EXPECT_EQ(policy, SCHED_OTHER);
}

}  // namespace
}  // namespace quillon
