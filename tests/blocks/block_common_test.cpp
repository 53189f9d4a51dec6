#include "blocks/common/block_common.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace quillon {
namespace {

// A float product or sum correctly rounded: the double result of two floats
// rounded once to float (double carries more than twice float's precision,
// so that single rounding is the correct one).
float rounded(double x) { return static_cast<float>(x); }

// Every bin turned by (c, s) as four rounded products and two rounded sums:
// the arithmetic the ARM build does, which a fused multiply-add (one
// rounding) would not match.
TEST(RotateBins, EachBinIsTwoRoundedProductsAndARoundedSum) {
  std::mt19937 random(73);
  std::uniform_real_distribution<float> value(-4.0f, 4.0f);
  const float angles[] = {0.0f, 0.3f, 1.0f, -2.2f, 3.14159265f};
  for (float angle : angles) {
    const float c = std::cos(angle), s = std::sin(angle);
    const int32_t bins = 37;  // odd: a vectorised loop's remainder too
    std::vector<float> pairs(2 * bins);
    for (float& v : pairs) v = value(random);
    const std::vector<float> in = pairs;
    rotateBins(pairs.data(), bins, c, s);
    for (int32_t k = 0; k < bins; ++k) {
      const double re = in[2 * k], im = in[2 * k + 1];
      const float outRe = rounded(double(rounded(c * re)) + double(rounded(s * im)));
      const float outIm = rounded(double(rounded(c * im)) - double(rounded(s * re)));
      EXPECT_EQ(std::bit_cast<uint32_t>(pairs[2 * k]), std::bit_cast<uint32_t>(outRe))
          << "angle " << angle << " bin " << k;
      EXPECT_EQ(std::bit_cast<uint32_t>(pairs[2 * k + 1]), std::bit_cast<uint32_t>(outIm))
          << "angle " << angle << " bin " << k;
    }
  }
}

TEST(RotateBins, QuarterTurnMovesTheParts) {
  float pairs[] = {1.5f, -2.0f, 0.0f, 3.0f};
  rotateBins(pairs, 2, 0.0f, 1.0f);
  EXPECT_EQ(pairs[0], -2.0f);
  EXPECT_EQ(pairs[1], -1.5f);
  EXPECT_EQ(pairs[2], 3.0f);
  EXPECT_EQ(pairs[3], 0.0f);
}

}  // namespace
}  // namespace quillon
