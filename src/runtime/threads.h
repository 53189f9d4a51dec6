#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quillon {

// ---------------------------------------------------------------------------
// Thread registry: every named thread and block worker enters its pthread
// handle with its kernel thread id when it starts, so that nice levels can be
// applied from outside (setpriority works on kernel ids only).
struct ThreadRegistry {
  std::mutex lock;
  std::map<pthread_t, pid_t> kernelIds;

  void registerSelf();  // the calling thread
  void unregisterSelf();
  pid_t find(pthread_t thread);  // 0 when not registered
};
extern ThreadRegistry threadRegistry;

// The calling thread's entry for as long as this object lives: a thread
// that has ended leaves no entry behind, which a later thread given the
// same handle would otherwise be taken for (its priority going to a
// kernel id that is gone or belongs to another thread).
struct ThreadRegistration {
  ThreadRegistration() { threadRegistry.registerSelf(); }
  ~ThreadRegistration() { threadRegistry.unregisterSelf(); }
  ThreadRegistration(const ThreadRegistration&) = delete;
  ThreadRegistration& operator=(const ThreadRegistration&) = delete;
};

// Waits up to 1 s (1000 polls of 1 ms) for the thread's registry entry;
// false, with "Error: Wait for thread startup timed out (after 1 second),
// setting nice levels might fail.\n" on standard error, when it never came.
bool waitForThreadRegistration(pthread_t thread);

// ---------------------------------------------------------------------------
// Priority codes. A positive code is SCHED_FIFO with that priority. Otherwise
// bits 8..15 are a policy: 1 and 2 are SCHED_FIFO and SCHED_RR with the low
// byte as priority; any other policy runs with priority 0 and the nice level
// (low byte - 20): 0x80000014 is nice 0, 0x80000023 nice 15. Code 0 asks for
// nothing.
struct PriorityRequest {
  int32_t policy = 0;
  int32_t priority = 0;
  bool setNice = false;
  int32_t nice = 0;
  bool none = false;
};
PriorityRequest decodePriorityCode(int32_t code);

// Applies a priority code to a running thread. Failures are printed once per
// kind per process: "Policy %i or priority %i unknown\n", "Thread ID %lu
// cannot be found\n", "Policy %i unknown\n" and the refused nice levels.
// Returns whether every step succeeded.
bool setThreadPriority(pthread_t thread, int32_t code);

// Gives the thread with kernel id `toKernelTid` the policy and priority of
// `from`. Returns 1 when a non-zero priority was applied, else 0; a failure
// to read `from` prints "Prio copy from thread %lu to %lu failed with code
// %d\n" once per process.
int copyThreadPriority(pthread_t from, pid_t toKernelTid);

class QL_Thread;
// What a worker thread keeps of the priority it was last given by
// followThreadPriority.
struct FollowedPriority {
  pid_t kernelTid = 0;  // 0: nothing given yet
  int32_t policy = 0;
  int32_t priority = 0;
};
// Gives `to` the policy and priority of `from` as copyThreadPriority does,
// but makes the system call only when they differ from what `to` was last
// given, or `to` runs as a new kernel thread: `from`'s are the thread
// library's copy, read without a system call. A poster hands its workers
// work dozens of times a block, at a priority that changes only when a
// thread is restarted or set again. Returns whether a call was made. Only
// the thread that posts to `to` calls this.
bool followThreadPriority(pthread_t from, QL_Thread& to);

// ---------------------------------------------------------------------------
// CPU affinity. A setting is a record whose first word is the mode: 1022 all
// CPUs, 1023 the explicit mask in its third word, 0..31 that CPU alone, any
// other value no CPU, which leaves the thread as it is. `restricted` remembers whether a
// restricting mask was ever applied: a thread never restricted is not touched for "all CPUs". A
// failing call prints "Setting CPU affinity failed, mask 0x%x, error 0x%x.\n" once per process.
enum : int32_t { kAffinityAll = 1022, kAffinityMask = 1023 };
uint32_t affinityMaskOf(const int32_t* setting);
void setThreadAffinityMask(pthread_t thread, uint32_t mask, bool* restricted);
void applyCpuAffinity(pthread_t thread, const int32_t* setting, bool* restricted);

