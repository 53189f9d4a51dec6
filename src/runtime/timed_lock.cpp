/*
 * Turns relative millisecond limits into the absolute deadlines that the POSIX timed calls expect,
 * and reduces their result codes to a bool.
 */
#include "runtime/timed_lock.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace quillon {

namespace {

timespec deadlineAfter(int32_t ms) {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // The timed calls reject a nanosecond field of a full second or more. Both addends are below one
  // second, so one carry is enough: 700 ms past the second plus 2500 ms gives 1,200,000,000 ns,
  // stored as 3 s and 200,000,000 ns.
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

}  // namespace

bool mutex_lock_ms(pthread_mutex_t* mutex, int32_t ms) {
  if (ms < 0) return pthread_mutex_lock(mutex) == 0;
  // A free mutex is taken without reading the clock.
  if (pthread_mutex_trylock(mutex) == 0) return true;
  if (ms == 0) return false;
  timespec deadline = deadlineAfter(ms);
  return pthread_mutex_timedlock(mutex, &deadline) == 0;
}

bool mutex_try_lock(pthread_mutex_t* mutex) { return pthread_mutex_trylock(mutex) == 0; }

bool sem_wait_ms(sem_t* sem, int32_t ms, bool* timedOut) {
  bool taken = false;
  if (ms < 0) {
    while (sem_wait(sem) != 0) std::fprintf(stderr, "sem_wait returned -1, errno = %d\n", errno);
    taken = true;
  } else {
    timespec deadline = deadlineAfter(ms);
    int rc;
    // The deadline is absolute, so retrying after a signal does not lengthen the total wait.
    while ((rc = sem_timedwait(sem, &deadline)) != 0 && errno == EINTR) {
    }
    taken = rc == 0;
  }
  if (timedOut) *timedOut = !taken;
  return taken;
}

void initRecursiveMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attr);
  // The initialised mutex no longer depends on the attribute object.
  pthread_mutexattr_destroy(&attr);
}

}  // namespace quillon
