/*
 * Checks from small tables that the channel loop follows its toggle and that saved state outside
 * its range is replaced on restore. The caller owns the toggle: the loop reads it to choose the
 * order and leaves it flipped for the next call.
 */
#include "blocks/common/block_pattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quillon {
namespace {

TEST(BlockPattern, ToggleOrdersChannelsAndFlipsOncePerLoop) {
  struct Case {
    uint8_t toggle;
    int32_t channels;
    std::vector<int32_t> order;
  };
  // With one channel the order cannot change, and with none the callback is not called, yet the
  // flag still flips.
  const Case cases[] = {
      {0, 2, {0, 1}}, {1, 2, {1, 0}}, {0, 1, {0}}, {1, 1, {0}}, {0, 0, {}},
  };
  for (const Case& c : cases) {
    uint8_t toggle = c.toggle;
    std::vector<int32_t> seen;
    forEachChannel(&toggle, c.channels, [&](int32_t ch) { seen.push_back(ch); });
    EXPECT_EQ(seen, c.order) << int(c.toggle) << " " << c.channels;
    EXPECT_EQ(toggle, c.toggle ^ 1) << int(c.toggle) << " " << c.channels;
  }
}

TEST(BlockPattern, RestoredStateOutsideItsRangeIsReplaced) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, want;
  };
  // NaN compares false with any limit, so a bare "greater than" check would let it through.
  const Case filter[] = {{1.0, 1.0},
                         {-3.9e20, -3.9e20},
                         {4e20, 0.0},
                         {-4e20, 0.0},
                         {1e300, 0.0},
                         {nan, 0.0},
                         {-std::numeric_limits<double>::infinity(), 0.0}};
  for (const Case& c : filter)
    EXPECT_EQ(restoreOrReset(c.x, kFilterStateLimit, 0.0), c.want) << c.x;
  struct GainCase {
    float x, want;
  };
  // The range is lopsided: -3.95e27 is raised to -3.9e27, while 3.99e27 stays as it is.
  const GainCase gains[] = {{0.5f, 0.5f},         {4e27f, 1.0f},       {-4e27f, 1.0f},
                            {5e27f, 1.0f},        {float(nan), 1.0f},  {-3.95e27f, -3.9e27f},
                            {-3.8e27f, -3.8e27f}, {3.99e27f, 3.99e27f}};
  for (const GainCase& c : gains) EXPECT_EQ(restoreGainOrUnity(c.x), c.want) << c.x;
}

}  // namespace
}  // namespace quillon
