#include "processing/load_estimate.h"

#include <gtest/gtest.h>

#include <time.h>

#include <array>
#include <thread>
#include <vector>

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
  h.record(0.0f, 0.5f);  // zero is a duration
  h.record(0.5f, 0.0f);
  EXPECT_EQ(h.historyIndex.load(), 2);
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

// The estimate worked out in double precision from its steps: sums from one
// second each, a partial ratio at every threshold crossing, and the bands
// (0.85 + 0.02 j) to (1.15 - 0.02 j) of the reference that the partial
// ratios must keep.
void referenceLoad(const std::vector<std::array<double, 2>>& newestFirst, double step, double* load,
                   double* window) {
  double a = 1, b = 1, threshold = step, p[5] = {};
  int e = 0;
  bool early = false;
  for (const auto& entry : newestFirst) {
    if (entry[0] > 0 || entry[1] > 0) {
      a += entry[0];
      b += entry[1];
    }
    if (a + b > threshold) {
      p[e] = a / (a + b);
      if (e == 4) {
        early = true;
        break;
      }
      threshold += step;
      ++e;
    }
  }
  const double l = early ? p[4] : a / (a + b);
  *window = l;
  *load = l;
  for (int j = early ? 4 : e - 1; j >= 0; --j) {
    if (p[j] < (0.85 + 0.02 * j) * l || p[j] > (1.15 - 0.02 * j) * l) {
      *load = p[0];
      return;
    }
  }
}

