/*
 * Checks how fillChainControls turns a settings record into the chain's stage switches, block
 * controls and derived values, without running audio. The fixture ties one record to a CommonBase,
 * so a test writes settings fields, calls fill and reads the result from the chain's stages.
 * Nothing reaches the stages until fill is called, so it has to follow each change to the record
 * or to the frame geometry. The larger tables share one fixture and reset it between rows, since
 * building a path is slow; the tests that vary the path or the geometry build one for each row.
 */
#include "processing/chain_controls.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "chain_path.h"
#include "processing/chain/chain_host.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

using namespace chain_test;

// An instance with its own settings record (all fields zero) and a path.
struct ControlsFixture {
  // The base keeps a pointer to this fixture's own record, so later writes to the record are seen
  // by the next fill. The geometry starts as frames of 4,096 every 2,048, order 12, at 48 kHz; a
  // test that needs another order updates g0 before it calls fill.
  explicit ControlsFixture(bool lowLatency = false) : fw(lowLatency) {
    base.settings = &record;
    g0.update(4096, 2048, 12, 48000.0f);
  }
  // Members are destroyed in reverse order, the record before the base. Clearing the pointer here,
  // ahead of both, keeps the base from holding the address of a dead record while it is torn down.
  ~ControlsFixture() { base.settings = nullptr; }
  ChainStages& stages() { return *fw.chains->stages; }
  bool on(StageEnable e) { return stages().enables[e] != 0; }
  // The flag is separate from the one given to the constructor, so a low-latency test has to pass
  // true to both; otherwise the path and the derivation would disagree.
  void fill(bool lowLatency = false) { fillChainControls(base, fw, g0, lowLatency); }
  // Back to a fresh record, derived once: the next case starts from what an
  // all-zero record gives (building a path per case costs a second or more).
  void clear() {
    // Assigning over the record keeps its address, so the base's pointer stays valid. The fill
    // after it uses the normal path, which makes clear fit only for fixtures built without the
    // low-latency flag.
    record = ProcessingSettings();
    fill();
  }

  // Declared first, so the FFT setups exist before the path is built and outlive it; moving this
  // member below fw would reverse that.
  FftSetups ffts;
  CommonBase base;
  ProcessingSettings record{};
  FrameWork fw;
  FrameGeometry g0{};
};

using Setup = std::function<void(ProcessingSettings&)>;

// One row: the settings to write, the single switch to look at and the state it should have. Other
// switches that the same settings turn on are not looked at.
struct SwitchCase {
  const char* name;
  Setup setup;
  StageEnable enable;
  bool expected;
};

