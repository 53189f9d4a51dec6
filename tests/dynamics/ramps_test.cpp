/*
 * Checks the routines that expand one gain point per step of S samples into a gain for each
 * sample, in place in one buffer. The points enter packed at the front and the expansion
 * overwrites them, so the expected values come from literals or from a separate copy of the
 * points. Direct tests use fixed examples and compare paired forms for equal results; the chooser
 * tests set the engine's rate fields by hand and compare with a model in double precision. Buffers
 * are mostly filled with -7, a value no gain here takes, to show where writing stopped.
 */
#include "dynamics/ramps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine_fixture.h"

namespace quillon {

namespace {

using Centred = void (*)(int, int, float*, float, float);

// The points must not be empty, since the first and last are passed apart as the values held at
// the ends. The 8 extra samples stay -7 if f keeps to its m * S samples.
std::vector<float> expandCentred(Centred f, int S, std::vector<float> points) {
  const int m = int(points.size());
  std::vector<float> buf(m * S + 8, -7.0f);
  for (int i = 0; i < m; ++i) buf[i] = points[i];
  f(m * S, m, buf.data(), points[0], points[m - 1]);
  return buf;
}

TEST(GainRamps, CentredStep8Example) {
  for (Centred f : {expandGainRamps8, expandGainRamps8B}) {
    std::vector<float> b = expandCentred(f, 8, {1.0f, 0.5f, 1.0f});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], 1.0f);
    for (int k = 0; k < 8; ++k) {
      // Point i lies at sample 8 * i + 4, so a ramp takes 8 samples in steps of 0.5 / 8 = 0.0625:
      // sample 5 is 0.9375 and sample 12 is 0.5. These values are exact in binary, so no tolerance
      // is needed.
      EXPECT_EQ(b[4 + k], 1.0f - 0.0625f * k);
      EXPECT_EQ(b[12 + k], 0.5f + 0.0625f * k);
    }
    for (int i = 20; i < 24; ++i) EXPECT_EQ(b[i], 1.0f);
    EXPECT_EQ(b[24], -7.0f);  // nothing written past n
  }
}

TEST(GainRamps, CentredStep16Example) {
  std::vector<float> b = expandCentred(expandGainRamps16, 16, {0.25f, 1.0f});
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[i], 0.25f);
  EXPECT_EQ(b[8], 0.25f);
  EXPECT_EQ(b[23], 0.25f / 16 + 15.0f / 16);
  for (int i = 24; i < 32; ++i) EXPECT_EQ(b[i], 1.0f);
}

TEST(GainRamps, VectorAndPlainFormsGiveTheSameBits) {
  std::vector<float> points;
  // 37 and 61 share no factor, so the first 61 points all differ, between 0.1 and 0.88, and the
  // ramps run both up and down.
  for (int i = 0; i < 64; ++i) points.push_back(0.1f + 0.013f * float((i * 37) % 61));
  const struct {
    Centred vec, plain;
    int S;
  } pairs[] = {{expandGainRamps16, expandGainRamps16C, 16},
               {expandGainRamps8, expandGainRamps8B, 8},
               {expandGainRamps4, expandGainRamps4B, 4}};
  for (const auto& p : pairs)
    EXPECT_EQ(expandCentred(p.vec, p.S, points), expandCentred(p.plain, p.S, points)) << p.S;
  // Step 2 too, for even and odd point counts (sample 2 is the midpoint of
  // the first two points in both forms).
  for (size_t count : {size_t{64}, size_t{63}, size_t{2}, size_t{1}}) {
    const std::vector<float> head(points.begin(), points.begin() + count);
    std::vector<float> a = expandCentred(expandGainRamps2, 2, head);
    std::vector<float> b = expandCentred(expandGainRamps2B, 2, head);
    // With one point the block is 2 samples long, and sample 2 is already a guard sample.
    if (count >= 2) {
      EXPECT_EQ(b[2], (points[0] + points[1]) / 2);
    }
    EXPECT_EQ(a, b) << count;
  }
}

