#include "processing/load_estimate.h"

#include <gtest/gtest.h>

namespace quillon {

TEST(LoadEstimate, EmptyHistoryIsHalf) {
  LoadHistory h;
  float load = -1, window = -1;
  estimateLoad(h, &load, &window);
  EXPECT_FLOAT_EQ(load, 0.5f);
  EXPECT_FLOAT_EQ(window, 0.5f);
}

TEST(LoadEstimate, SteadyTimingsOverWholeHistory) {
  LoadHistory h;
  for (int i = 0; i < 300; ++i) h.record(0.010f, 0.030f);
  float load, window;
  estimateLoad(h, &load, &window);
  EXPECT_NEAR(window, (1.0 + 2.56) / (2.0 + 10.24), 1e-5);
  EXPECT_FLOAT_EQ(load, window);
}

TEST(LoadEstimate, NegativeDurationsAreSkipped) {
  LoadHistory h;
  h.record(-0.001f, 0.5f);
  h.record(0.5f, -0.001f);
  EXPECT_EQ(h.historyIndex.load(), 0);
}

// With a small threshold step the partial windows come into play: a load
// that is steady agrees with its windows, one that just changed does not
// and is reported by its most recent window.
TEST(LoadEstimate, PartialWindows) {
  LoadHistory steady;
  steady.loadStep = 1.0f;  // thresholds at 1, 2, 3, 4, 5 s
  for (int i = 0; i < 256; ++i) steady.record(0.01f, 0.01f);
  float load, window;
  estimateLoad(steady, &load, &window);
  EXPECT_NEAR(window, 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(load, window);

  LoadHistory changed;
  changed.loadStep = 4.0f;                                     // thresholds at 4, 8, 12, 16, 20 s
  for (int i = 0; i < 200; ++i) changed.record(0.005f, 0.1f);  // long idle past
  for (int i = 0; i < 56; ++i) changed.record(0.1f, 0.005f);   // busy just now
  estimateLoad(changed, &load, &window);
  // p[0] is the share at the first threshold: mostly the busy recent blocks.
  EXPECT_GT(load, 0.5f);
  EXPECT_LT(window, load);
}

TEST(LoadEstimate, LowLatencyMeanDividesBySetting) {
  LoadHistory a;
  const LoadHistory* normal[kMaxNormalThreads] = {&a, nullptr, &a};
  const LoadHistory* lqll[kMaxLowLatencyThreads] = {&a, nullptr, nullptr};
  const LoadStep s = computeLoadStep(normal, 3, lqll, 2);
  EXPECT_FLOAT_EQ(s.threadLoad[0], 0.5f);
  EXPECT_FLOAT_EQ(s.threadLoad[1], 0.0f);
  EXPECT_FLOAT_EQ(s.maxLoad, 0.5f);
  EXPECT_FLOAT_EQ(s.lqllLoad, 0.25f);
  const LoadStep off = computeLoadStep(normal, 1, lqll, 0);
  EXPECT_FLOAT_EQ(off.lqllLoad, 0.0f);
}

}  // namespace quillon
