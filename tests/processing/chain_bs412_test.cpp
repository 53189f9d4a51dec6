// The MPX power controller in the chain: built for the normal path only,
// its passes run with the BS.412-final switch and bring a programme over
// the limit down, its final pass measures the output.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "chain_path.h"
#include "fm/bs412/bs412_controller.h"

namespace quillon {

namespace {

using namespace chain_test;

// `blocks` frames of 1,024 of a 1 kHz sine of amplitude `a` in both
// channels through the path; `weighted`: each frame weighted by the
// geometry's output window on entry, as the program's frames are.
void runSine(Path<false>& p, double a, int32_t blocks, bool weighted = false) {
  int64_t sample = 0;
  std::vector<float> x(2 * kRow, 0.0f);
  const float* entry = weighted && p.geometry.windows ? p.geometry.windows->Wo : nullptr;
  for (int32_t block = 0; block < blocks; ++block) {
    for (int32_t i = 0; i < 1024; ++i) {
      const float v = static_cast<float>(
          (entry ? entry[i] : 1.0f) * a *
          std::sin(2.0 * 3.14159265358979323846 * 1000.0 * (sample + i) / 48000.0));
      x[i] = v;
      x[kRow + i] = v;
    }
    sample += p.geometry.advance;
    p.runBlock(0, block % 8, x.data());
  }
}

TEST(ChainBs412, NormalPathBuildsTheController) {
  Path<false> normal(1024, 1);
  auto* c = dynamic_cast<Bs412Controller*>(normal.stages->slots[kSlotBs412]);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(normal.stages->kinds[kSlotBs412].loudness, c);
  Path<true> lowLatency(128, 1);
  EXPECT_EQ(lowLatency.stages->slots[kSlotBs412], nullptr);
}

TEST(ChainBs412, ProgrammeOverTheLimitIsBroughtDown) {
  // A sine 6 dB over 0 dBr: twice the amplitude of +-19 kHz of 75 kHz.
  const double a = 2.0 * 32768.0 * 19.0 / 75.0;
  for (const uint8_t on : {0, 1}) {
    Path<false> p(1024, 1);
    auto* c = dynamic_cast<Bs412Controller*>(p.stages->slots[kSlotBs412]);
    ASSERT_NE(c, nullptr);
    p.stages->controls.bs412Final = on;
    p.stages->controls.bs412Location = 0;
    p.stages->enables[kEnBs412] = on;
    // A first start: its first seconds are seconds of a minute that was
    // silent before, so the gain comes down as that minute fills.
    runSine(p, a, static_cast<int32_t>(20.0 * 48000.0 / p.geometry.advance));
    // What the meter tick's warning reads: the block's switch as 412-2
    // left it, and the gain the controller shows.
    EXPECT_EQ(p.stages->publishedBs412On.load(), on);
    EXPECT_EQ(c->readings().gain.load(), c->gainLevel());
    if (on) {
      EXPECT_LT(c->gainLevel(), 0.6f);
      EXPECT_EQ(c->measuringInChain(), 1);
      EXPECT_GT(c->finalPower(), 0.0f);
    } else {
      EXPECT_EQ(c->gainLevel(), 1.0f);
      EXPECT_EQ(c->measuringInChain(), 0);
    }
  }
}

// The safety limiter runs on the chain's frames: with the slow gain held
// (no interval weighs in), a programme 6 dB over the limit is brought under
// it by the limiter alone (the final pass's 60 s figure), one 6 dB under it
// passes. The rig's frames arrive weighted by the output window, as the
// program's do, and its final pass reads them so: each reading is compared
// with the same programme's with the limiter off (peak factor below 1), four
// times the limit for the loud one.
TEST(ChainBs412, SafetyLimiterRunsOnTheChainFrames) {
  auto finalPower = [](double a, float peakFactor, int32_t& calls) {
    Path<false> p(1024, 1);
    // The program's frames carry their window set (this rig's do not).
    WindowSet windows{};
    allocThreadBuffers(&windows, false);
    p.geometry.windows = &windows;
    reconfigureThreadBuffers(&windows, &p.geometry, 1);
    auto* c = dynamic_cast<Bs412Controller*>(p.stages->slots[kSlotBs412]);
    EXPECT_NE(c, nullptr);
    if (!c) return 0.0f;
    p.stages->controls.bs412Final = 1;
    p.stages->controls.bs412Location = 0;
    p.stages->enables[kEnBs412] = 1;
    Bs412Settings& s = c->settings();
    for (float& w : s.weights) w = 0.0f;
    s.peakFactor = peakFactor;
    s.limiterRise = 0.0003f;
    s.limiterFall = 0.015f;
    runSine(p, a, 200, true);
    calls = c->limiter().kernelCalls;
    EXPECT_EQ(c->gainLevel(), 1.0f);
    const float power = c->finalPower();
    freeWindowSet(&windows);
    return power;
  };
  for (const int32_t k : {0, 1}) {
    const double a = (k ? 2.0 : 0.5) * 32768.0 * 19.0 / 75.0;
    int32_t calls = 0, offCalls = 0;
    const float on = finalPower(a, 1.5f, calls);
    const float off = finalPower(a, 0.5f, offCalls);
    EXPECT_GT(calls, 0) << k;
    EXPECT_EQ(offCalls, 0) << k;
    if (k) {
      EXPECT_LE(on, off / 4.0f);
      EXPECT_GE(on, off / 8.0f);
    } else {
      EXPECT_NEAR(on / off, 1.0f, 0.01f);
    }
  }
}

}  // namespace

}  // namespace quillon