TEST(GainRamps, SinglePointHoldsWholeBlock) {
  std::vector<float> b = expandCentred(expandGainRamps16, 16, {0.5f});
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], 0.5f);
  std::vector<float> m(17 + 8, -7.0f);
  m[0] = 0.5f;
  m[1] = 0.5f;
  expandGainRampsMin16(1, m.data(), 0.5f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], 0.5f);
}

TEST(GainRamps, MinimumPreservingExamples) {
  std::vector<float> b(64, -7.0f);
  b[0] = 1.0f;
  b[1] = 0.25f;
  b[2] = 1.0f;
  // The fourth value repeats the third point as the end of the last ramp; it is not counted in the
  // 3 points passed.
  b[3] = 1.0f;
  expandGainRamps16B(3, b.data(), 1.0f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], 1.0f);
  // Each end of a ramp is the lower of the two points that meet there. Around 0.25 both ends are
  // 0.25, so the middle block is flat, and the rise to 1 waits for the third block, whose last
  // sample is 0.25 / 16 + 15 / 16 = 0.953125.
  for (int i = 16; i < 32; ++i) EXPECT_EQ(b[i], 0.25f);
  EXPECT_EQ(b[32], 0.25f);
  EXPECT_EQ(b[47], 0.953125f);
  EXPECT_EQ(b[48], -7.0f);
}

TEST(GainRamps, ChooserHoldsPointsForOtherTypesAndSteps) {
  EngineFixture f;
  DynamicsEngine& e = *f.engine;
  e.mode = 7;
  e.rateShift = 3;
  e.rateFactor = 8;
  e.reducedRate = 1;
  std::vector<float> b(32, 0.0f);
  b[0] = 1.0f;
  b[1] = 0.5f;
  expandEngineGainRamps(&e, b.data(), 16);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[i], 1.0f);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(b[i], 0.5f);
  // Shift and factor still describe a step of 8, so leaving the buffer alone rests on reducedRate.
  e.reducedRate = 0;
  b[0] = 3.0f;
  expandBandGainRamps(&e, b.data(), 16);  // full rate: untouched
  EXPECT_EQ(b[0], 3.0f);
}

