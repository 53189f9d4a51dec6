// The portable estimate model against the machine's own instructions. On the
// ARM build (run under qemu-arm, or on the target) every exponent and every
// table index is compared with VRECPE/VRSQRTE and their step instructions;
// elsewhere the test has nothing to compare with and is skipped.
#include "dynamics/numeric.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace quillon {

namespace {

#if defined(__ARM_NEON)

float neonRecipEstimate(float x) { return vget_lane_f32(vrecpe_f32(vdup_n_f32(x)), 0); }
float neonRsqrtEstimate(float x) { return vget_lane_f32(vrsqrte_f32(vdup_n_f32(x)), 0); }
float neonRecipStep(float a, float b) {
  return vget_lane_f32(vrecps_f32(vdup_n_f32(a), vdup_n_f32(b)), 0);
}
float neonRsqrtStep(float a, float b) {
  return vget_lane_f32(vrsqrts_f32(vdup_n_f32(a), vdup_n_f32(b)), 0);
}

// Every sign and exponent, every value of the fraction's top nine bits (the
// table index) and a few patterns of the bits below it that the estimate
// ignores; plus the special values.
template <typename Visit>
void forEachInput(Visit visit) {
  const uint32_t lowBits[] = {0u, 1u, 0x3FFFu, 0x7FFFu};
  for (uint32_t sign = 0; sign < 2; ++sign)
    for (uint32_t exp = 0; exp < 256; ++exp)
      for (uint32_t index = 0; index < 512; ++index)
        for (uint32_t low : lowBits)
          visit(std::bit_cast<float>((sign << 31) | (exp << 23) | (index << 14) | (low & 0x3FFFu)));
}

bool sameResult(float a, float b) {
  if (a != a && b != b) return true;  // any NaN: the model gives the default NaN
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

TEST(ArmEstimateModel, ReciprocalEstimateMatchesTheInstruction) {
  int mismatches = 0;
  forEachInput([&](float x) {
    if (!sameResult(portableRecipEstimate(x), neonRecipEstimate(x)) && ++mismatches <= 5)
      ADD_FAILURE() << std::hex << "x bits " << std::bit_cast<uint32_t>(x);
  });
  EXPECT_EQ(mismatches, 0);
}

TEST(ArmEstimateModel, ReciprocalSquareRootEstimateMatchesTheInstruction) {
  int mismatches = 0;
  forEachInput([&](float x) {
    if (!sameResult(portableRsqrtEstimate(x), neonRsqrtEstimate(x)) && ++mismatches <= 5)
      ADD_FAILURE() << std::hex << "x bits " << std::bit_cast<uint32_t>(x);
  });
  EXPECT_EQ(mismatches, 0);
}

// The Newton steps as the kernels use them: the operand pairs of one
// refinement step, a * estimate(a), over the normal range.
TEST(ArmEstimateModel, NewtonStepsMatchTheInstructions) {
  int mismatches = 0;
  forEachInput([&](float x) {
    if (!std::isnormal(x)) return;
    float r = portableRecipEstimate(x);
    float s = portableRsqrtEstimate(x);
    if (!sameResult(recipStep(x, r), neonRecipStep(x, r)) && ++mismatches <= 5)
      ADD_FAILURE() << std::hex << "recps x bits " << std::bit_cast<uint32_t>(x);
    if (x > 0 && !sameResult(rsqrtStep(x * s, s), neonRsqrtStep(x * s, s)) && ++mismatches <= 5)
      ADD_FAILURE() << std::hex << "rsqrts x bits " << std::bit_cast<uint32_t>(x);
  });
  EXPECT_EQ(mismatches, 0);
}

#else

TEST(ArmEstimateModel, ComparedOnTheArmBuild) {
  GTEST_SKIP() << "the instructions exist on the ARM build only";
}

#endif

}  // namespace

}  // namespace quillon
