/*
 * Checks the timed mutex and semaphore waits against real time: each either takes its object or
 * gives up near its limit. A second thread holds the mutex or posts the semaphore, and semaphores
 * rather than sleeps tell the test when a mutex is really held. Time checks leave room for a
 * loaded machine.
 */
#include "runtime/timed_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "runtime_helpers.h"

namespace quillon {

namespace {

using namespace std::chrono_literals;

// Holds a mutex on another thread for the test's lifetime.
struct HeldMutex {
  // The mutex is locked when the constructor returns, because it waits for the holder's post.
  // Locking and unlocking stay on the holder thread, as a mutex must be unlocked by its owner.
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  sem_t held, release;
  std::thread holder;
  HeldMutex() {
    sem_init(&held, 0, 0);
    sem_init(&release, 0, 0);
    holder = std::thread([this] {
      pthread_mutex_lock(&mutex);
      sem_post(&held);
      sem_wait(&release);
      pthread_mutex_unlock(&mutex);
    });
    sem_wait(&held);
  }
  ~HeldMutex() {
    sem_post(&release);
    // The holder still uses both semaphores and the mutex until it ends, so the join comes before
    // they go.
    holder.join();
    sem_destroy(&held);
    sem_destroy(&release);
  }
};

struct LockCase {
  bool (*lock)(pthread_mutex_t*);
  int ms;
};

TEST(TimedLock, FixedFormsGiveUpAfterTheirTime) {
  const LockCase cases[] = {{mutex_lock_100ms, 100},
                            {mutex_lock_500ms, 500},
                            {mutex_lock_501ms, 501},
                            {mutex_lock_1s, 1000}};
  HeldMutex held;
  for (const LockCase& c : cases) {
    auto begin = Clock::now();
    EXPECT_FALSE(c.lock(&held.mutex)) << c.ms;
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    // The 501 ms form, for example, may take from 496 up to 1000 whole milliseconds.
    EXPECT_GE(took, c.ms - 5) << c.ms;
    EXPECT_LT(took, c.ms + 500) << c.ms;
  }
}

TEST(TimedLock, TakesAFreeMutexAndOneReleasedInTime) {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  EXPECT_TRUE(mutex_lock_10s(&mutex));
  pthread_mutex_unlock(&mutex);
  sem_t held;
  sem_init(&held, 0, 0);
  std::thread holder([&] {
    pthread_mutex_lock(&mutex);
    sem_post(&held);
    std::this_thread::sleep_for(50ms);
    pthread_mutex_unlock(&mutex);
  });
  sem_wait(&held);
  auto begin = Clock::now();
  EXPECT_TRUE(mutex_lock_2500ms(&mutex));
  // The holder lets go after about 50 ms. Staying under 2 s shows that the release ended the wait,
  // not the 2500 ms limit.
  EXPECT_LT(Clock::now() - begin, 2s);
  pthread_mutex_unlock(&mutex);
  holder.join();
  sem_destroy(&held);
  EXPECT_TRUE(mutex_lock_ms(&mutex, -1));
  pthread_mutex_unlock(&mutex);
  EXPECT_TRUE(mutex_lock_ms(&mutex, 0));
  pthread_mutex_unlock(&mutex);
}

TEST(TimedLock, ZeroOnlyTriesAndRecursiveMutexReenters) {
  HeldMutex held;
  auto begin = Clock::now();
  EXPECT_FALSE(mutex_lock_ms(&held.mutex, 0));
  EXPECT_FALSE(mutex_try_lock(&held.mutex));
  EXPECT_LT(Clock::now() - begin, 50ms);
  pthread_mutex_t recursive;
  initRecursiveMutex(&recursive);
  EXPECT_TRUE(mutex_lock_1s(&recursive));
  EXPECT_TRUE(mutex_lock_7500ms(&recursive));
  // Two successful locks by one thread need two unlocks before the mutex may be destroyed.
  pthread_mutex_unlock(&recursive);
  pthread_mutex_unlock(&recursive);
  pthread_mutex_destroy(&recursive);
}

TEST(SemWait, TimesOutOrTakes) {
  sem_t sem;
  sem_init(&sem, 0, 0);
  bool timedOut = false;
  auto begin = Clock::now();
  EXPECT_FALSE(sem_wait_ms(&sem, 60, &timedOut));
  EXPECT_TRUE(timedOut);
  EXPECT_GE(Clock::now() - begin, 55ms);
  sem_post(&sem);
  // timedOut is still true from the wait before, so a successful wait has to clear it.
  EXPECT_TRUE(sem_wait_ms(&sem, 60, &timedOut));
  EXPECT_FALSE(timedOut);
  // The wait above consumed the only post, so the count is 0 again.
  EXPECT_FALSE(sem_wait_ms(&sem, 0));
  std::thread poster([&] {
    std::this_thread::sleep_for(30ms);
    sem_post(&sem);
  });
  EXPECT_TRUE(sem_wait_ms(&sem, -1, &timedOut));
  EXPECT_FALSE(timedOut);
  poster.join();
  sem_destroy(&sem);
}

TEST(SemWait, AnInterruptedEndlessWaitIsReportedAndResumed) {
  struct sigaction action {};
  // The handler does nothing, but without one SIGUSR1 would end the process.
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the wait returns EINTR
  struct sigaction previous;
  sigaction(SIGUSR1, &action, &previous);
  sem_t sem;
  sem_init(&sem, 0, 0);
  std::atomic<bool> taken{false};
  testing::internal::CaptureStderr();
  std::thread waiter([&] { taken = sem_wait_ms(&sem, -1); });
  // Gives the waiter time to block, so that the signal interrupts the wait itself.
  std::this_thread::sleep_for(50ms);
  pthread_kill(waiter.native_handle(), SIGUSR1);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(taken.load());
  sem_post(&sem);
  waiter.join();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(taken.load());
  // 4 is EINTR on Linux. The exact match also shows that the single interruption was reported
  // once.
  EXPECT_EQ(err, "sem_wait returned -1, errno = 4\n");
  sem_destroy(&sem);
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace

}  // namespace quillon
