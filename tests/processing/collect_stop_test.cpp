#include <gtest/gtest.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "processing/collect_thread.h"
#include "processing/processing_thread.h"

namespace quillon {

namespace {

double secondsOf(const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Slot 0's block is marked as in hand. A thread that is only slow hands it
// over and the stop waits for that; a block whose driver ended inside it is
// never handed over (every processing thread waits for work) and the stop
// takes it back after its limit instead of waiting for ever.
TEST(CollectStop, WaitsForAHandOverOnlyUpToItsLimit) {
  struct Case {
    int handOverAfterMs;  // -1: never
    int takenBack;
    double atLeast, atMost;  // seconds of the stop
  };
  const Case cases[] = {
      {150, 0, 0.14, 1.5},  // handed over before the limit
      {-1, 1, 0.39, 2.5},   // nobody will: taken back at the limit
  };
  for (const Case& c : cases) {
    auto path = std::make_unique<CollectThread>(nullptr, false);
    path->handOverLimitMs = 400;
    ProcessingThread* t = path->thread(0);
    ASSERT_NE(t, nullptr);
    t->pending.store(1);
    t->busy.store(1);
    std::thread slow([&] {
      if (c.handOverAfterMs < 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.handOverAfterMs));
      t->pending.store(0);
      t->busy.store(0);
    });
    testing::internal::CaptureStderr();
    const double seconds = secondsOf([&] { path->stop(); });
    const std::string err = testing::internal::GetCapturedStderr();
    slow.join();
    EXPECT_GE(seconds, c.atLeast) << c.handOverAfterMs;
    EXPECT_LE(seconds, c.atMost) << c.handOverAfterMs;
    EXPECT_EQ(path->blocksTakenBack, c.takenBack) << c.handOverAfterMs;
    EXPECT_EQ(err.find("takes it back") != std::string::npos, c.takenBack == 1) << err;
    EXPECT_EQ(t->pending.load() | t->busy.load(), 0);
  }
}

// A released driver (its worker is ending) leaves a wait for a path's
// thread within a slice, not after the whole stall time, and the give-up
// is no stall; a later dispatch hands out nothing.
TEST(CollectStop, AReleasedDriverLeavesItsWaitAtOnceAndDispatchesNothing) {
  auto path = std::make_unique<CollectThread>(nullptr, false);
  sem_t never;
  sem_init(&never, 0, 0);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    path->releaseDriver();
  });
  bool progressed = true;
  const double seconds =
      secondsOf([&] { progressed = waitForProgress(&never, path.get(), "free"); });
  releaser.join();
  sem_destroy(&never);
  EXPECT_FALSE(progressed);
  EXPECT_LT(seconds, 0.5);
  EXPECT_LT(seconds, kStallWaitMs / 1000.0);
  EXPECT_EQ(path->stallCount.load(), 0);
  EXPECT_TRUE(path->leaving());

  const int32_t sequence = path->blockSequence;
  path->framesSinceDispatch = path->appliedGeometry.advance();
  path->dispatchBlock();
  EXPECT_EQ(path->blockSequence, sequence);
  EXPECT_EQ(path->framesSinceDispatch, 0);
  EXPECT_EQ(path->thread(0)->pending.load(), 0);
  EXPECT_FALSE(path->waitForNextSlot());
  path->stop();
}

}  // namespace quillon