// Which CPU each worker slot prefers, from the number of online processors.
struct CpuLayout {
  int32_t cpuCount = 1;
  uint32_t allMask = 1;         // one bit per online CPU (first 32)
  int32_t cpuForSlot[32] = {};  // slot i -> CPU, spread over all but CPU 0 when there are several
};
extern CpuLayout cpuLayout;
void buildCpuLayoutTable();
CpuLayout makeCpuLayout(int32_t cpuCount);

// ---------------------------------------------------------------------------
// Thread creation and joining.
inline constexpr size_t kSmallStackBytes = 64 * 1024;
// The block workers run a path's blocks themselves when it has one
// processing thread or none, so they get a processing thread's stack (the
// usual system default); only what is used becomes resident.
inline constexpr size_t kBlockWorkerStackBytes = 8 * 1024 * 1024;
inline constexpr size_t kLargestSmallStackBytes = 512 * 1024;

// Creates a thread on a stack of `stackBytes`, growing it by 4 KB while the
// system refuses the size (up to 512 KB or the size asked, whichever is
// larger), then with default attributes.
// Returns the pthread_create error (0 on success).
int createThreadWithStack(pthread_t* out, void* (*body)(void*), void* arg, size_t stackBytes);

// Starts a thread on the small 64 KB stack.
int createSmallStackThread(pthread_t* out, void* (*body)(void*), void* arg);

// Polls pthread_tryjoin_np every 10 ms until the thread ended (true) or
// `timeoutMs` passed (false).
bool joinThreadTimed(pthread_t thread, int32_t timeoutMs, bool* ended = nullptr);

// ---------------------------------------------------------------------------
// A wake-up a thread waits on, alone or beside a descriptor of its own (a
// socket, the display connection): an eventfd any thread may post without
// a lock. Without one (the system refused it) a wait lasts its time-out.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  void post();
  // Takes a post that is still there (a start after an earlier stop).
  void clear();
  // Waits up to `ms` (negative: without limit) for a post, or for `events`
  // on `fd` when it is not negative (its revents in `ready`). True when a
  // post came; the post is taken.
  bool wait(int32_t ms, int fd = -1, short events = 0, short* ready = nullptr);

 private:
  int fd_ = -1;
};

// ---------------------------------------------------------------------------
// A named thread. The body polls `stopRequested()` and waits on `wake`
// (which stop() posts) or on something of its own, woken by an `onStop`
// override. A join time-out is a last resort for a body stuck where no
// wake-up reaches (a library call): the thread is then cancelled, and
// standard error names it. The body runs with cancellation disabled but
// inside a CancellableRegion, so elsewhere the cancel is a request that
// never unwinds it (no std::terminate from a noexcept frame, no lock left
// held): the join waits `cancelGraceMs`
// longer for the body to end on its stop flag, and leaves a thread that
// still runs then detached ("... is left running"). What the thread itself
// touches (its name, body, crash hook, flags, wake-up) lives in a state the
// thread shares with its object, so the object may be destroyed before the
// thread ends; what the body uses of its own (its owner, the object through
// a captured pointer) must still outlive it: waitUntilEnded() waits for it.
struct ThreadFlags {
  bool restartAfterCrash = false;    // run the body again after a crash
  bool waitForRegistration = false;  // setPriority waits for the registry entry
  bool defaultStack = false;         // system default stack instead of 64 KB
  int32_t joinTimeoutMs = 0;         // 0: plain join; else timed join, cancel on time-out
};

// The one place a join's cancel may end a body: a blocking call into a
// library that no wake-up reaches (a stream server's send that a stalled
// peer holds), made with no lock of ours held and no noexcept frame on the
// stack. Cancellation is enabled while the region lives.
class CancellableRegion {
 public:
  CancellableRegion() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous_); }
  ~CancellableRegion() {
    int enabled = 0;
    pthread_setcancelstate(previous_, &enabled);
  }
  CancellableRegion(const CancellableRegion&) = delete;
  CancellableRegion& operator=(const CancellableRegion&) = delete;

 private:
  int previous_ = PTHREAD_CANCEL_DISABLE;
};

// How long a join waits on after its time-out and the cancel request: four
// time-outs, at least 1 s and at most 10 s.
inline constexpr int32_t kMinCancelGraceMs = 1000;
inline constexpr int32_t kMaxCancelGraceMs = 10000;
int32_t cancelGraceMs(int32_t joinTimeoutMs);