// Every derived switch, each case starting from an all-zero record.
TEST(ChainControls, StageSwitchesFollowTheirSettings) {
  // Related rows come in pairs or groups that differ in one setting, so a failing name points at
  // the condition that broke. The negative rows matter as much as the positive ones, since a
  // switch that is simply on would pass the latter.
  const SwitchCase cases[] = {
      {"old multiband alone", [](ProcessingSettings& r) { r.PARAM_MultibandEnabled = 1; },
       kEnOldMultiband, true},
      {"old multiband under multiband 1",
       [](ProcessingSettings& r) {
         // Both multibands are requested here, and the old one gives way to multiband 1.
         r.PARAM_MultibandEnabled = 1;
         r.PARAM_multiband3_on = 1;
       },
       kEnOldMultiband, false},
      {"AGC type 1",
       [](ProcessingSettings& r) {
         r.PARAM_DualbandEnabled = 1;
         r.PARAM_Agc_Type12 = 1;
       },
       kEnAgc, true},
      {"AGC type 2",
       [](ProcessingSettings& r) {
         // The type decides as well as the on switch: type 1 turns kEnAgc on, type 2 leaves it off
         // although PARAM_DualbandEnabled is set.
         r.PARAM_DualbandEnabled = 1;
         r.PARAM_Agc_Type12 = 2;
       },
       kEnAgc, false},
      {"separate bass with AGC",
       [](ProcessingSettings& r) {
         r.PARAM_DualbandEnabled = 1;
         r.PARAM_Agc_Type12 = 1;
         r.PARAM_Dualband_SeparateBass = 1;
       },
       kEnSeparateAgc, true},
      {"separate highs without AGC",
       [](ProcessingSettings& r) { r.PARAM_Dualband_SeparateHigh = 1; }, kEnSeparateAgc, false},
      {"post-AGC compressor type 1",
       [](ProcessingSettings& r) {
         // The type picks one of two switches: type 1 gives kEnPostAgcGain here, type 2 gives
         // kEnPostAgcEngine in the next row. Both rows turn the AGC on first, because the row
         // after them shows that the compressor's own switch is not enough.
         r.PARAM_DualbandEnabled = 1;
         r.PARAM_Agc_Type12 = 1;
         r.PARAM_Singleband1_on = 1;
         r.PARAM_Singleband1_Type12 = 1;
       },
       kEnPostAgcGain, true},
      {"post-AGC compressor type 2",
       [](ProcessingSettings& r) {
         r.PARAM_DualbandEnabled = 1;
         r.PARAM_Agc_Type12 = 1;
         r.PARAM_Singleband1_on = 1;
         r.PARAM_Singleband1_Type12 = 2;
       },
       kEnPostAgcEngine, true},
      {"post-AGC compressor without AGC",
       [](ProcessingSettings& r) {
         r.PARAM_Singleband1_on = 1;
         r.PARAM_Singleband1_Type12 = 1;
       },
       kEnPostAgcGain, false},
      {"high-pass at latency 10",
       [](ProcessingSettings& r) {
         // kEnHighPass stands for the high-pass that is not phase linear. With the phase-linear
         // mode left at 0 the latency setting decides: at 10 this stage runs, at 11 the
         // phase-linear form takes over and the switch goes off.
         r.PARAM_LowpassFilterEnabled = 1;
         r.PARAM_HighpassFilterFrequency = 30.0f;
         r.PARAM_QualityLatency_BlockSize = 10;
       },
       kEnHighPass, true},
      {"high-pass needs the input filters",
       [](ProcessingSettings& r) {
         r.PARAM_HighpassFilterFrequency = 30.0f;
         r.PARAM_QualityLatency_BlockSize = 10;
       },
       kEnHighPass, false},
      {"high-pass phase linear at latency 11",
       [](ProcessingSettings& r) {
         r.PARAM_LowpassFilterEnabled = 1;
         r.PARAM_HighpassFilterFrequency = 30.0f;
         r.PARAM_QualityLatency_BlockSize = 11;
       },
       kEnHighPass, false},
      {"high-pass always phase linear",
       [](ProcessingSettings& r) {
         // Mode 1 keeps this stage off without any latency being set, and mode 2 below keeps it on
         // even at 11, so both modes override the choice by latency.
         r.PARAM_LowpassFilterEnabled = 1;
         r.PARAM_HighpassFilterFrequency = 30.0f;
         r.PARAM_HighpassFilterPhaseLinearMode = 1;
       },
       kEnHighPass, false},
      {"high-pass never phase linear at latency 11",
       [](ProcessingSettings& r) {
         r.PARAM_LowpassFilterEnabled = 1;
         r.PARAM_HighpassFilterFrequency = 30.0f;
         r.PARAM_HighpassFilterPhaseLinearMode = 2;
         r.PARAM_QualityLatency_BlockSize = 11;
       },
       kEnHighPass, true},
      {"high-pass at 1 Hz",
       [](ProcessingSettings& r) {
         // A frequency of 1 Hz counts as no high-pass at all, even with the input filters on; the
         // 30 Hz rows are the matching positive case.
         r.PARAM_LowpassFilterEnabled = 1;
         r.PARAM_HighpassFilterFrequency = 1.0f;
       },
       kEnHighPass, false},
      {"FFT low-pass before processing",
       [](ProcessingSettings& r) {
         r.PARAM_LowpassFilterEnabled = 1;
         r.PARAM_LowpassBeforeProcessing = 1;
       },
       kEnFftLowpass, true},
      {"FFT low-pass needs the input filters",
       [](ProcessingSettings& r) { r.PARAM_LowpassBeforeProcessing = 1; }, kEnFftLowpass, false},
      {"phase impulse at latency 10",
       [](ProcessingSettings& r) {
         // One rotator setting feeds three stages: at latency 10 it runs as the phase impulse, at
         // 11 as the early or the late rotator, depending on PARAM_PhaseRotator_EARLY. The rows
         // below check that the stages not chosen stay off.
         r.PARAM_AllPhase_Enabled = 1;
         r.PARAM_PhaseRotator_Enabled = 1;
         r.PARAM_QualityLatency_BlockSize = 10;
       },
       kEnPhaseImpulse, true},
      {"phase impulse needs all phase effects",
       [](ProcessingSettings& r) {
         r.PARAM_PhaseRotator_Enabled = 1;
         r.PARAM_QualityLatency_BlockSize = 10;
       },
       kEnPhaseImpulse, false},
      {"late rotator at latency 11",
       [](ProcessingSettings& r) {
         r.PARAM_AllPhase_Enabled = 1;
         r.PARAM_PhaseRotator_Enabled = 1;
         r.PARAM_QualityLatency_BlockSize = 11;
       },
       kEnLateRotator, true},
      {"early rotator at latency 11",
       [](ProcessingSettings& r) {
         r.PARAM_AllPhase_Enabled = 1;
         r.PARAM_PhaseRotator_Enabled = 1;
         r.PARAM_PhaseRotator_EARLY = 1;
         r.PARAM_QualityLatency_BlockSize = 11;
       },
       kEnEarlyRotator, true},
      {"no late rotator when early",
       [](ProcessingSettings& r) {
         r.PARAM_AllPhase_Enabled = 1;
         r.PARAM_PhaseRotator_Enabled = 1;
         r.PARAM_PhaseRotator_EARLY = 1;
         r.PARAM_QualityLatency_BlockSize = 11;
       },
       kEnLateRotator, false},
      {"phase impulse at latency 11",
       [](ProcessingSettings& r) {
         r.PARAM_AllPhase_Enabled = 1;
         r.PARAM_PhaseRotator_Enabled = 1;
         r.PARAM_QualityLatency_BlockSize = 11;
       },
       kEnPhaseImpulse, false},
      {"phase equaliser needs all phase effects",
       [](ProcessingSettings& r) { r.PARAM_phaseequalizer_on = 1; }, kEnPhaseEq, false},
      {"second multiband", [](ProcessingSettings& r) { r.PARAM_NCME_on = 1; }, kEnPeMultiband,
       true},
      {"stereo boost with old multiband off",
       [](ProcessingSettings& r) { r.PARAM_StereoBoost_Enabled = 1; }, kEnStereoBoost, true},
      {"stereo boost on the old multiband",
       [](ProcessingSettings& r) {
         // The old multiband normally keeps the separate stereo boost stage off. The next two rows
         // add the stereo image or the reverb protection, and either one alone brings the stage
         // back.
         r.PARAM_StereoBoost_Enabled = 1;
         r.PARAM_MultibandEnabled = 1;
       },
       kEnStereoBoost, false},
      {"stereo boost on the old multiband with image",
       [](ProcessingSettings& r) {
         r.PARAM_StereoBoost_Enabled = 1;
         r.PARAM_MultibandEnabled = 1;
         r.PARAM_StereoImage_Enabled = 1;
       },
       kEnStereoBoost, true},
      {"stereo boost on the old multiband with reverb protection",
       [](ProcessingSettings& r) {
         r.PARAM_StereoBoost_Enabled = 1;
         r.PARAM_MultibandEnabled = 1;
         r.PARAM_StereoBoost_ExcessiveReverbProtection_Enabled = 1;
       },
       kEnStereoBoost, true},
      {"channel delay above the threshold",
       [](ProcessingSettings& r) {
         // The delay is negative on purpose: its magnitude is compared, so -0.00006 is enough to
         // turn the stage on. The next row uses exactly 0.00005 and expects off, which makes the
         // comparison strict.
         r.PARAM_stereo_channeldelay_on = 1;
         r.PARAM_ChannelDelayLeftDelay = -0.00006f;
       },
       kEnChannelDelay, true},
      {"channel delay at the threshold",
       [](ProcessingSettings& r) {
         r.PARAM_stereo_channeldelay_on = 1;
         r.PARAM_ChannelDelayLeftDelay = 0.00005f;
       },
       kEnChannelDelay, false},
      {"stereo repair from the phase limit",
       [](ProcessingSettings& r) { r.PARAM_StereoFixPhase_on = 1; }, kEnStereoRepair, true},
      {"KORB band 2 needs the KORB switch", [](ProcessingSettings& r) { r.PARAM_korb2_on = 1; },
       kEnKorb2, false},
      {"KORB equaliser",
       [](ProcessingSettings& r) {
         r.PARAM_korb_on = 1;
         r.PARAM_korb_equalizer_on = 1;
       },
       kEnKorbEq, true},
      {"AM brilliance without AM", [](ProcessingSettings& r) { r.PARAM_AMBRIGHTNESS_on = 1; },
       kEnAmBrilliance, false},
      {"AM brilliance with AM",
       [](ProcessingSettings& r) {
         r.PARAM_AMBRIGHTNESS_on = 1;
         r.PARAM_AM_Enabled = 1;
       },
       kEnAmBrilliance, true},
      // The engine pair runs while "Legacy Bass Boost mode" is off, the
      // legacy block while it is on.
      {"bass boost engines", [](ProcessingSettings& r) { r.PARAM_BassBoost_Enabled = 1; },
       kEnBassBoost, true},
      {"bass boost engines off in legacy mode",
       [](ProcessingSettings& r) {
         r.PARAM_BassBoost_Enabled = 1;
         r.PARAM_DUVERODEVAZU_on = 1;
       },
       kEnBassBoost, false},
      {"legacy bass boost",
       [](ProcessingSettings& r) {
         r.PARAM_BassBoost_Enabled = 1;
         r.PARAM_DUVERODEVAZU_on = 1;
       },
       kEnLegacyBassBoost, true},
      {"legacy bass boost off without bass boost",
       [](ProcessingSettings& r) { r.PARAM_DUVERODEVAZU_on = 1; }, kEnLegacyBassBoost, false},
      {"legacy bass boost off in engine mode",
       [](ProcessingSettings& r) { r.PARAM_BassBoost_Enabled = 1; }, kEnLegacyBassBoost, false},
      {"bass harmonics", [](ProcessingSettings& r) { r.PARAM_BassVelbran_Enabled = 1; },
       kEnBassHarmonics, true},
      {"FM hiss remover", [](ProcessingSettings& r) { r.PARAM_FmHiss_on = 1; }, kEnFmHiss, true},
      {"hard limiter", [](ProcessingSettings& r) { r.PARAM_HardLimit = 1; }, kEnHardLimit, true},
      {"WENA highs", [](ProcessingSettings& r) { r.PARAM_wena_on = 1; }, kEnWena, true},
  };
  ControlsFixture f;
  f.fill();
  // A snapshot of every switch as an all-zero record gives it, taken before any case has touched
  // the shared fixture.
  uint8_t fresh[kEnCount];
  std::copy_n(f.stages().enables, kEnCount, fresh);
  for (const SwitchCase& c : cases) {
    f.clear();
    // Proves that the reset left nothing behind from the case before. It is an assertion because a
    // leftover switch would make the results of all later rows meaningless, whereas a wrong result
    // below only concerns its own row.
    ASSERT_TRUE(std::equal(fresh, fresh + kEnCount, f.stages().enables)) << c.name;
    c.setup(f.record);
    f.fill();
    EXPECT_EQ(f.on(c.enable), c.expected) << c.name;
  }
}

