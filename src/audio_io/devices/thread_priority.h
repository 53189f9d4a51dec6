#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace quillon {

// Gives a device-layer thread a priority code (the encoding of
// decodePriorityCode: above 0 SCHED_FIFO with that priority, policy and
// priority or nice level in the bytes of a negative code). The sound card's
// driver callback raises itself to SCHED_FIFO 13 with it on its first call.
// Failures are reported once per kind and process on standard error and
// never stop the caller: audio at a lower priority still beats no audio.
void setDeviceThreadPriority(pthread_t thread, int32_t code);

// The system calls the routine makes, so that a test can refuse them the way
// a process without rights sees them refused.
struct PrioritySystemCalls {
  int (*setSchedParam)(pthread_t thread, int policy, const sched_param* param);
  // 0, or -1 with errno set, as setpriority(PRIO_PROCESS, ...)
  int (*setNice)(pid_t kernelTid, int nice);
  pid_t (*findKernelTid)(pthread_t thread);  // 0 when the registry has no entry
  pid_t (*callerKernelTid)();
  pthread_t (*self)();
};

// Which reports were printed already. The process keeps one set; a test
// keeps its own. Atomic, because the driver callback calls this on its first
// block, where it may not wait on a lock, and two cards may start at once.
struct PriorityReports {
  std::atomic<bool> policyOrPriority{false};
  std::atomic<bool> realtime{false};
  std::atomic<bool> threadMissing{false};
  std::atomic<bool> policy{false};
  std::atomic<bool> otherSchedError{false};
  std::atomic<bool> unregistered{false};
  std::atomic<bool> niceMissing{false};
  std::atomic<bool> niceAccess{false};
  std::atomic<bool> nicePermission{false};
  std::atomic<int32_t> realtimeRefusals{0};  // refusals after the warning was printed
};

void applyDeviceThreadPriority(pthread_t thread, int32_t code, const PrioritySystemCalls& calls,
                               PriorityReports& reports, FILE* out);

}  // namespace quillon