// The engine's chooser over a block of 64 samples: the centred ramps for
// every step but the minimum-holding type, whose step of 16 keeps each
// ramp at or below both of its points, and a plain hold for the rest.
TEST(GainRamps, ChooserPicksTheRuleOfTheTypeAndStep) {
  enum Rule { kCentred, kMinimum, kHold };
  struct Case {
    int mode, shift;
    Rule rule;
  };
  const Case cases[] = {{0, 4, kCentred}, {5, 3, kCentred}, {9, 2, kCentred}, {0, 1, kCentred},
                        {7, 4, kMinimum}, {7, 2, kHold},    {7, 1, kHold}};
  const int n = 64;
  for (const Case& c : cases) {
    EngineFixture f;
    DynamicsEngine& e = *f.engine;
    e.mode = c.mode;
    e.rateShift = c.shift;
    e.rateFactor = 1 << c.shift;
    e.reducedRate = 1;
    const int S = 1 << c.shift, m = n / S;
    std::vector<double> P(static_cast<size_t>(m) + 1);
    std::vector<float> b(2 * n, -7.0f);
    for (int i = 0; i < m; ++i) b[size_t(i)] = float(P[size_t(i)] = 0.125 * ((i * 2) % 7 + 1));
    // Only the model gets the repeated last point. In b, index m still holds -7, so under the
    // minimum rule the chooser must supply the extension itself.
    P[size_t(m)] = P[size_t(m - 1)];
    std::vector<double> want(static_cast<size_t>(n));
    const int H = S / 2;
    for (int j = 0; j < n; ++j) {
      double v;
      if (c.rule == kHold) {
        v = P[size_t(j / S)];
      } else if (c.rule == kMinimum) {
        const int i = j / 16, k = j % 16;
        if (i == 0) {
          v = P[0];
        } else {
          // The end z of one block equals the start a of the next, which keeps the curve
          // continuous. Sample 24 has i = 1 and k = 8, with ends 0.125 and 0.375, and gives 0.25.
          const double a = std::min(P[size_t(i - 1)], P[size_t(i)]);
          const double z = std::min(P[size_t(i)], P[size_t(i + 1)]);
          v = a * (16 - k) / 16.0 + z * k / 16.0;
        }
      } else if (S == 2) {
        v = j == 0  ? P[0]
            : j % 2 ? P[size_t(j / 2)]
                    : (P[size_t(j / 2 - 1)] + P[size_t(j / 2)]) / 2.0;
      } else if (j < H) {
        v = P[0];
      } else if (j >= n - H) {
        v = P[size_t(m - 1)];
      } else {
        // Adding half a step makes i the point to the right of the sample and k the distance from
        // the left one. With S = 16, sample 12 gives i = 1, k = 4: three quarters of P[0] and one
        // of P[1], 0.1875. In the first half step i would be 0 and the left index -1, hence the
        // separate ends.
        const int i = (j + H) / S, k = (j + H) % S;
        v = P[size_t(i - 1)] * (S - k) / S + P[size_t(i)] * k / S;
      }
      want[size_t(j)] = v;
    }
    for (bool vector : {true, false}) {
      std::vector<float> buf = b;
      expandEngineGainRamps(&e, buf.data(), n, vector);
      for (int j = 0; j < n; ++j)
        ASSERT_NEAR(buf[size_t(j)], want[size_t(j)], 1e-6)
            << "type " << c.mode << ", step " << S << ", sample " << j;
      if (c.rule != kMinimum) {
        EXPECT_EQ(buf[size_t(n)], -7.0f) << "type " << c.mode << ", step " << S;
      }
    }
  }
}

TEST(GainRamps, SmallExamplesOfEachStep) {
  struct Case {
    Centred f;
    int S;
    std::vector<float> points, want;
  };
  const Case cases[] = {
      {expandGainRamps4, 4, {1, 0}, {1, 1, 1, 0.75f, 0.5f, 0.25f, 0, 0}},
      {expandGainRamps4B, 4, {1, 0}, {1, 1, 1, 0.75f, 0.5f, 0.25f, 0, 0}},
      {expandGainRamps2, 2, {1, 0, 1, 0}, {1, 1, 0.5f, 0, 0.5f, 1, 0.5f, 0}},
      {expandGainRamps2B, 2, {1, 0, 1, 0}, {1, 1, 0.5f, 0, 0.5f, 1, 0.5f, 0}},
      {expandGainRamps2, 2, {0.25f}, {0.25f, 0.25f}},
      {expandGainRamps2B, 2, {0.25f}, {0.25f, 0.25f}},
  };
  for (const Case& c : cases) {
    std::vector<float> b = expandCentred(c.f, c.S, c.points);
    // The block is points times S long, the same as want, so the one element kept beyond it is the
    // first guard sample.
    b.resize(c.want.size() + 1);
    EXPECT_EQ(std::vector<float>(b.begin(), b.end() - 1), c.want) << c.S;
    EXPECT_EQ(b.back(), -7.0f) << c.S;  // nothing past n
  }
  // Minimum-hold rule, g = (1, 0.5, 1) with the extension g[3] = g[2].
  for (auto f : {expandGainRampsMin16, expandGainRamps16B}) {
    std::vector<float> m(64, -7.0f);
    m[0] = 1.0f;
    m[1] = 0.5f;
    m[2] = 1.0f;
    m[3] = 1.0f;
    f(3, m.data(), 1.0f);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], 1.0f);
    for (int i = 16; i < 32; ++i) EXPECT_EQ(m[i], 0.5f);
    for (int j = 0; j < 16; ++j) EXPECT_EQ(m[32 + j], 0.5f + 0.5f * j / 16.0f);
  }
}

}  // namespace

}  // namespace quillon