// Unlike a switch row, the check receives all the block controls, because several rows depend on a
// combination of fields.
struct ControlCase {
  const char* name;
  Setup setup;
  std::function<bool(const BlockControls&)> check;
};

// The block controls of the chain, each case from an all-zero record.
TEST(ChainControls, BlockControlsFollowTheirSettings) {
  const ControlCase cases[] = {
      {"global bypass", [](ProcessingSettings& r) { r.PARAM_Bypass = 1; },
       [](const BlockControls& c) { return c.globalBypass == 1; }},
      {"hear buttons off", [](ProcessingSettings&) {},
       [](const BlockControls& c) { return c.hearButtons == 0; }},
      {"hear buttons", [](ProcessingSettings& r) { r.PARAM_GUI_enable_hear_and_difference = 1; },
       [](const BlockControls& c) { return c.hearButtons == 1; }},
      {"parallel multibands",
       [](ProcessingSettings& r) {
         // Parallel running needs both multibands and the parallel switch, and type 2 allows it.
         // The two rows below take away one condition each: type 3, then a missing multiband 1.
         r.PARAM_multiband3_on = 1;
         r.PARAM_multiband5_on = 1;
         r.PARAM_Multiband5A_parallel_with_mb1 = 1;
         r.PARAM_Multiband55_Type12 = 2;
       },
       [](const BlockControls& c) {
         return c.multiband1On && c.multiband2On && c.parallelOn && !c.combineOn;
       }},
      {"no parallel for type 3",
       [](ProcessingSettings& r) {
         r.PARAM_multiband3_on = 1;
         r.PARAM_multiband5_on = 1;
         r.PARAM_Multiband5A_parallel_with_mb1 = 1;
         r.PARAM_Multiband55_Type12 = 3;
       },
       [](const BlockControls& c) { return !c.parallelOn; }},
      {"no parallel with one multiband",
       [](ProcessingSettings& r) {
         r.PARAM_multiband5_on = 1;
         r.PARAM_Multiband5A_parallel_with_mb1 = 1;
       },
       [](const BlockControls& c) { return !c.parallelOn && !c.multiband1On && c.multiband2On; }},
      {"combined multibands",
       [](ProcessingSettings& r) {
         r.PARAM_multiband3_on = 1;
         r.PARAM_multiband5_on = 1;
         r.PARAM_multiband5_combine_with_previous_filter = 1;
       },
       [](const BlockControls& c) { return c.combineOn == 1; }},
      {"places and mode",
       [](ProcessingSettings& r) {
         r.PARAM_korb_before_mb = 2;
         r.PARAM_wena_before_mb = 1;
         r.PARAM_HE_place = 2;
         // The places are copied as they stand, but this setting is not: 9 has to come out as
         // processing mode 7.
         r.PARAM_DSO_WinampOutput = 9;
       },
       [](const BlockControls& c) {
         return c.korbPlace == 2 && c.wenaPlace == 1 && c.highsExciterPlace == 2 &&
                c.processingMode == 7;
       }},
      {"FM pre-emphasis",
       [](ProcessingSettings& r) {
         r.PARAM_FM_Enabled = 1;
         r.PARAM_FM_PreemphasisEnabled = 1;
         r.PARAM_FM_PreemphasisTime = 1;
       },
       [](const BlockControls& c) { return c.fmOn && c.fmPreEmphasis && !c.amPreEmphasis; }},
      {"no FM pre-emphasis with FM off",
       [](ProcessingSettings& r) {
         // Both pre-emphasis settings are on while neither FM nor AM is enabled, so neither may
         // reach the controls.
         r.PARAM_FM_PreemphasisEnabled = 1;
         r.PARAM_AM_Preemphasis = 1;
       },
       [](const BlockControls& c) { return !c.fmPreEmphasis && !c.amPreEmphasis; }},
  };
  ControlsFixture f;
  for (const ControlCase& c : cases) {
    f.clear();
    c.setup(f.record);
    f.fill();
    EXPECT_TRUE(c.check(f.stages().controls)) << c.name;
  }
}

