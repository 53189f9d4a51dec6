// The Kelvo-mask step limiter and its step table.

#include "clipper/stages/kelvo_clip.h"

#include <gtest/gtest.h>

#include "clipper/stages/clip_stage_runner.h"

#include <cmath>
#include <vector>

namespace quillon {
namespace clip_test {
namespace {

constexpr float kV = 4096.0f;

struct Table {
  explicit Table(float lo, float hi) {
    for (auto& row : steps) {
      row[0] = lo;
      row[1] = hi;
    }
  }
  float steps[kelvo::kStepRows][2];
};

// One block of 16 values after a previous output `previous`, all ratios
// `p` (neighbours too), level 1.0: the first output value.
float firstOutput(const Table& t, float previous, float x, float p, float a,
                  kelvo::Exponent e = kelvo::kNone) {
  std::vector<float> signal(64, x);
  signal[15] = previous;
  std::vector<float> levels(8, 1.0f), ratio(8, p);
  kelvo::clip(e, levels.data(), 16, 32, signal.data(), 63, 0, ratio.data(), t.steps, a, 512.0f);
  return signal[16];
}

// The limiter's steps: inside the window a step passes, above it it becomes
// the window's edge while it is below K times the edge and F / K beyond;
// with no ratio over 1 nothing is limited; a previous output past the level
// is pulled back to it first.
TEST(KelvoClip, StepWindowAndRatio) {
  const Table t(-0.1f, 0.1f);
  struct Case {
    const char* name;
    float previous, x, p, a, expected;
  } cases[] = {
      {"inside the window", 0.0f, 0.05f * kV, 2.0f, 2.0f, 0.05f * kV},
      {"below K times the edge", 0.0f, 0.3f * kV, 2.0f, 2.0f, 0.1f * kV},
      {"beyond K times the edge", 0.0f, 2.0f * kV, 2.0f, 2.0f, 0.5f * kV},
      {"downwards", 0.0f, -0.3f * kV, 2.0f, 2.0f, -0.1f * kV},
      {"no ratio over 1", 0.0f, 0.9f * kV, 0.04f, 2.5f, 0.9f * kV},
      {"previous past the level", 2.0f * kV, 0.95f * kV, 2.0f, 2.0f, 0.95f * kV},
      // From V (pulled back) down 0.7 V, past K = 4 times the edge: F / K.
      {"previous past the level, step", 2.0f * kV, 0.3f * kV, 2.0f, 2.0f, 0.825f * kV},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(firstOutput(t, c.previous, c.x, c.p, c.a), c.expected, 1e-3f * kV) << c.name;
  // A table that allows no upward step: nothing moves up.
  const Table down(-0.1f, 0.0f);
  EXPECT_EQ(firstOutput(down, 0.0f, 0.5f * kV, 2.0f, 2.0f), 0.0f);
}

// The envelope of the variants: the block's first value is divided by 3^e
// (left neighbour's ratio 3), the last by 1.125^e.
TEST(KelvoClip, EnvelopeVariants) {
  const Table wide(-10.0f, 10.0f);
  struct Case {
    kelvo::Exponent e;
    double power;
  } cases[] = {
      {kelvo::kNone, 0.0}, {kelvo::kQuarter, 0.25}, {kelvo::kHalf, 0.5}, {kelvo::kWhole, 1.0}};
  for (const Case& c : cases) {
    std::vector<float> signal(64, 1000.0f);
    std::vector<float> levels(8, 1.0f), ratio(8, 1.0f);
    ratio[0] = 3.0f;  // s - 1 for the block of s = 1
    kelvo::clip(c.e, levels.data(), 16, 32, signal.data(), 63, 0, ratio.data(), wide.steps, 2.0f,
                512.0f);
    EXPECT_NEAR(signal[16], 1000.0 / std::pow(3.0, c.power), 0.01) << c.power;
    EXPECT_NEAR(signal[31], 1000.0 / std::pow(1.125, c.power), 0.01) << c.power;
    EXPECT_EQ(signal[32], 1000.0f);  // past the block: untouched
    EXPECT_TRUE(kelvo::noticeWritten(c.e));
  }
}

// The ring addressing keeps a half's range inside its half: positions past
// the half's end wrap to its start.
TEST(KelvoClip, RingStaysInsideTheHalf) {
  const Table t(-0.01f, 0.01f);
  std::vector<float> signal(128, 0.5f * kV);
  signal[64 + 15] = 0.0f;  // previous of position 16 in the upper half
  std::vector<float> levels(16, 1.0f), ratio(16, 2.0f);
  const std::vector<float> before = signal;
  kelvo::clip(kelvo::kNone, levels.data(), 16, 80, signal.data(), 63, 64, ratio.data(), t.steps,
              2.0f, 512.0f);
  for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(signal[i], before[i]) << i;
  EXPECT_LT(signal[64 + 16], 0.5f * kV);
}

// The spreading of a window's excess by the ramp of the pass: with a pass
// count outside 3 .. 22 (t0 = 1) the three centre entries take the excess
// and those 12 or more from the centre stay; with 6 passes pass 3 raises
// only the centre (t0 = 0.35) and pass 5 those up to 8 away (t0 = 0.9,
// the outermost at 0.9 - 8/15).
TEST(KelvoClip, ExcessSpreadingByRamp) {
  const int32_t distance[16] = {14, 12, 10, 8, 6, 4, 2, 0, 0, 0, 2, 4, 6, 8, 10, 12};
  struct Case {
    int32_t passes, pass;
    double t0;
  } cases[] = {{2, 2, 1.0}, {30, 7, 1.0}, {6, 3, 0.35}, {6, 5, 0.9}, {3, 2, 0.66665}};
  for (const Case& c : cases) {
    const float t0 = 0.5f + 0.5f * ClipStageRunner::kelvoRamp(c.passes, c.pass);
    EXPECT_NEAR(t0, c.t0, 1e-5) << c.passes << " " << c.pass;
    std::vector<float> record(40, 0.04f);
    kelvo::spreadExcess(record.data(), 40, 10, 2.0f, t0);
    for (int32_t t = 0; t < 16; ++t) {
      const double w = std::min(1.0, c.t0 - distance[t] / 15.0);
      const double expected = w > 0.3 + 1e-6 ? 2.0 * w : 0.04;
      EXPECT_NEAR(record[10 + t], expected, 1e-4) << c.passes << " " << c.pass << " " << t;
    }
    EXPECT_EQ(record[9], 0.04f);
    EXPECT_EQ(record[26], 0.04f);
  }
  // A larger excess already there stays; entries past the record stay.
  std::vector<float> record(20, 0.04f);
  record[17] = 5.0f;
  kelvo::spreadExcess(record.data(), 19, 10, 2.0f, 1.0f);
  EXPECT_EQ(record[17], 5.0f);
  EXPECT_EQ(record[19], 0.04f);
}

// The step table against a double-precision root of the step law: hi is
// the largest step up and lo the largest step down within the limit.
TEST(KelvoStepTable, RootsOfTheStepLaw) {
  static float steps[kelvo::kStepRows][2];
  const double a = 1.0, b = 2.0, limit = 0.07;
  buildStepTable(steps, float(a), float(b), float(limit));
  auto g = [&](double x, double d) {
    return std::fabs(d) * std::pow(1.0 + a, -b) * std::pow(a + std::fabs(x + d) / 2.0, b);
  };
  for (int32_t row = 256; row <= 1280; row += 64) {
    const double x = (row - 768 + 0.5) / 256.0;
    for (int32_t side = 0; side < 2; ++side) {
      double inside = 0.0, outside = side ? 1.0 : -1.0;
      for (int32_t k = 0; k < 60; ++k) {
        const double mid = 0.5 * (inside + outside);
        (g(x, mid) <= limit ? inside : outside) = mid;
      }
      EXPECT_NEAR(steps[row][side], inside, 1e-4) << row << " " << side;
    }
  }
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
