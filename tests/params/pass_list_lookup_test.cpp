#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "params/passes/pass_reads.h"

namespace quillon {

// The rules' at(KEY, [..], OTHERWISE) takes the entry KEY counts to from 0,
// and the default for any key that is no index of the list: past its end,
// negative, between two indices or no number at all.
TEST(PassListLookup, TakesTheEntryTheKeyCountsToElseTheDefault) {
  constexpr double kThresholds[] = {17, 21, 30, 40, 45, 53};
  const struct {
    double key;
    double expected;
  } cases[] = {
      {0, 17},     {-0.0, 17}, {1, 21},   {5, 53},
      {6, 16},     {-1, 16},   {2.5, 16}, {std::numeric_limits<double>::quiet_NaN(), 16},
      {1e300, 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listAt(c.key, kThresholds, 16), c.expected) << c.key;
  }
}

}  // namespace quillon
