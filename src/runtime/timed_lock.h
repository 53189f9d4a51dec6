#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>

namespace quillon {

// The bounded waits between the audio threads (block order, a slot's next
// block) are real-time budgets for blocks that run in real time. Under the
// thread sanitizer every memory access is checked and a block runs some
// ten times slower, so those budgets grow with it: a wait then still gives
// up only where a block is lost, not where it is merely instrumented. A
// build whose programs run under an emulator (QL_EMULATED) is as slow.
#if defined(__SANITIZE_THREAD__) || defined(QL_EMULATED)
inline constexpr int32_t kInstrumentedSlowdown = 10;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int32_t kInstrumentedSlowdown = 10;
#else
inline constexpr int32_t kInstrumentedSlowdown = 1;
#endif
#else
inline constexpr int32_t kInstrumentedSlowdown = 1;
#endif

// Timed locks give up silently: a false result means the caller does not
// hold the mutex and must not unlock it. Deadlines run on the real-time
// clock. A negative time waits without limit, 0 only tries.
bool mutex_lock_ms(pthread_mutex_t* mutex, int32_t ms);
inline bool mutex_lock_100ms(pthread_mutex_t* m) { return mutex_lock_ms(m, 100); }
inline bool mutex_lock_500ms(pthread_mutex_t* m) { return mutex_lock_ms(m, 500); }
inline bool mutex_lock_501ms(pthread_mutex_t* m) { return mutex_lock_ms(m, 501); }
inline bool mutex_lock_1s(pthread_mutex_t* m) { return mutex_lock_ms(m, 1000); }
inline bool mutex_lock_2500ms(pthread_mutex_t* m) { return mutex_lock_ms(m, 2500); }
inline bool mutex_lock_7500ms(pthread_mutex_t* m) { return mutex_lock_ms(m, 7500); }
inline bool mutex_lock_10s(pthread_mutex_t* m) { return mutex_lock_ms(m, 10000); }

// One pthread_mutex_trylock; true when the mutex is now held.
bool mutex_try_lock(pthread_mutex_t* mutex);

// Waits on the semaphore. A negative time waits without limit, printing
// "sem_wait returned -1, errno = %d\n" for every failed wait and waiting
// again. Otherwise waits until now + ms on the real-time clock (interrupted
// waits are resumed). True when the semaphore was taken; `timedOut`, when
// given, is set to the opposite.
bool sem_wait_ms(sem_t* sem, int32_t ms, bool* timedOut = nullptr);

// A recursive mutex, the kind the instance records use.
void initRecursiveMutex(pthread_mutex_t* mutex);

}  // namespace quillon
