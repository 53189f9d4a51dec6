// Single members of the B-E law against worked values: the crest divisor of
// the power error and the resting point of the logarithmic step table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dynamics/kernels_be/kernel_be_law.h"

namespace quillon {

namespace {

struct OneSample {
  std::vector<float> gainTable = std::vector<float>(2050, 1.0f);
  std::vector<float> logTable = std::vector<float>(2049);
  KernelBEParams p;
  float w[12] = {0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1};

  OneSample() {
    // The step table as the settings update fills it for exponential
    // release: half the natural log of (rho - 1), 64 entries an octave.
    for (int k = 0; k < 2049; ++k) {
      uint32_t bits = 0x3F800000u + uint32_t(k < 448 ? k : 448) * (1u << 17);
      float f;
      std::memcpy(&f, &bits, 4);
      logTable[k] = k == 0   ? -7.97480631f
                    : k == 1 ? 0.50022668f * std::log(0.015625f)
                             : 0.50022668f * std::log(f - 1.0f);
    }
    p.gainTable = p.gainTableFb = gainTable.data();
    p.logTable = logTable.data();
    p.levelFloor = 0.001f;
    p.levelFloor2 = 1e-6f;
    p.levelParam = 1.0f;
    p.cap = 1.0f;
    p.attackRate = 0.01f;
    p.releaseFactor = 0.01f;
    p.logFloor = -10.0f;
    p.relativeReleaseDistance = 0.5f;
  }
};

constexpr KernelBESwitches powerMember(DetectionGroup g) {
  KernelBESwitches s;
  s.group = g;
  s.directForm = true;
  return s;
}

// Crest allowance 1.0 (0 dB): the power error y^2 - L^2 is divided by the
// estimated crest ratio less one, held to 1 .. 10.
TEST(KernelBEExamples, CrestDivisorOfThePowerError) {
  struct Row {
    float y, error;
  };
  const Row rows[] = {
      {2.0f, 3.0f},      // divisor sqrt(4) - 1 = 1: no slowdown
      {4.0f, 5.0f},      // 15 / 3
      {100.0f, 999.9f},  // 9999 / 10, the cap
  };
  for (const Row& r : rows) {
    OneSample s;
    s.p.crestAllowance = 1.0f;
    s.p.compensatedRelease = 1.0f;  // the error mean is this sample's error
    float level = 1.0f;
    kernelBESample<powerMember(kGroupW)>(s.p, s.w, level, r.y, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(s.w[8], r.error) << r.y;
  }
}

// A detector equal to a level whose square is exact gives no error; with no
// carry the step-table position is exactly 2.0, entry 64, whose value is 0:
// the level rests. Three times the level (error 8 L^2) rises by about
// ln(1 + 8 x attack share) / 2 of the level, times the attack rate.
TEST(KernelBEExamples, StepTableRestsAtEqualLevelAndRisesByHalfTheLog) {
  OneSample s;
  s.p.attackDecay = 0.5f;  // attack share of the carry 0.5
  s.p.releaseDecay = 0.5f;
  float level = 2.0f;
  kernelBESample<powerMember(kGroupS)>(s.p, s.w, level, 2.0f, 1.0f, 1.0f);
  EXPECT_EQ(level, 2.0f);
  EXPECT_EQ(s.w[0], 0.0f);

  OneSample t;
  t.p.attackDecay = 0.5f;
  t.p.releaseDecay = 0.5f;
  level = 2.0f;
  kernelBESample<powerMember(kGroupS)>(t.p, t.w, level, 6.0f, 1.0f, 1.0f);
  const float lambda = 0.5f * std::log(1.0f + 8.0f * 0.5f);
  EXPECT_NEAR(level, 2.0f + 0.01f * lambda * 2.0f, 2e-5f);
}

}  // namespace

}  // namespace quillon