// The low-latency path has no phase-linear high-pass and no phase stages:
// its high-pass runs at any latency and the phase stages stay off.
TEST(ChainControls, LowLatencyKeepsItsMissingStagesOff) {
  ControlsFixture f(true);
  f.record.PARAM_LowpassFilterEnabled = 1;
  f.record.PARAM_AllPhase_Enabled = 1;
  f.record.PARAM_HighpassFilterFrequency = 30.0f;
  // On the normal path a latency of 11 would hand the high-pass to its phase-linear form and
  // switch kEnHighPass off. Here the stage has to stay on, since there is no such form to take
  // over.
  f.record.PARAM_QualityLatency_BlockSize = 11;
  f.record.PARAM_PhaseRotator_Enabled = 1;
  f.record.PARAM_phaseequalizer_on = 1;
  // Both controls are set to 1 beforehand, so the zeros expected below can only come from fill
  // writing them, not from their starting values.
  f.stages().controls.useWorkers = 1;
  f.stages().controls.bs412Final = 1;
  f.fill(true);
  EXPECT_TRUE(f.on(kEnHighPass));
  for (StageEnable e : {kEnPhaseImpulse, kEnEarlyRotator, kEnLateRotator, kEnPhaseEq})
    EXPECT_FALSE(f.on(e)) << e;
  EXPECT_EQ(f.stages().controls.useWorkers, 0);
  EXPECT_EQ(f.stages().controls.bs412Final, 0);
  // The counter-check: the same record on the normal path turns the phase stages on, so it is the
  // path and not the settings that kept them off above. The record is copied by value, and the
  // second fixture's base still points at its own.
  ControlsFixture normal;
  normal.record = f.record;
  normal.fill();
  EXPECT_TRUE(normal.on(kEnPhaseEq));
  EXPECT_TRUE(normal.on(kEnLateRotator));
}

