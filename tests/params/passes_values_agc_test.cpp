/*
 * Checks how two value passes over a parameter tree decide which rows are available, which labels
 * and display factors they show, and which levels get corrected. Pass A loads the processing
 * record into the parameters and pass B stores the parameters back into it. A test therefore
 * writes either the record and runs pass A, or a parameter and runs pass B, then reads the row's
 * state. Some rules read a value registered later in the tree, so those tests run a pass twice.
 * Table cases share one tree within a test, so state from one case carries into the next.
 */
#include <string>
#include <vector>

#include "params/model/choice_item.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "params/tree/tree_rows.h"
#include "passes_fixture.h"

namespace quillon {

namespace {

struct AgcServices : PassServices {
  // The tree asks this during a pass, so a test must set the flag before the pass whose result it
  // checks.
  bool agcWidebandActive() override { return wideband; }
  bool wideband = false;
};

// A standard tree whose AGC wideband report the test sets.
class AgcValues : public testing::Test {
 protected:
  // Pass B runs first to put the tree's own values into the record. The pass A after it then reads
  // those back instead of whatever the record was built with.
  AgcValues() : in(TreeFlags{}, &services) {
    passB();
    passA();
  }
  void passA() { in.model->copyValuesFromProcessing(); }
  void passB() { in.model->copyValuesToProcessing(); }
  // The id must exist in the tree: a failed expectation logs it but does not end the test, and
  // callers dereference the result.
  Parameter* at(int32_t id) {
    Parameter* p = in.model->getParam(id);
    EXPECT_NE(p, nullptr) << id;
    return p;
  }
  // T must be the item's real class or a base of it, since the cast gives null for anything else.
  template <typename T>
  T* as(int32_t id) {
    return dynamic_cast<T*>(at(id));
  }
  bool available(int32_t id) { return at(id)->available; }
  // Writes the record, not the parameters, so a pass A has to follow before the rows can react. A
  // pass B run first would store the parameters' old values over these.
  void agc(int32_t type, int32_t bands, int32_t legacyBands) {
    in.settings->PARAM_Agc_Type12 = type;
    in.settings->PARAM_AGC2_UseTwoBands = bands;
    in.settings->PARAM_Dualband_UseTwoBands = legacyBands;
  }

