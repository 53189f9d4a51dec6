/*
 * Runs single 1,024-sample blocks through a normal-path chain whose slots hold probe engines, then
 * checks the output samples and the calls the probes recorded. Since the probes only report gains,
 * the level changes the tests expect come from the chain's own arithmetic. Engines and switches
 * are set before runBlock, because the calls and meters read afterwards describe that one block.
 */
#include <gtest/gtest.h>

#include <vector>

#include "chain_path.h"

namespace quillon {

namespace {

using namespace chain_test;

// An engine that leaves its signal alone and reports a fixed gain for every
// sample of both channels; it notes its calls, whatever its kind.
template <class Kind>
class GainReporterOf : public ProbeOf<Kind> {
 public:
  // gainRows points into the vector's storage, so gains must not be resized while the engine is in
  // use. The this-> is needed because the base class depends on Kind.
  explicit GainReporterOf(float g) : ProbeOf<Kind>(nullptr, ""), gains(2 * kRow, g) {
    this->enable = 1;
    this->gainRows = gains.data();
  }
  std::vector<float> gains;
};
using GainReporter = GainReporterOf<CompressorStage>;
using BandReporter = GainReporterOf<BandHelperStage>;

TEST(ChainTwinBoost, SmallerGainTimesTheFactorRaisesTheBlockAndFillsTheMeters) {
  struct Case {
    float a, b, factor, want;
    uint8_t diff;
  };
  // The wanted gain is max(1, min(a, b) * factor): min(0.75, 1) * 2 = 1.5, while 0.25 * 2 = 0.5 is
  // lifted to 1. With the difference flag of the third row the output is v - 1.5v = -0.5v.
  const Case cases[] = {
      {0.75f, 1.0f, 2.0f, 1.5f, 0},
      {0.25f, 1.0f, 2.0f, 1.0f, 0},  // below 1 / k: unchanged
      {0.75f, 1.0f, 2.0f, 1.5f, 1},
  };
  for (const Case& c : cases) {
    Path<false> p(1024, 1);
    auto* a = new GainReporter(c.a);
    auto* b = new GainReporter(c.b);
    a->difference = c.diff;
    p.stages->install(kSlotBoostA, a);
    p.stages->install(kSlotBoostB, b);
    p.stages->enables[kEnBoost] = 1;
    p.stages->boostFactor = c.factor;
    p.stages->levelWord = 3;
    // The noise state is copied before the run, so that withNoise starts where the block does and
    // gives the input the stages work on; the exact comparisons below depend on it.
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(1024, 0);
    const std::vector<float> in = withNoise(x, 1024, &state);
    p.runBlock(0, 0, x.data());
    ASSERT_EQ(a->calls.size(), 1u);
    ASSERT_EQ(b->calls.size(), 1u);
    EXPECT_EQ(a->calls[0].method, "compress");
    EXPECT_EQ(b->calls[0].method, "partner");
    EXPECT_EQ(b->calls[0].leader, a);
    EXPECT_EQ(b->calls[0].inputs.levelWord, 3);
    for (int32_t i = 0; i < 1024; i += 41) {
      const float v = in[kRow + i];
      EXPECT_EQ(x[kRow + i], c.diff ? v - c.want * v : c.want * v) << i;
    }
    EXPECT_EQ(p.stages->boostMeters[0][1].load(), c.a * c.factor / 16.0f);
    // The meters take the product before it is lifted to 1: the second case shows 0.25 * 2 / 16 =
    // 0.03125 although its block passes at gain 1.
    EXPECT_EQ(p.stages->boostMeters[1][0].load(), std::min(c.a, c.b) * c.factor / 16.0f);
  }
}

TEST(ChainUnlabelled, HearPositionsOfTheBandBlockBoostAndAgcMultiband) {
  struct Case {
    int32_t hearPoint;
    int32_t bandIndex;
    size_t band, boost, agc;
  };
  // The band block's index moves the hear point from which it runs: index 3 is silent at 39 and
  // runs at 40, index 7 is silent at 15 and runs at 16. The boost runs at 22 but not at 16, the
  // AGC at 24 but not at 22.
  const Case cases[] = {
      {22, 1, 1, 1, 0}, {24, 1, 1, 1, 1}, {39, 3, 0, 1, 1},
      {40, 3, 1, 1, 1}, {15, 7, 0, 0, 0}, {16, 7, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hearPoint);
    Path<false> p(1024, 1);
    auto* band = new BandReporter(1.0f);
    band->placement = 1;
    auto* boost = new GainReporter(1.0f);
    auto* agc = new GainReporter(1.0f);
    p.stages->install(kSlotBandBlock, band);
    p.stages->install(kSlotBoostA, boost);
    p.stages->install(kSlotMultibandAgc, agc);
    for (StageEnable e : {kEnBandBlock, kEnBoost, kEnAgcMultiband}) p.stages->enables[e] = 1;
    p.stages->bandBlockHearIndex = c.bandIndex;
    p.stages->bandBlockValue = 0.5f;
    p.stages->hearPoint = c.hearPoint;
    std::vector<float> x = testBlock(1024, 0);
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(band->calls.size(), c.band);
    EXPECT_EQ(boost->calls.size(), c.boost);
    EXPECT_EQ(agc->calls.size(), c.agc);
    if (c.band) {
      EXPECT_EQ(band->calls[0].place, BandPlace::kAfterPhaseEq);
      EXPECT_EQ(band->calls[0].gain, 0.5f);
    }
  }
}

// The voice detector reports a fixed activity.
class Voice : public VoiceDetector {
 public:
  Voice() { enable = 1; }
  float detectVoice(StageCall&) override { return 0.25f; }
};

TEST(ChainUnlabelled, AgcMultibandGetsTheVoiceWordAndItsPreEngineFollowsIt) {
  for (uint8_t preOn : {0, 1}) {
    Path<false> p(1024, 1);
    auto* pre = new GainReporter(1.0f);
    pre->enable = preOn;
    auto* agc = new GainReporter(1.0f);
    // With a reported gain of 1, the makeup gain of 2 reaches the output only through difference
    // listening.
    agc->difference = 1;
    agc->makeupGain = 2.0f;
    p.stages->install(kSlotAgcPreEngine, pre);
    p.stages->install(kSlotMultibandAgc, agc);
    p.stages->install(kSlotVoiceDetector, new Voice());
    p.stages->enables[kEnAgcMultiband] = 1;
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(1024, 0);
    const std::vector<float> in = withNoise(x, 1024, &state);
    p.runBlock(0, 0, x.data());
    ASSERT_EQ(agc->calls.size(), 1u);
    EXPECT_EQ(agc->calls[0].inputs.voiceActivity, 0.25f);
    ASSERT_EQ(pre->calls.size(), preOn ? 1u : 0u);
    if (preOn) {
      EXPECT_EQ(pre->calls[0].leader, agc);
      EXPECT_EQ(pre->calls[0].method, "partner");
    }
    // Scaled difference listening: 2 x input - output, the output unchanged.
    for (int32_t i = 0; i < 1024; i += 43) EXPECT_EQ(x[i], 2.0f * in[i] - in[i]) << i;
  }
}

}  // namespace

}  // namespace quillon
