/*
 * Checks the FM analysers' planning, input choice and decoding pass on plain values, with no
 * processing instance behind them. The planner turns settings into an ordered list of runs plus an
 * MPX flag, a second function maps a selector and channel counts to an input group, and the pass
 * works in place on the group buffers.
 */
#include "processing/fm_analyser.h"

#include <gtest/gtest.h>

namespace quillon {

TEST(FmAnalyser, RunOrderAndSelector) {
  struct Case {
    bool mode, demod, onB;
    int32_t listenTo;
    int32_t count;
    FmAnalyserRun runs[2];
    bool mpx;
  };
  // With both analysers running, the one listened to comes last: listenTo 1 gives 0 then 1. Rows
  // with a count of 1 carry a filler second run that is not compared.
  const Case cases[] = {
      {false, true, true, 0, 1, {{0, true}, {0, false}}, true},
      {false, false, true, 0, 1, {{0, false}, {0, false}}, false},
      {true, true, false, 1, 1, {{0, false}, {0, false}}, false},  // B off: nothing active
      {true, true, true, 1, 2, {{0, false}, {1, true}}, true},
      {true, false, true, 0, 2, {{1, false}, {0, true}}, true},
      {true, true, true, 5, 2, {{1, false}, {0, false}}, false},
  };
  for (const Case& c : cases) {
    FmAnalyserSettings s;
    s.onA = true;
    s.analyzerMode = c.mode;
    s.demodulateOn = c.demod;
    s.onB = c.onB;
    s.listenTo = c.listenTo;
    FmAnalyserRun runs[2];
    // Starts as the opposite of the expected value, so a planner that leaves it unwritten fails.
    bool mpx = !c.mpx;
    ASSERT_EQ(planFmAnalysers(s, runs, &mpx), c.count);
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(runs[i].analyser, c.runs[i].analyser);
      EXPECT_EQ(runs[i].active, c.runs[i].active);
    }
    EXPECT_EQ(mpx, c.mpx);
  }
}

TEST(FmAnalyser, InputGroupFallsBackToMain) {
  const int32_t noSecond[4] = {2, 0, 0, 0};
  const int32_t withSecond[4] = {2, 1, 0, 0};
  EXPECT_EQ(fmInputGroup(2, noSecond), 0);
  EXPECT_EQ(fmInputGroup(2, withSecond), 1);
  EXPECT_EQ(fmInputGroup(1, withSecond), 0);
}

namespace {

struct Passthrough {
  float processSample(float x) { return x; }
};

}  // namespace

// Group 0 with one channel is analysed but never decoded into.
TEST(FmAnalyser, MonoMainGroupIsNotDecoded) {
  Passthrough p;
  FmAnalyserUnit<Passthrough> unit{&p, &p, &p, 0, {}};
  unit.loop.reset();
  FmAnalyserSettings s;
  float main[300];
  // A ramp makes a write to nearly any sample visible.
  for (int i = 0; i < 300; ++i) main[i] = static_cast<float>(i);
  float* groups[4] = {main, nullptr, nullptr, nullptr};
  const int32_t channels[4] = {1, 0, 0, 0};
  runFmAnalyserPass(unit, s, 0, true, groups, channels, 300, 192000.0f);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(main[i], static_cast<float>(i));
  EXPECT_EQ(unit.loop.historyIndex, 0);
}

}  // namespace quillon