// The MPX power limit acts on the FM signal: only while FM is generated;
// its R128 mode (a loudness target for any output) whatever FM does.
TEST(ChainControls, MpxPowerLimitRunsWithTheFmSignal) {
  // The expected value is (fm and bs412) or r128. The last row has FM off with both modes on, and
  // the R128 mode still makes it run.
  const struct {
    uint8_t fm, bs412, r128, runs;
  } cases[] = {{0, 1, 0, 0}, {1, 1, 0, 1}, {1, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 1, 1}};
  for (const auto& c : cases) {
    ControlsFixture f;
    f.record.PARAM_FM_Enabled = c.fm;
    f.record.PARAM_bs412_on = c.bs412;
    f.record.PARAM_bs412_r128_mode = c.r128;
    f.fill();
    // The flags are cast to int because a uint8_t would be printed as a character.
    EXPECT_EQ(f.stages().controls.bs412Final, c.runs)
        << int(c.fm) << " " << int(c.bs412) << " " << int(c.r128);
  }
}

// The delossifier's pre-ringing killer needs order 12, its hole filler 11.
TEST(ChainControls, DelossifierHelpersFollowTheFrameOrder) {
  // Rows 10 to 12 have the delossifier on and cross the two limits one at a time: order 10 gives
  // neither helper, 11 the hole filler, 12 both. Order 13 would satisfy both limits, so its zeros
  // come from the delossifier being off.
  struct {
    int32_t order;
    uint8_t delossifier, killer, filler;
  } cases[] = {{10, 1, 0, 0}, {11, 1, 0, 1}, {12, 1, 1, 1}, {13, 0, 0, 0}};
  for (const auto& c : cases) {
    ControlsFixture f;
    f.record.PARAM_DelossifierEnabled = c.delossifier;
    // Sets a frame of 2^order samples with half of it as the advance, for example 1,024 and 512
    // for order 10. It has to come before fill, which reads the order from g0.
    f.g0.update(1 << c.order, 1 << (c.order - 1), c.order, 48000.0f);
    f.fill();
    EXPECT_EQ(f.stages().preRingingKiller, c.killer) << c.order;
    EXPECT_EQ(f.stages().holeFiller, c.filler) << c.order;
  }
}

