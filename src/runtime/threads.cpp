#include "runtime/threads.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/crash_guard.h"
#include "runtime/messages.h"
#include "runtime/timed_lock.h"

namespace quillon {

ThreadRegistry threadRegistry;
CpuLayout cpuLayout;

namespace {

pid_t kernelTidOfCaller() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// One report per kind and process: a misconfigured priority would otherwise
// print on every block.
std::atomic<bool> reportedPolicyOrPriority{false};
std::atomic<bool> reportedThreadMissing{false};
std::atomic<bool> reportedPolicy{false};
std::atomic<bool> reportedNice{false};
std::atomic<bool> reportedPrioCopy{false};
std::atomic<bool> reportedAffinity{false};

bool firstTime(std::atomic<bool>& reported) { return !reported.exchange(true); }

}  // namespace

// ----------------------------------------------------------------- registry

void ThreadRegistry::registerSelf() {
  std::lock_guard<std::mutex> guard(lock);
  kernelIds[pthread_self()] = kernelTidOfCaller();
}

void ThreadRegistry::unregisterSelf() {
  std::lock_guard<std::mutex> guard(lock);
  kernelIds.erase(pthread_self());
}

bool waitForThreadRegistration(pthread_t thread) {
  for (int polls = 0; polls < 1000; ++polls) {
    if (threadRegistry.find(thread) != 0) return true;
    usleep(1000);
  }
  if (threadRegistry.find(thread) != 0) return true;
  std::fprintf(stderr,
               "Error: Wait for thread startup timed out (after 1 second), setting nice levels "
               "might fail.\n");
  return false;
}

pid_t ThreadRegistry::find(pthread_t thread) {
  std::lock_guard<std::mutex> guard(lock);
  auto it = kernelIds.find(thread);
  return it == kernelIds.end() ? 0 : it->second;
}

// --------------------------------------------------------------- priorities

PriorityRequest decodePriorityCode(int32_t code) {
  PriorityRequest r;
  if (code == 0) {
    r.none = true;
  } else if (code > 0) {
    r.policy = SCHED_FIFO;
    r.priority = code;
  } else {
    int32_t policy = (code >> 8) & 0xFF;
    int32_t low = code & 0xFF;
    if (policy == 1 || policy == 2) {
      r.policy = policy == 1 ? SCHED_FIFO : SCHED_RR;
      r.priority = low;
    } else {
      r.policy = policy;
      r.setNice = true;
      r.nice = low - 20;
    }
  }
  return r;
}

bool setThreadPriority(pthread_t thread, int32_t code) {
  PriorityRequest r = decodePriorityCode(code);
  if (r.none) return true;
  sched_param param{};
  param.sched_priority = r.priority;
  int rc = pthread_setschedparam(thread, r.policy, &param);
  if (rc == ESRCH) {
    if (firstTime(reportedThreadMissing))
      std::fprintf(stderr, "Thread ID %lu cannot be found\n", static_cast<unsigned long>(thread));
    return false;
  }
  if (rc != 0) {
    if (r.setNice) {
      if (firstTime(reportedPolicy)) std::fprintf(stderr, "Policy %i unknown\n", r.policy);
    } else if (firstTime(reportedPolicyOrPriority)) {
      std::fprintf(stderr, "Policy %i or priority %i unknown\n", r.policy, r.priority);
    }
    return false;
  }
  if (!r.setNice) return true;
  pid_t tid = threadRegistry.find(thread);
  if (tid == 0) {
    if (firstTime(reportedThreadMissing))
      std::fprintf(stderr, "Thread ID %lu cannot be found\n", static_cast<unsigned long>(thread));
    return false;
  }
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), r.nice) != 0) {
    int err = errno;
    if (firstTime(reportedNice)) {
      if (err == ESRCH)
        std::fprintf(stderr, "Nice level %d: thread %d cannot be found\n", r.nice, tid);
      else if (err == EACCES || err == EPERM)
        std::fprintf(stderr, "Nice level %d not permitted for thread %d\n", r.nice, tid);
      else
        std::fprintf(stderr, "Nice level %d failed for thread %d, errno = %d\n", r.nice, tid, err);
    }
    return false;
  }
  return true;
}

