// The front end's delossifier stage and the side-chain high-pass values
// the chain hands to its blocks.

#include <gtest/gtest.h>

#include <vector>

#include "chain_path.h"

namespace quillon {

namespace {

using namespace chain_test;

constexpr int32_t kN = 1024;

// Scales its rows in place, notes the calls it got and, as a spectral
// block, reports `report` as its level.
class ScaleProbe : public ProbeOf<SpectralStage> {
 public:
  ScaleProbe(float g, float r) : ProbeOf<SpectralStage>(nullptr, ""), gain(g), report(r) {
    enable = 1;
  }
  void process(StageCall& call) override {
    note("process", call);
    scale(call);
  }
  float processSpectrum(StageCall& call, const SpectralInputs& inputs) override {
    note("spectrum", call).spectral = inputs;
    scale(call);
    return report;
  }
  void scale(StageCall& call) const {
    for (int32_t c = 0; c < call.channels; ++c) {
      for (int32_t i = 0; i < call.n; ++i) call.out[c * kRow + i] = gain * call.in[c * kRow + i];
    }
  }
  float gain, report;
};

struct DelossifierCase {
  const char* name;
  uint8_t killerDifference, hearButtons, bypass, holeFiller;
  int32_t levelWord;
  bool killerRuns, fillerRuns;
  float want;  // the output over the input
};

// Pre-ringing killer x2, hole filler x3 with result 0.25: with the killer's
// difference listened to, the filler works on a dry copy that is added
// back (2 + 3); otherwise on the killer's output (2 x 3). WENA sees the
// filler's result, or -1 when it did not run.
TEST(ChainDelossifier, KillerHoleFillerAndTheResultWenaSees) {
  const DelossifierCase cases[] = {
      {"both in series", 0, 1, 0, 1, 0, true, true, 6.0f},
      {"dry copy while listening to the difference", 1, 1, 0, 1, 0, true, true, 5.0f},
      {"difference without hear buttons", 1, 0, 0, 1, 0, true, true, 6.0f},
      {"no hole filler", 0, 1, 0, 0, 0, true, false, 2.0f},
      {"level word above 3", 0, 1, 0, 1, 4, true, false, 2.0f},
      {"level word above 3 with a dry copy", 1, 1, 0, 1, 4, true, false, 3.0f},
      {"bypass", 0, 1, 1, 1, 0, false, false, 1.0f},
  };
  for (const DelossifierCase& c : cases) {
    SCOPED_TRACE(c.name);
    FftSetups ffts;
    Path<false> p(kN, 1, 11 + 1);
    ChainStages& s = *p.stages;
    auto* killer = new ScaleProbe(2.0f, 0.0f);
    auto* filler = new ScaleProbe(3.0f, 0.25f);
    auto* wena = new ScaleProbe(1.0f, 0.0f);
    s.install(kSlotDelossifier, killer);
    p.chains[0]->installLocal(kLocalHoleFiller, filler);
    s.install(kSlotWena0, wena);
    s.enables[kEnWena] = 1;
    s.preRingingKiller = s.holeFiller = 1;
    s.killerOn = 1;
    s.killerDifference = c.killerDifference;
    s.holeFillerOn = c.holeFiller;
    s.levelWord = c.levelWord;
    s.controls.hearButtons = c.hearButtons;
    s.controls.globalBypass = c.bypass;
    uint32_t noise = s.noiseState;
    std::vector<float> x = testBlock(kN, 2);
    std::vector<float> want = x;
    for (float& v : want) v *= c.want;
    want = withNoise(want, kN, &noise);
    p.runBlock(0, 0, x.data());
    ASSERT_EQ(killer->calls.size(), c.killerRuns ? 1u : 0u);
    if (c.killerRuns) {
      EXPECT_EQ(killer->calls[0].call.difference, c.killerDifference && c.hearButtons);
    }
    ASSERT_EQ(filler->calls.size(), c.fillerRuns ? 1u : 0u);
    if (c.fillerRuns) {
      EXPECT_EQ(filler->calls[0].method, "spectrum");
      EXPECT_EQ(filler->calls[0].call.binding.waitMark, 9);
    }
    if (!c.bypass) {
      ASSERT_EQ(wena->calls.size(), 1u);
      EXPECT_EQ(wena->calls[0].spectral.delossifierLevel, c.fillerRuns ? 0.25f : -1.0f);
    }
    for (int32_t i = 0; i < kN; i += 61) {
      ASSERT_FLOAT_EQ(x[i], want[i]) << i;
      ASSERT_FLOAT_EQ(x[kRow + i], want[kRow + i]) << i;
    }
  }
}

// Below frame order 11 neither part of the delossifier may run, whatever
// the switches: the settings side leaves both order-gated switches off.
TEST(ChainDelossifier, OrderGatedSwitchesOffLeaveTheBlockAlone) {
  FftSetups ffts;
  Path<false> p(kN, 1);
  ChainStages& s = *p.stages;
  auto* killer = new ScaleProbe(2.0f, 0.0f);
  s.install(kSlotDelossifier, killer);
  s.killerOn = s.holeFillerOn = 1;
  uint32_t noise = s.noiseState;
  std::vector<float> x = testBlock(kN, 4);
  const std::vector<float> want = withNoise(x, kN, &noise);
  p.runBlock(0, 0, x.data());
  EXPECT_TRUE(killer->calls.empty());
  expectRowsEqual(x, want, kN);
}

// The side-chain high-pass frequencies reach the blocks after mark 15:
// lower = f - w^2 x offset, upper = f - w x big offset, w = min(1, 2 N'/N)
// with N' the samples the block advances by; both 0 when the side chain
// is off.
TEST(ChainSideChain, FrequenciesFollowTheBlockAdvance) {
  struct Case {
    int32_t overlap;
    uint8_t on;
    float big, low, high;
  };
  const Case cases[] = {
      {512, 1, 200.0f, 50.0f, 0.0f},   // half overlap: w = 1
      {768, 1, 100.0f, 87.5f, 50.0f},  // w = 0.5
      {512, 0, 200.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overlap * 10 + c.on);
    FftSetups ffts;
    Path<false> p(kN, 1);
    p.geometry.update(kN, c.overlap, 10, 48000.0f);
    ChainStages& s = *p.stages;
    auto* nd = new ProbeOf<CompressorStage>(nullptr, "");
    nd->enable = 1;
    s.install(kSlotMultibandNd, nd);
    s.enables[kEnNd] = 1;
    s.highPassHz = 100.0f;
    s.sideChainHighPass = c.on;
    s.sideChainOffset = 50.0f;
    s.sideChainOffsetBig = c.big;
    std::vector<float> x = testBlock(kN, 0);
    p.runBlock(0, 0, x.data());
    ASSERT_EQ(nd->calls.size(), 1u);
    EXPECT_FLOAT_EQ(nd->calls[0].inputs.sideChainLowHz, c.low);
    EXPECT_FLOAT_EQ(nd->calls[0].inputs.sideChainHighHz, c.high);
  }
}

}  // namespace

}  // namespace quillon
