/*
 * Checks the float merge sort, which works in place with a caller-supplied scratch buffer, against
 * std::stable_sort and against small hand-written results. Zeros of both signs serve as the probe
 * for stability: they compare equal, so only their sign bits reveal whether ties were reordered.
 * Counts of one or less and a sort of an inner range cover the limits of what may be written.
 */
#include "dsp/sort_floats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace quillon {
namespace {

// The reference is the standard library's stable sort of the same values.
std::vector<float> sortedCopy(std::vector<float> v) {
  std::stable_sort(v.begin(), v.end());
  return v;
}

TEST(SortFloats, OrdersTableOfInputs) {
  struct Case {
    const char* name;
    std::vector<float> values;
  };
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uni(-1000.0f, 1000.0f);
  std::vector<float> random2048(2048);
  for (float& v : random2048) v = uni(rng);
  std::vector<float> descending(777);
  // Runs from -0.0 down to -388.0 in steps of 0.5, so the input is strictly reversed and has no
  // ties.
  for (size_t i = 0; i < descending.size(); ++i) descending[i] = -static_cast<float>(i) * 0.5f;
  std::vector<float> fewValues(1000);
  // Since 37 % 5 is 2, the values cycle 0, 2, 4, 1, 3, giving 200 copies of each.
  for (size_t i = 0; i < fewValues.size(); ++i) fewValues[i] = static_cast<float>((i * 37) % 5);
  const Case cases[] = {
      {"two reversed", {2.0f, 1.0f}},
      {"three", {3.0f, -1.0f, 2.0f}},
      {"already sorted", {-3.0f, 0.0f, 0.0f, 1.0f, 9.0f}},
      {"negative zero and zero", {0.0f, -0.0f, -1e-30f, 1e-30f}},
      {"denormals", {1e-40f, -1e-41f, 0.0f, 1e-38f}},
      {"infinities",
       {std::numeric_limits<float>::infinity(), 1.0f, -std::numeric_limits<float>::infinity()}},
      {"descending odd length", descending},
      {"few distinct values", fewValues},
      {"2048 random magnitudes", random2048},
  };
  for (const Case& c : cases) {
    std::vector<float> values = c.values;
    // The filler 12345 occurs in no case, so a scratch value that leaked into the result would
    // show up as a mismatch.
    std::vector<float> scratch(values.size(), 12345.0f);
    sortFloats(values.data(), scratch.data(), static_cast<int32_t>(values.size()));
    const std::vector<float> expected = sortedCopy(c.values);
    ASSERT_EQ(values.size(), expected.size()) << c.name;
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i], expected[i]) << c.name << " at " << i;
      // EXPECT_EQ treats -0 and +0 as equal; the sign check catches two zeros that changed places.
      EXPECT_EQ(std::signbit(values[i]), std::signbit(expected[i])) << c.name << " at " << i;
    }
  }
}

TEST(SortFloats, TiesKeepTheirOriginalOrder) {
  // -0 and +0 compare equal: a stable sort keeps them in input order.
  std::vector<float> values = {1.0f, 0.0f, -0.0f, 0.0f, -0.0f, -1.0f};
  std::vector<float> scratch(values.size());
  sortFloats(values.data(), scratch.data(), 6);
  EXPECT_EQ(values[0], -1.0f);
  EXPECT_FALSE(std::signbit(values[1]));
  EXPECT_TRUE(std::signbit(values[2]));
  EXPECT_FALSE(std::signbit(values[3]));
  EXPECT_TRUE(std::signbit(values[4]));
  EXPECT_EQ(values[5], 1.0f);
}

TEST(SortFloats, ShortAndRangedSortsTouchOnlyTheirValues) {
  std::vector<float> one = {5.0f};
  std::vector<float> scratch(8, 0.0f);
  sortFloats(one.data(), scratch.data(), 1);
  EXPECT_EQ(one[0], 5.0f);
  sortFloats(one.data(), scratch.data(), 0);
  // A zero or negative count must leave the value alone.
  sortFloats(one.data(), scratch.data(), -3);
  EXPECT_EQ(one[0], 5.0f);

  // Only values[2 .. 5] are sorted; the others stay where they were.
  std::vector<float> values = {9.0f, 8.0f, 4.0f, 1.0f, 3.0f, 2.0f, 0.0f, -1.0f};
  // Both bounds are inclusive: 2 and 5 select the four values 4, 1, 3, 2.
  mergeSortFloats(values.data(), scratch.data(), 2, 5);
  const std::vector<float> expected = {9.0f, 8.0f, 1.0f, 2.0f, 3.0f, 4.0f, 0.0f, -1.0f};
  EXPECT_EQ(values, expected);
}

}  // namespace
}  // namespace quillon
