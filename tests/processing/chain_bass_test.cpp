/*
 * Checks the bass, treble and multiband steps of the processing chain by running single blocks
 * through a test path whose stages have been replaced. Two kinds of replacement are used: probes
 * that log their calls, for the order and place of the steps, and small stages with simple
 * arithmetic, for the mixing around them. A test installs its stages first, then sets enables and
 * places, then runs the block, which overwrites its buffer with the output. Expected samples are
 * therefore computed beforehand, from a copy of the path's noise state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain_path.h"
#include "processing/chain/bass_mix.h"

namespace quillon {

namespace {

using namespace chain_test;

// A probe of the slot's kind in place of its object; every call is logged
// as "name:method" and the signal passes as through the built object.
template <bool LowLatency>
ChainStage* logSlot(Path<LowLatency>& p, CallLog* log, StageSlot slot, const std::string& name) {
  // The probe is modelled on the object now in the slot, so it has to be made before install
  // replaces that object. The returned pointer lets a test set the placement or, through probeOf,
  // read the recorded calls.
  ChainStage* o = newProbeLike(p.stages->slots[slot], log, name);
  p.stages->install(slot, o);
  return o;
}

// A generated-bass band: band 1 makes a quarter, band 2 an eighth of the
// input.
class BassBands : public GeneratedBassStage {
 public:
  // Writes the generated part alone, not input plus bass, so adding it to the signal is left to
  // the caller. Rows are planar: channel c starts at c * kRow.
  void generate(StageCall& call, int32_t band, float, float) override {
    const float f = band == 1 ? 0.25f : 0.125f;
    for (int32_t c = 0; c < call.channels; ++c) {
      for (int32_t i = 0; i < call.n; ++i) call.out[c * kRow + i] = f * call.in[c * kRow + i];
    }
  }
};

// Scales the signal: as the KORB equaliser (noting its redesign requests),
// as the KORB engine (noting its calls as its equaliser's partner) or as
// the WENA gate.
class Scale : public CompressorStage {
 public:
  // Enabled from construction, because the tests install the object directly and set no enable on
  // it afterwards.
  explicit Scale(float g) : gain(g) { enable = 1; }
  void process(StageCall& call) override {
    for (int32_t c = 0; c < call.channels; ++c) {
      for (int32_t i = 0; i < call.n; ++i) call.out[c * kRow + i] = gain * call.in[c * kRow + i];
    }
  }
  // Ignores both the compressor inputs and the partner stage and scales as process does, so the
  // result depends on gain alone. Every partner call adds one entry to takeOvers.
  void compressAsPartner(StageCall& call, const CompressorInputs&, const ChainStage*) override {
    takeOvers.push_back(1);
    process(call);
  }
  float gain;
  std::vector<uint8_t> takeOvers;
};

class ScaleEqualizer : public EqualizerStage {
 public:
  explicit ScaleEqualizer(float g) : gain(g) { enable = 1; }
  // Stores the redesign flag of every call in order, so a run of two blocks that redesigns at the
  // first only leaves {1, 0}.
  void equalize(StageCall& call, bool redesign) override {
    takeOvers.push_back(redesign);
    for (int32_t c = 0; c < call.channels; ++c) {
      for (int32_t i = 0; i < call.n; ++i) call.out[c * kRow + i] = gain * call.in[c * kRow + i];
    }
  }
  float gain;
  std::vector<uint8_t> takeOvers;
};

// Builds the names used in the expected logs: kind 2 at place 1 gives KorbEngine1. The kind
// indexes the array unchecked, so it must be 0, 1 or 2.
std::string korbSlotName(int32_t kind, int32_t place) {
  const char* kinds[] = {"Korb", "KorbEq", "KorbEngine"};
  return kinds[kind] + std::to_string(place);
}

// Probes stand at all three places although a case selects one, so a call at a place that was not
// selected shows up as an extra log entry. The whole log is compared, which fixes the order as
// well as the set of calls.
TEST(ChainKorb, StageCallsFollowThePlaceTheOrderAndTheHighPass) {
  struct Case {
    int32_t n, order, place;
    std::vector<std::string> want;
  };
  // The generate call appears twice because the test enables both bands, and each band is a call
  // of its own.
  const std::vector<std::string> bass1 = {
      "Korb1:recordInput",  "Korb1:generate",   "Korb1:generate",     "KorbHighPass1:filter",
      "Korb1:recordOutput", "KorbEq1:equalize", "KorbEngine1:partner"};
  std::vector<std::string> bass1Fft = bass1;
  // Position 3 is just behind recordInput and the two generate calls, so the FFT filter lands
  // ahead of KorbHighPass1. The cases expect it at order 11 and not at order 10.
  bass1Fft.insert(bass1Fft.begin() + 3, "KorbFftHighPass1:filter");
  std::vector<std::string> bass2 = {
      "Korb2:recordInput",    "Korb2:generate",     "Korb2:generate",   "KorbFftHighPass2:filter",
      "KorbHighPass2:filter", "Korb2:recordOutput", "KorbEq2:equalize", "KorbEngine2:partner"};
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
        // The slots lie in groups of three for each place: place 1 with kind 2 is kSlotKorb0 + 5.
        // The two filter families below have one slot for each place instead.
        logSlot(p, &log, static_cast<StageSlot>(kSlotKorb0 + 3 * place + kind),
                korbSlotName(kind, place));
      }
      const std::string at = std::to_string(place);
      logSlot(p, &log, static_cast<StageSlot>(kSlotKorbFftHighPass0 + place),
              "KorbFftHighPass" + at);
      logSlot(p, &log, static_cast<StageSlot>(kSlotKorbHighPass0 + place), "KorbHighPass" + at);
    }
    auto* highPass = logSlot(p, &log, kSlotHighPass, "HighPass");
    for (StageEnable e : {kEnKorb, kEnKorb2, kEnKorbEq, kEnHighPass}) p.stages->enables[e] = 1;
    p.stages->controls.korbPlace = c.place;
    p.stages->korb.hearPlace = c.place;
    p.stages->highPassHz = 40.0f;
    p.stages->korb.highPassRatio = 0.5f;
    std::vector<float> x = testBlock(c.n, 0);
    p.runBlock(0, 0, x.data());
    // Stage II gets its corner, "BpHigFrq", with the call.
    std::vector<std::string> want = {"HighPass:filter"};
    // The general high-pass leads the log in every case, including the 256-point one where nothing
    // follows it.
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(log.entries, want);
    ASSERT_EQ(probeOf(highPass)->calls.size(), 1u);
    EXPECT_EQ(probeOf(highPass)->calls[0].request.highPassHz, 40.0f);
    if (c.want.empty()) {
      // A skipped stage must also leave no current object published; the checks after this concern
      // the selected place and would have no calls to look at.
      EXPECT_EQ(p.stages->currentKorb.load(), nullptr);
      continue;
    }
    Probe* filter = probeOf(p.stages->slots[kSlotKorbHighPass0 + c.place]);
    // The place's own filter gets the general corner times highPassRatio, 40 x 0.5 = 20, while
    // korbReference holds the unscaled 40.
    EXPECT_EQ(filter->calls[0].request.highPassHz, 20.0f);
    EXPECT_EQ(p.stages->korbReference.load(), 40.0f);
    EXPECT_EQ(p.stages->currentKorb.load(), p.stages->slots[kSlotKorb0 + 3 * c.place]);
  }
}

TEST(ChainKorb, BandsAreSummedAndMixedAndDifferenceListeningHearsThem) {
  struct Case {
    uint8_t band1, band2, diff;
    float added;
  };
  const Case cases[] = {{1, 0, 0, 0.25f}, {0, 1, 0, 0.125f}, {1, 1, 0, 0.375f}, {1, 1, 1, 0.375f}};
  for (const Case& c : cases) {
    Path<false> p(1024, 1);
    p.stages->install(kSlotKorb0, new BassBands());
    p.stages->enables[kEnKorb] = c.band1;
    p.stages->enables[kEnKorb2] = c.band2;
    p.stages->korb.band1Diff = c.diff;
    // Starts at a value the block must overwrite; left at its default, the zero expected at the
    // end could not be told from a field nobody wrote.
    p.stages->korbReference = 7.0f;
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(1024, 1);
    // The chain draws noise from its own state during the block, so the expected input is made
    // from the copy taken just before. It is also made before runBlock, which replaces x by the
    // output.
    const std::vector<float> in = withNoise(x, 1024, &state);
    p.runBlock(0, 0, x.data());
    for (int32_t i = 0; i < 1024; i += 31) {
      // Looks at the second channel, so a band that was mixed into the first row alone would fail.
      const float v = in[kRow + i];
      const float mixed = v + c.added * v;
      EXPECT_EQ(x[kRow + i], c.diff ? v - mixed : mixed) << i;
    }
    EXPECT_EQ(p.stages->korbReference.load(), 0.0f);  // no high-pass ran
  }
}

// Two blocks run through the same path, because the redesign request and the meters depend on what
// went before. The stages work with constant factors, so one gain describes the whole block and
// can be compared sample by sample.
TEST(ChainKorb, EqualizerBoostIsLimitedHeldAboveItsFloorAndMetered) {
  // The equaliser doubles (raw boost D = input), the compressor halves it.
  struct Case {
    float drop, strength, quick, voiceEffect;
    float gain, meter;
  };
  const Case cases[] = {
      {0.5f, 2.0f, 1.0f, 0.0f, 1.25f, 1.25f},  // g = 1.5: 0.75 D beats the floor 0.5 D
      {1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f},    // floor 0.99 D wins over 0.495 D
  };
  for (const Case& c : cases) {
    Path<false> p(1024, 1);
    auto* eq = new ScaleEqualizer(2.0f);
    p.stages->install(kSlotKorbEq0, eq);
    p.stages->install(kSlotKorbEngine0, new Scale(0.5f));
    p.stages->enables[kEnKorbEq] = 1;
    KorbSettings& k = p.stages->korb;
    k.equalizerDrop = c.drop;
    k.equalizerStrength = c.strength;
    k.quickBoost = c.quick;
    // Both meters start at 5, above the ratios of 1.25 and 1.0 that the cases produce. Meter 0 has
    // its reset flag set and must come down to the ratio; meter 1 has not and must keep its 5.
    p.stages->korbMeter[1] = 5.0f;
    p.stages->korbMeterReset[0] = 1;
    p.stages->korbMeter[0] = 5.0f;
    for (int32_t b = 0; b < 2; ++b) {
      // Copied anew for each block, since the first block has already moved the path's noise state
      // on.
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
  // With a negative first argument these two calls give the lower of the first two: min(-2, -1) =
  // -2 and min(-0.5, -1) = -1.
  EXPECT_EQ(limitBoost(-2.0f, -1.0f, 1.0f), -2.0f);
  EXPECT_EQ(limitBoost(-0.5f, -1.0f, 1.0f), -1.0f);
  EXPECT_EQ(limitBoost(0.0f, -1.0f, 3.0f), 0.0f);  // C = 0 takes max(0, B)
  EXPECT_EQ(limitBoost(0.0f, 1.0f, 3.0f), 1.0f);
  EXPECT_EQ(remainingBoost(0.0f, 5.0f, 1.0f, 2.0f), 1.0f);
  EXPECT_FLOAT_EQ(remainingBoost(2.0f, 1.0f, 1.0f, 3.0f), 2.0f);
  float x[4] = {1.0f, 1.0f, 1.0f, -1.0f};
  const float ga[4] = {0.1f, 2.0f, 4.0f, 4.0f}, gb[4] = {3.0f, 3.0f, 1.0f, 2.0f};
  // The four results below agree with a gain of max(1, k x min(ga, gb)) at k = 2. For the second
  // sample that is 2 x min(2, 3) = 4; for the first it is 2 x 0.1 = 0.2, which is raised to 1. The
  // last sample shows that the sign of x is kept.
  combineBoost(x, ga, gb, 2.0f, 4);
  EXPECT_EQ(x[0], 1.0f);  // below 1 / k: never attenuated
  EXPECT_EQ(x[1], 4.0f);
  EXPECT_EQ(x[2], 2.0f);
  EXPECT_EQ(x[3], -4.0f);
}

// A spectral block that adds half of channel 0 to channel 0 (the treble it
// generates) and notes its difference flag.
class Treble : public SpectralStage {
 public:
  Treble() { enable = 1; }
  void recordInput(StageCall&, int32_t) override { ops.push_back("recordInput"); }
  void recordOutput(StageCall&, int32_t) override { ops.push_back("recordOutput"); }
  // Writes row 0 only, so the generated treble, half of channel 0, can be followed to whichever
  // side it ends up on. Row 1 of the output is left as the caller supplied it.
  float processSpectrum(StageCall& call, const SpectralInputs&) override {
    ops.push_back("spectrum");
    flags.push_back(call.difference);
    for (int32_t i = 0; i < call.n; ++i) call.out[i] = call.in[i] + 0.5f * call.in[i];
    return -1.0f;
  }
  std::vector<std::string> ops;
  std::vector<uint8_t> flags;
};

// Halves what a WENA step generated.
class HalvingGate : public NoiseGateStage {
 public:
  // Works on all channels of what it is handed. The test can tell from the factor whether that was
  // the generated part or the whole signal: 1 + 0.5 x 0.5 = 1.25 against 1.5 x 0.5 = 0.75.
  void gateGenerated(StageCall& call) override {
    for (int32_t c = 0; c < call.channels; ++c) {
      for (int32_t i = 0; i < call.n; ++i) call.out[c * kRow + i] = 0.5f * call.in[c * kRow + i];
    }
  }
};

// The four factors of a case describe the output as a mix of the two input channels. In the second
// case the treble made from channel 0 moves over, giving T0 on the left and T1 + 0.5 x T0 on the
// right. In the third the rows themselves change sides, giving T1 and 1.5 x T0. In the last the
// dry signal is gone and 0.5 x 0.5 = 0.25 of T0 remains.
TEST(ChainWena, PlaceSwapGateAndDifferenceFollowTheSettings) {
  struct Case {
    int32_t place;
    uint8_t swap, diff;
    float threshold;
    float want0a, want0b, want1a, want1b;
    uint8_t flag;
  };
  // Channel 0 becomes a x T0 + b x T1, channel 1 likewise.
  const Case cases[] = {
      {2, 0, 0, 0.1f, 1.5f, 0.0f, 0.0f, 1.0f, 0},
      {0, 1, 0, 0.1f, 1.0f, 0.0f, 0.5f, 1.0f, 0},   // only the generated treble changes sides
      {1, 1, 1, 0.1f, 0.0f, 1.0f, 1.5f, 0.0f, 1},   // whole rows exchanged
      {2, 0, 0, 2.0f, 1.25f, 0.0f, 0.0f, 1.0f, 0},  // the gate halves the generated treble
      {2, 0, 1, 2.0f, 0.25f, 0.0f, 0.0f, 0.0f, 0},  // gated treble alone
  };
  for (const Case& c : cases) {
    // Packs the case into one number for the failure message: place 2, no swap, difference on
    // reads 201.
    SCOPED_TRACE(c.place * 100 + c.swap * 10 + c.diff);
    Path<false> p(1024, 1);
    Treble* blocks[3];
    for (int32_t k = 0; k < 3; ++k) {
      blocks[k] = new Treble();
      blocks[k]->difference = c.diff;
      p.stages->install(static_cast<StageSlot>(kSlotWena0 + k), blocks[k]);
    }
    p.stages->install(kSlotWenaGate, new HalvingGate());
    p.stages->enables[kEnWena] = 1;
    p.stages->controls.wenaPlace = c.place;
    p.stages->wenaSwap = c.swap;
    p.stages->wenaGateThreshold = c.threshold;
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(1024, 2);
    const std::vector<float> in = withNoise(x, 1024, &state);
    p.runBlock(0, 0, x.data());
    // A call of any block other than the one at the selected place would leave a flag behind, so
    // the sizes prove that exactly one ran, and once.
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(blocks[k]->flags.size(), k == c.place ? 1u : 0u);
    // The flag is what the stage was told, not what it was set to: the last case sets difference
    // and still expects 0 here, with the dry signal removed from the output all the same.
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
class PairBoost : public HighsStage {
 public:
  // Unlike the planar stages above, this one reads and writes interleaved pairs, left at 2 * i and
  // right at 2 * i + 1. rightIn starts at -1, so the zero the test expects can only come from a
  // call.
  void processSecondary(StageCall& call, float clipLevel) override {
    clip = clipLevel;
    rightIn = call.in[1];
    for (int32_t i = 0; i < call.n; ++i) {
      call.out[2 * i] = 2.0f * call.in[2 * i];
      call.out[2 * i + 1] = 1.0f;
    }
  }
  float clip = 0.0f, rightIn = -1.0f;
};

TEST(ChainBassSteps, LegacyBoostTakesAMonoRowWithASilentRightAndClipsAtItsLevel) {
  struct Case {
    uint8_t relative, oldMultiband;
    float clip;
  };
  // The clip level is 0.5 x 32768 = 16384 when either flag is missing. With both the relative flag
  // and the old multiband on, the expected level is 225, with the multiband levels at 100, 200 and
  // 300.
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

// At order 9 the exciter must not be called at all, although it is installed and enabled. At order
// 10 it runs between its two recording calls, and the rows change sides whole: the left becomes
// the old right, and the right becomes 1.5 times the old left.
TEST(ChainBassSteps, BassExciterNeedsOrderTenAndSwapsWholeRowsWhenListeningToItsDifference) {
  for (int32_t order : {9, 10}) {
    // The frame size has to match the order, 512 being 2 to the power 9 and 1024 being 2 to the
    // power 10.
    Path<false> p(order == 9 ? 512 : 1024, 1, order);
    auto* k = new Treble();
    k->difference = 1;
    // The exciter is installed in the chain itself, not among the shared stages, while its enable
    // and swap settings are still found in p.stages.
    p.chains[0]->installLocal(kLocalBassExciter, k);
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
    EXPECT_EQ(k->ops, (std::vector<std::string>{"recordInput", "spectrum", "recordOutput"}));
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
  Probe* harmonics = probeOf(logSlot(p, &log, kSlotBassHarmonics, "BassHarmonics"));
  // Never expected to run here; the probe is installed so that a call to the twin would appear in
  // the log and fail the comparison.
  logSlot(p, &log, kSlotBassHarmonicsTwin, "BassHarmonicsTwin");
  Probe* boost = probeOf(logSlot(p, &log, kSlotBassBoost, "BassBoost"));
  auto* legacy = logSlot(p, &log, kSlotLegacyBassBoost, "Legacy");
  // A placement alone does not make the boost run: its enable stays off in this test, and the
  // expected log has no entry for it.
  legacy->placement = 1;
  p.stages->bassHarmonicsPlace = 3;
  p.stages->preAmpGain = 1.0f;
  for (StageEnable e : {kEnBassHarmonics, kEnBassBoost}) p.stages->enables[e] = 1;
  std::vector<float> x = testBlock(1024, 0);
  p.runBlock(0, 0, x.data());
  // No reference copy: the twins stay idle.
  EXPECT_EQ(log.entries, (std::vector<std::string>{"BassHarmonics:band", "BassBoost:band"}));
  EXPECT_EQ(harmonics->calls[0].place, BandPlace::kProgramme);
  EXPECT_EQ(harmonics->calls[0].gain, 1.0f);
  EXPECT_EQ(boost->calls[0].place, BandPlace::kProgramme);
}

// Tarvine Bass at each "Place in chain": 0 in ND, 1 after the phase
// equaliser and the microphone chain, 2 after the bass multiband at EQ, 3
// at WENA0, 4 after the late bass multiband at EQ 2, 5 after Multiband 2.
TEST(ChainBassSteps, BassHarmonicsRunAtEachPlace) {
  struct Case {
    int32_t place;
    std::vector<std::string> want;
  };
  // The harmonics have two names because the method depends on the place: process on its own at
  // places 0 to 2, band followed by the twin at places 3 to 5. The bass multiband has one name but
  // two entries in each log, since its early and late runs share a slot and have separate enables.
  const std::string h = "harmonics:process", hb = "harmonics:band", bass = "bassMb:compress",
                    brilliance = "brilliance:highs", mb1 = "mb1:compress",
                    legacy = "legacy:secondary", wena2 = "wena2:spectrum", twin = "twin:band",
                    pe = "pe:process";
  // This set-up keeps the reference copy: brilliance and, at the band-pair
  // places, the harmonics twin run on it too.
  const Case cases[] = {
      {0, {h, pe, bass, brilliance, brilliance, mb1, bass, legacy, wena2}},
      {1, {pe, h, bass, brilliance, brilliance, mb1, bass, legacy, wena2}},
      {2, {pe, bass, h, brilliance, brilliance, mb1, bass, legacy, wena2}},
      {3, {pe, bass, brilliance, brilliance, hb, twin, mb1, bass, legacy, wena2}},
      {4, {pe, bass, brilliance, brilliance, mb1, bass, hb, twin, legacy, wena2}},
      {5, {pe, bass, brilliance, brilliance, mb1, bass, legacy, hb, twin, wena2}},
  };
  for (const Case& c : cases) {
    Path<false> p(2048, 1, 11);
    CallLog log;
    const std::pair<StageSlot, const char*> named[] = {
        {kSlotBassHarmonics, "harmonics"}, {kSlotMultibandBass, "bassMb"},
        {kSlotBrilliance, "brilliance"},   {kSlotMultiband1, "mb1"},
        {kSlotLegacyBassBoost, "legacy"},  {kSlotWena2, "wena2"},
        {kSlotBassHarmonicsTwin, "twin"},  {kSlotPhaseEq, "pe"}};
    for (const auto& [slot, name] : named) logSlot(p, &log, slot, name);
    // Placement 1 puts the legacy boost ahead of the treble stage at wena2; with placement 2, as
    // in the run-order test below, it comes after it.
    p.stages->slots[kSlotLegacyBassBoost]->placement = 1;
    p.stages->bassHarmonicsPlace = c.place;
    BlockControls& k = p.stages->controls;
    k.wenaPlace = 2;
    k.multiband1On = 1;
    for (StageEnable e : {kEnBassHarmonics, kEnBassMultiband, kEnBassMultibandLate, kEnBrilliance,
                          kEnLegacyBassBoost, kEnWena, kEnPhaseEq})
      p.stages->enables[e] = 1;
    std::vector<float> x = testBlock(2048, 0);
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(log.entries, c.want) << c.place;
  }
}

// Switches on many steps at once and compares the complete log, so a step that is moved, dropped
// or doubled fails even if its own test passes. Only the first bass band is enabled, which is why
// generate appears once here.
TEST(ChainOrder, StageCallsAfterThePhaseEqualiserFollowTheRunOrder) {
  Path<false> p(2048, 1, 11);
  CallLog log;
  struct Named {
    StageSlot slot;
    const char* name;
  };
  const Named named[] = {
      {kSlotBandBlock, "band"},
      {kSlotBoostA, "boostA"},
      {kSlotBoostB, "boostB"},
      {kSlotAgcPreEngine, "pre"},
      {kSlotMultibandAgc, "agcMb"},
      {kSlotKorb0, "korb0"},
      {kSlotKorbEq0, "korbEq0"},
      {kSlotKorbEngine0, "korbEngine0"},
      {kSlotWena2, "wena2"},
      {kSlotHighsExciter, "highs"},
      {kSlotBrilliance, "brilliance"},
      {kSlotAmBrilliance, "amBrilliance"},
      {kSlotBassHarmonics, "harmonics"},
      {kSlotLegacyBassBoost, "legacy"},
      {kSlotOldMultiband, "mb2"},
      {kSlotMultiband1, "mb1"},
      {kSlotBassHarmonicsTwin, "harmonicsTwin"},
  };
  for (const Named& n : named) logSlot(p, &log, n.slot, n.name);
  // Built by hand because logSlot models its probe on an entry of the shared slots and the exciter
  // is local to the chain. It therefore has to be enabled here before it is installed.
  auto* exciter = new ProbeOf<SpectralStage>(&log, "exciter");
  exciter->enable = 1;
  p.chains[0]->installLocal(kLocalBassExciter, exciter);
  p.stages->slots[kSlotBandBlock]->placement = 1;
  p.stages->slots[kSlotLegacyBassBoost]->placement = 2;
  p.stages->bassHarmonicsPlace = 3;
  BlockControls& k = p.stages->controls;
  k.korbPlace = 0;
  k.wenaPlace = 2;
  k.highsExciterPlace = 1;
  // This multiband is switched through the block controls and so is absent from the list of
  // enables below.
  k.multiband1On = 1;
  // An enable can stand for more than one probe: kEnBoost covers boostA and its partner boostB,
  // and kEnKorbEq covers the equaliser and the engine that follows it.
  for (StageEnable e : {kEnBandBlock, kEnBoost, kEnAgcMultiband, kEnKorb, kEnKorbEq, kEnWena,
                        kEnHighsExciter, kEnBrilliance, kEnAmBrilliance, kEnBassHarmonics,
                        kEnLegacyBassBoost, kEnOldMultiband, kEnBassExciter}) {
    p.stages->enables[e] = 1;
  }
  std::vector<float> x = testBlock(2048, 0);
  p.runBlock(0, 0, x.data());
  // The old multiband asks for the reference copy: the highs blocks and the
  // harmonics twin run on it after the rows.
  const std::vector<std::string> want = {
      "band:band",           "boostA:compress",     "boostB:partner",      "pre:partner",
      "agcMb:compress",      "korb0:recordInput",   "korb0:generate",      "korb0:recordOutput",
      "korbEq0:equalize",    "korbEngine0:partner", "brilliance:highs",    "brilliance:highs",
      "amBrilliance:highs",  "amBrilliance:highs",  "harmonics:band",      "harmonicsTwin:band",
      "mb2:process",         "mb1:compress",        "highs:highs",         "highs:highs",
      "wena2:spectrum",      "legacy:secondary",    "exciter:recordInput", "exciter:spectrum",
      "exciter:recordOutput"};
  EXPECT_EQ(log.entries, want);
}

}  // namespace

}  // namespace quillon