// The low-latency path has no delossifier and a level word that keeps any
// hole filler off; the delossifier's own switches are copied.
TEST(ChainControls, DelossifierSwitchesAndTheLowLatencyLevel) {
  for (bool lowLatency : {false, true}) {
    ControlsFixture f(lowLatency);
    f.record.PARAM_DelossifierEnabled = 1;
    f.record.PARAM_Delossifier_PreringingKiller_Enabled = 1;
    f.record.PARAM_Delossifier_PreringingKiller_Diff = 1;
    f.record.PARAM_Delossifier_SpectralHole_On = 1;
    f.fill(lowLatency);
    const ChainStages& s = f.stages();
    // The fixture's order of 12 is high enough for both helpers, so on the low-latency path it is
    // the path that turns them off.
    EXPECT_EQ(s.preRingingKiller, lowLatency ? 0 : 1);
    EXPECT_EQ(s.holeFiller, lowLatency ? 0 : 1);
    // These are the user's switches and are kept apart from the two availability flags above: they
    // are copied on both paths, even where the helper itself cannot run. In the test before this
    // one the flags were set with these switches left at zero.
    EXPECT_EQ(s.killerOn, 1);
    EXPECT_EQ(s.killerDifference, 1);
    EXPECT_EQ(s.holeFillerOn, 1);
    EXPECT_EQ(s.levelWord, lowLatency ? 5 : 0);
  }
}

