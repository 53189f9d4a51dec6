/*
 * Applies a priority code to a thread in two steps: the scheduling policy first, then, for
 * policies that have one, the nice level. The system calls, the already-reported flags and the
 * output stream are passed in, and setDeviceThreadPriority supplies the real calls, process-wide
 * flags and stderr. Failures are not returned to the caller; the kinds handled here print one
 * message per set of flags.
 */
#include "audio_io/devices/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/threads.h"

namespace quillon {

namespace {

// Returns the error number itself and does not use errno, unlike systemSetNice.
int systemSetSchedParam(pthread_t thread, int policy, const sched_param* param) {
  return pthread_setschedparam(thread, policy, param);
}

// Linux keeps the nice level per thread, so PRIO_PROCESS with a kernel thread id changes that
// thread alone.
int systemSetNice(pid_t kernelTid, int nice) {
  return setpriority(PRIO_PROCESS, static_cast<id_t>(kernelTid), nice);
}

pid_t registryKernelTid(pthread_t thread) { return threadRegistry.find(thread); }

pid_t systemCallerKernelTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

pthread_t systemSelf() { return pthread_self(); }

const PrioritySystemCalls kSystemCalls{systemSetSchedParam, systemSetNice, registryKernelTid,
                                       systemCallerKernelTid, systemSelf};

PriorityReports processReports;

// The exchange is atomic, so when two threads fail together exactly one of them prints.
bool firstTime(std::atomic<bool>& reported) { return !reported.exchange(true); }

void reportSchedFailure(pthread_t thread, int rc, const PriorityRequest& r, int32_t code,
                        PriorityReports& reports, FILE* out) {
  switch (rc) {
    case EOPNOTSUPP:
      if (firstTime(reports.policyOrPriority))
        std::fprintf(out, "Policy %i or priority %i unknown\n", r.policy, code);
      break;
    case EPERM:
      // Without realtime rights every device thread would say the same.
      if (firstTime(reports.realtime))
        std::fprintf(out,
                     "\nWarning: Cannot set realtime priority, run with sudo for realtime "
                     "control.\n");
      else
        ++reports.realtimeRefusals;
      break;
    case ESRCH:
      if (firstTime(reports.threadMissing))
        std::fprintf(out, "Thread ID %lu cannot be found\n", static_cast<unsigned long>(thread));
      break;
    case EINVAL:
      if (firstTime(reports.policy)) std::fprintf(out, "Policy %i unknown\n", r.policy);
      break;
    default:
      if (firstTime(reports.otherSchedError)) {
        // The name is only decoration for the message; if it cannot be read, an empty one is
        // printed.
        char name[32] = {};
        if (pthread_getname_np(thread, name, sizeof name) != 0) name[0] = '\0';
        std::fprintf(out,
                     "Error setting %s policy/priority to %d/%d - return code %d (might need "
                     "sudo rights)\n",
                     name, r.policy, r.priority, rc);
      }
      break;
  }
}

}  // namespace

void applyDeviceThreadPriority(pthread_t thread, int32_t code, const PrioritySystemCalls& calls,
                               PriorityReports& reports, FILE* out) {
  const PriorityRequest r = decodePriorityCode(code);
  // The code asks for no change, so policy and nice level both stay as they are.
  if (r.none) return;
  sched_param param{};
  param.sched_priority = r.priority;
  const int rc = calls.setSchedParam(thread, r.policy, &param);
  if (rc != 0) reportSchedFailure(thread, rc, r, code, reports, out);
  // Realtime policies have no nice level.
  if (!r.setNice) return;

  // A normal policy still gets its nice level when the policy call failed:
  // the level is what orders the normal threads among themselves.
  pid_t tid = calls.findKernelTid(thread);
  if (tid == 0) {
    // A thread can ask the kernel for its own id, so a missing registration matters only when
    // another thread is the target.
    if (!pthread_equal(thread, calls.self())) {
      if (firstTime(reports.unregistered))
        std::fprintf(out,
                     "Programming error: Thread not found in list of threads, LinuxThreadAllowNice "
                     "call missing?\n");
      return;
    }
    tid = calls.callerKernelTid();
  }
  // setpriority takes id 0 as the caller, so going on would change the wrong thread's level.
  if (tid == 0) return;
  if (calls.setNice(tid, r.nice) == 0) return;
  // Saved at once, since the printing below may overwrite errno.
  const int err = errno;
  // Moves the nice range -20 to 19 to 0 to 39 for the messages: nice -5 is shown as 15.
  const int shown = r.nice + 20;
  if (err == ESRCH) {
    if (firstTime(reports.niceMissing))
      std::fprintf(out, "Error setting nice to %d: No PRIO_PROCESS with pid %i was located\n",
                   shown, static_cast<int>(tid));
  } else if (err == EACCES) {
    if (firstTime(reports.niceAccess))
      std::fprintf(out,
                   "Error setting nice to %d: missing privileges to set a lower process "
                   "priority\n",
                   shown);
  } else if (err == EPERM) {
    // Any other error number passes without a message.
    if (firstTime(reports.nicePermission))
      std::fprintf(out,
                   "Error setting nice to %d: user ID does not match our user ID (might be "
                   "missing privileges)\n",
                   shown);
  }
}

// All callers share processReports, so a failure printed for one device thread is not printed
// again for the next.
void setDeviceThreadPriority(pthread_t thread, int32_t code) {
  applyDeviceThreadPriority(thread, code, kSystemCalls, processReports, stderr);
}

}  // namespace quillon
