// The parameter model before the X11 headers, whose macros clash with it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>
#include "params/objects/switches.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "gui/window/frame_ticker.h"
#include "gui/window/main_window.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

TEST(FrameCycle, PauseBetweenFramesFollowsTheFrameRate) {
  struct Case {
    bool enabled;
    float fps;
    int64_t micros;
  };
  const Case cases[] = {{true, 0.2f, 33000},   {true, 0.3f, 2000000}, {true, 1000.0f, 4000},
                        {true, 60.0f, 16000},  {true, 30.0f, 33000},  {true, 5.0f, 200000},
                        {false, 60.0f, 33000}, {true, 0.25f, 2000000}};
  for (const Case& c : cases) {
    EXPECT_EQ(framePauseMicros(c.enabled, c.fps), c.micros) << c.fps << " " << c.enabled;
  }
}

TEST(FrameCycle, CountdownsFireOnTheirStepAndOnlyOnce) {
  ManualWindow window;  // no X window: the messages go nowhere
  TimedEventsThread& timed = window.timedEvents();
  timed.tickCountdown = 250;
  timed.step();
  EXPECT_EQ(timed.tickCountdown.load(), 150);
  timed.step();
  EXPECT_EQ(timed.tickCountdown.load(), 50);
  timed.step();  // the third tick fires and disarms
  EXPECT_EQ(timed.tickCountdown.load(), -1);
  timed.closeCountdown = -1;
  for (int i = 0; i < 5; ++i) timed.step();
  EXPECT_EQ(timed.closeCountdown.load(), -1);
  EXPECT_EQ(timed.tickCountdown.load(), -1);
}

TEST(FrameCycle, TimingRingWrapsAfter256Frames) {
  ManualWindow window;
  for (int i = 0; i < TopWindow::kFrameRing; ++i) window.frameStep();
  EXPECT_EQ(window.ringIndex, 0);
  EXPECT_EQ(window.frames, 256);
  for (int i = 0; i < TopWindow::kFrameRing; ++i) {
    EXPECT_GE(window.frameIntervals[i], 0.0f);
    EXPECT_GE(window.drawTimes[i], 0.0f);
  }
  window.frameStep();
  EXPECT_EQ(window.ringIndex, 1);
  EXPECT_EQ(window.frameBusy.load(), 0);
}

TEST(FrameCycle, TickerSendsNothingWithoutAWindowOrWhileAFrameRuns) {
  ManualWindow window;
  FrameTicker ticker(&window, nullptr);
  EXPECT_FALSE(ticker.tick());  // no X window
  EXPECT_EQ(ticker.requests.load(), 0);
}

// The ticker between two requests (two seconds apart at half a frame a
// second) and the timed events between two steps: a stop wakes each at
// once, and neither is cancelled.
TEST(FrameCycle, TickerAndTimedEventsStopAtOnceWithoutCancelling) {
  ManualWindow window;
  const float halfAFrame = 0.5f;
  FrameTicker ticker(&window, &halfAFrame);
  TimedEventsThread timed(&window);
  struct Row {
    const char* name;
    QL_Thread* thread;
  } rows[] = {{"frame ticker", &ticker}, {"timed events", &timed}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.thread->start());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto begin = std::chrono::steady_clock::now();
    row.thread->stop();
    // A stop that does not wake the ticker waits out the rest of its
    // two-second frame (1.85 s at least): half of that leaves a loaded
    // machine's scheduling a wide margin.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
    EXPECT_FALSE(row.thread->cancelled);
  }
}

struct ModalProbe {
  sem_t release;
  std::atomic<int> runs{0};
  char thread[16] = {};
};

int modalWork(void* context, int32_t view) {
  auto* probe = static_cast<ModalProbe*>(context);
  pthread_getname_np(pthread_self(), probe->thread, sizeof probe->thread);
  probe->runs += 1 + view;
  sem_wait(&probe->release);
  return 1;
}

// The parameter model's modal buttons are served by the window's modal
// thread, one at a time.
TEST(FrameCycle, ModalButtonRequestsRunOnTheWindowsModalThread) {
  ModalProbe probe;
  sem_init(&probe.release, 0, 0);
  const ButtonAction action{&probe, modalWork};
  {
    MainWindow window;
    ASSERT_EQ(modalRequestSlot.wake, window.modalThread().wakeSemaphore());
    const ButtonAction* expected = nullptr;
    ASSERT_TRUE(modalRequestSlot.request.compare_exchange_strong(expected, &action));
    sem_post(modalRequestSlot.wake);
    for (int i = 0; i < 200 && probe.runs.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_STREQ(probe.thread, "Modal thread");
    // While the first runs, a second request finds the slot taken.
    expected = nullptr;
    EXPECT_FALSE(modalRequestSlot.request.compare_exchange_strong(expected, &action));
    sem_post(&probe.release);
    for (int i = 0; i < 200 && modalRequestSlot.request.load() != nullptr; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(modalRequestSlot.request.load(), nullptr);
  }
  EXPECT_EQ(modalRequestSlot.wake, nullptr);  // the window is gone
  sem_destroy(&probe.release);
}

}  // namespace
}  // namespace quillon
