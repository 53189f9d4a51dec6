#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dynamics/kernel_frame.h"
#include "engine_fixture.h"

namespace quillon {

namespace {

// A law whose state counts the samples it has run: word 0 and the level grow
// by one per sample, the gain is the count so far.
struct CountingLaw {
  BandState& state;
  float& level;
  CountingLaw(const KernelCall&, BandState& s, float& l) : state(s), level(l) {}
  float sample(int) {
    state.levelCarry += 1.0f;
    level += 1.0f;
    return state.levelCarry;
  }
  float hopGain(int) { return 100.0f + state.levelCarry; }
};

struct ContractFixture : EngineFixture {
  std::vector<float> gain = std::vector<float>(2 * kMaxFrame, -1.0f);
  static constexpr int band = 2, ch = 1, hop = 10, n = 16;
  ContractFixture() {
    DynamicsEngine& e = *engine;
    e.hopIndex = hop;
    e.bandGain[band] = gain.data();
    e.bandLevelFloor[band] = 0.0f;
    const int k = bandChannelIndex(band, ch);
    e.bandState[k].levelCarry = 0.0f;
    e.bandStateRestart[k].levelCarry = 1000.0f;
    e.bandLevelRef[k] = 0.0f;
    e.bandLevelRefRestart[k] = 1000.0f;
    e.bandHopGain[k] = -1.0f;
  }
  void run(int start, int end) {
    runKernelFrame<CountingLaw>(
        KernelCall{engine, unityGainBuffer, ch, unityGainBuffer, 1.0f, start, end, band, band});
  }
  int k() const { return bandChannelIndex(band, ch); }
};

TEST(KernelContract, BankSavesForEveryRangeCase) {
  // Live bank starts from 0, restart bank from 1000; after the call the
  // words show which save happened and from which state.
  struct Case {
    int start, end;
    float live, hopGain, restart, restartLevel;
  };
  const int H = ContractFixture::hop, N = ContractFixture::n;
  const Case cases[] = {
      {0, N, H, 100 + H, N, N},                   // through the hop point
      {0, H, H, 100 + H, H, H},                   // ends exactly there: both banks
      {0, 4, 0, -1, 4, 4},                        // ends before: restart only
      {H, N, 0, -1, 1000 + N - H, 1000 + N - H},  // starts at it: restart only
      {4, N, 1000 + H - 4, 100 + 1000 + H - 4, 1000 + N - 4, 1000 + N - 4},
      {0, 0, 0, -1, 1000, 0},                // empty at 0: restart level only
      {H, H, 1000, 100 + 1000, 1000, 1000},  // empty at the hop: both
  };
  for (const Case& c : cases) {
    ContractFixture f;
    f.run(c.start, c.end);
    DynamicsEngine& e = *f.engine;
    SCOPED_TRACE(testing::Message() << "start " << c.start << " end " << c.end);
    EXPECT_EQ(e.bandState[f.k()].levelCarry, c.live);
    EXPECT_EQ(e.bandHopGain[f.k()], c.hopGain);
    EXPECT_EQ(e.bandStateRestart[f.k()].levelCarry, c.restart);
    EXPECT_EQ(e.bandLevelRefRestart[f.k()], c.restartLevel);
    if (c.hopGain > 0) {
      EXPECT_EQ(e.bandLevelRef[f.k()], c.live);
    }
    for (int i = 0; i < 2 * kMaxFrame; ++i) {
      bool inRange = i >= ContractFixture::ch * kChannelStride + c.start &&
                     i < ContractFixture::ch * kChannelStride + c.end;
      if (!inRange) {
        ASSERT_EQ(f.gain[i], -1.0f) << i;
      }
    }
  }
}

TEST(KernelContract, SplitCallEqualsWholeCall) {
  for (int split : {1, 5, 10, 13}) {
    ContractFixture whole, parts;
    whole.run(0, ContractFixture::n);
    parts.run(0, split);
    parts.run(split, ContractFixture::n);
    for (int i = 0; i < 2 * kMaxFrame; ++i)
      ASSERT_EQ(whole.gain[i], parts.gain[i]) << "split " << split << " i " << i;
    EXPECT_EQ(whole.engine->bandState[whole.k()].levelCarry,
              parts.engine->bandState[parts.k()].levelCarry);
    EXPECT_EQ(whole.engine->bandLevelRef[whole.k()], parts.engine->bandLevelRef[parts.k()]);
    EXPECT_EQ(whole.engine->bandHopGain[whole.k()], parts.engine->bandHopGain[parts.k()]);
    EXPECT_EQ(whole.engine->bandStateRestart[whole.k()].levelCarry,
              parts.engine->bandStateRestart[parts.k()].levelCarry);
  }
}

TEST(KernelContract, StartLevelRules) {
  EngineFixture f;
  DynamicsEngine& e = *f.engine;
  e.bandLevelFloor[1] = 50.0f;
  struct Case {
    int start;
    float stored, want;
  };
  const Case cases[] = {
      {0, 10.0f, 50.0f},                               // live: raised to the floor
      {0, 80.0f, 80.0f},           {5, 10.0f, 10.0f},  // restart: no floor
      {0, 5e27f, 4096.0f},                             // outside the window: max(floor, 4096)
      {0, std::nanf(""), 50.0f},                       // live NaN: the floor, not the restart level
      {5, std::nanf(""), 4096.0f}, {5, -3.95e27f, -3.9e27f},
  };
  for (const Case& c : cases) {
    e.bandLevelRef[2] = c.stored;
    e.bandLevelRefRestart[2] = c.stored;
    EXPECT_EQ(kernelStartLevel(e, c.start, 1, 0, 1), c.want) << c.stored;
  }
  e.bandLevelFloor[1] = 5000.0f;
  e.bandLevelRef[2] = INFINITY;
  EXPECT_EQ(kernelStartLevel(e, 0, 1, 0, 1), 5000.0f);
}

TEST(KernelContract, HopIndexZeroUsesUnitWeight) {
  EngineFixture f;
  float gainIn[4] = {0.25f, 0.5f, 0.5f, 0.5f};
  KernelCall call{f.engine, gainIn, 0, gainIn, 1.0f, 0, 4, 0, 0};
  EXPECT_EQ(hopGainInput(call, 0), 1.0f);
  EXPECT_EQ(hopGainInput(call, 1), 0.25f);
}

TEST(KernelContract, SavePredicates) {
  EXPECT_TRUE(kernelMakesHopSave(0, 10, 10));
  EXPECT_TRUE(kernelMakesHopSave(10, 10, 10));
  EXPECT_FALSE(kernelMakesHopSave(10, 16, 10));
  EXPECT_FALSE(kernelMakesHopSave(0, 9, 10));
  EXPECT_FALSE(kernelMakesRestartSave(0));
  EXPECT_TRUE(kernelMakesRestartSave(1));
  EXPECT_TRUE(kernelAMakesHopSave(0, 10, 10));
  EXPECT_FALSE(kernelAMakesHopSave(10, 10, 10));
}

}  // namespace

}  // namespace quillon
