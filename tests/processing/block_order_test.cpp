#include "runtime/block_order.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "dsp/fft.h"
#include "processing/collect_thread.h"
#include "processing/frame_work.h"
#include "processing/path_driver.h"
#include "processing/processing_thread.h"
#include "runtime/crash_guard.h"
#include "runtime/messages.h"

namespace quillon {

TEST(BlockOrder, FirstBlockFindsItsPredecessorFinished) {
  BlockOrder order(8);
  order.threadSlot[0] = 0;
  EXPECT_TRUE(order.waitStage(0, 50, 50, 0, 10));
  EXPECT_EQ(order.marks[0][0].load(), 50);
}

TEST(BlockOrder, WaitHoldsUntilPredecessorPassesTheMark) {
  BlockOrder order(4);
  order.threadSlot[0] = 0;
  order.threadSlot[1] = 1;
  order.signalStage(0, 5, 0);
  std::atomic<bool> passed{false};
  std::thread next([&] {
    order.waitStage(1, 5, 5, 0);
    passed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(passed.load());  // predecessor sits at 5, not above
  order.signalStage(0, 6, 0);
  next.join();
  EXPECT_TRUE(passed.load());
}

// A wait without a mark of its own: the block keeps the mark it had.
TEST(BlockOrder, WaitPastLeavesTheBlocksOwnMark) {
  BlockOrder order(4);
  order.threadSlot[0] = 0;
  order.threadSlot[1] = 1;
  order.signalStage(0, 30, 0);
  order.signalStage(1, 17, 0);
  EXPECT_TRUE(order.waitPast(1, 29, 0, 10));
  EXPECT_EQ(order.marks[1][0].load(), 17);
  EXPECT_FALSE(order.waitPast(1, 30, 0, 10));  // predecessor at 30, not above
  EXPECT_EQ(order.marks[1][0].load(), 17);
}

TEST(BlockOrder, FinishClearsPredecessorAndLanesAreIndependent) {
  BlockOrder order(4);
  order.threadSlot[0] = 0;
  order.signalStage(0, kMarkFinished, 0);
  EXPECT_EQ(order.marks[3][0].load(), 0);              // previous slot cleared for reuse
  EXPECT_EQ(order.marks[3][1].load(), kMarkFinished);  // lane 1 untouched
}

// A block that is through its last ordered section while the block before
// it is still rendering must not finish first: the late predecessor's 99
// would stand in its slot after the clear, and the block after that slot's
// next user would run through every ordered section unheld.
TEST(BlockOrder, FinishWaitsForThePredecessorSoNoStaleMarkRemains) {
  BlockOrder order(8);
  order.threadSlot[0] = 0;                 // block A
  order.threadSlot[1] = 1;                 // block B, A's successor
  order.signalStage(0, 98, 0);             // A has left the encoder feed, not finished
  order.signalStage(0, kMarkFinished, 1);  // A is done on lane 1, not yet on lane 0
  order.signalStage(1, 98, 0);             // B has followed it out
  std::atomic<bool> finished{false};
  std::thread b([&] {
    EXPECT_TRUE(order.finish(1));
    finished = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(finished.load());
  EXPECT_TRUE(order.finish(0));
  b.join();
  EXPECT_EQ(order.marks[0][0].load(), 0);
  EXPECT_EQ(order.marks[0][1].load(), 0);
  EXPECT_EQ(order.marks[1][0].load(), kMarkFinished);
  EXPECT_EQ(order.marks[1][1].load(), kMarkFinished);
  // Slot 0's next block has not started: slot 1's next block waits for it.
  order.threadSlot[2] = 1;
  EXPECT_FALSE(order.waitPast(2, kMarkStarted, 0, 20));
  EXPECT_FALSE(order.waitPast(2, kMarkStarted, 1, 20));
}

TEST(BlockOrder, BoundedWaitGivesUpAndStillMarks) {
  BlockOrder order(4);
  order.threadSlot[0] = 0;
  order.threadSlot[1] = 1;
  order.signalStage(0, 3, 0);
  EXPECT_FALSE(order.waitStage(1, 10, 11, 0, 20));
  EXPECT_EQ(order.marks[1][0].load(), 11);
}

// A block held in an ordered section far past the wait's bound (a starved
// or instrumented machine): the block after it says so and waits on; it
// never enters beside it. The section's state is a plain variable, so an
// overlap is also a race the thread sanitizer reports.
TEST(BlockOrder, ABlockHeldPastTheBoundIsNeverOvertaken) {
  BlockOrder order(8);
  order.waitLimitMs = 20;
  order.threadSlot[0] = 0;
  order.threadSlot[1] = 1;
  int32_t sectionState = 0;  // the section's running state, unguarded
  std::atomic<int32_t> inside{0}, overlaps{0}, secondEntered{0};
  auto enter = [&] {
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
  };
  std::atomic<bool> firstInside{false};
  testing::internal::CaptureStderr();
  std::thread first([&] {
    order.waitStage(0, kMarkLimiting, kMarkLimiting, 0);
    enter();
    firstInside = true;
    // Held until the next block's wait has outlasted its bound (or, in a
    // faulty order, until that block has come in beside it).
    while (order.stalls.load() == 0 && secondEntered.load() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // more bounds go by
    sectionState = 1;
    inside.fetch_sub(1);
    order.waitStage(0, kMarkLimitingDone, kMarkLimitingDone, 0);
  });
  while (!firstInside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool passed = false;
  int32_t seen = -1;
  std::thread second([&] {
    passed = order.waitStage(1, kMarkLimiting, kMarkLimiting, 0);
    secondEntered = 1;
    enter();
    seen = sectionState;
    sectionState = 2;
    inside.fetch_sub(1);
  });
  first.join();
  second.join();
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(overlaps.load(), 0) << "two blocks in one ordered section";
  EXPECT_EQ(seen, 1) << "the next block ran the section before the held one left it";
  EXPECT_TRUE(passed);
  EXPECT_EQ(order.stalls.load(), 1) << "a held wait is said once";
  EXPECT_EQ(order.gaveUp.load(), 0);
  EXPECT_NE(messages.find("has not passed stage 29 in 20 ms; waiting on"), std::string::npos)
      << messages;
}

// Only a stopping path's waits give up (after their bound): a block whose
// predecessor the stop left half done must not hold the join for ever.
TEST(BlockOrder, AStoppingPathsWaitGivesUpAfterItsBound) {
  BlockOrder order(8);
  order.waitLimitMs = 20;
  order.threadSlot[1] = 1;  // the block before (slot 0) never moves
  std::atomic<int32_t> result{-1};
  testing::internal::CaptureStderr();
  std::thread held([&] { result = order.waitStage(1, kMarkEnd, kMarkEnd, 0) ? 1 : 0; });
  while (order.stalls.load() == 0 && result.load() == -1)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // five more bounds
  EXPECT_EQ(result.load(), -1) << "a running path's wait gave up";
  order.endWaits();
  held.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(order.gaveUp.load(), 1);
  EXPECT_EQ(order.stalls.load(), 1);
}

TEST(BlockOrder, TeardownReleasesWaiters) {
  BlockOrder order(8);
  for (int t = 0; t < 7; ++t) order.threadSlot[t] = t;
  order.signalStage(0, 2, 0);
  std::thread waiter([&] { EXPECT_TRUE(order.waitStage(1, 40, 41, 0)); });
  order.releaseAll();
  waiter.join();
}

// A crashed block leaves both lanes finished and hands back its input and
// its collection, so the next block and the collect loop go on.
TEST(ProcessingThreadCrash, ReleasesEverythingTheBlockHeld) {
  FrameWork fw(false);
  CollectThread path(nullptr, false);
  path.frameWork.store(&fw);
  ProcessingThread* t = path.thread(0);
  ASSERT_NE(t, nullptr);
  int freeBefore = 0;
  sem_getvalue(&t->free, &freeBefore);
  t->blockSlot = 2;
  t->pending.store(1);
  t->busy.store(1);
  fw.blockOrder.signalStage(0, 3, 0);  // thread 0 was in slot 0 before
  // The block before it (slot 1) is done.
  fw.blockOrder.threadSlot[1] = 1;
  fw.blockOrder.signalStage(1, kMarkFinished, 1);
  fw.blockOrder.signalStage(1, kMarkFinished, 0);
  EXPECT_FALSE(t->handleCrash());
  EXPECT_EQ(fw.blockOrder.marks[2][0].load(), kMarkFinished);
  EXPECT_EQ(fw.blockOrder.marks[2][1].load(), kMarkFinished);
  EXPECT_EQ(t->pending.load(), 0);
  EXPECT_EQ(t->busy.load(), 0);
  EXPECT_EQ(t->restartPending.load(), 1);
  int freeAfter = 0;
  sem_getvalue(&t->free, &freeAfter);
  EXPECT_EQ(freeAfter, freeBefore + 1);
  // A block in the next slot now passes its waits on both lanes.
  fw.blockOrder.threadSlot[1] = 3;
  EXPECT_TRUE(fw.blockOrder.waitStage(1, 98, 1, 0, 10));
  EXPECT_TRUE(fw.blockOrder.waitStage(1, 98, 1, 1, 10));
  path.stop();
}

// A block that crashes while its predecessor still runs finishes after
// it: finishing first would clear the predecessor's slot too early, and the
// predecessor's late finish would stand there for the slot's next block.
TEST(ProcessingThreadCrash, FinishesOnlyAfterItsPredecessor) {
  FrameWork fw(false);
  CollectThread path(nullptr, false);
  path.frameWork.store(&fw);
  ProcessingThread* t = path.thread(0);
  ASSERT_NE(t, nullptr);
  BlockOrder& order = fw.blockOrder;
  t->blockSlot = 2;
  order.threadSlot[1] = 1;
  order.signalStage(1, 50, 0);  // the predecessor is in its chain
  std::thread crashed([&] { t->handleCrash(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(order.marks[2][0].load(), kMarkFinished) << "finished before its predecessor";
  order.signalStage(1, kMarkFinished, 1);
  order.signalStage(1, kMarkFinished, 0);
  crashed.join();
  EXPECT_EQ(order.marks[2][0].load(), kMarkFinished);
  EXPECT_EQ(order.marks[2][1].load(), kMarkFinished);
  EXPECT_NE(order.marks[1][0].load(), kMarkFinished) << "a stale finish stands in slot 1";
  EXPECT_NE(order.marks[1][1].load(), kMarkFinished) << "a stale finish stands in slot 1";
  path.stop();
}

namespace {

// The output sink of the next test: crashes on the call numbered
// `crashAtCall`.
std::atomic<int32_t> sinkCalls{0};
std::atomic<int32_t> crashAtCall{1};
void crashingSink(void*, int32_t, const float*, int32_t, int32_t, int32_t) {
  if (sinkCalls.fetch_add(1) == crashAtCall.load()) std::raise(SIGFPE);
}

}  // namespace

// With one processing thread the driver runs the blocks itself. A block
// that crashes (here in its output stage, after its block-order finish) is
// one block crash; the blocks after it run and are delivered without
// waiting for it, and the output lock it held is free again.
TEST(ProcessingThreadCrash, AnInlineBlockThatCrashesReleasesWhatItHeld) {
  installCrashHandlers();
  createFftSetups();
  {
    FrameWork fw(false);
    CollectThread path(nullptr, false);
    path.frameWork.store(&fw);
    path.sink.write = crashingSink;
    PathSettings settings;
    settings.processingThreads = 1;
    settings.geometry = NormalGeometryInput{12, 4096, 2048, 4096, 2048, 48000.0f, 48000.0f, 1, 1};
    NormalDriver driver;
    driver.path = &path;
    driver.settings = &settings;
    fillDitherTable(driver.dither);
    InputGroups groups;
    std::vector<float> in(2 * 960, 1000.0f);
    const int32_t channels[4] = {2, 0, 0, 0};
    auto chunk = [&] {
      const float* sources[4] = {in.data(), nullptr, nullptr, nullptr};
      groups.load(sources, 960, channels);
      runNormalDriver(driver, groups, true, 960, 48000.0f);
    };
    sinkCalls.store(0);
    crashAtCall.store(1);
    const int32_t crashesBefore = pendingMessage.counter.load();
    testing::internal::CaptureStderr();
    for (int at = 0; at < 24000; at += 960) chunk();
    // The last block crashes too: right after it the thread's slot holds
    // nothing, so the path can stop.
    crashAtCall.store(sinkCalls.load());
    while (sinkCalls.load() <= crashAtCall.load()) chunk();
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(path.thread(0)->pending.load(), 0);
    EXPECT_EQ(path.thread(0)->busy.load(), 0);
    EXPECT_EQ(pendingMessage.counter.load(), crashesBefore + 2);
    EXPECT_GT(sinkCalls.load(), 4) << "the blocks after the crash were not delivered";
    EXPECT_EQ(messages.find("Block order"), std::string::npos) << messages;
    EXPECT_EQ(path.stallCount.load(), 0);
    bool lockFree = false;
    std::thread other([&] {
      lockFree = pthread_mutex_trylock(&path.collectLock) == 0;
      if (lockFree) pthread_mutex_unlock(&path.collectLock);
    });
    other.join();
    EXPECT_TRUE(lockFree) << "the crashed block kept the output lock";
    path.stop();
    fw.stopChains();
  }
  releaseFftSetups();
}

// A processing thread whose block crashed has ended. The dispatch does not
// start it again (a block would make and join a thread on the audio path):
// it only drops the slot's blocks and re-arms the output mute until the
// supervisor's round has started the thread, and the slot then takes
// blocks again.
TEST(ProcessingThreadCrash, TheSupervisorRestartsACrashedThreadNotTheDispatch) {
  installCrashHandlers();
  CollectThread path(nullptr, false);
  path.prepareThreads(2);
  ProcessingThread* t = path.thread(1);
  ASSERT_NE(t, nullptr);
  // A crash inside the thread's body while it waits for its next block.
  while (t->kernelTid.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  testing::internal::CaptureStderr();
  pthread_kill(t->handle, SIGFPE);
  for (int i = 0; i < 2000 && !(t->restartPending.load() && t->finished.load()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(t->restartPending.load(), 1);
  ASSERT_TRUE(t->finished.load());
  const pthread_t crashedHandle = t->handle;

  path.requestedThreads = 2;
  path.activeThreads = 2;
  path.currentSlot = 1;
  const int32_t stalls = path.stallCount.load();
  path.dispatchBlock();
  int go = -1;
  sem_getvalue(&t->go, &go);
  EXPECT_EQ(go, 0) << "a block was handed to the ended thread";
  EXPECT_EQ(t->restartPending.load(), 1) << "the dispatch restarted the thread";
  EXPECT_TRUE(t->finished.load());
  EXPECT_EQ(t->handle, crashedHandle);
  EXPECT_EQ(path.currentSlot, 1) << "the dropped block moved the rotation on";
  EXPECT_EQ(path.stallCount.load(), stalls + 1) << "the mute was not re-armed";

  EXPECT_EQ(path.restartCrashedThreads(), 1);
  EXPECT_EQ(t->restartPending.load(), 0);
  EXPECT_EQ(path.restartCrashedThreads(), 0) << "a running thread was restarted";
  path.dispatchBlock();
  EXPECT_EQ(path.currentSlot, 0) << "the restarted slot took no block";
  // The new thread takes the block's go (with no framework it skips it).
  for (int i = 0; i < 2000 && go != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sem_getvalue(&t->go, &go);
  }
  EXPECT_EQ(go, 0) << "the restarted thread does not serve its slot";
  EXPECT_FALSE(t->finished.load());
  t->pending.store(0);  // the skipped block's input
  path.stop();
}

// The driver's wait for the next slot's order gives up on a starved
// machine while that slot's thread is still in its block. The dispatch
// must not hand the thread the next block then (it would rewrite the
// geometry, controls, input and block-order slot the running block reads,
// and two blocks would share one slot): the blocks are dropped until the
// collect thread has taken the held one, and the results read only then.
TEST(CollectDispatch, AnOrderWaitThatGaveUpHandsTheBusyThreadNoBlock) {
  CollectThread path(nullptr, false);
  path.prepareThreads(2);
  path.requestedThreads = 2;
  path.activeThreads = 2;
  path.stallWaitMs = 20;
  ProcessingThread* t = path.thread(1);
  ASSERT_NE(t, nullptr);
  // Slot 1's thread holds a block the collect thread has not taken: its
  // order is out, and the driver has just dispatched to slot 0.
  ASSERT_EQ(sem_trywait(&t->order), 0);
  path.currentSlot = 1;
  path.lastDispatchThreaded = true;
  path.blockSequence = 5;  // the slot a block handed over now would take
  const int32_t slotBefore = t->blockSlot, stalls = path.stallCount.load();
  ASSERT_NE(slotBefore, 5);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(path.waitForNextSlot());
  for (int block = 0; block < 3; ++block) {
    path.dispatchBlock();
    EXPECT_FALSE(path.waitForNextSlot()) << "results read from a thread inside its block";
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(t->pending.load(), 0) << "a block was handed to the busy thread";
  EXPECT_EQ(t->blockSlot, slotBefore) << "the running block's order slot was rewritten";
  EXPECT_EQ(path.currentSlot, 1) << "the dropped blocks moved the rotation on";
  EXPECT_EQ(path.stallCount.load(), stalls + 4) << "the mute was not re-armed for each";

  // The collect thread takes the held block: its results, then the slot.
  t->results[3] = 1234;
  t->finishedFrames = 56;
  t->resultsValid.store(1);
  sem_post(&t->order);
  path.dispatchBlock();
  EXPECT_EQ(path.driverResults[3], 1234);
  EXPECT_EQ(path.driverFinished, 56);
  EXPECT_EQ(path.currentSlot, 0) << "the slot took no block once its order was back";
  EXPECT_EQ(t->blockSlot, 5);
  int go = -1;
  sem_getvalue(&t->go, &go);
  for (int i = 0; i < 2000 && go != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sem_getvalue(&t->go, &go);
  }
  EXPECT_EQ(go, 0) << "the thread did not take its block";
  EXPECT_EQ(path.stallCount.load(), stalls + 4);
  t->pending.store(0);  // the block, skipped without a framework
  path.stop();
}

TEST(ProcessingThreadCrash, TenCrashesWithinTenMinutesEscalate) {
  clock_t times[10];
  for (int i = 0; i < 10; ++i) times[i] = 1000000 * i;  // one second apart
  EXPECT_TRUE(ProcessingThread::crashesEscalate(times, 0, 10, 9000000));
  EXPECT_FALSE(ProcessingThread::crashesEscalate(times, 0, 9, 9000000));     // only nine
  EXPECT_FALSE(ProcessingThread::crashesEscalate(times, 0, 10, 600000001));  // spread out
}

TEST(CollectRouting, RingsAndOutputsFollowTheGroups) {
  struct Case {
    uint8_t flag, s0, s1, secondEnabled, firstEnabled;
    bool chain;
    CollectRoute want;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 1, false, {false, true, true, false}},
      {0, 0, 0, 0, 1, true, {true, false, true, false}},
      {1, 0, 0, 1, 1, false, {true, false, true, true}},
      {1, 0, 0, 0, 0, false, {false, true, false, false}},  // no normal-capable group
      {0, 1, 1, 0, 1, false, {true, false, true, true}},
      {0, 1, 0, 0, 1, false, {false, true, true, false}},
  };
  for (const Case& c : cases) {
    OutputRouting r;
    r.routingFlag = c.flag;
    r.switches[0] = c.s0;
    r.switches[1] = c.s1;
    r.groups[0].enabled = c.firstEnabled;
    r.groups[1].enabled = c.secondEnabled;
    const CollectRoute got = routeBlock(r, c.chain);
    EXPECT_EQ(got.ringZero, c.want.ringZero);
    EXPECT_EQ(got.active, c.want.active);
    EXPECT_EQ(got.mainRouted, c.want.mainRouted);
    EXPECT_EQ(got.secondRouted, c.want.secondRouted);
  }
}

}  // namespace quillon
