#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>

#include "gui/window/frame_ticker.h"
#include "gui/window/main_window.h"

namespace quillon {
namespace {

cpu_set_t affinityOf(pthread_t thread) {
  cpu_set_t set;
  CPU_ZERO(&set);
  pthread_getaffinity_np(thread, sizeof set, &set);
  return set;
}

// The GUI's CPU-affinity setting reaches the loop thread (the caller of the
// contents step), the modal thread and the frame ticker, once per change.
TEST(WindowAffinity, TheGuiSettingPinsTheGuiThreads) {
  const cpu_set_t original = affinityOf(pthread_self());
  int cpu = -1;
  for (int i = 0; i < 32 && cpu < 0; ++i)
    if (CPU_ISSET(i, &original)) cpu = i;
  ASSERT_GE(cpu, 0);
  MainWindow window;  // no display: only its threads matter here
  FrameTicker ticker(&window, nullptr);
  ASSERT_TRUE(ticker.start());
  window.frameTicker = &ticker;

  window.guiAffinity[0] = cpu;  // that CPU alone
  window.onContentsUpdate();
  for (pthread_t thread : {pthread_self(), window.modalThread().handle, ticker.handle}) {
    const cpu_set_t now = affinityOf(thread);
    EXPECT_EQ(CPU_COUNT(&now), 1);
    EXPECT_TRUE(CPU_ISSET(cpu, &now));
  }
  // The explicit mask form, with two CPUs when there are two.
  int second = -1;
  for (int i = cpu + 1; i < 32 && second < 0; ++i)
    if (CPU_ISSET(i, &original)) second = i;
  if (second >= 0) {
    window.guiAffinity[0] = 1023;
    window.guiAffinity[2] = static_cast<int32_t>((1u << cpu) | (1u << second));
    window.onContentsUpdate();
    const cpu_set_t now = affinityOf(window.modalThread().handle);
    EXPECT_EQ(CPU_COUNT(&now), 2);
    EXPECT_TRUE(CPU_ISSET(second, &now));
  }
  window.frameTicker = nullptr;
  ticker.stop();
  pthread_setaffinity_np(pthread_self(), sizeof original, &original);
}

// The window's content goes (its modal thread stopped) while the loop
// thread applies a changing affinity: the step either ran before the stop
// or finds no modal thread, never the handle of the joined one.
TEST(WindowAffinity, AModalThreadStoppedDuringTheAffinityStepIsNeverPassedOn) {
  const cpu_set_t original = affinityOf(pthread_self());
  int cpus[2] = {-1, -1};
  for (int i = 0, n = 0; i < 32 && n < 2; ++i)
    if (CPU_ISSET(i, &original)) cpus[n++] = i;
  if (cpus[1] < 0) cpus[1] = cpus[0];
  ASSERT_GE(cpus[0], 0);
  MainWindow window;  // no display: only its threads matter here
  pthread_t modal = 0;
  window.withHelperHandles([&](pthread_t, pthread_t m) { modal = m; });
  EXPECT_EQ(modal, window.modalThread().handle);
  ASSERT_NE(modal, pthread_t{0});

  std::atomic<bool> stopped{false};
  std::atomic<int32_t> steps{0};
  std::thread loop([&] {
    // The loop thread alone writes the setting, as a frame does; it goes on
    // a few steps after the stop.
    int32_t after = 0;
    for (int32_t i = 0; after < 20; ++i) {
      if (stopped) ++after;
      window.guiAffinity[0] =
          (i & 1) != 0 ? cpus[1] : (cpus[0] == cpus[1] ? kAffinityAll : cpus[0]);
      window.onContentsUpdate();
      steps = i;
    }
  });
  while (steps < 20) std::this_thread::yield();
  window.releaseContent();
  stopped = true;
  loop.join();
  window.withHelperHandles([&](pthread_t, pthread_t m) { modal = m; });
  EXPECT_EQ(modal, pthread_t{0});
}

}  // namespace
}  // namespace quillon
