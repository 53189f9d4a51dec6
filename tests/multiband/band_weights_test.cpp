// The frequency weights of the bands: each anchor multiplier acts on a band
// by a raised cosine of its distance from the anchor.
#include "multiband/stage/band_weights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quillon {

namespace {

// The same weights in double precision, written from the curve's shape.
double shareOf(double x) { return (1.0 - std::cos(M_PI * x)) / 2.0; }
double expectedWeight(double f, const double m[4]) {
  const double low = f > 35.0 ? shareOf(35.0 / f) : 1.0;
  const double midLow = f <= 330.0 ? shareOf(f / 330.0) : shareOf(330.0 / f);
  const double midHigh = f <= 2200.0 ? shareOf(f / 2200.0) : shareOf(2200.0 / f);
  const double high = shareOf(std::min(f, 10000.0) / 10000.0);
  return (1 + (m[0] - 1) * low) * (1 + (m[1] - 1) * midLow) * (1 + (m[2] - 1) * midHigh) *
         (1 + (m[3] - 1) * high);
}

TEST(MultibandBandWeights, AnchorsActByTheirDistance) {
  const double multipliers[][4] = {{2.0, 0.5, 3.0, 0.25}, {0.5, 1.0, 1.0, 4.0}};
  for (const auto& m : multipliers) {
    const AnchorMultipliers a{float(m[0]), float(m[1]), float(m[2]), float(m[3])};
    for (double f : {10.0, 35.0, 36.0, 100.0, 330.0, 700.0, 2200.0, 5000.0, 10000.0, 18000.0})
      EXPECT_NEAR(frequencyWeight(float(f), a), expectedWeight(f, m), 2e-6 * expectedWeight(f, m))
          << f << " Hz";
  }
  // Each anchor acts whole at its own frequency: with the other multipliers
  // at 1 the weight there is the anchor's multiplier.
  struct Anchor {
    float hz;
    AnchorMultipliers m;
    float expect;
  } anchors[] = {{35.0f, {3.0f, 1, 1, 1}, 3.0f},      {20.0f, {3.0f, 1, 1, 1}, 3.0f},
                 {330.0f, {1, 0.5f, 1, 1}, 0.5f},     {2200.0f, {1, 1, 2.0f, 1}, 2.0f},
                 {10000.0f, {1, 1, 1, 0.25f}, 0.25f}, {16000.0f, {1, 1, 1, 0.25f}, 0.25f}};
  for (const Anchor& a : anchors) EXPECT_FLOAT_EQ(frequencyWeight(a.hz, a.m), a.expect) << a.hz;
  // All multipliers 1: exactly 1 whatever the frequency.
  for (float f : {1.0f, 35.0f, 331.0f, 2199.0f, 9999.0f, 24000.0f})
    EXPECT_EQ(frequencyWeight(f, AnchorMultipliers{}), 1.0f) << f;
}

}  // namespace

}  // namespace quillon
