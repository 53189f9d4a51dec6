// The gain limiter step ("Limit instead of clip") on hand-made frames.

#include "clipper/engine/gain_limiter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quillon {
namespace {

struct LimiterFrame {
  explicit LimiterFrame(int32_t n) : x(n + 1, 0.0f), overshoot(n), measure(n), gain(n) {}
  GainLimiterWork work() { return {overshoot.data(), measure.data(), gain.data()}; }
  std::vector<float> x, overshoot, measure, gain;
};

TEST(GainLimiter, FrameInsideTheCeilingIsUnchanged) {
  for (uint8_t tables : {uint8_t{0}, uint8_t{1}}) {
    const int32_t n = 512;
    LimiterFrame f(n);
    for (int32_t i = 0; i < n; ++i) f.x[i] = 0.9f * std::sin(0.05f * i);
    f.x[n] = 7.0f;
    const std::vector<float> before = f.x;
    GainLimiterState st;
    GainLimiterSettings set;
    set.speedTables = tables;
    gainLimitStep(st, set, f.work(), f.x.data(), nullptr, 1, 1.0f, n, n / 2, 48000.0f);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(f.x[i], before[i]) << int(tables) << " " << i;
    EXPECT_EQ(f.x[n], 0.0f);  // the guard sample
    EXPECT_EQ(st.counter, 1);
  }
}

TEST(GainLimiter, SinglePeakIsLimitedWithRampsAroundIt) {
  // One sample at 4 x the ceiling in a quiet frame: gain 0.25 there, a ramp
  // down ahead of it and a recovery after it, never below 0.25 elsewhere.
  const int32_t n = 1024, peak = 600;
  LimiterFrame f(n);
  for (int32_t i = 0; i < n; ++i) f.x[i] = 0.5f;
  f.x[peak] = 4.0f;
  GainLimiterState st;
  GainLimiterSettings set;
  gainLimitStep(st, set, f.work(), f.x.data(), nullptr, 1, 1.0f, n, n / 2, 48000.0f);
  EXPECT_NEAR(f.x[peak], 1.0f, 1e-6f);  // 4 x 0.25
  EXPECT_EQ(f.x[0], 0.5f);              // sample 0 is never scaled
  for (int32_t i = 1; i < n; ++i) {
    if (i == peak) continue;
    const float g = f.x[i] / 0.5f;
    ASSERT_GE(g, 0.25f - 1e-6f) << i;
    ASSERT_LE(g, 1.0f) << i;
  }
  // Ahead of the peak the gain falls towards it; after it, it recovers.
  EXPECT_LT(f.x[peak - 1], f.x[peak - 40]);
  EXPECT_LT(f.x[peak + 1], f.x[peak + 200]);
  EXPECT_LT(f.x[peak - 1], 0.5f);
}

TEST(GainLimiter, EverySampleEndsInsideTheCeiling) {
  const int32_t n = 2048;
  LimiterFrame f(n);
  std::vector<float> env(n);
  for (int32_t i = 0; i < n; ++i) {
    env[i] = 0.2f + 0.8f * std::sin(3.14159265f * i / n);
    f.x[i] = 3.0f * std::sin(0.02f * i) + 1.5f * std::sin(0.37f * i);
  }
  GainLimiterState st;
  GainLimiterSettings set;
  for (int32_t call = 0; call < 3; ++call) {
    std::vector<float> x = f.x;
    gainLimitStep(st, set, f.work(), x.data(), env.data(), 1, 2.0f, n, n / 2, 48000.0f);
    for (int32_t i = 1; i < n; ++i) ASSERT_LE(std::fabs(x[i]), 2.0f * env[i] * 1.0001f) << i;
  }
  EXPECT_EQ(st.counter, 3);
}

// A null envelope counts as one of 1.0 throughout: the same bits in the
// frame and the carried state, with and without the speed tables, at the
// base rate and 4x, over three calls (the slots' saved state read back),
// on a frame whose peaks pass the ceiling by several times.
TEST(GainLimiter, NullEnvelopeHasTheBitsOfOnes) {
  for (uint8_t tables : {uint8_t{0}, uint8_t{1}}) {
    for (int32_t a : {1, 4}) {
      const int32_t frame = 1024, n = frame * a;
      GainLimiterSettings set;
      set.speedTables = tables;
      GainLimiterState withNull, withOnes;
      const std::vector<float> ones(frame, 1.0f);
      for (int32_t call = 0; call < 3; ++call) {
        LimiterFrame f(n), g(n);
        for (int32_t i = 0; i < n; ++i)
          f.x[i] = 2.5f * std::sin(0.013f * float(i + 97 * call)) + 0.9f * std::sin(0.41f * i);
        f.x[n / 3] = 7.0f;
        g.x = f.x;
        gainLimitStep(withNull, set, f.work(), f.x.data(), nullptr, a, 1.5f, frame, frame / 2,
                      48000.0f);
        gainLimitStep(withOnes, set, g.work(), g.x.data(), ones.data(), a, 1.5f, frame, frame / 2,
                      48000.0f);
        for (int32_t i = 0; i <= n; ++i)
          ASSERT_EQ(std::bit_cast<uint32_t>(f.x[i]), std::bit_cast<uint32_t>(g.x[i]))
              << "tables " << int(tables) << " a " << a << " call " << call << " at " << i;
        EXPECT_LT(std::fabs(f.x[n / 3]), 1.5f * 1.0001f);
        for (int32_t s = 0; s < GainLimiterState::kSlots; ++s) {
          ASSERT_EQ(std::bit_cast<uint32_t>(withNull.heldLevel[s]),
                    std::bit_cast<uint32_t>(withOnes.heldLevel[s]));
          ASSERT_EQ(std::bit_cast<uint32_t>(withNull.savedGain[s]),
                    std::bit_cast<uint32_t>(withOnes.savedGain[s]));
        }
      }
    }
  }
}

TEST(GainLimiter, SlotCounterStopsAtTheLastSlot) {
  LimiterFrame f(64);
  GainLimiterState st;
  GainLimiterSettings set;
  for (int32_t k = 0; k < 70; ++k)
    gainLimitStep(st, set, f.work(), f.x.data(), nullptr, 1, 1.0f, 64, 32, 48000.0f);
  EXPECT_EQ(st.counter, 63);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

TEST(GainLimiter, SpeedTablesAndOversampledFrames) {
  // With the speed tables the gain still falls ahead of a peak and recovers
  // after it; on a frame 4x oversampled the envelope of base sample i
  // serves samples 4i .. 4i + 3.
  for (int32_t a : {1, 4}) {
    const int32_t frame = 512, n = frame * a, peak = 300 * a;
    LimiterFrame f(n);
    std::vector<float> env(frame, 1.0f);
    for (int32_t i = 0; i < frame; ++i) env[i] = i < 100 ? 0.5f : 1.0f;
    for (int32_t i = 0; i < n; ++i) f.x[i] = 0.4f;
    f.x[peak] = 4.0f;
    f.x[10 * a] = 0.9f;  // over the 0.5 envelope of base sample 10
    GainLimiterState st;
    GainLimiterSettings set;
    set.speedTables = 1;
    gainLimitStep(st, set, f.work(), f.x.data(), env.data(), a, 1.0f, frame, frame / 2, 48000.0f);
    EXPECT_NEAR(f.x[peak], 1.0f, 1e-5f) << a;
    EXPECT_LE(f.x[10 * a], 0.5f + 1e-6f) << a;
    EXPECT_LT(f.x[peak + 1], f.x[peak + 150 * a]) << a;  // recovering
    EXPECT_LT(f.x[peak - 1], 0.4f) << a;                 // fallen ahead of the peak
    for (int32_t i = 1; i < n; ++i) ASSERT_LE(std::fabs(f.x[i]), env[i / a] * 1.0001f) << a << i;
  }
}

}  // namespace
}  // namespace quillon
