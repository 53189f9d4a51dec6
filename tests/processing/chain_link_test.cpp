#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "chain_path.h"
#include "processing/chain/loudness_link.h"

namespace quillon {

namespace {

using namespace chain_test;

TEST(LoudnessLink, SilenceIsNotAttenuatedAndLowersTheLevelChange) {
  LoudnessLinkState st;
  LoudnessLinkSettings set;
  set.threshold = 0.5f;
  EXPECT_EQ(prepareLoudnessLink(st, 1.0f), 1.0f);
  const LoudnessLinkGains g = finishLoudnessLink(st, set, 0.0f, 0.1f, 1.0f);
  EXPECT_EQ(g.gain, 1.0f);
  EXPECT_EQ(g.hold, 1.0f);
  EXPECT_LT(st.levelChange, 0.0f);
  EXPECT_GE(st.levelChange, -1.0f);
}

TEST(LoudnessLink, GuardRepairsStateOutsideItsRange) {
  LoudnessLinkState st;
  st.peakLevel = std::nanf("");
  st.smoothedPeak = -5e27f;
  st.holdGainA = 5e27f;
  st.levelChange = -3.95e27f;
  st.previousLevel = std::nanf("");  // not guarded
  prepareLoudnessLink(st, 1.0f);
  EXPECT_EQ(st.peakLevel, 0.0f);
  EXPECT_EQ(st.smoothedPeak, 0.0f);
  EXPECT_EQ(st.holdGainA, 1.0f);
  EXPECT_EQ(st.levelChange, -3.9e27f);
  EXPECT_TRUE(std::isnan(st.previousLevel));
}

TEST(LoudnessLink, FallingBs412GainRaisesTheHoldGainsUpToOne) {
  struct Case {
    float a, b, g, wantA, wantB, scale;
  };
  const Case cases[] = {
      {0.25f, 0.4f, 0.5f, 0.5f, 0.8f, 0.25f},
      {0.5f, 0.8f, 0.5f, 1.0f, 1.0f, 0.5f},
      {0.25f, 0.4f, 2.0f, 0.25f, 0.4f, 0.5f},  // a rising gain leaves them
  };
  for (const Case& c : cases) {
    LoudnessLinkState st;
    st.holdGainA = c.a;
    st.holdGainB = c.b;
    EXPECT_EQ(prepareLoudnessLink(st, c.g), c.scale);
    EXPECT_EQ(st.holdGainA, c.wantA);
    EXPECT_EQ(st.holdGainB, c.wantB);
  }
}

TEST(LoudnessLink, LoudBlocksLowerTheGainAndHoldsRiseOnlyAtTheReleaseRate) {
  for (float release : {1.0f, 2.0f}) {
    LoudnessLinkState st;
    LoudnessLinkSettings set;
    set.threshold = 0.25f;  // target 8192
    set.maxAttenuation = 0.125f;
    set.releaseRate = release;
    st.peakLevel = st.smoothedPeak = 16384.0f;  // a settled peak: r = 1
    prepareLoudnessLink(st, 1.0f);
    const LoudnessLinkGains loud = finishLoudnessLink(st, set, 16384.0f, 0.5f, 1.0f);
    EXPECT_FLOAT_EQ(loud.gain, 0.5f);
    EXPECT_FLOAT_EQ(st.holdGainA, 0.5f);
    const float held = st.holdGainA;
    prepareLoudnessLink(st, 1.0f);
    finishLoudnessLink(st, set, 0.0f, 0.5f, 1.0f);
    if (release == 1.0f) {
      EXPECT_EQ(st.holdGainA, held);  // never rises again
    } else {
      EXPECT_FLOAT_EQ(st.holdGainA, held * std::sqrt(2.0f));
    }
  }
}

// A BS.412 controller for the link: fixed gain and loudness, notes what
// its tracker gets and how often its outputs are reset.
class LinkController : public LoudnessController {
 public:
  float linkGain() override { return gain; }
  float measureLoudness(const StageCall&) override { return 16384.0f; }
  void trackLevel(const LoudnessLinkGains& gains) override { tracked.push_back(gains); }
  void resetLinkOutputs() override { ++resets; }
  float gain = 0.5f;
  std::vector<LoudnessLinkGains> tracked;
  int32_t resets = 0;
};

// Multiband 1 as a probe: notes the first sample it was given.
class InputProbe : public ChainStage {
 public:
  void process(StageCall& call) override { seen = call.in[5]; }
  float seen = 0.0f;
};

TEST(ChainLoudnessLink, MultibandRunsOnTheScaledBlockAndTheLoudnessGainFollows) {
  struct Case {
    uint8_t r128, useMultiband, final, multiband;
    bool linked;
  };
  const Case cases[] = {
      {1, 1, 1, 1, true}, {0, 1, 1, 1, false}, {1, 1, 0, 1, false}, {1, 1, 1, 0, false}};
  for (const Case& c : cases) {
    Path<false> p(1024, 1);
    auto* controller = new LinkController();
    auto* mb1 = new InputProbe();
    p.stages->install(kSlotBs412, controller);
    p.stages->install(kSlotMultiband1, mb1);
    p.stages->bs412R128 = c.r128;
    p.stages->loudnessLink.useMultiband = c.useMultiband;
    p.stages->loudnessLink.threshold = 0.25f;  // target 8192: gain 0.5
    p.stages->loudnessLink.maxAttenuation = 0.125f;
    p.stages->controls.bs412Final = c.final;
    p.stages->controls.bs412Location = 1;
    p.stages->controls.multiband1On = c.multiband;
    p.stages->linkState.peakLevel = p.stages->linkState.smoothedPeak = 16384.0f;
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(1024, 1);
    const std::vector<float> in = withNoise(x, 1024, &state);
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(controller->tracked.size(), c.linked ? 1u : 0u);
    EXPECT_EQ(controller->resets, c.linked ? 0 : 1);
    if (!c.linked) continue;
    EXPECT_FLOAT_EQ(mb1->seen, in[5] / 0.5f);  // divided by h x g
    EXPECT_FLOAT_EQ(controller->tracked[0].gain, 0.5f);
    EXPECT_EQ(controller->tracked[0].hold, 1.0f);
    EXPECT_FLOAT_EQ(x[kRow + 9], in[kRow + 9] * 0.5f);
  }
}

// A controller gain of zero, below zero, infinite or not a number cannot
// scale the block: Multiband 1 runs on it unlinked, the outputs are reset,
// the link state is left alone and no infinity reaches the block.
TEST(ChainLoudnessLink, UnusableControllerGainKeepsTheLinkOut) {
  for (float gain : {0.0f, -0.5f, INFINITY, NAN}) {
    SCOPED_TRACE(gain);
    Path<false> p(1024, 1);
    auto* controller = new LinkController();
    controller->gain = gain;
    auto* mb1 = new InputProbe();
    p.stages->install(kSlotBs412, controller);
    p.stages->install(kSlotMultiband1, mb1);
    p.stages->bs412R128 = 1;
    p.stages->loudnessLink.useMultiband = 1;
    p.stages->loudnessLink.threshold = 0.25f;
    p.stages->controls.bs412Final = 1;
    p.stages->controls.bs412Location = 1;
    p.stages->controls.multiband1On = 1;
    p.stages->linkState.holdGainA = 0.75f;
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(1024, 2);
    const std::vector<float> in = withNoise(x, 1024, &state);
    p.runBlock(0, 0, x.data());
    EXPECT_TRUE(controller->tracked.empty());
    EXPECT_EQ(controller->resets, 1);
    EXPECT_EQ(mb1->seen, in[5]);
    EXPECT_EQ(p.stages->linkState.holdGainA, 0.75f);
    EXPECT_EQ(p.stages->linkState.lastBs412Gain, 1.0f);
    expectRowsEqual(x, in, 1024);
  }
}

}  // namespace

}  // namespace quillon
