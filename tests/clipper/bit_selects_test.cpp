// The compare-selects on bit patterns against the float forms they stand
// for, over every pair of the floats where those forms differ from a plain
// ordering: zeros of both signs, subnormals, infinities, NaNs (quiet and
// signalling, both signs) and ordinary values either side of them.

#include "clipper/engine/bit_selects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quillon {
namespace clip_test {
namespace {

std::vector<float> edgeFloats() {
  const float inf = std::numeric_limits<float>::infinity();
  const float subnormal = std::numeric_limits<float>::denorm_min();
  std::vector<float> v = {0.0f,
                          -0.0f,
                          subnormal,
                          -subnormal,
                          1e-40f,
                          -3e-39f,
                          1.17549435e-38f,
                          1e-11f,
                          0.5f,
                          -0.5f,
                          1.0f,
                          -1.0f,
                          26214.4f,
                          3e38f,
                          -3e38f,
                          inf,
                          -inf,
                          std::nanf(""),
                          -std::nanf(""),
                          bitsFloat(0x7F800001u),
                          bitsFloat(0xFFC12345u)};
  return v;
}

TEST(BitSelects, SameBitsAsTheFloatForms) {
  const std::vector<float> v = edgeFloats();
  for (float a : v) {
    for (float b : v) {
      ASSERT_EQ(floatBits(clip::bitsMinSelect(a, b)), floatBits(a < b ? a : b)) << a << " " << b;
      ASSERT_EQ(floatBits(clip::bitsMaxSelect(a, b)), floatBits(a > b ? a : b)) << a << " " << b;
    }
  }
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