// Histories of 256 blocks, oldest first, as stretches of equal blocks.
TEST(LoadEstimate, PartialWindowsFollowTheirBands) {
  struct Stretch {
    int32_t blocks;
    float busy, idle;
  };
  struct Case {
    const char* what;
    float step;
    std::vector<Stretch> history;
  };
  const Case cases[] = {
      {"steady, no threshold reached", 1.0e9f, {{256, 0.2f, 0.3f}}},
      {"steady, early end at the fifth threshold", 10.15f, {{256, 0.2f, 0.3f}}},
      {"steady, three thresholds", 40.15f, {{256, 0.2f, 0.3f}}},
      {"busier now by a little: inside every band",
       10.15f,
       {{200, 0.2f, 0.3f}, {56, 0.22f, 0.28f}}},
      {"busier now: the most recent window", 10.15f, {{200, 0.2f, 0.3f}, {56, 0.3f, 0.2f}}},
      {"idle long ago", 40.15f, {{100, 0.02f, 0.48f}, {156, 0.2f, 0.3f}}},
      {"empty entries still cross thresholds",
       10.15f,
       {{200, 0.2f, 0.3f}, {30, 0, 0}, {26, 0.2f, 0.3f}}},
      {"never idle just now", 20.15f, {{230, 0.2f, 0.3f}, {26, 0.3f, 0}}},
      {"one threshold, its window agrees", 100.15f, {{256, 0.2f, 0.3f}}},
      {"one threshold, its window is idler", 100.15f, {{59, 0.45f, 0.05f}, {197, 0.1f, 0.4f}}},
      {"lower band of j = 0", 10.15f, {{132, 0.386f, 0.114f}, {124, 0.21f, 0.29f}}},
      {"lower band of a wider window", 10.15f, {{197, 0.271f, 0.229f}, {59, 0.207f, 0.293f}}},
      {"upper band of a wider window", 10.15f, {{193, 0.227f, 0.273f}, {63, 0.337f, 0.163f}}},
      {"upper bands narrowing", 10.15f, {{189, 0.215f, 0.285f}, {67, 0.323f, 0.177f}}},
      {"lower bands narrowing", 10.15f, {{178, 0.361f, 0.139f}, {78, 0.196f, 0.304f}}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadHistory h;
    h.loadStep = c.step;
    std::vector<std::array<double, 2>> newestFirst;
    for (const Stretch& s : c.history) {
      for (int32_t i = 0; i < s.blocks; ++i) {
        h.record(s.busy, s.idle);
        newestFirst.insert(newestFirst.begin(), {double(s.busy), double(s.idle)});
      }
    }
    double wantLoad, wantWindow;
    referenceLoad(newestFirst, c.step, &wantLoad, &wantWindow);
    float load, window;
    estimateLoad(h, &load, &window);
    EXPECT_NEAR(window, wantWindow, 1e-5);
    EXPECT_NEAR(load, wantLoad, 1e-5);
  }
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
  EXPECT_FLOAT_EQ(s.lqllWindowLoad, 0.25f);
  EXPECT_FLOAT_EQ(s.threadWindowLoad[2], 0.5f);
  EXPECT_FLOAT_EQ(s.maxWindowLoad, 0.5f);
  const LoadStep off = computeLoadStep(normal, 1, lqll, 0);
  EXPECT_FLOAT_EQ(off.lqllLoad, 0.0f);
  const LoadStep one = computeLoadStep(normal, 1, lqll, 1);
  EXPECT_FLOAT_EQ(one.lqllLoad, 0.5f);
}

// Samples of (wall, thread CPU) seconds and the share read afterwards.
TEST(ThreadLoadMeter, HandsOverTheShareOfEachFinishedSecond) {
  struct Case {
    const char* what;
    std::vector<std::array<double, 2>> samples;
    float share;
  };
  const Case cases[] = {
      {"nothing measured yet", {}, 0.0f},
      {"a span shorter than a second is not handed over", {{10.0, 2.0}, {10.9, 2.5}}, 0.0f},
      {"a quarter of one second", {{10.0, 2.0}, {10.5, 2.1}, {11.0, 2.25}}, 0.25f},
      {"the span may run past the second", {{10.0, 2.0}, {11.6, 2.8}}, 0.5f},
      {"the newest span replaces the older", {{0.0, 0.0}, {1.0, 0.9}, {2.0, 1.0}}, 0.1f},
      {"a CPU clock running backwards restarts the span",
       {{0.0, 5.0}, {0.5, 1.0}, {1.4, 1.2}, {1.6, 1.3}},
       0.3f / 1.1f},
      {"more CPU than wall time reads full", {{0.0, 0.0}, {1.0, 1.5}}, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThreadLoadMeter m;
    for (const auto& s : c.samples) m.sample(s[0], s[1]);
    EXPECT_NEAR(m.share(), c.share, 1e-6f);
  }
}

namespace {

double secondsOf(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

// A thread that is busy for a known part of each period and sleeps the
// rest: another thread reads that share from the meter. The expected share
// is what the busy thread tallied itself over the span the meter measured
// (its spins against the wall time of its periods); the tolerance allows
// for the one period by which the meter's span and the tally can differ.
TEST(ThreadLoadMeter, ReadsTheBusyShareOfARealThread) {
  ThreadLoadMeter meter;
  constexpr double kBusy = 0.004, kSleep = 0.006;
  double busyTotal = 0.0, wallTotal = 0.0;
  std::thread worker([&] {
    const double start = secondsOf(CLOCK_MONOTONIC);
    meter.sampleNow();
    while (secondsOf(CLOCK_MONOTONIC) - start < 1.05) {
      const double cpu0 = secondsOf(CLOCK_THREAD_CPUTIME_ID);
      while (secondsOf(CLOCK_THREAD_CPUTIME_ID) - cpu0 < kBusy) {
      }
      busyTotal += secondsOf(CLOCK_THREAD_CPUTIME_ID) - cpu0;
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(kSleep * 1e6)));
      meter.sampleNow();
      if (meter.share() > 0.0f) break;
    }
    wallTotal = secondsOf(CLOCK_MONOTONIC) - start;
  });
  worker.join();
  ASSERT_GT(wallTotal, 1.0);
  const double expected = busyTotal / wallTotal;
  const double tolerance = (kBusy + kSleep) / wallTotal + 0.02;
  EXPECT_NEAR(meter.share(), expected, tolerance);
  // A meter that never handed over a share fails whatever the tally; the
  // tally itself stays under the duty set (a loaded machine stretches the
  // spins against the wall time, so it has no lower bound: one run at a
  // load of 6 a core tallied 3 %).
  EXPECT_GT(meter.share(), 0.0f);
  EXPECT_GT(expected, 0.0);
  EXPECT_LT(expected, 0.45);
}

}  // namespace quillon
