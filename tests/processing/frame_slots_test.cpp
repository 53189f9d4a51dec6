/*
 * Checks three free-standing steps: filling and cycling the dither table, conditioning a single
 * sample, and choosing an output mode and warning flag from a target number.
 */
#include "processing/frame_slots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillon {

TEST(FrameSlots, DitherTableIsTinyAndRepeatable) {
  static DitherTable a, b;
  fillDitherTable(a);
  fillDitherTable(b);
  for (int i = 0; i < kDitherLength; ++i) {
    EXPECT_GE(a.table[i], 0.0f);
    EXPECT_LT(a.table[i], 1e-9f);
    EXPECT_EQ(a.table[i], b.table[i]);
  }
  for (int i = 0; i < kDitherLength; ++i) a.next();
  EXPECT_EQ(a.index, 0);
}

TEST(FrameSlots, NonFiniteInputBecomesDither) {
  const float d = 5e-10f;
  EXPECT_EQ(conditionSample(std::numeric_limits<float>::quiet_NaN(), d), d);
  EXPECT_EQ(conditionSample(std::numeric_limits<float>::infinity(), d), d);
  // Finite, yet replaced as well: values of huge magnitude are treated like NaN and infinity.
  EXPECT_EQ(conditionSample(-4e19f, d), d);
  EXPECT_EQ(conditionSample(1000.0f, d), 1000.0f + d);
}

TEST(FrameSlots, OutputModeByTarget) {
  struct Case {
    int32_t target;
    OutputMode mode;
    bool warn;
  };
  const Case cases[] = {{2, kOutputProcessedInput, false}, {3, kOutputFinished, false},
                        {7, kOutputFinished, false},       {8, kOutputSilence, false},
                        {-1, kOutputSilence, false},       {0, kOutputSilence, true},
                        {1, kOutputSilence, true}};
  for (const Case& c : cases) {
    // Starts as the opposite of the expected flag, so a call that leaves it unwritten fails
    // whether the case expects true or false.
    bool warn = !c.warn;
    EXPECT_EQ(outputModeForTarget(c.target, &warn), c.mode) << c.target;
    EXPECT_EQ(warn, c.warn) << c.target;
  }
}

}  // namespace quillon
