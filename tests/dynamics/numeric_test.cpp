#include "dynamics/numeric.h"
#include "dynamics/numeric_lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace quillon {

namespace {

// The estimate algorithms in real arithmetic, as the architecture manual
// states them, computed in double precision.
double referenceRecip(double a)  // a in [0.5, 1)
{
  double q = std::floor(a * 512.0);
  double r = 1.0 / ((q + 0.5) / 512.0);
  return std::floor(256.0 * r + 0.5) / 256.0;
}

double referenceRsqrt(double a)  // a in [0.25, 1)
{
  double r;
  if (a < 0.5) {
    double q = std::floor(a * 512.0);
    r = 1.0 / std::sqrt((q + 0.5) / 512.0);
  } else {
    double q = std::floor(a * 256.0);
    r = 1.0 / std::sqrt((q + 0.5) / 256.0);
  }
  return std::floor(256.0 * r + 0.5) / 256.0;
}

float referenceRecipEstimate(float x) {
  uint32_t bits = floatBits(x);
  int exp = int((bits >> 23) & 0xFF);
  uint32_t frac = bits & 0x7FFFFF;
  double sign = (bits >> 31) ? -1.0 : 1.0;
  if (exp == 255) return frac ? defaultNaN() : float(sign * 0.0);
  if (exp == 0) return float(sign * INFINITY);
  double a = 0.5 + double(frac) / double(1 << 24);
  int resultExp = 253 - exp;
  if (resultExp <= 0) return float(sign * 0.0);
  return float(sign * std::ldexp(referenceRecip(a), resultExp - 127));
}

float referenceRsqrtEstimate(float x) {
  uint32_t bits = floatBits(x);
  int exp = int((bits >> 23) & 0xFF);
  uint32_t frac = bits & 0x7FFFFF;
  bool negative = bits >> 31;
  if (exp == 255 && frac) return defaultNaN();
  if (exp == 0) return negative ? -INFINITY : INFINITY;
  if (negative) return defaultNaN();
  if (exp == 255) return 0.0f;
  double m = double(frac) / double(1 << 23);  // fraction in [0, 1)
  double a = (exp & 1) ? 0.25 + m / 4.0 : 0.5 + m / 2.0;
  int resultExp = (380 - exp) / 2;
  return float(std::ldexp(referenceRsqrt(a), resultExp - 127));
}

void expectSameBits(float got, float want, uint32_t input) {
  ASSERT_EQ(floatBits(got), floatBits(want)) << "input 0x" << std::hex << input;
}

// Every exponent, sign and value of the 8 fraction bits the tables use, with
// the low fraction bits clear, set and mixed (they must not matter).
template <class F, class R>
void compareAllClasses(F model, R reference) {
  const uint32_t lowPatterns[] = {0u, 0x7FFFu, 0x2A55u, 0x0001u};
  for (uint32_t sign = 0; sign < 2; ++sign)
    for (uint32_t exp = 0; exp < 256; ++exp)
      for (uint32_t top = 0; top < 256; ++top)
        for (uint32_t low : lowPatterns) {
          uint32_t bits = (sign << 31) | (exp << 23) | (top << 15) | low;
          float x = bitsFloat(bits);
          expectSameBits(model(x), reference(x), bits);
        }
}

TEST(NumericEstimate, RecipMatchesReferenceForEveryClass) {
  compareAllClasses(armRecipEstimate, referenceRecipEstimate);
}

TEST(NumericEstimate, RsqrtMatchesReferenceForEveryClass) {
  compareAllClasses(armRsqrtEstimate, referenceRsqrtEstimate);
}

TEST(NumericEstimate, KnownValues) {
  struct Case {
    float x, recip, rsqrt;
  };
  const Case cases[] = {
      {1.0f, 0.998046875f, 0.998046875f}, {2.0f, 0.499023438f, 0.705078125f},
      {4.0f, 0.249511719f, 0.499023438f}, {0.5f, 1.99609375f, 1.41015625f},
      {3.0f, 0.333007812f, 0.576171875f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(armRecipEstimate(c.x), c.recip) << c.x;
    EXPECT_EQ(armRsqrtEstimate(c.x), c.rsqrt) << c.x;
  }
}

TEST(NumericEstimate, SquareRootEstimateSpotValues) {
  EXPECT_EQ(sqrtEst(0.0f), 0.0f);
  EXPECT_EQ(sqrtEst(0.25f), 0.5f);
  EXPECT_EQ(sqrtEst(1.0f), 1.0f);
  EXPECT_EQ(sqrtEst(2.0f), 1.41796875f);
  EXPECT_EQ(sqrtEst(100.0f), 10.0f);
}

TEST(NumericEstimate, SpecialOperands) {
  const float denormal = bitsFloat(0x00000001u);
  EXPECT_EQ(floatBits(armRecipEstimate(0.0f)), floatBits(INFINITY));
  EXPECT_EQ(floatBits(armRecipEstimate(-0.0f)), floatBits(-INFINITY));
  EXPECT_EQ(floatBits(armRecipEstimate(denormal)), floatBits(INFINITY));
  EXPECT_EQ(floatBits(armRecipEstimate(-INFINITY)), floatBits(-0.0f));
  EXPECT_EQ(floatBits(armRecipEstimate(bitsFloat(0x7E800000u))), 0u);  // 2^126: flushed
  EXPECT_EQ(floatBits(armRecipEstimate(NAN)), 0x7FC00000u);
  EXPECT_EQ(floatBits(armRsqrtEstimate(-1.0f)), 0x7FC00000u);
  EXPECT_EQ(floatBits(armRsqrtEstimate(-0.0f)), floatBits(-INFINITY));
  EXPECT_EQ(floatBits(armRsqrtEstimate(INFINITY)), 0u);
  EXPECT_EQ(floatBits(armRsqrtEstimate(denormal)), floatBits(INFINITY));
}

TEST(NumericEstimate, NewtonStepsConverge) {
  for (float x : {0.3f, 1.0f, 7.5f, 12345.0f}) {
    EXPECT_NEAR(recipNewton1(x) * x, 1.0f, 1e-4f);
    EXPECT_NEAR(recipNewton2(x) * x, 1.0f, 1e-6f);
    EXPECT_NEAR(rsqrtNewton1(x) * std::sqrt(x), 1.0f, 1e-4f);
  }
  EXPECT_EQ(recipStep(INFINITY, 0.0f), 2.0f);
  EXPECT_EQ(rsqrtStep(0.0f, INFINITY), 1.5f);
}

// The four-lane reciprocal must give each lane the scalar model's bits:
// every class the estimate tables see (four different inputs per call, so a
// lane mix-up shows), then the operands where the Newton step's inf * 0 rule
// and IEEE subnormals decide the result. A NaN input gives a NaN whose sign
// and payload follow the operand order the compiler picked (ARM and x86-64
// alike pass on the first NaN operand), so NaNs match as NaNs.
uint32_t bitsOrNaN(float x) { return x != x ? 0x7FC00000u : floatBits(x); }

// Every value in every lane of a vector of F (lanes rotated, so each value
// meets each lane): the reciprocal, its estimate, the reciprocal square
// root's estimate and the two reciprocal estimates after it (one lookup in
// the lanes) give the scalar bits.
template <class F>
void expectScalarReciprocalsInEveryLane(const std::vector<float>& inputs) {
  constexpr size_t width = sizeof(F) / sizeof(float);
  for (size_t i = 0; i + width <= inputs.size(); i += width) {
    for (size_t r = 0; r < width; ++r) {
      F x;
      for (size_t k = 0; k < width; ++k) x[k] = inputs[i + (k + r) % width];
      const F got = recipNewton2Lanes(x), estimate = armRecipEstimateLanes(x);
      const F rootEstimate = armRsqrtEstimateLanes(x);
      const F inverseRoot = armRecipRecipRsqrtEstimateLanes(x);
      for (size_t k = 0; k < width; ++k) {
        const float v = inputs[i + (k + r) % width];
        ASSERT_EQ(bitsOrNaN(got[k]), bitsOrNaN(recipNewton2(v)))
            << width << " lanes, lane " << k << " x " << v;
        ASSERT_EQ(floatBits(estimate[k]), floatBits(armRecipEstimate(v)))
            << width << " lanes, lane " << k;
        ASSERT_EQ(floatBits(rootEstimate[k]), floatBits(armRsqrtEstimate(v)))
            << width << " lanes, lane " << k << " x " << v;
        ASSERT_EQ(floatBits(inverseRoot[k]),
                  floatBits(armRecipEstimate(armRecipEstimate(armRsqrtEstimate(v)))))
            << width << " lanes, lane " << k << " x " << v;
      }
    }
  }
}

TEST(NumericFourLanes, ReciprocalGivesTheScalarBitsInEveryLane) {
  std::vector<float> inputs;
  const uint32_t lowPatterns[] = {0u, 0x7FFFu, 0x2A55u, 0x0001u};
  for (uint32_t sign = 0; sign < 2; ++sign)
    for (uint32_t exp = 0; exp < 256; ++exp)
      for (uint32_t top = 0; top < 256; ++top)
        for (uint32_t low : lowPatterns)
          inputs.push_back(bitsFloat((sign << 31) | (exp << 23) | (top << 15) | low));
  for (float x :
       {0.0f, -0.0f, INFINITY, -INFINITY, NAN, bitsFloat(0x00000001u), bitsFloat(0x807FFFFFu),
        bitsFloat(0x7E7FFFFFu), bitsFloat(0x00800000u), 1e-39f, 3.4e38f, 1.0f, -1.0f})
    inputs.push_back(x);
  while (inputs.size() % 8 != 0) inputs.push_back(1.0f);
  expectScalarReciprocalsInEveryLane<Floats4>(inputs);
  expectScalarReciprocalsInEveryLane<Floats8>(inputs);
  const float denormal = bitsFloat(0x00000001u);
  const float pairs[][2] = {{INFINITY, 0.0f},  {0.0f, INFINITY},     {-INFINITY, -0.0f},
                            {-0.0f, INFINITY}, {INFINITY, denormal}, {denormal, INFINITY},
                            {NAN, 0.0f},       {INFINITY, INFINITY}, {denormal, denormal},
                            {3.0f, 0.5f},      {1e30f, 1e30f},       {-2.0f, 0.25f}};
  for (const auto& p : pairs) {
    const Floats4 a{p[0], 1.0f, p[1], 0.5f}, b{p[1], 2.0f, p[0], 0.5f};
    const Floats4 got = recipStep4(a, b);
    EXPECT_EQ(bitsOrNaN(got[0]), bitsOrNaN(recipStep(p[0], p[1]))) << p[0] << " " << p[1];
    EXPECT_EQ(bitsOrNaN(got[2]), bitsOrNaN(recipStep(p[1], p[0]))) << p[1] << " " << p[0];
    EXPECT_EQ(got[1], 0.0f);
    EXPECT_EQ(got[3], 1.75f);
  }
}

TEST(NumericConvert, SaturatingTruncation) {
  struct Case {
    float x;
    int32_t i;
    uint32_t u;
  };
  const Case cases[] = {
      {0.0f, 0, 0u},
      {1.9f, 1, 1u},
      {-1.9f, -1, 0u},
      {NAN, 0, 0u},
      {3e9f, 2147483647, 3000000000u},
      {5e9f, 2147483647, 4294967295u},
      {-3e9f, -2147483647 - 1, 0u},
      {INFINITY, 2147483647, 4294967295u},
      {-INFINITY, -2147483647 - 1, 0u},
      {2147483520.0f, 2147483520, 2147483520u},
      {-0.5f, 0, 0u},
      {-0.0f, 0, 0u},
      {-NAN, 0, 0u},
      {0x1p-149f, 0, 0u},  // subnormals truncate to zero whether flushed or not
      {-0x1p-149f, 0, 0u},
      {2147483648.0f, 2147483647, 2147483648u},
      {-2147483648.0f, -2147483647 - 1, 0u},
      {4294967040.0f, 2147483647, 4294967040u},
      {4294967296.0f, 2147483647, 4294967295u},
  };
  for (const Case& c : cases) {
    // Through a volatile so that the conversion runs, not the compiler's fold.
    volatile float x = c.x;
    EXPECT_EQ(truncSatI32(x), c.i) << c.x;
    EXPECT_EQ(truncSatU32(x), c.u) << c.x;
  }
}

// The instruction form ARM takes against the portable one on every 4,099th
// bit pattern: every sign, exponent, NaN payload and both saturation ends.
TEST(NumericConvert, TruncationMatchesThePortableFormOnEveryClass) {
  int mismatches = 0;
  for (uint64_t b = 0; b <= 0xFFFFFFFFu; b += 4099u) {
    const float x = bitsFloat(uint32_t(b));
    if (truncSatI32(x) != truncSatI32Portable(x) || truncSatU32(x) != truncSatU32Portable(x))
      if (++mismatches <= 5) ADD_FAILURE() << "bits " << std::hex << b;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(NumericLane4, FlushesSubnormalInputsAndResults) {
  const float tiny = bitsFloat(0x00400000u);  // subnormal
  Lane4 a{{tiny, -tiny, 1e-20f, 2.0f}};
  Lane4 b = Lane4::splat(1.0f);
  Lane4 sum = a + b;
  EXPECT_EQ(sum.v[0], 1.0f);  // input flushed: 0 + 1
  EXPECT_EQ(sum.v[1], 1.0f);
  Lane4 prod = Lane4::splat(1e-20f) * Lane4::splat(1e-20f);  // result subnormal-range
  EXPECT_EQ(floatBits(prod.v[0]), 0u);
  Lane4 neg = Lane4::splat(-1e-20f) * Lane4::splat(1e-20f);
  EXPECT_EQ(floatBits(neg.v[0]), 0x80000000u);
  // Scalar code keeps subnormals.
  EXPECT_NE(flushToZero(1.0f) * tiny, 0.0f);
}

// The four-lane fused multiply-add rounds a*b + c once, flushes subnormal
// inputs and results (keeping the sign) and gives the default NaN.
TEST(NumericLane4, FusedMultiplyAddRoundsOnceAndFlushes) {
  const float tiny = bitsFloat(0x00400000u);  // subnormal
  const float e = 1.0f / 8192.0f;
  struct Case {
    float a, b, c;
    uint32_t bits;
  };
  const Case cases[] = {
      {1.0f + e, 1.0f - e, -1.0f, floatBits(-e * e)},  // unfused: 0
      {3.0f, 5.0f, 7.0f, floatBits(22.0f)},
      {tiny, 1e38f, 1.0f, floatBits(1.0f)},  // input flushed: 0 x 1e38
      {0x1p100f, 1.0f, tiny, floatBits(0x1p100f)},
      {tiny, 0x1p100f, 0.0f, 0u},
      {1e-20f, 1e-20f, 0.0f, 0u},  // result flushed
      {-1e-20f, 1e-20f, 0.0f, 0x80000000u},
      {0x1.8p-126f, 1.0f, -0x1p-126f, 0u},  // 2^-127: subnormal
      {NAN, 1.0f, 1.0f, 0x7FC00000u},
      {INFINITY, 0.0f, 1.0f, 0x7FC00000u},
  };
  for (const Case& t : cases) {
    const Lane4 r = fma4(Lane4::splat(t.a), Lane4::splat(t.b), Lane4::splat(t.c));
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(floatBits(r.v[k]), t.bits) << t.a << " " << t.b << " " << t.c;
  }
  EXPECT_NE((1.0f + e) * (1.0f - e) - 1.0f, -e * e);
}

TEST(NumericLane4, MinMaxNaNAndSignedZero) {
  Lane4 a{{NAN, 0.0f, 1.0f, -0.0f}};
  Lane4 b{{1.0f, -0.0f, 2.0f, 0.0f}};
  Lane4 lo = min4(a, b), hi = max4(a, b);
  EXPECT_EQ(floatBits(lo.v[0]), 0x7FC00000u);
  EXPECT_EQ(floatBits(lo.v[1]), 0x80000000u);
  EXPECT_EQ(floatBits(hi.v[1]), 0u);
  EXPECT_EQ(lo.v[2], 1.0f);
  EXPECT_EQ(hi.v[2], 2.0f);
  EXPECT_EQ(floatBits(hi.v[3]), 0u);
}

TEST(NumericRepair, StateWordWindow) {
  struct Case {
    float v, start, want;
  };
  const Case cases[] = {
      {5e27f, 0.25f, 0.25f},      {-5e27f, 0.25f, 0.25f},      {NAN, 1.0f, 1.0f},
      {INFINITY, 0.0f, 0.0f},     {-3.95e27f, 1.0f, -3.9e27f}, {-3.8e27f, 1.0f, -3.8e27f},
      {3.99e27f, 1.0f, 3.99e27f}, {0.5f, 1.0f, 0.5f},
  };
  for (const Case& c : cases) EXPECT_EQ(repairStateWord(c.v, c.start), c.want) << c.v;
}

}  // namespace

}  // namespace quillon