int copyThreadPriority(pthread_t from, pid_t toKernelTid) {
  int policy = 0;
  sched_param param{};
  int rc = pthread_getschedparam(from, &policy, &param);
  if (rc != 0) {
    if (firstTime(reportedPrioCopy))
      std::fprintf(stderr, "Prio copy from thread %lu to %lu failed with code %d\n",
                   static_cast<unsigned long>(from), static_cast<unsigned long>(toKernelTid), rc);
    return 0;
  }
  if (param.sched_priority == 0 || toKernelTid == 0) return 0;
  return sched_setscheduler(toKernelTid, policy, &param) == 0 ? 1 : 0;
}

bool followThreadPriority(pthread_t from, QL_Thread& to) {
  const pid_t tid = to.kernelTid.load(std::memory_order_acquire);
  if (tid == 0) return false;  // not registered yet: the next post tries again
  int policy = 0;
  sched_param param{};
  // A failed read is left to copyThreadPriority, which reports it.
  if (pthread_getschedparam(from, &policy, &param) == 0) {
    const FollowedPriority now{tid, policy, param.sched_priority};
    const FollowedPriority& last = to.followed;
    if (now.kernelTid == last.kernelTid && now.policy == last.policy &&
        now.priority == last.priority)
      return false;
    // A refused change is not tried again on every post either: the same
    // request from the same thread gets the same answer.
    to.followed = now;
  }
  to.priorityCopied |= static_cast<uint8_t>(copyThreadPriority(from, tid));
  return true;
}

// ----------------------------------------------------------------- affinity

uint32_t affinityMaskOf(const int32_t* setting) {
  int32_t mode = setting[0];
  if (mode == kAffinityAll) return 0xFFFFFFFFu;
  if (mode == kAffinityMask) return static_cast<uint32_t>(setting[2]);
  if (mode >= 0 && mode < 32) return 1u << mode;
  return 0;
}

void setThreadAffinityMask(pthread_t thread, uint32_t mask, bool* restricted) {
  // A setting that names no CPU (an empty explicit mask, a mode out of
  // range) leaves the thread where it runs: the kernel refuses an empty set.
  if (mask == 0) return;
  bool all = mask == 0xFFFFFFFFu;
  if (all && !*restricted) return;
  if (!all) *restricted = true;
  cpu_set_t* set = CPU_ALLOC(1024);
  size_t size = CPU_ALLOC_SIZE(1024);
  CPU_ZERO_S(size, set);
  for (int cpu = 0; cpu < 32; ++cpu)
    if (mask & (1u << cpu)) CPU_SET_S(cpu, size, set);
  int rc = pthread_setaffinity_np(thread, size, set);
  CPU_FREE(set);
  if (rc != 0 && firstTime(reportedAffinity))
    std::fprintf(stderr, "Setting CPU affinity failed, mask 0x%x, error 0x%x.\n", mask,
                 static_cast<unsigned>(rc));
}

void applyCpuAffinity(pthread_t thread, const int32_t* setting, bool* restricted) {
  if (thread == 0 || setting == nullptr) return;
  setThreadAffinityMask(thread, affinityMaskOf(setting), restricted);
}

CpuLayout makeCpuLayout(int32_t cpuCount) {
  CpuLayout layout;
  layout.cpuCount = cpuCount < 1 ? 1 : cpuCount;
  int32_t usable = layout.cpuCount > 32 ? 32 : layout.cpuCount;
  layout.allMask = usable == 32 ? 0xFFFFFFFFu : (1u << usable) - 1;
  // CPU 0 takes the interrupts and the sound card thread: workers spread over
  // the others when there are others.
  for (int32_t slot = 0; slot < 32; ++slot)
    layout.cpuForSlot[slot] = usable == 1 ? 0 : 1 + slot % (usable - 1);
  return layout;
}