// The clipper's carrier share: root-sum-square of the pilot and RDS
// percentages over 100, the pilot only with the stereo encoder on.
TEST(ChainControls, ClipperCarrierShareFromPilotAndRds) {
  // First row: sqrt(9 * 9 + 4 * 4) / 100 = sqrt(97) / 100 = 0.0984886. Without the stereo encoder
  // the pilot drops out and 4 / 100 = 0.04 is left. The expected values are rounded, hence the
  // tolerance of 1e-6 below.
  struct {
    uint8_t stereo;
    float pilot, rds;
    double share;
  } cases[] = {{1, 9.0f, 4.0f, 0.0984886}, {0, 9.0f, 4.0f, 0.04}, {1, 0.0f, 0.0f, 0.0}};
  for (const auto& c : cases) {
    ControlsFixture f;
    f.record.PARAM_FM_StereoEncoder = c.stereo;
    f.record.PARAM_FM_PilotVolume = c.pilot;
    f.record.PARAM_FM_RdsVolume = c.rds;
    f.fill();
    EXPECT_NEAR(f.stages().clipperCarrierShare, c.share, 1e-6) << int(c.stereo);
  }
}

// The final peak remover's limits from the AM asymmetry: the stronger side
// by its direction, the C-QUAM negative limit with AM stereo, full scale
// while asymmetry is off, on FM without "also for FM", or out of range.
TEST(ChainControls, PeakLimitsFollowTheAmAsymmetry) {
  struct Case {
    uint8_t enabled, am, alsoFm, stereo;
    int32_t direction;
    float strength, cquam;
    float positive, negative;
  };
  // Direction 0 puts the strength on the positive limit and direction 1 on the negative one, while
  // the other side stays at 1. In the third row AM stereo replaces the negative limit with 0.8.
  // The last row's strength of 3 is out of range, so it falls back to 1 and is not clamped to the
  // nearest allowed value.
  const Case cases[] = {
      {1, 1, 0, 0, 0, 1.25f, 0.8f, 1.25f, 1.0f}, {1, 1, 0, 0, 1, 1.25f, 0.8f, 1.0f, 1.25f},
      {1, 1, 0, 1, 0, 1.25f, 0.8f, 1.25f, 0.8f}, {0, 1, 0, 1, 0, 1.25f, 0.8f, 1.0f, 1.0f},
      {1, 0, 0, 0, 0, 1.25f, 0.8f, 1.0f, 1.0f},  {1, 0, 1, 0, 0, 1.5f, 0.8f, 1.5f, 1.0f},
      {1, 1, 0, 0, 0, 3.0f, 0.8f, 1.0f, 1.0f},
  };
  ControlsFixture f;
  for (const Case& c : cases) {
    f.clear();
    f.record.PARAM_AM_AsymmetryEnabled = c.enabled;
    f.record.PARAM_AM_Enabled = c.am;
    f.record.PARAM_AM_Asymmetry_AlsoForFM = c.alsoFm;
    f.record.PARAM_AM_Stereo = c.stereo;
    f.record.PARAM_AM_AsymmetryDirection = c.direction;
    f.record.PARAM_AM_AsymmetryStrength = c.strength;
    f.record.PARAM_AM_AsymmetryStrength_CQUAM = c.cquam;
    f.fill();
    // The row number is found by pointer difference, which works only because c is a reference
    // into the array; a copy would break it.
    EXPECT_EQ(f.stages().peakLimits[0], c.positive) << &c - cases;
    EXPECT_EQ(f.stages().peakLimits[1], c.negative) << &c - cases;
  }
}

