#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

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

}  // namespace
}  // namespace quillon