  // Declared before the tree because the tree is built with its address; members are destroyed in
  // reverse, so it also outlives the tree.
  AgcServices services;
  Instance in;
};

// Which rows each AGC shows, through pass A and (with the same live values)
// pass B. T: type, N: bands of the current AGC, B: of the legacy AGC.
TEST_F(AgcValues, TypeAndBandCases) {
  // The band count of the AGC that is not running is set to a misleading value on purpose. In the
  // first case the current AGC has 4 bands, yet its band 1 frequency stays hidden because type 1
  // runs; in the second the legacy count of 3 shows no legacy row.
  const struct {
    const char* name;
    int32_t type, bands, legacyBands;
    // An id with an offset is the same row of a later band. With the adaptive type and one band,
    // the square window is hidden for band 0 but shown for band 0 + 1.
    std::vector<int32_t> shown, hidden;
  } cases[] = {
      {"legacy, two bands",
       1,
       4,
       2,
       {PARAM_Dualband_UseTwoBands, ID_OPEN_AGCMISC, ID_Agc_OutBarX_Pre, ID_Agc_OutBarX_1,
        PARAM_DualbandAtt1, PARAM_DUALBAND_BANDLABEL12, ID_SUBLEVEL_AGC_BEHAVIOR,
        ID_SUBLEVEL_AGC_LINKS, ID_SUBLEVEL_SINGLEBAND1, PARAM_Singleband1_threshold},
       {PARAM_AGC2_UseTwoBands, ID_Agc_OutBarX_2, ID_Agc_OutBarX_3, ID_Agc_OutBarX_4,
        PARAM_DualbandAtt2, PARAM_DUALBAND_BANDLABEL3, PARAM_AGC2_Freq_band1, PARAM_AGC2_downspeed,
        ID_SUBLEVEL_AGC_PRE, PARAM_AGC2A_ADAPTIVE_square_window_band1}},
      {"current, one band",
       2,
       1,
       3,
       {PARAM_AGC2_downspeed, PARAM_AGC2_attackSpeedThreshold, PARAM_Dualband_Window,
        PARAM_AGC2_StartupLevel, ID_Agc_OutBarX_2, PARAM_AGC2_gate, ID_OPEN_AGC2_DYNAMICS},
       {PARAM_AGC2BASS_downspeed, PARAM_AGC2BASS_Dualband_Window, ID_OPEN_AGC2_LEVELS3,
        PARAM_AGC2_DualbandVol2, PARAM_AGC2_downspeed3, PARAM_AGC2_Freq_band1,
        PARAM_AGC2_Label_band1, ID_AGC2_GRAPH, ID_Agc_OutBarX_1, PARAM_Dualband_UseTwoBands,
        PARAM_DualbandAtt1, ID_SUBLEVEL_SINGLEBAND1, PARAM_Singleband1_threshold,
        PARAM_Singleband1A_threshold_stop, PARAM_Singleband1_attack_gamma}},
      {"current, four bands",
       2,
       4,
       1,
       {PARAM_AGC2BASS_downspeed, PARAM_AGC2_downspeed3, PARAM_AGC2_steepness_right_band0 + 2,
        PARAM_AGC2_Freq_band3, PARAM_AGC2_Label_band3, ID_AGC2_GRAPH, ID_Agc_OutBarX_4,
        PARAM_AGC2BASS_DualbandVol1},
       {PARAM_AGC2A_ADAPTIVE_square_window_band0, ID_OPEN_AGC_MORE_ADAPTIVE_DYNAMIC_CONTROL}},
      {"adaptive, one band",
       3,
       1,
       1,
       {PARAM_AGC2A_ADAPTIVE_square_window_band0 + 1,
        PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band0 + 1,
        ID_OPEN_AGC_MORE_ADAPTIVE_DYNAMIC_CONTROL, ID_OPEN_AGC2_GATE, PARAM_AGC2_downspeed},
       {PARAM_AGC2A_ADAPTIVE_square_window_band0, PARAM_AGC2_Freq_band1,
        PARAM_AGC2_attackSpeedThreshold, PARAM_AGC2_window_inside_halflife,
        PARAM_AGC2_sdp_speedup_band1, PARAM_AGC2_StartupLevel, PARAM_AGC2_sudden_jump_protection_on,
        PARAM_AGC2_no_symmetry, ID_OPEN_AGC2_DYNAMICS}},
  };
  for (const auto& c : cases) {
    agc(c.type, c.bands, c.legacyBands);
    // An impossible count, so the check below passes only if this pass wrote the field. It expects
    // the current AGC's count even for the legacy type: 4 in the first case, not 2.
    in.settings->agcBandsInUse = -1;
    passA();
    EXPECT_EQ(in.settings->agcBandsInUse, c.bands) << c.name;
    for (int32_t id : c.shown) EXPECT_TRUE(available(id)) << c.name << " A " << id;
    for (int32_t id : c.hidden) EXPECT_FALSE(available(id)) << c.name << " A " << id;
    passB();
    for (int32_t id : c.shown) EXPECT_TRUE(available(id)) << c.name << " B " << id;
    for (int32_t id : c.hidden) EXPECT_FALSE(available(id)) << c.name << " B " << id;
  }
}

// Pass A shows the main band's level whenever the current AGC runs; pass B
// only with a bass band beside it.
TEST_F(AgcValues, MainBandLevelByPass) {
  // Both passes see the same values and give opposite answers, so the row keeps the state of
  // whichever pass ran last.
  agc(2, 1, 1);
  passA();
  EXPECT_TRUE(available(PARAM_AGC2BASS_DualbandVol1));
  passB();
  EXPECT_FALSE(available(PARAM_AGC2BASS_DualbandVol1));
}

TEST_F(AgcValues, LegacyBandLabels) {
  const struct {
    int32_t bands;
    const char* first;
    bool third;
  } cases[] = {{1, "Band 1", false}, {2, "Band 1 + 2", false}, {3, "Band 1 + 2", true}};
  for (const auto& c : cases) {
    // The current AGC's count stays at 1, which leaves the legacy count as the only thing that can
    // change the labels.
    agc(1, 1, c.bands);
    passA();
    EXPECT_STREQ(as<PDisplayText>(PARAM_DUALBAND_BANDLABEL12)->live, c.first);
    // The text is expected even while its row is hidden, as with 1 or 2 bands; only availability
    // follows the count.
    EXPECT_STREQ(as<PDisplayText>(PARAM_DUALBAND_BANDLABEL3)->live, "Band 3");
    EXPECT_EQ(available(PARAM_DUALBAND_BANDLABEL3), c.third);
    EXPECT_EQ(available(ID_Agc_OutBarX_2), c.third);
  }
}

// Each slowdown level is raised to its freeze level, every pass, whatever
// the AGC type; the record gets the raised value one pass later.
TEST_F(AgcValues, SlowdownLevelsNeverBelowTheirFreezeLevels) {
  // The pair at offset 3 checks that the rule reaches a later element of the run and not just its
  // first.
  const struct {
    int32_t low, high;
  } pairs[] = {
      {PARAM_AGC2_sudden_jump_full_detection_threshold,
       PARAM_AGC2_sudden_jump_minimum_detection_threshold},
      {PARAM_AGC2_gate, PARAM_AGC2_gate_threshold_hard},
      {PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band0 + 3,
       PARAM_AGC2A_ADAPTIVE_gate_threshold_hard_band0 + 3},
      {PARAM_AGC2A_ADAPTIVE_green_line_soft_gate_band0,
       PARAM_AGC2A_ADAPTIVE_green_line_hard_gate_band0},
  };
  agc(1, 1, 1);
  passA();
  for (const auto& p : pairs) {
    auto* low = as<PFloat>(p.low);
    auto* high = as<PFloat>(p.high);
    // The middle of the range leaves room beneath it, so the low item, put at its minimum, really
    // has to be raised.
    float level = (high->minimum + high->maximum) * 0.5f;
    high->setValue(level);
    low->setValue(low->minimum);
    passB();
    EXPECT_EQ(low->getValue(5), level) << p.low;
    // This second pass B carries the raised level into the record, so the pass A after it reads
    // that level and not the old minimum.
    passB();
    passA();
    EXPECT_EQ(low->getValue(5), level) << p.low;
  }
}

// A changed adjustment or speed redraws the relative speeds in every view,
// once.
TEST_F(AgcValues, ChangedSpeedsMarkTheRelativeSpeeds) {
  agc(2, 2, 1);
  passA();
  auto* faster = at(PARAM_AGC2_dynamicattackrelease_dynamic_speed_change_rel_fast);
  auto* slower = at(PARAM_AGC2_dynamicattackrelease_dynamic_speed_change_rel_slow);
  // Taking a mark clears it. Marks left by the set-up are dropped here, so one found later comes
  // from the speed change below.
  faster->takeViewChanged(3);
  slower->takeViewChanged(3);
  as<PFloat>(PARAM_AGC2_upspeed)->setValue(1234.0f);
  passB();
  EXPECT_TRUE(faster->takeViewChanged(3));
  EXPECT_TRUE(slower->takeViewChanged(3));
  // Nothing changed since the last pass and the marks were taken above, so a mark found now would
  // mean a redraw on every pass.
  passB();
  EXPECT_FALSE(faster->takeViewChanged(3));
  EXPECT_FALSE(slower->takeViewChanged(3));
}

TEST_F(AgcValues, WidebandMeter) {
  const struct {
    int32_t type, legacyBands;
    // The meter is checked after pass A only, the label after each pass. With two legacy bands and
    // wideband reported, pass A shows the label without the meter and pass B hides it again; with
    // three legacy bands both stay shown.
    bool wideband, meter, labelA, labelB;
  } cases[] = {
      {2, 1, true, true, true, true},
      {2, 1, false, false, false, false},
      {1, 2, true, false, true, false},
      {1, 3, true, true, true, true},
  };
  for (const auto& c : cases) {
    agc(c.type, 2, c.legacyBands);
    services.wideband = c.wideband;
    passA();
    EXPECT_EQ(available(ID_Agc_OutBar_S), c.meter) << c.type << c.legacyBands << c.wideband;
    EXPECT_EQ(available(PARAM_AGC_Wideband_Display_Label), c.labelA)
        << c.type << c.legacyBands << c.wideband;
    passB();
    EXPECT_EQ(available(PARAM_AGC_Wideband_Display_Label), c.labelB)
        << c.type << c.legacyBands << c.wideband;
  }
}

// The old-style release group counts as in use while improved release is
// enabled and off, or the follow-latency block size is chosen.
TEST_F(AgcValues, OldStyleReleaseCondition) {
  const struct {
    uint8_t improved;
    int32_t block;
    bool met;
  } cases[] = {{0, 1024, true}, {1, 1024, false}, {1, 16384, true}};
  agc(1, 1, 1);
  for (const auto& c : cases) {
    in.settings->PARAM_AGC_improved_release = c.improved;
    in.settings->PARAM_AgcBlockLatencySize = c.block;
    // The first run evaluates the group before the new settings are loaded. Going from improved 0
    // to 1 at block 1024, a single run would still report the condition as met.
    passA();
    passA();  // the group reads the two settings registered after it
    // The group keeps its condition in every case; only whether it is met changes.
    EXPECT_TRUE(at(ID_OPEN_AGC_NEWSTYLE)->hasCondition);
    EXPECT_EQ(at(ID_OPEN_AGC_NEWSTYLE)->conditionMet, c.met) << int(c.improved) << " " << c.block;
  }
}

// The compressor's display factors follow its total multiplier and its
// resistance auto fixes.
TEST_F(AgcValues, CompressorDisplayFactors) {
  // The factors move against the multiplier: 2 gives a brake factor of 0.5, while 0 has to give
  // the finite values 40 and 100 rather than a division by zero.
  const struct {
    float multiplier, release, brake;
  } cases[] = {{0.0f, 40.0f, 100.0f}, {2.0f, 0.2f, 0.5f}};
  for (const auto& c : cases) {
    as<PFloat>(PARAM_Singleband1_TotalMultiplier)->setValue(c.multiplier);
    passB();
    EXPECT_FLOAT_EQ(as<PFloat>(PARAM_Singleband1_upspeed)->displayScale, c.release);
    EXPECT_FLOAT_EQ(as<PFloat>(PARAM_Singleband1_brake)->displayScale, c.brake);
  }
  // The multiplier is still 2 here, left by the last case.
  EXPECT_FLOAT_EQ(as<PFloat>(PARAM_Singleband1_downspeed)->displayScale, 0.25f);
  in.settings->singlebandAttackResistanceFactor = 1.5f;
  in.settings->singlebandReleaseResistanceFactor = 0.5f;
  // The record's factors are already set when the fixes are off, so that round proves they are
  // ignored in favour of 1. The two factors differ, so swapping them would fail.
  for (bool fix : {false, true}) {
    as<PBool>(PARAM_Singleband1A_attackResistance_AutoFix)->setValue(fix);
    as<PBool>(PARAM_Singleband1A_releaseResistance_AutoFix)->setValue(fix);
    passB();
    EXPECT_FLOAT_EQ(as<PFloat>(PARAM_Singleband1A_attackResistance)->displayScale,
                    fix ? 1.5f : 1.0f);
    EXPECT_FLOAT_EQ(as<PFloat>(PARAM_Singleband1A_releaseResistance)->displayScale,
                    fix ? 0.5f : 1.0f);
  }
}

// The two compressor styles label the same detection values differently,
// and the analog gate speed follows an RMS detection with a block.
TEST_F(AgcValues, CompressorStyles) {
  // These values go into the parameters because only pass B runs here. They stay fixed, so the
  // style and the detection type alone decide the rows below.
  as<PEnum>(PARAM_Agc_Type12)->setValue(1);
  as<PFloat>(PARAM_Singleband1A_gate_threshold_hard)->setValue(1.0f);
  as<PInt>(PARAM_Singleband1A_rms_size)->setValue(4);
  as<PBool>(PARAM_Singleband1A_max_gate_speed)->setValue(1);
  const struct {
    int32_t style, detection;
    const char* rmsLabel;
    // For style 2, detection 9 shows the maximum speed switch and hides the speed, and detection 0
    // does the reverse. Style 1 hides both, even with detection 9.
    bool maxSpeed, speed, threshold;
  } cases[] = {
      {2, 9, "Symmetric RMS", true, false, true},
      {2, 0, "Symmetric RMS", false, true, true},
      {1, 9, "RMS         (Symmetrical RMS in Analog mode)", false, false, false},
  };
  for (const auto& c : cases) {
    as<PEnum>(PARAM_Singleband1_Type12)->setValue(c.style);
    as<PEnum>(PARAM_Singleband1_DetectionType)->setValue(c.detection);
    passB();
    passB();  // the gate reads the detection type registered after it
    auto* detection = as<PEnum>(PARAM_Singleband1_DetectionType);
    // Stops the test on a missing list, since the next check looks up a label in it.
    ASSERT_NE(detection->optionList, nullptr);
    // Asks for the label of value 1, not of the chosen detection, so it shows which list the style
    // selected.
    EXPECT_STREQ(detection->optionText(detection->optionList, 1), c.rmsLabel) << c.style;
    EXPECT_EQ(available(PARAM_Singleband1A_max_gate_speed), c.maxSpeed)
        << c.style << " " << c.detection;
    EXPECT_EQ(available(PARAM_Singleband1A_gate_speed), c.speed) << c.style << " " << c.detection;
    EXPECT_EQ(available(PARAM_Singleband1A_threshold_stop), c.threshold) << c.style;
    // The stop threshold and the attack gamma replace each other: style 2 shows the first, style 1
    // the second.
    EXPECT_EQ(available(PARAM_Singleband1_attack_gamma), !c.threshold) << c.style;
  }
}

}  // namespace

}  // namespace quillon
