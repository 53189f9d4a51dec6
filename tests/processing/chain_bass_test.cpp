#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain_path.h"
#include "processing/chain/bass_mix.h"

namespace {

using namespace chain_test;

// Every call of the objects it stands in for, as "name:operation", with
// the last call's values; the signal passes as through the base object.
struct CallLog {
  std::vector<std::string> entries;
};

class LoggedStage : public ChainStage {
 public:
  LoggedStage(CallLog* l, std::string n) : log(l), name(std::move(n)) { enable = 1; }
  void process(StageCall& call) override {
    log->entries.push_back(name + ":" + std::to_string(call.operation));
    calls.push_back(call);
    ChainStage::process(call);
  }
  CallLog* log;
  std::string name;
  std::vector<StageCall> calls;
};

template <bool Lqll>
LoggedStage* logSlot(Path<Lqll>& p, CallLog* log, StageSlot slot, const std::string& name) {
  auto* o = new LoggedStage(log, name);
  p.stages->install(slot, o);
  return o;
}

// A generated-bass band: band 1 makes a quarter, band 2 an eighth of the
// input.
class BassBands : public ChainStage {
 public:
  void process(StageCall& call) override {
    if (call.operation != kOpGenerate) return;
    const float f = call.mode == 1 ? 0.25f : 0.125f;
    for (int32_t c = 0; c < call.channels; ++c) {
      for (int32_t i = 0; i < call.n; ++i) call.out[c * kRow + i] = f * call.in[c * kRow + i];
    }
  }
};

class Scale : public ChainStage {
 public:
  explicit Scale(float g) : gain(g) { enable = 1; }
  void process(StageCall& call) override {
    takeOvers.push_back(call.takeOver);
    for (int32_t c = 0; c < call.channels; ++c) {
      for (int32_t i = 0; i < call.n; ++i) call.out[c * kRow + i] = gain * call.in[c * kRow + i];
    }
  }
  float gain;
  std::vector<uint8_t> takeOvers;
};

std::string korbSlotName(int32_t kind, int32_t place) {
  const char* kinds[] = {"Korb", "KorbEq", "KorbEngine"};
  return kinds[kind] + std::to_string(place);
}

TEST(ChainKorb, StageCallsFollowThePlaceTheOrderAndTheHighPass) {
  struct Case { int32_t n, order, place; std::vector<std::string> want; };
  const std::vector<std::string> bass1 = {
      "Korb1:11", "Korb1:10", "Korb1:10", "InputFilter2:0", "Korb1:12", "KorbEq1:0",
      "KorbEngine1:0"};
  std::vector<std::string> bass1Fft = bass1;
  bass1Fft.insert(bass1Fft.begin() + 3, "FftKorb1:0");
  std::vector<std::string> bass2 = {"Korb2:11", "Korb2:10", "Korb2:10", "FftKorb2:0",
                                    "InputFilter3:0", "Korb2:12", "KorbEq2:0", "KorbEngine2:0"};
  const Case cases[] = {
      {1024, 10, 1, bass1},
      {2048, 11, 1, bass1Fft},
      {2048, 11, 2, bass2},
      {256, 8, 1, {}},  // 256-point frames skip the stage, equaliser included
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    Path<false> p(c.n, 1, c.order);
    CallLog log;
    for (int32_t place = 0; place < 3; ++place) {
      for (int32_t kind = 0; kind < 3; ++kind) {
        logSlot(p, &log, static_cast<StageSlot>(kSlotKorb0 + 3 * place + kind), korbSlotName(kind, place));
      }
      logSlot(p, &log, static_cast<StageSlot>(kSlotFftKorb0 + place), "FftKorb" + std::to_string(place));
      logSlot(p, &log, static_cast<StageSlot>(kSlotInputFilter1 + place), "InputFilter" + std::to_string(place + 1));
    }
    auto* highPass = logSlot(p, &log, kSlotInputFilter0, "InputFilter0");
    for (StageEnable e : {kEnKorb, kEnKorb2, kEnKorbEq, kEnHighPass}) p.stages->enables[e] = 1;
    p.stages->controls.korbPlace = c.place;
    p.stages->korb.hearPlace = c.place;
    p.stages->highPassHz = 40.0f;
    p.stages->korb.highPassRatio = 0.5f;
    std::vector<float> x = testBlock(c.n, 0);
    p.runBlock(0, 0, x.data());
    std::vector<std::string> want = {"InputFilter0:0"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(log.entries, want);
    EXPECT_EQ(highPass->calls.size(), 1u);
    if (c.want.empty()) {
      EXPECT_EQ(p.stages->currentKorb.load(), nullptr);
      continue;
    }
    auto* filter = static_cast<LoggedStage*>(p.stages->slots[kSlotInputFilter1 + c.place]);
    EXPECT_EQ(filter->calls[0].highPassHz, 20.0f);
    EXPECT_EQ(p.stages->korbReference.load(), 40.0f);
    EXPECT_EQ(p.stages->currentKorb.load(), p.stages->slots[kSlotKorb0 + 3 * c.place]);
  }
}

TEST(ChainKorb, BandsAreSummedAndMixedAndDifferenceListeningHearsThem) {
  struct Case { uint8_t band1, band2, diff; float added; };
  const Case cases[] = {{1, 0, 0, 0.25f}, {0, 1, 0, 0.125f}, {1, 1, 0, 0.375f}, {1, 1, 1, 0.375f}};
  for (const Case& c : cases) {
    Path<false> p(1024, 1);
    p.stages->install(kSlotKorb0, new BassBands());
    p.stages->enables[kEnKorb] = c.band1;
    p.stages->enables[kEnKorb2] = c.band2;
    p.stages->korb.band1Diff = c.diff;
    p.stages->korbReference = 7.0f;
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(1024, 1);
    const std::vector<float> in = withNoise(x, 1024, &state);
    p.runBlock(0, 0, x.data());
    for (int32_t i = 0; i < 1024; i += 31) {
      const float v = in[kRow + i];
      const float mixed = v + c.added * v;
      EXPECT_EQ(x[kRow + i], c.diff ? v - mixed : mixed) << i;
    }
    EXPECT_EQ(p.stages->korbReference.load(), 0.0f);  // no high-pass ran
  }
}

TEST(ChainKorb, EqualizerBoostIsLimitedHeldAboveItsFloorAndMetered) {
  // The equaliser doubles (raw boost D = input), the compressor halves it.
  struct Case { float drop, strength, quick, voiceEffect; float gain, meter; };
  const Case cases[] = {
      {0.5f, 2.0f, 1.0f, 0.0f, 1.25f, 1.25f},  // g = 1.5: 0.75 D beats the floor 0.5 D
      {1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f},    // floor 0.99 D wins over 0.495 D
  };
  for (const Case& c : cases) {
    Path<false> p(1024, 1);
    auto* eq = new Scale(2.0f);
    p.stages->install(kSlotKorbEq0, eq);
    p.stages->install(kSlotKorbEngine0, new Scale(0.5f));
    p.stages->enables[kEnKorbEq] = 1;
    KorbSettings& k = p.stages->korb;
    k.equalizerDrop = c.drop;
    k.equalizerStrength = c.strength;
    k.quickBoost = c.quick;
    p.stages->korbMeter[1] = 5.0f;
    p.stages->korbMeterReset[0] = 1;
    p.stages->korbMeter[0] = 5.0f;
    for (int32_t b = 0; b < 2; ++b) {
      uint32_t state = p.stages->noiseState;
      std::vector<float> x = testBlock(1024, b);
      const std::vector<float> in = withNoise(x, 1024, &state);
      p.runBlock(0, b, x.data());
      for (int32_t i = 0; i < 1024; i += 37) EXPECT_NEAR(x[i], c.gain * in[i], 1e-6f) << i;
    }
    EXPECT_FLOAT_EQ(p.stages->korbMeter[0].load(), c.meter);  // reset, then the ratio
    EXPECT_EQ(p.stages->korbMeter[1].load(), 5.0f);           // only grows
    EXPECT_EQ(eq->takeOvers, (std::vector<uint8_t>{1, 0}));   // redesign only at first
  }
}

TEST(ChainMix, RemainingBoostAndLimitFollowTheSignOfTheBoost) {
  EXPECT_EQ(limitBoost(-2.0f, -1.0f, 1.0f), -2.0f);
  EXPECT_EQ(limitBoost(-0.5f, -1.0f, 1.0f), -1.0f);
  EXPECT_EQ(limitBoost(0.0f, -1.0f, 3.0f), 0.0f);  // C = 0 takes max(0, B)
  EXPECT_EQ(limitBoost(0.0f, 1.0f, 3.0f), 1.0f);
  EXPECT_EQ(remainingBoost(0.0f, 5.0f, 1.0f, 2.0f), 1.0f);
  EXPECT_FLOAT_EQ(remainingBoost(2.0f, 1.0f, 1.0f, 3.0f), 2.0f);
  float x[4] = {1.0f, 1.0f, 1.0f, -1.0f};
  const float ga[4] = {0.1f, 2.0f, 4.0f, 4.0f}, gb[4] = {3.0f, 3.0f, 1.0f, 2.0f};
  combineBoost(x, ga, gb, 2.0f, 4);
  EXPECT_EQ(x[0], 1.0f);  // below 1 / k: never attenuated
  EXPECT_EQ(x[1], 4.0f);
  EXPECT_EQ(x[2], 2.0f);
  EXPECT_EQ(x[3], -4.0f);
}

// A spectral block that adds half of channel 0 to channel 0 (the treble it
// generates) and notes its difference flag.
class Treble : public ChainStage {
 public:
  Treble() { enable = 1; }
  void process(StageCall& call) override {
    ops.push_back(call.operation);
    if (call.operation != kOpProcessMain) return;
    flags.push_back(call.difference);
    for (int32_t i = 0; i < call.n; ++i) call.out[i] = call.in[i] + 0.5f * call.in[i];
  }
  std::vector<int32_t> ops;
  std::vector<uint8_t> flags;
};

TEST(ChainWena, PlaceSwapGateAndDifferenceFollowTheSettings) {
  struct Case { int32_t place; uint8_t swap, diff; float threshold; float want0a, want0b, want1a, want1b; uint8_t flag; };
  // Channel 0 becomes a x T0 + b x T1, channel 1 likewise.
  const Case cases[] = {
      {2, 0, 0, 0.1f, 1.5f, 0.0f, 0.0f, 1.0f, 0},
      {0, 1, 0, 0.1f, 1.0f, 0.0f, 0.5f, 1.0f, 0},   // only the generated treble changes sides
      {1, 1, 1, 0.1f, 0.0f, 1.0f, 1.5f, 0.0f, 1},   // whole rows exchanged
      {2, 0, 0, 2.0f, 1.25f, 0.0f, 0.0f, 1.0f, 0},  // the gate halves the generated treble
      {2, 0, 1, 2.0f, 0.25f, 0.0f, 0.0f, 0.0f, 0},  // gated treble alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place * 100 + c.swap * 10 + c.diff);
    Path<false> p(1024, 1);
    Treble* blocks[3];
    for (int32_t k = 0; k < 3; ++k) {
      blocks[k] = new Treble();
      blocks[k]->difference = c.diff;
      p.stages->install(static_cast<StageSlot>(kSlotWena0 + k), blocks[k]);
    }
    p.stages->install(kSlotWenaGate, new Scale(0.5f));
    p.stages->enables[kEnWena] = 1;
    p.stages->controls.wenaPlace = c.place;
    p.stages->wenaSwap = c.swap;
    p.stages->wenaGateThreshold = c.threshold;
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(1024, 2);
    const std::vector<float> in = withNoise(x, 1024, &state);
    p.runBlock(0, 0, x.data());
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(blocks[k]->flags.size(), k == c.place ? 1u : 0u);
    EXPECT_EQ(blocks[c.place]->flags[0], c.flag);
    EXPECT_EQ(p.stages->currentWena.load(), blocks[c.place]);
    for (int32_t i = 1; i < 1024; i += 41) {
      const float t0 = in[i], t1 = in[kRow + i];
      EXPECT_NEAR(x[i], c.want0a * t0 + c.want0b * t1, 1e-6f) << i;
      EXPECT_NEAR(x[kRow + i], c.want1a * t0 + c.want1b * t1, 1e-6f) << i;
    }
  }
}

// The legacy bass boost on its pairs: left doubled, right set to 1.
class PairBoost : public ChainStage {
 public:
  void process(StageCall& call) override {
    clip = call.value;
    rightIn = call.in[1];
    for (int32_t i = 0; i < call.n; ++i) {
      call.out[2 * i] = 2.0f * call.in[2 * i];
      call.out[2 * i + 1] = 1.0f;
    }
  }
  float clip = 0.0f, rightIn = -1.0f;
};

TEST(ChainBassSteps, LegacyBoostTakesAMonoRowWithASilentRightAndClipsAtItsLevel) {
  struct Case { uint8_t relative, oldMultiband; float clip; };
  for (const Case& c : {Case{1, 0, 16384.0f}, Case{1, 1, 225.0f}, Case{0, 1, 16384.0f}}) {
    Path<false> p(1024, 1);
    p.channels = 1;
    auto* boost = new PairBoost();
    boost->placement = 2;
    boost->enable = 1;
    p.stages->install(kSlotLegacyBassBoost, boost);
    p.stages->enables[kEnLegacyBassBoost] = 1;
    p.stages->enables[kEnOldMultiband] = c.oldMultiband;
    p.stages->bassBoostClip = 0.5f;
    p.stages->bassBoostClipRelative = c.relative;
    p.stages->oldMultibandLevel[0] = 100.0f;
    p.stages->oldMultibandLevel[1] = 200.0f;
    p.stages->oldMultibandLevel[2] = 300.0f;
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(1024, 0);
    const std::vector<float> in = withNoise(x, 1024, &state);
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(boost->clip, c.clip);
    EXPECT_EQ(boost->rightIn, 0.0f);
    for (int32_t i = 0; i < 1024; i += 53) EXPECT_EQ(x[i], 0.5f * (2.0f * in[i] + 1.0f)) << i;
  }
}

TEST(ChainBassSteps, BassExciterNeedsOrderTenAndSwapsWholeRowsWhenListeningToItsDifference) {
  for (int32_t order : {9, 10}) {
    Path<false> p(order == 9 ? 512 : 1024, 1, order);
    auto* k = new Treble();
    k->difference = 1;
    delete p.chains[0]->local[kLocalSpectralK];
    p.chains[0]->local[kLocalSpectralK] = k;
    p.stages->enables[kEnBassExciter] = 1;
    p.stages->bassExciterSwap = 1;
    const int32_t n = p.geometry.size;
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(n, 0);
    const std::vector<float> in = withNoise(x, n, &state);
    p.runBlock(0, 0, x.data());
    if (order == 9) {
      EXPECT_TRUE(k->ops.empty());
      continue;
    }
    EXPECT_EQ(k->ops, (std::vector<int32_t>{kOpRecordInput, kOpProcessMain, kOpRecordOutput}));
    EXPECT_EQ(k->flags[0], 1);
    for (int32_t i = 0; i < n; i += 59) {
      EXPECT_EQ(x[i], in[kRow + i]);
      EXPECT_EQ(x[kRow + i], in[i] + 0.5f * in[i]);
    }
  }
}

TEST(ChainBassSteps, BandBlocksRunAtTheirPlacesWithThePreAmplifierFactor) {
  Path<false> p(1024, 1);
  CallLog log;
  auto* harmonics = logSlot(p, &log, kSlotBassHarmonics, "BassHarmonics");
  logSlot(p, &log, kSlotBassHarmonicsTwin, "BassHarmonicsTwin");
  auto* boost = logSlot(p, &log, kSlotBassBoost, "BassBoost");
  auto* legacy = logSlot(p, &log, kSlotLegacyBassBoost, "Legacy");
  legacy->placement = 1;
  p.stages->bassHarmonicsPlace = 3;
  p.stages->preAmpGain = 1.0f;
  for (StageEnable e : {kEnBassHarmonics, kEnBassBoost}) p.stages->enables[e] = 1;
  std::vector<float> x = testBlock(1024, 0);
  p.runBlock(0, 0, x.data());
  // No reference copy: the twins stay idle.
  EXPECT_EQ(log.entries, (std::vector<std::string>{"BassHarmonics:0", "BassBoost:0"}));
  EXPECT_EQ(harmonics->calls[0].mode, 2);
  EXPECT_EQ(harmonics->calls[0].value, 1.0f);
  EXPECT_EQ(boost->calls[0].mode, 2);
}

}  // namespace
