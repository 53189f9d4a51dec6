// The clip laws of one engine pass: which law runs when, and what each does
// to a tone over the ceiling.

#include "clipper/engine/pass_clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "clip_signals.h"

namespace quillon {
namespace clip {
namespace {

constexpr int32_t kPassN = 256;
constexpr float kG = 32768.0f;

struct LawPass {
  LawPass()
      : x(kPassN + 1, 0.0f),
        env(kPassN, 1.0f),
        residue(kPassN, -1.0f),
        over(kPassN),
        measure(kPassN),
        gain(kPassN) {
    c.N = kPassN;
    c.residue = residue.data();
    c.limiter.state = &state;
    c.limiter.settings = &settings;
    c.limiter.work = GainLimiterWork{over.data(), measure.data(), gain.data()};
    c.limiter.hop = kPassN / 2;
  }
  void tone(double peak) {
    for (int32_t i = 0; i < kPassN; ++i)
      x[i] = float(peak * std::sin(2 * clip_test::kPi * 8.0 * i / kPassN + 0.1));
  }
  std::vector<float> x, env, residue, over, measure, gain;
  GainLimiterState state;
  GainLimiterSettings settings;
  PassClip c;
};

TEST(PassClip, ReflectsOnASymmetricCeilingAndLeavesTheResidue) {
  for (uint8_t fast : {0, 1}) {
    LawPass p;
    p.c.fast = fast;
    // T = g, F = 0.25 g.
    p.x[0] = 1.5f * kG, p.x[1] = 3.0f * kG, p.x[2] = -1.5f * kG, p.x[3] = 0.7f * kG;
    p.x[4] = -3.0f * kG;
    limitStep(p.c, p.x.data(), p.env.data(), 1, kG, 0.25f * kG, 0.0f, 0, 0);
    EXPECT_FLOAT_EQ(p.x[0], 0.5f * kG);
    EXPECT_FLOAT_EQ(p.x[1], 0.25f * kG);
    EXPECT_FLOAT_EQ(p.x[2], -0.5f * kG);
    EXPECT_FLOAT_EQ(p.x[3], 0.7f * kG);
    EXPECT_FLOAT_EQ(p.x[4], -0.25f * kG);
    for (float r : p.residue) ASSERT_EQ(r, -1.0f);
  }
}

TEST(PassClip, AsymmetricCeilingClipsWithResidueThenCompensates) {
  for (uint8_t fast : {0, 1}) {
    LawPass p;
    p.c.fast = fast;
    p.c.lo = 0.9f;
    p.tone(1.5 * kG);
    const std::vector<float> in = p.x;
    limitStep(p.c, p.x.data(), p.env.data(), 1, kG, 0.25f * kG, 0.0f, 0, 0);
    for (int32_t i = 0; i < kPassN; ++i) {
      const double c = std::clamp(double(in[i]), -0.9 * kG, double(kG));
      ASSERT_FLOAT_EQ(p.x[i], float(c)) << i;
      ASSERT_NEAR(p.residue[i], std::fabs(in[i] - c), 0.01) << i;
    }
    // A later pass with progress 0.6: kmax is 0.875, not 1.1. A sample
    // whose overshoot r = 300 is three times its residue + 1 gets t =
    // 0.875, f = 7: pushed 7 r inside, residue 8 r (kmax 1.1 would push it
    // 11 r outwards).
    p.residue[10] = 99.0f;
    p.x[10] = kG + 300.0f;
    p.x[11] = kG;  // exactly at the ceiling: nothing moves, residue 0
    limitStep(p.c, p.x.data(), p.env.data(), 2, kG, 0.25f * kG, 0.6f, 0, 0);
    EXPECT_NEAR(p.x[10], kG - 2100.0f, fast ? 100.0f : 0.05f);
    EXPECT_NEAR(p.residue[10], 2400.0f, fast ? 100.0f : 0.05f);
    EXPECT_EQ(p.x[11], kG);
    EXPECT_EQ(p.residue[11], 0.0f);
  }
}

TEST(PassClip, ForcedClipOfAToneStopsAtTheCeiling) {
  LawPass p;
  p.tone(2.0 * kG);
  limitStep(p.c, p.x.data(), p.env.data(), 1, kG, 0.0f, 0.0f, 1, 0);
  const double peak = clip_test::peakOf(std::vector<double>(p.x.begin(), p.x.end() - 1), 0, kPassN);
  EXPECT_FLOAT_EQ(float(peak), kG);
  // Into a copy: the source stays; a frame length off the groups of four
  // leaves what lies past it.
  for (uint8_t fast : {0, 1}) {
    LawPass q;
    q.c.fast = fast;
    q.c.N = kPassN - 2;
    q.tone(2.0 * kG);
    std::vector<float> dst(kPassN + 1, -3.0f);
    const std::vector<float> src = q.x;
    clampCopyStep(q.c, q.x.data(), dst.data(), q.env.data(), 0.5f * kG);
    EXPECT_EQ(q.x, src);
    for (int32_t i = 0; i < kPassN - 2; ++i)
      ASSERT_FLOAT_EQ(dst[i], std::clamp(src[i], -0.5f * kG, 0.5f * kG)) << i;
    EXPECT_EQ(dst[kPassN - 2], -3.0f);
    EXPECT_EQ(dst[kPassN - 1], -3.0f);
  }
}

TEST(PassClip, WholeFrameModeScalesTheFrame) {
  LawPass p;
  for (int32_t i = 0; i < kPassN; ++i) p.x[i] = 2.0f * kG + float(i);
  const std::vector<float> in = p.x;
  // Through limitStep's block mode: the frame keeps its shape and its sum
  // lands on the ceiling's sum.
  limitStep(p.c, p.x.data(), p.env.data(), 1, kG, 0.0f, 0.0f, 0, 1);
  const double ratio = double(kG) * kPassN / std::accumulate(in.begin(), in.end() - 1, 0.0);
  for (int32_t i = 0; i < kPassN; ++i) ASSERT_NEAR(p.x[i], in[i] * ratio, 0.05) << i;
  // Inside the bounds: unchanged.
  for (int32_t i = 0; i < kPassN; ++i) p.x[i] = (i % 2 ? 1.5f : -1.5f) * kG;
  const std::vector<float> inside = p.x;
  clampStep(p.c, p.x.data(), p.env.data(), 1, kG);
  EXPECT_EQ(p.x, inside);
}

TEST(PassClip, GainLimiterTakesOverAfterTheFirstPass) {
  LawPass p;
  p.c.gainLimiterOn = 1;
  p.x[100] = 2.0f * kG;
  for (int32_t i = 90; i < 110; ++i)
    if (i != 100) p.x[i] = 0.8f * kG;
  const std::vector<float> in = p.x;
  // First pass of the block: a plain clamp, the neighbours untouched.
  clampStep(p.c, p.x.data(), p.env.data(), 0, kG);
  EXPECT_EQ(p.x[100], kG);
  EXPECT_EQ(p.x[99], in[99]);
  // Then the limiter: a gain falls ahead of the peak over its neighbours.
  p.c.firstPass = 1;
  p.x = in;
  limitStep(p.c, p.x.data(), p.env.data(), 2, kG, 0.0f, 0.0f, 0, 0);
  EXPECT_LE(p.x[100], kG * 1.0001f);
  EXPECT_LT(p.x[99], in[99] * 0.99f);
  // The clamp and the copy clamp hand the frame to the same limiter call.
  const std::vector<float> limited = p.x;
  for (bool copy : {false, true}) {
    LawPass q;
    q.c.gainLimiterOn = q.c.firstPass = 1;
    std::vector<float> dst(kPassN + 1, 0.0f);
    if (copy) {
      clampCopyStep(q.c, in.data(), dst.data(), q.env.data(), kG);
    } else {
      dst = in;
      clampStep(q.c, dst.data(), q.env.data(), 0, kG);
    }
    for (int32_t i = 0; i < kPassN; ++i) ASSERT_EQ(dst[i], limited[i]) << copy << " " << i;
  }
}

}  // namespace
}  // namespace clip
}  // namespace quillon