// The side-chain high-pass needs the high-pass on, the phase-linear form,
// the accurate calculation and its own switch; never on the low-latency path.
TEST(ChainControls, SideChainHighPassNeedsAllFourConditions) {
  struct Case {
    const char* name;
    uint8_t filter, precise, side;
    int32_t latency;
    bool lowLatency, on;
  };
  // The first row meets every condition, and each later row changes just one of them. Latency 10
  // stands for "not phase linear", because the phase-linear mode is left at 0 and then follows the
  // latency.
  const Case cases[] = {
      {"all four", 1, 1, 1, 11, false, true},
      {"input filters off", 0, 1, 1, 11, false, false},
      {"not accurate", 1, 0, 1, 11, false, false},
      {"not in side chains", 1, 1, 0, 11, false, false},
      {"not phase linear", 1, 1, 1, 10, false, false},
      {"low latency", 1, 1, 1, 11, true, false},
  };
  for (const Case& c : cases) {
    // A fixture for each row, because the last row needs a low-latency path and the kind of path
    // is fixed when it is built.
    ControlsFixture f(c.lowLatency);
    f.record.PARAM_LowpassFilterEnabled = c.filter;
    f.record.PARAM_HighpassFilterFrequency = 100.0f;
    f.record.PARAM_highpass_precise_filter_2019 = c.precise;
    f.record.PARAM_highpass_in_side_chains = c.side;
    f.record.PARAM_QualityLatency_BlockSize = c.latency;
    f.record.PARAM_highpass_sidechain_offset = 50.0f;
    f.record.PARAM_highpass_sidechain_offset_bigstep = 200.0f;
    f.fill(c.lowLatency);
    EXPECT_EQ(f.stages().sideChainHighPass, c.on ? 1 : 0) << c.name;
    // The offsets and the accuracy flag are expected in every row, so they are copied even when
    // the side-chain filter stays off; a reader of these values has to look at sideChainHighPass
    // first.
    EXPECT_EQ(f.stages().sideChainOffset, 50.0f) << c.name;
    EXPECT_EQ(f.stages().sideChainOffsetBig, 200.0f) << c.name;
    EXPECT_EQ(f.stages().highPassAccurate, c.precise) << c.name;
  }
}

// The loudness link gets the drive and the multiband threshold derived
// from the level target; values are copied as they stand.
TEST(ChainControls, ValuesAndDerivedLoudnessLinkLevels) {
  ControlsFixture f;
  f.record.PARAM_bs412_target_level = 6.0f;
  f.record.PARAM_bs412_amplification = 1.5f;
  f.record.PARAM_bs412_peak_compressor_threshold = 2.0f;
  f.record.PARAM_PreAmp = 1.25f;
  f.record.PARAM_QUICK_KORB = 0.5f;
  f.record.PARAM_MAIN_loudness_oversampling_on = 1;
  f.fill();
  const ChainStages& s = f.stages();
  EXPECT_FLOAT_EQ(s.loudnessLink.drive, 1.5f);
  // With a target of 6 the exponent is (6 - 22.036453) / 20, about -0.802, which gives a factor of
  // about 0.158 and a threshold of about 0.316. The drive above is still the plain amplification,
  // because the automatic adjustment is off at this point.
  EXPECT_FLOAT_EQ(s.loudnessLink.threshold, 2.0f * std::pow(10.0f, (6.0f - 22.036453f) / 20.0f));
  EXPECT_FLOAT_EQ(s.preAmpGain, 1.25f);
  EXPECT_FLOAT_EQ(s.korb.quickBoost, 0.5f);
  EXPECT_EQ(s.hardLimitOversample, 1);
  // "Auto-adjust for target level" multiplies the drive by 2^(target / 6).
  f.record.PARAM_bs412_amplification_autoadjust = 1;
  // The record is not cleared, so the target of 6 and the amplification of 1.5 still hold. The
  // factor is 2^(6 / 6) = 2 and the drive becomes 3.
  f.fill();
  EXPECT_FLOAT_EQ(f.stages().loudnessLink.drive, 1.5f * 2.0f);
}

// Without a settings record the chain keeps what it holds.
TEST(ChainControls, NoRecordLeavesTheControlsAlone) {
  ControlsFixture f;
  f.base.settings = nullptr;
  // Ones are planted because a fill that treated a missing record as an all-zero one would write
  // the bypass back to 0. With no record, fill has to return without writing either value.
  f.stages().controls.globalBypass = 1;
  f.stages().enables[kEnAgc] = 1;
  f.fill();
  EXPECT_EQ(f.stages().controls.globalBypass, 1);
  EXPECT_TRUE(f.on(kEnAgc));
}

}  // namespace

}  // namespace quillon