// How many times a crashing body is run again before the thread gives up.
inline constexpr int32_t kMaxCrashRestarts = 10;

class QL_Thread {
 public:
  using Body = std::function<void()>;
  // Runs after a crash of the body; true reports it as a crash (with the
  // restart hint), false as a block crash.
  using CrashHook = std::function<bool()>;

  // What the running thread reads and writes: owned together by the object
  // and by its thread while that runs, so that a thread a stop left running
  // ends on memory of its own when the object has gone first.
  struct Shared {
    char name[64] = {};
    const char* statusText = name;
    Body body;
    CrashHook onCrash;
    bool restartAfterCrash = false;
    std::atomic<uint8_t> stopFlag{0};
    std::atomic<bool> finished{false};
    std::atomic<int32_t> restartCount{0};
    std::atomic<pid_t> kernelTid{0};
    WakeEvent wake;
  };

  QL_Thread(const char* name, Body body, ThreadFlags flags = {});
  // Stops the thread as stop() does, without the hooks (a derived object is
  // already gone here: a derived class whose body waits stops itself first).
  virtual ~QL_Thread();
  virtual void onStop() {}
  virtual void onAfterStop();

  QL_Thread(const QL_Thread&) = delete;
  QL_Thread& operator=(const QL_Thread&) = delete;

  // Clears the stop and cancelled flags and creates the thread (reaping one
  // whose body already ended). False when it still runs, when a thread an
  // earlier stop left running has not ended yet (two bodies would share one
  // state), or when it could not be created.
  bool start();
  // Stop flag, onStop, join (timed with cancel when a join time-out is set),
  // clear the handle, onAfterStop. A thread never started is not joined.
  void stop();
  void setPriority(int32_t code);
  void applyAffinity(const char* label);

  bool stopRequested() const { return stopFlag.load(std::memory_order_acquire) != 0; }
  // True once a stop's join gave up on the thread and it still runs.
  bool leftRunning() const { return cancelled && !finished.load(std::memory_order_acquire); }
  // For an owner whose body's every wait is bounded and gives up on the
  // stop (the web server's): waits, without limit, until a thread its join
  // left running has ended, so that what the body uses is freed after it.
  void waitUntilEnded() const;

 private:
  // Declared first: the references below are bound to it.
  std::shared_ptr<Shared> shared_;

 public:
  char (&name)[64];
  const char*& statusText;  // first line of a crash report
  Body& body;
  CrashHook& onCrash;
  bool& restartAfterCrash;
  bool waitForRegistration;
  bool defaultStack;
  int32_t joinTimeoutMs;
  pthread_t handle = 0;  // 0 while no thread runs
  const int32_t* affinitySetting = nullptr;
  bool affinityRestricted = false;
  std::atomic<uint8_t>& stopFlag;
  bool cancelled = false;
  bool running = false;
  std::atomic<bool>& finished;
  uint8_t priorityCopied = 0;  // a non-zero priority was given by followThreadPriority
  FollowedPriority followed;
  std::atomic<int32_t>& restartCount;
  std::atomic<pid_t>& kernelTid;
  // Posted by stop() and the destructor, after the stop flag.
  WakeEvent& wake;

 private:
  void join(bool withTimeout);
};

// ---------------------------------------------------------------------------
// The instance's "Modal thread": runs one pending action at a time (file
// dialogs and other work that must not block the window). A request while an
// action is pending posts "Please close the current modal dialog first".
struct ModalAction {
  void (*run)(void* arg) = nullptr;
  void* arg = nullptr;
};

class ModalThread : public QL_Thread {
 public:
  ModalThread();
  ~ModalThread() override;
  void onStop() override;
  // Queues the action; false (and the message) when one is pending.
  bool request(ModalAction action);
  void run();
  // A second queue served on the same wake-up (the parameter model's modal
  // button requests): run after every wake-up while not stopping. Set it
  // before the thread starts.
  std::function<void()> serveOther;
  sem_t* wakeSemaphore() { return &wake_; }

 private:
  sem_t wake_;
  std::mutex slotLock_;
  ModalAction slot_;
  bool slotFull_ = false;
};

}  // namespace quillon