void buildCpuLayoutTable() {
  cpuLayout = makeCpuLayout(static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
}

// ------------------------------------------------------- creation and joining

int createThreadWithStack(pthread_t* out, void* (*body)(void*), void* arg, size_t stackBytes) {
  size_t largest = stackBytes > kLargestSmallStackBytes ? stackBytes : kLargestSmallStackBytes;
  for (size_t size = stackBytes; size <= largest; size += 4096) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, size);
    if (rc == 0) rc = pthread_create(out, &attr, body, arg);
    pthread_attr_destroy(&attr);
    if (rc != EINVAL) return rc;
  }
  return pthread_create(out, nullptr, body, arg);
}

int createSmallStackThread(pthread_t* out, void* (*body)(void*), void* arg) {
  return createThreadWithStack(out, body, arg, kSmallStackBytes);
}

bool joinThreadTimed(pthread_t thread, int32_t timeoutMs, bool* ended) {
  bool done = false;
  for (int32_t waited = 0;; waited += 10) {
    if (pthread_tryjoin_np(thread, nullptr) == 0) {
      done = true;
      break;
    }
    if (waited >= timeoutMs) break;
    usleep(10000);
  }
  if (ended) *ended = done;
  return done;
}

// ---------------------------------------------------------------- WakeEvent

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) close(fd_);
}

