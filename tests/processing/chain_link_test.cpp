/*
 * Checks the loudness link, which lowers loud blocks and divides the multiband's input by a scale.
 * The early tests drive its two steps directly: prepareLoudnessLink gives the scale from the hold
 * gains and the BS.412 gain, then finishLoudnessLink turns the measured level into new gains and
 * updates the state for the next block. One test follows both steps against a double-precision
 * model. The later tests put probe stages into a chain to see what reaches the multibands, and
 * when the link must stay out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "chain_path.h"
#include "processing/chain/loudness_link.h"

namespace quillon {

namespace {

using namespace chain_test;

// With no earlier level, the model's ratio is 0 over its floor of 10, so the level change becomes
// 0 / 10 - 1 = -1, the lower bound checked here. The gain stays 1 because the target is divided by
// a tiny floor instead of by zero.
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

// Each guarded field has its own neutral value: levels return to 0 and a hold gain to 1, since a
// hold gain of 0 would make the scale 0. The level change here is inside the guard's range but
// under its floor, so it is raised to -3.9e27 instead of cleared.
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

// Only values strictly inside +-4e27 are kept.
TEST(LoudnessLink, GuardBoundsAreStrict) {
  struct Case {
    float value, want;
  };
  // The last pair shows that the range is lopsided: 3.99e27 passes unchanged, while -3.99e27 is
  // lifted to the floor of -3.9e27.
  const Case cases[] = {
      {-4.0e27f, 0.0f}, {4.0e27f, 0.0f},      {-4.5e27f, 0.0f},
      {4.5e27f, 0.0f},  {3.99e27f, 3.99e27f}, {-3.99e27f, -3.9e27f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LoudnessLinkState st;
    st.levelChange = c.value;
    prepareLoudnessLink(st, 1.0f);
    EXPECT_EQ(st.levelChange, c.want);
  }
}

TEST(LoudnessLink, FallingBs412GainRaisesTheHoldGainsUpToOne) {
  struct Case {
    float a, b, g, wantA, wantB, scale;
  };
  // The last gain starts at 1, so g is also the ratio. In the first row 0.25 / 0.5 = 0.5 and 0.4 /
  // 0.5 = 0.8, and the scale is 0.5 x 0.5 = 0.25, the same as before the gain fell. In the second
  // row both quotients pass 1 and are capped, so the scale does drop.
  const Case cases[] = {
      {0.25f, 0.4f, 0.5f, 0.5f, 0.8f, 0.25f},
      {0.6f, 0.8f, 0.5f, 1.0f, 1.0f, 0.5f},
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
    // Without a settled peak the loud block would count as a sudden rise, and the second gain
    // would be cut further, by up to a factor of 0.75.
    st.peakLevel = st.smoothedPeak = 16384.0f;  // a settled peak: r = 1
    prepareLoudnessLink(st, 1.0f);
    const LoudnessLinkGains loud = finishLoudnessLink(st, set, 16384.0f, 0.5f, 1.0f);
    EXPECT_FLOAT_EQ(loud.gain, 0.5f);
    EXPECT_FLOAT_EQ(st.holdGainA, 0.5f);
    const float held = st.holdGainA;
    prepareLoudnessLink(st, 1.0f);
    // A silent block asks for no attenuation, so only the release rate limits the rise. The rate
    // is per second: at 2.0 over 0.5 s the hold gain grows by the square root of 2, from 0.5 to
    // about 0.707.
    finishLoudnessLink(st, set, 0.0f, 0.5f, 1.0f);
    if (release == 1.0f) {
      EXPECT_EQ(st.holdGainA, held);  // never rises again
    } else {
      EXPECT_FLOAT_EQ(st.holdGainA, held * std::sqrt(2.0f));
    }
  }
}

// The link worked out in double precision from its formulas, block after
// block, for a programme that jumps between quiet and loud (so the level
// change passes 100 and the threshold boost reaches both caps) under a
// BS.412 gain that falls and rises.
struct LinkReference {
  // Starts from the same values as a fresh LoudnessLinkState. Call prepare before finish for every
  // block, since finish stores the gain that the next prepare compares with.
  double peak = 0, smooth = 0, holdA = 1, holdB = 1, lastG = 1, previous = 0, change = 0;

  double prepare(double g) {
    const double q = g / lastG;
    // Raising the holds by as much as the gain fell keeps hold x gain steady until a hold reaches
    // 1.
    if (q < 1) {
      holdA = std::min(holdA / q, 1.0);
      holdB = std::min(holdB / q, 1.0);
    }
    return std::min(holdA, holdB) * g;
  }

  // Returns base, hold and gain.
  std::array<double, 3> finish(const LoudnessLinkSettings& k, double level, double d, double g) {
    // The constants are per-second factors raised to the block's length, so two blocks of 0.05 s
    // decay as far as one of 0.1 s.
    const double a1 = std::pow(0.97868645, d), a2 = std::pow(0.897685, d);
    const double b1 = std::pow(double(k.releaseRate), d);
    // Taken before the holds are updated below, so the hold returned is the one prepare used for
    // this block.
    const double h = std::min(holdA, holdB);
    const double hi = std::max(level, previous), lo = std::max(std::min(level, previous), 10.0);
    previous = level;
    // The cap holds the running sum to 5000 at most, whatever the block length. At 0.1 s a step
    // adds no more than about 53.7, so a jump from 15 to 24000 (ratio less 1: 1599) cannot pass
    // 100 in a single block.
    change = std::min(hi / lo - 1, 5000 * (1 - a2)) + a2 * change;
    // Nothing is boosted up to a change of 100. A change of 600 at sensitivity 2 gives 1 + 500 x 2
    // x 0.001 = 2, which the two caps then limit separately.
    const double e = 1 + std::max(change - 100, 0.0) * k.boostSensitivity * 0.001;
    const double target =
        32768.0 * (double(k.threshold) / k.drive) * std::min(e, double(k.maxThresholdBoost));
    const double limit = std::min(e, double(k.maxAttenuationBoost)) * k.maxAttenuation;
    // The peak rises at once and decays slowly; the smoothed peak trails behind it.
    peak = std::max(a1 * peak, level);
    smooth = (1 - a2) * peak + a2 * smooth;
    const double lf = std::max(level, 1e-5);
    const double g1 = std::min(target / lf, 1.0);
    // This is smoothed peak over level, never below 0.75. A level twice the smoothed peak gives
    // 0.5, raised to 0.75, so a sudden loud block gets a second gain up to a quarter lower than
    // the first.
    const double r = std::max(1 / std::max(level / std::max(smooth, 1e-5), 1e-5), 0.75);
    const double g2 = std::min(r * target / lf, 1.0);
    // Dividing the limit by g bounds the combined gain: with a limit of 0.25 and g = 0.5, u1 is at
    // least 0.5 and u1 x g at least 0.25.
    const double u1 = std::min(std::max(limit / g, g1), 1.0);
    const double u2 = std::min(std::max(limit / g, g2), 1.0);
    lastG = g;
    // A hold falls to the new gain at once but rises by no more than the release factor per block.
    holdA = std::min(b1 * holdA, u1);
    holdB = std::min(b1 * holdB, u2);
    // The base gain leans an eighth of the way towards u2 only when u2 is lower: u1 = 0.8 and u2 =
    // 0.4 give 0.75, while a higher u2 leaves u1.
    return {std::min(u1, 0.875 * u1 + 0.125 * u2), h, std::min(g1, g2)};
  }
};

TEST(LoudnessLink, BlockAfterBlockFollowsTheLinkFormulas) {
  struct Case {
    float seconds, sensitivity, maxThresholdBoost, maxAttenuationBoost, maxAttenuation, release;
  };
  const Case cases[] = {
      {0.1f, 2.0f, 1.5f, 1.3f, 0.25f, 1.5f},
      {0.0213f, 0.5f, 1.2f, 1.1f, 0.125f, 2.0f},
      {0.5f, 4.0f, 1.1f, 1.05f, 0.5f, 1.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    LoudnessLinkSettings set;
    set.boostSensitivity = c.sensitivity;
    set.maxThresholdBoost = c.maxThresholdBoost;
    set.maxAttenuationBoost = c.maxAttenuationBoost;
    set.maxAttenuation = c.maxAttenuation;
    set.releaseRate = c.release;
    set.drive = 2.0f;
    set.threshold = 0.35f;  // target 5734 before the boost
    LoudnessLinkState st;
    LinkReference ref;
    // Each case has a threshold cap above its attenuation cap, so a boost that passes the
    // threshold cap has passed both.
    double highestChange = 0;
    for (int block = 0; block < 120; ++block) {
      SCOPED_TRACE(block);
      // Quiet and loud in turn, then a steady loud stretch, then silence.
      const float level = block < 60   ? (block % 2 ? 24000.0f : 15.0f)
                          : block < 90 ? 9000.0f + 50.0f * float(block % 7)
                                       : 0.0f;
      // The drop to 0.6 and the slow fall after it exercise the raising of the holds; the steps up
      // to 0.9 and 1.0 must leave them to the release rate alone.
      const float g = block < 40    ? 1.0f
                      : block < 70  ? 0.6f - 0.005f * float(block - 40)
                      : block < 100 ? 0.9f
                                    : 1.0f;  // a rise by a tenth
      const double scale = ref.prepare(g);
      EXPECT_NEAR(prepareLoudnessLink(st, g), scale, 2e-4 * scale);
      const std::array<double, 3> want = ref.finish(set, level, c.seconds, g);
      const LoudnessLinkGains got = finishLoudnessLink(st, set, level, c.seconds, g);
      EXPECT_NEAR(got.base, want[0], 2e-4 * want[0]);
      EXPECT_NEAR(got.hold, want[1], 2e-4 * want[1]);
      EXPECT_NEAR(got.gain, want[2], 2e-4 * want[2]);
      // The small absolute allowance is needed because the level change and both peaks can be at
      // or near zero, where a relative tolerance would allow almost nothing.
      EXPECT_NEAR(st.levelChange, ref.change, 2e-4 * std::abs(ref.change) + 1e-4);
      EXPECT_NEAR(st.peakLevel, ref.peak, 2e-4 * ref.peak + 1e-4);
      EXPECT_NEAR(st.smoothedPeak, ref.smooth, 2e-4 * ref.smooth + 1e-4);
      highestChange = std::max(highestChange, ref.change);
    }
    // The programme drives the threshold boost past both of its caps.
    EXPECT_GT(1 + (highestChange - 100) * c.sensitivity * 0.001, c.maxThresholdBoost);
  }
}

// A BS.412 controller for the link: fixed gain and loudness, notes what
// its tracker gets and how often its outputs are reset.
class LinkController : public LoudnessController {
 public:
  float linkGain() override { return gain; }
  // With a target of 8192, this fixed level makes the link's gain 8192 / 16384 = 0.5.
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
  // Reads sample 5 of the first channel and writes no output.
  void process(StageCall& call) override { seen = call.in[5]; }
  float seen = 0.0f;
};

TEST(ChainLoudnessLink, MultibandRunsOnTheScaledBlockAndTheLoudnessGainFollows) {
  struct Case {
    uint8_t r128, useMultiband, final, multiband;
    bool linked;
  };
  // After the linked row, each row switches off one condition: the R128 mode, the final BS.412
  // stage or Multiband 1. An unlinked block must reset the outputs once and send nothing to the
  // tracker.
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
    // The block was doubled ahead of Multiband 1, so ending at half the input takes a factor of
    // 0.25 afterwards: the scale of 0.5 restored, times the loudness gain of 0.5.
    EXPECT_FLOAT_EQ(x[kRow + 9], in[kRow + 9] * 0.5f);
  }
}

// Multiband 1 leaving its input as its one band; Multiband 2 noting a
// sample of the band it is given.
class BandEcho : public CompressorStage {
 public:
  void compress(StageCall& call, const CompressorInputs& inputs) override {
    BandRecord* r = inputs.combineInto;
    // Without a record to fill, there is nothing to pass on to Multiband 2.
    if (!r) return;
    for (int32_t c = 0; c < call.channels; ++c)
      std::copy_n(call.in + c * kRow, call.n, r->signal[0][c]);
    r->bands = 1;
    r->channels = call.channels;
    r->length = call.n;
  }
};

class BandSample : public CompressorStage {
 public:
  void compress(StageCall&, const CompressorInputs& inputs) override {
    // Sample 9 of the second channel in the first band. The -1 marks a run in which no bands were
    // handed over.
    seen = inputs.combineFrom ? inputs.combineFrom->signal[0][1][9] : -1.0f;
  }
  float seen = 0.0f;
};

// Under the link the band signals Multiband 2 combines with take the
// link's scale and gain as the block does.
TEST(ChainLoudnessLink, CombinedBandsKeepTheLinksLevel) {
  Path<false> p(1024, 1);
  auto* controller = new LinkController();
  auto* mb2 = new BandSample();
  p.stages->install(kSlotBs412, controller);
  p.stages->install(kSlotMultiband1, new BandEcho());
  p.stages->install(kSlotMultiband2, mb2);
  p.stages->bs412R128 = 1;
  p.stages->loudnessLink.useMultiband = 1;
  p.stages->loudnessLink.threshold = 0.25f;  // target 8192: gain 0.5
  p.stages->loudnessLink.maxAttenuation = 0.125f;
  BlockControls& k = p.stages->controls;
  k.bs412Final = 1;
  k.bs412Location = 1;
  k.multiband1On = k.multiband2On = k.combineOn = 1;
  p.stages->linkState.peakLevel = p.stages->linkState.smoothedPeak = 16384.0f;
  uint32_t state = p.stages->noiseState;
  std::vector<float> x = testBlock(1024, 1);
  const std::vector<float> in = withNoise(x, 1024, &state);
  p.runBlock(0, 0, x.data());
  ASSERT_EQ(controller->tracked.size(), 1u);
  // The echoed band was copied from the doubled block, so it would arrive at twice the input if it
  // missed the correction the block gets.
  EXPECT_FLOAT_EQ(mb2->seen, in[kRow + 9] * 0.5f);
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
    // A value other than the default of 1 shows whether the state was touched. By the link's
    // formula a gain of -0.5 would turn it into 0.75 / -0.5 = -1.5, and a gain of 0 would push it
    // to the cap of 1.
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