void WakeEvent::post() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // Only a full counter refuses the write, and that wakes the waiter too.
  [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

void WakeEvent::clear() {
  if (fd_ < 0) return;
  uint64_t posted = 0;
  [[maybe_unused]] const ssize_t got = read(fd_, &posted, sizeof posted);
}

bool WakeEvent::wait(int32_t ms, int fd, short events, short* ready) {
  pollfd fds[2];
  nfds_t count = 0;
  if (fd >= 0) fds[count++] = {fd, events, 0};
  const nfds_t own = count;
  if (fd_ >= 0) fds[count++] = {fd_, POLLIN, 0};
  if (ready != nullptr) *ready = 0;
  if (count == 0) {
    // No eventfd: a wait without limit becomes a poll of the stop flag.
    const int32_t pause = ms < 0 ? 100 : ms;
    if (pause > 0) usleep(static_cast<useconds_t>(pause) * 1000);
    return false;
  }
  const int n = poll(fds, count, ms < 0 ? -1 : ms);
  if (n <= 0) return false;
  if (fd >= 0 && ready != nullptr) *ready = fds[0].revents;
  if (fd_ < 0 || (fds[own].revents & POLLIN) == 0) return false;
  clear();
  return true;
}

// ---------------------------------------------------------------- QL_Thread

namespace {
// The runner of every QL_Thread: takes over the state it is given.
void* threadTrampoline(void* arg);
// The state of the thread object whose body runs on this thread, if any.
thread_local const QL_Thread::Shared* runningBody = nullptr;
}  // namespace

QL_Thread::QL_Thread(const char* threadName, Body threadBody, ThreadFlags flags)
    : shared_(std::make_shared<Shared>()),
      name(shared_->name),
      statusText(shared_->statusText),
      body(shared_->body),
      onCrash(shared_->onCrash),
      restartAfterCrash(shared_->restartAfterCrash),
      waitForRegistration(flags.waitForRegistration),
      defaultStack(flags.defaultStack),
      joinTimeoutMs(flags.joinTimeoutMs),
      stopFlag(shared_->stopFlag),
      finished(shared_->finished),
      restartCount(shared_->restartCount),
      kernelTid(shared_->kernelTid),
      wake(shared_->wake) {
  body = std::move(threadBody);
  onCrash = [] { return true; };
  restartAfterCrash = flags.restartAfterCrash;
  std::snprintf(name, sizeof name, "%s", threadName ? threadName : "");
}

QL_Thread::~QL_Thread() {
  if (handle == 0) return;
  stopFlag.store(1, std::memory_order_seq_cst);
  wake.post();
  join(joinTimeoutMs > 0);
}

void QL_Thread::onAfterStop() {
  handle = 0;
  priorityCopied = 0;
  followed = FollowedPriority{};
}

bool QL_Thread::start() {
  // A thread whose body ended (a crash without restart, or a plain return)
  // is reaped first, so that it can be started again.
  if (handle != 0 && finished.load(std::memory_order_acquire)) join(false);
  if (handle != 0) return false;
  if (leftRunning()) {
    std::fprintf(stderr, "Thread \"%s\" left running by its last stop has not ended: not started\n",
                 name);
    return false;
  }
  // A body runs under the crash guard, which needs the handlers in place
  // even when a thread starts before the supervisor installed them.
  static std::once_flag handlersInstalled;
  std::call_once(handlersInstalled, installCrashHandlers);
  stopFlag.store(0, std::memory_order_seq_cst);
  wake.clear();
  cancelled = false;
  finished.store(false);
  restartCount.store(0);
  kernelTid.store(0);
  pthread_t created = 0;
  // The thread's own reference to the state, taken over by the trampoline.
  auto* owner = new std::shared_ptr<Shared>(shared_);
  int rc = defaultStack ? pthread_create(&created, nullptr, threadTrampoline, owner)
                        : createSmallStackThread(&created, threadTrampoline, owner);
  if (rc != 0) {
    delete owner;
    std::fprintf(stderr, "Starting thread \"%s\" failed, error %d\n", name, rc);
    return false;
  }
  handle = created;
  running = true;
  return true;
}

// A thread that does not end within its join time-out is cancelled, as a
// request only: its body runs with cancellation disabled (threadTrampoline),
// so the request unwinds it only inside a CancellableRegion. An unwind forced through a noexcept
// frame (a destructor, the standard library's own) ends the process with std::terminate, and one
// through C code (Xlib's display lock, a pthread mutex) leaves the lock held for the rest of the
// stop. The stop flag is set and the wake-up posted, so a body that is merely slow (a frame drawn
// on a loaded machine) ends by itself: it is waited for a while longer and
// joined then. Only one still running after that is left detached rather
// than hanging the caller.
int32_t cancelGraceMs(int32_t joinTimeoutMs) {
  const int64_t grace = 4 * static_cast<int64_t>(joinTimeoutMs);
  return grace < kMinCancelGraceMs   ? kMinCancelGraceMs
         : grace > kMaxCancelGraceMs ? kMaxCancelGraceMs
                                     : static_cast<int32_t>(grace);
}

void QL_Thread::join(bool withTimeout) {
  if (pthread_equal(handle, pthread_self())) {
    // Its own object stopped or destroyed by the body (exit() called on
    // this thread runs the static objects' destructors here): no thread
    // joins itself, and a cancel of itself would unwind its caller.
    pthread_detach(handle);
  } else if (withTimeout) {
    if (!joinThreadTimed(handle, joinTimeoutMs)) {
      std::fprintf(stderr, "Thread \"%s\" did not stop within %d ms and is cancelled\n", name,
                   static_cast<int>(joinTimeoutMs));
      pthread_cancel(handle);
      cancelled = true;
      const int32_t grace = cancelGraceMs(joinTimeoutMs);
      if (!joinThreadTimed(handle, grace)) {
        std::fprintf(stderr, "Thread \"%s\" did not stop %d ms later either and is left running\n",
                     name, static_cast<int>(grace));
        pthread_detach(handle);
      }
    }
  } else {
    pthread_join(handle, nullptr);
  }
  handle = 0;
  running = false;
}

void QL_Thread::waitUntilEnded() const {
  while (leftRunning()) usleep(10000);
}

void QL_Thread::stop() {
  stopFlag.store(1, std::memory_order_seq_cst);
  wake.post();
  onStop();
  if (handle != 0) join(joinTimeoutMs > 0);
  onAfterStop();
}

void QL_Thread::setPriority(int32_t code) {
  // A body that sets its own priority may run before start() has stored
  // the handle: it uses its own.
  if (runningBody == shared_.get()) {
    setThreadPriority(pthread_self(), code);
    return;
  }
  if (handle == 0) return;
  // A nice level goes through the kernel id the thread records itself once
  // it runs: without the wait a level set right after start() is lost.
  if (waitForRegistration || decodePriorityCode(code).setNice) waitForThreadRegistration(handle);
  setThreadPriority(handle, code);
  running = true;
}

void QL_Thread::applyAffinity(const char*) {
  if (affinitySetting != nullptr && handle != 0)
    applyCpuAffinity(handle, affinitySetting, &affinityRestricted);
}

namespace {

// Leaves the registry and marks the thread finished on every way out,
// cancellation included; the state goes with the last of its owners.
struct TrampolineExit {
  std::shared_ptr<QL_Thread::Shared> thread;
  ~TrampolineExit() {
    threadRegistry.unregisterSelf();
    thread->finished.store(true, std::memory_order_release);
  }
};

void* threadTrampoline(void* arg) {
  // No cancellation acts on a body outside a CancellableRegion
  // (QL_Thread::join says why); elsewhere the request a join time-out sends
  // stays pending.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  // Taken over before anything else, so that no way out leaks it.
  TrampolineExit exit{std::move(*static_cast<std::shared_ptr<QL_Thread::Shared>*>(arg))};
  delete static_cast<std::shared_ptr<QL_Thread::Shared>*>(arg);
  QL_Thread::Shared* const thread = exit.thread.get();
  runningBody = thread;
  // The system keeps 15 characters of a thread's name.
  char shortName[16] = {};
  std::memcpy(shortName, thread->name, sizeof shortName - 1);
  pthread_setname_np(pthread_self(), shortName);
  thread->kernelTid.store(kernelTidOfCaller());
  threadRegistry.registerSelf();
  for (;;) {
    if (!thread->body || runCaught(thread->body)) break;
    formatCrashReport(thread->statusText);
    bool crash = thread->onCrash ? thread->onCrash() : true;
    postCrashReport(crash ? CrashLevel::Crash : CrashLevel::BlockCrash);
    if (!thread->restartAfterCrash || thread->stopFlag.load(std::memory_order_acquire) != 0) break;
    int32_t restarts = thread->restartCount.fetch_add(1) + 1;
    if (restarts > kMaxCrashRestarts) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "The thread \"%s\" crashed %d times and is not restarted again.", thread->name,
                    restarts);
      std::fprintf(stderr, "%s\n", text);
      postUserMessage(text);
      break;
    }
  }
  return nullptr;
}

}  // namespace

// --------------------------------------------------------------- ModalThread

ModalThread::ModalThread() : QL_Thread("Modal thread", nullptr, ThreadFlags{}) {
  sem_init(&wake_, 0, 0);
  body = [this] { run(); };
}

ModalThread::~ModalThread() {
  if (handle != 0) stop();
  sem_destroy(&wake_);
}

void ModalThread::onStop() { sem_post(&wake_); }

bool ModalThread::request(ModalAction action) {
  {
    std::lock_guard<std::mutex> guard(slotLock_);
    if (!slotFull_) {
      slot_ = action;
      slotFull_ = true;
      sem_post(&wake_);
      return true;
    }
  }
  postUserMessage("Please close the current modal dialog first");
  return false;
}

void ModalThread::run() {
  while (!stopRequested()) {
    sem_wait_ms(&wake_, -1);
    if (stopRequested()) break;
    ModalAction action;
    {
      std::lock_guard<std::mutex> guard(slotLock_);
      action = slot_;
    }
    if (action.run) action.run(action.arg);
    {
      std::lock_guard<std::mutex> guard(slotLock_);
      slot_ = ModalAction{};
      slotFull_ = false;
    }
    if (serveOther) serveOther();
  }
}

}  // namespace quillon
