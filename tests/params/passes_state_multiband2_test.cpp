/*
 * These tests pin down the pages of multiband compressor 2 and the wideband compressors: which
 * rows exist and can be used for each type and band count, which factors their values are
 * displayed with and how some settings override others. One test reads the rule tables directly;
 * the others set parameters, run the passes through settle or a single model update, and read
 * flags and scales back. A single update is used where the number of passes matters, such as for
 * change marks or an effect that arrives one call late. Band rows are reached by adding the band
 * index to the id of band 0, and factors published by the compressors are written straight into
 * the processing settings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/switches.h"
#include "params/tree/param_ids.h"
#include "params/tree/tree_rows.h"
#include "passes_fixture.h"

namespace quillon {

namespace {

// The pages of compressor 2 and the wideband compressor of a standard tree
// with both multiband compressors and the wideband compressor on.
class Multiband2State : public StateTest<PassServices> {
 protected:
  Multiband2State() {
    for (int32_t id : {PARAM_multiband3_on, PARAM_multiband5_on, PARAM_Singleband2_on}) set(id, 1);
    settle();
  }
  // Reading the mark also clears it, so a second call returns false until something marks the item
  // again. Tests use it both to check a mark and to drop old ones.
  bool taken(int32_t id) { return at(id)->takeViewChanged(0); }
};

// Whether the item has a state-pass clause of one of the flag kinds
// (enabled, available, deprecated condition).
bool hasFlagClause(const PassContext& ctx, int32_t index) {
  // The binding holds a half-open range into the context's shared rule list, so an item with
  // firstRule equal to endRule has no clauses and the result is false.
  const PassBinding& b = ctx.bindings[index];
  for (int32_t k = b.firstRule; k < b.endRule; ++k) {
    int32_t row = ctx.rules[k];
    if (row < 0) {
      // Negative entries point into the table of defaults, shifted by one because 0 is already a
      // valid rule row: -1 is default 0 and -3 is default 2.
      const PassDefaultRow& d = kPassDefaults[-row - 1];
      if (d.pass == 2 && d.kind <= 2) return true;
    } else if (kPassRules[row].pass == 2 && kPassRules[row].kind <= 2) {
      return true;
    }
  }
  return false;
}

// From compressor 2's main page to the last goniometer every item gets its
// flags in the enable pass, except the page headings that get none.
TEST_F(Multiband2State, EveryItemOfThePagesHasItsFlags) {
  const int32_t headings[] = {ID_SUBLEVEL_MULTIBAND5,
                              ID_SUBLEVEL_MULTIBAND5_ATTACK,
                              ID_SUBLEVEL_MULTIBAND5_RELEASE,
                              ID_SUBLEVEL_MULTIBAND5_DYNAMIC,
                              ID_SUBLEVEL_MULTIBAND5_GATE,
                              ID_SUBLEVEL_MULTIBAND5_LEVELS,
                              ID_SUBLEVEL_MULTIBAND5_LIMIT,
                              ID_SUBLEVEL_MULTIBAND5_SOUND,
                              ID_SUBLEVEL_MULTIBAND5_BEHAVIOR,
                              ID_SUBLEVEL_MULTIBAND5_BANDS,
                              ID_SUBLEVEL_MULTIBAND5_SPECTRALBALANCE,
                              ID_SUBLEVEL_MULTIBAND5_BANDCOUPLING,
                              ID_SUBLEVEL_SINGLEBAND2,
                              ID_SUBLEVEL_SINGLEBAND2_SIDECHAIN,
                              ID_SUBLEVEL_STEREO,
                              ID_SUBLEVEL_STEREO_BOOST,
                              ID_SUBLEVEL_STEREO_IMAGE,
                              ID_OPEN_STEREO_LMINR,
                              ID_SUBLEVEL_STEREO_DELAY,
                              ID_SUBLEVEL_STEREO_REVERB,
                              ID_SUBLEVEL_STEREO_FAKE};
  // The range is taken from the order of the tree, so an item inserted between the two ends is
  // checked without being listed here.
  Model& model = *in.model;
  int32_t first = -1;
  int32_t last = -1;
  for (int32_t i = 0; i < model.count(); ++i) {
    if (model.at(i)->id == ID_SUBLEVEL_MULTIBAND5) first = i;
    if (model.at(i)->id == OUTPUT_GONIO2_2) last = i;
  }
  // Both start at -1 and are tested in this order: once first is known to be valid, last > first
  // also proves that the goniometer was found.
  ASSERT_GE(first, 0);
  ASSERT_GT(last, first);
  int32_t checked = 0;
  for (int32_t i = first; i <= last; ++i) {
    Parameter* p = model.at(i);
    bool heading = std::find(std::begin(headings), std::end(headings), p->id) != std::end(headings);
    // The comparison works both ways: an ordinary item without a flag clause fails, and so does a
    // listed heading that has gained one.
    EXPECT_EQ(hasFlagClause(*in.passes, i), !heading) << p->name();
    ++checked;
  }
  // A floor on the number of items, so a range that shrank to a few rows cannot pass unnoticed.
  EXPECT_GT(checked, 1000);
}

// Band rows exist for the bands in use and for the types that run them:
// 2 analog, 3 adaptive, 7 fully adaptive (the green line).
TEST_F(Multiband2State, TypeAndBandCountCases) {
  for (int32_t type : {2, 3, 7}) {
    // One band, a middle count and all nine: the ends of the range and one case where both used
    // and unused rows exist.
    for (int32_t bands : {1, 4, 9}) {
      set(PARAM_Multiband55_Type12, type);
      set(PARAM_Multiband5_Bands, bands);
      settle();
      bool adaptive = type != 2;
      std::string name = "type " + std::to_string(type) + ", " + std::to_string(bands) + " bands";
      for (int32_t b = 0; b < 9; ++b) {
        std::string band = name + ", band " + std::to_string(b);
        // Bands count from 0, so with 4 bands rows 0 to 3 are in use. Unused rows must be neither
        // available nor enabled.
        bool used = b < bands;
        EXPECT_EQ(at(PARAM_Multiband5_threshold_band0 + b)->available, used) << band;
        EXPECT_EQ(at(PARAM_Multiband5_threshold_band0 + b)->enabled, used) << band;
        EXPECT_EQ(at(PARAM_Multiband5_attackSpeedThreshold_band0 + b)->available, used && !adaptive)
            << band;
        EXPECT_EQ(at(PARAM_Multiband5_DetectionType_band0 + b)->available, used && !adaptive)
            << band;
        EXPECT_EQ(at(PARAM_Multiband5A_ADAPTIVE_peak_band0 + b)->available, used && adaptive)
            << band;
        EXPECT_EQ(at(PARAM_Multiband5A_ADAPTIVE_green_line_gate_band0 + b)->available,
                  used && type == 7)
            << band;
        EXPECT_EQ(at(ID_Multiband5A_ADAPTIVE_OUT_tovrin_band0 + b)->available, used && type == 7)
            << band;
        // After the walk: the adaptive types show the sudden-drop thresholds
        // whatever the band's sudden-drop state.
        EXPECT_EQ(at(PARAM_Multiband5_sdp_threshold_band0 + b)->available, used && adaptive)
            << band;
        // These names count from 1 while the offset counts from 0, so Auto_1 + b is the row of
        // band b.
        EXPECT_EQ(at(PARAM_Multiband5_BandCouplingMatrix_Auto_1 + b)->available, used) << band;
        // Nine bands have eight borders. The right side of band b and the left side of band b + 1
        // describe the same border, which exists when band b + 1 is in use; with 4 bands that is b
        // from 0 to 2.
        if (b < 8) {
          EXPECT_EQ(at(PARAM_Multiband5_steepness_right_band0 + b)->available, b + 1 < bands)
              << band;
          EXPECT_EQ(at(PARAM_Multiband5_steepness_left_band1 + b)->available, b + 1 < bands)
              << band;
        }
      }
      // The links split their two flags: the type decides whether a link row is available, the
      // band count whether it is enabled. An analog link with one band is therefore shown but
      // disabled, and with 4 bands the first two links are enabled while the one needing more than
      // 5 is not.
      EXPECT_EQ(at(PARAM_Multiband5_link_1_0)->available, !adaptive) << name;
      EXPECT_EQ(at(PARAM_Multiband5_link_1_0)->enabled, bands > 1) << name;
      EXPECT_EQ(at(PARAM_Multiband5_link_2_1)->enabled, bands > 3) << name;
      EXPECT_EQ(at(PARAM_Multiband5A_dBlink_1_0)->available, adaptive) << name;
      EXPECT_EQ(at(PARAM_Multiband5A_dBlink_Nm5_Nm5)->enabled, bands > 5) << name;
      EXPECT_EQ(at(ID_MULTIBAND5_DYNAMIC)->available, !adaptive) << name;
      EXPECT_EQ(at(ID_OPEN_MULTIBAND5_MATRIX)->available, adaptive) << name;
      EXPECT_EQ(at(PARAM_Multiband5A_parallel_with_mb1)->available, type != 3) << name;
      EXPECT_EQ(at(ID_MULTIBAND5_GRAPH)->available, bands > 1) << name;
      EXPECT_EQ(at(PARAM_Multiband5_compress2_spectral_balance_smoothstart)->available, bands > 1)
          << name;
      EXPECT_TRUE(at(ID_SUBLEVEL_MULTIBAND5_SDR)->available) << name;
      // Coupling cells of rows and columns beyond the band count do not exist.
      EXPECT_TRUE(at(PARAM_Multiband5_BandCouplingMatrix_1_1)->available) << name;
      // The matrix ids step by 1 along a row and by 10 from row to row. An offset of 3 is row 1,
      // column 4, and 3 * 10 is row 4, column 1; both need the fourth band.
      EXPECT_EQ(at(PARAM_Multiband5_BandCouplingMatrix_1_1 + 3)->available, bands >= 4) << name;
      EXPECT_EQ(at(PARAM_Multiband5_BandCouplingMatrix_1_1 + 3 * 10)->available, bands >= 4)
          << name;
      // Offset 88 is row 9, column 9, the last cell, which exists with all nine bands.
      EXPECT_EQ(at(PARAM_Multiband5_BandCouplingMatrix_1_1 + 8 * 10 + 8)->available, bands == 9)
          << name;
    }
  }
  set(PARAM_multiband5_on, 0);
  settle();
  // Turning the compressor off leaves its rows in place but disabled, while the parallel switch
  // disappears altogether.
  EXPECT_TRUE(at(PARAM_Multiband5_threshold_band0)->available);
  EXPECT_FALSE(at(PARAM_Multiband5_threshold_band0)->enabled);
  EXPECT_FALSE(at(PARAM_Multiband5A_parallel_with_mb1)->available);
}

// After the walk, one band in use decides for every band in use; the
// analog rows need the analog type, the channel mix the fully adaptive one.
TEST_F(Multiband2State, ClosingRulesGatherOverTheBandsInUse) {
  set(PARAM_Multiband55_Type12, 2);
  set(PARAM_Multiband5_Bands, 4);
  // All nine bands start from values that open nothing, so each row that appears later can be
  // traced to one change.
  for (int32_t b = 0; b < 9; ++b) {
    set(PARAM_Multiband5_attackSpeedThreshold_band0 + b, 50);
    set(PARAM_Multiband5_releaseSpeedThreshold_band0 + b, 50);
    set(PARAM_Multiband5_DetectionType_band0 + b, 0);
  }
  settle();
  // The test rests on 50 lying outside the range that isInRange reports, so this is asserted
  // before the closed rows are checked.
  ASSERT_FALSE(number(PARAM_Multiband5_releaseSpeedThreshold_band0)->isInRange());
  EXPECT_FALSE(at(PARAM_Multiband5_attackSpeedLetThrough_band0)->available);
  EXPECT_FALSE(at(PARAM_Multiband5_releaseSpeedLetThrough_band0)->available);
  EXPECT_FALSE(at(ID_OPEN_MULTIBAND5_MORE_ATTACK_OIL)->available);
  EXPECT_FALSE(at(ID_OPEN_MULTIBAND5_MORE_DETECTION_PEAK)->available);
  EXPECT_FALSE(at(ID_OPEN_MULTIBAND5_MORE_DEPRECATED)->available);
  // A band out of use counts for nothing.
  set(PARAM_Multiband5_attackSpeedThreshold_band0 + 6, 10);
  set(PARAM_Multiband5_DetectionType_band0 + 6, 5);
  // Band 6 now holds opening values, but with 4 bands it is out of use and the rows must stay
  // closed.
  settle();
  EXPECT_FALSE(at(PARAM_Multiband5_attackSpeedLetThrough_band0)->available);
  EXPECT_FALSE(at(ID_OPEN_MULTIBAND5_MORE_DEPRECATED)->available);
  set(PARAM_Multiband5_attackSpeedThreshold_band0 + 2, 10);
  set(PARAM_Multiband5_releaseSpeedThreshold_band0 + 3, 10);
  set(PARAM_Multiband5_DetectionType_band0 + 1, 5);
  // Three different bands each meet one condition: band 2 the attack, band 3 the release and band
  // 1 the detection. Each condition alone must open its rows for all four bands in use.
  settle();
  // The counterpart of the earlier check: 10 is inside the range where 50 was not.
  ASSERT_TRUE(number(PARAM_Multiband5_releaseSpeedThreshold_band0 + 3)->isInRange());
  for (int32_t b = 0; b < 9; ++b) {
    EXPECT_EQ(at(PARAM_Multiband5_attackSpeedLetThrough_band0 + b)->available, b < 4) << b;
    EXPECT_EQ(at(PARAM_Multiband5_release_oil_temperature_rise_speed_band0 + b)->available, b < 4)
        << b;
    EXPECT_EQ(at(PARAM_Multiband5_covfefe_band0 + b)->available, b < 4) << b;
    EXPECT_EQ(at(PARAM_Multiband5_peak_mode_band0 + b)->available, b < 4) << b;
  }
  EXPECT_TRUE(at(ID_OPEN_MULTIBAND5_MORE_ATTACK_OIL)->available);
  EXPECT_TRUE(at(ID_OPEN_MULTIBAND5_MORE_DETECTION_PEAK)->available);
  EXPECT_TRUE(at(ID_OPEN_MULTIBAND5_MORE_DEPRECATED)->available);
  // The adaptive types keep the attack let-through only.
  set(PARAM_Multiband55_Type12, 3);
  // The band values are left as they were, so the rows that close here do so because of the type.
  settle();
  EXPECT_TRUE(at(PARAM_Multiband5_attackSpeedLetThrough_band0)->available);
  EXPECT_FALSE(at(PARAM_Multiband5_releaseSpeedLetThrough_band0)->available);
  EXPECT_FALSE(at(PARAM_Multiband5_covfefe_band0)->available);
  EXPECT_FALSE(at(ID_OPEN_MULTIBAND5_MORE_ATTACK_OIL)->available);
}

// A band's channel mix is offered at the fully adaptive type once a band in
// use has changed it, or while deprecated settings are shown.
TEST_F(Multiband2State, ChannelMixCases) {
  set(PARAM_Multiband5_Bands, 3);
  const struct {
    int32_t type;
    // The band values are left untouched, so at type 7 the mix depends on the deprecated flag
    // alone. At types 3 and 2 the flag does not bring it back.
    bool show, available;
  } cases[] = {{7, false, false}, {7, true, true}, {3, true, false}, {2, true, false}};
  for (const auto& c : cases) {
    set(PARAM_Multiband55_Type12, c.type);
    set(PARAM_Force_show_deprecated_settings, c.show);
    settle();
    std::string name = "type " + std::to_string(c.type) + (c.show ? ", deprecated shown" : "");
    EXPECT_EQ(at(PARAM_Multiband5A_ADAPTIVE_matrix_reducestereo_channelmix_band0 + 2)->available,
              c.available)
        << name;
    // With three bands, index 2 is the last one in use; index 3 must stay away even while
    // deprecated settings are shown.
    EXPECT_FALSE(at(PARAM_Multiband5A_ADAPTIVE_matrix_reducestereo_channelmix_band0 + 3)->available)
        << name;
  }
}

// Running in parallel with compressor 1, compressor 2 cannot be heard alone.
// The hear switch comes first on the page: it sees the parallel switch as
// the previous call left it.
TEST_F(Multiband2State, ParallelModeTakesTheHearSwitch) {
  // Reads the switch afresh on each call, because the passes themselves may reset its value.
  auto hear = [&] { return dynamic_cast<PBool*>(at(PARAM_multiband5_Hear))->getValue(5); };
  set(PARAM_GUI_enable_hear_and_difference, 1);
  set(PARAM_Multiband55_Type12, 7);
  set(PARAM_multiband3_on, 0);
  set(PARAM_Multiband5A_parallel_with_mb1, 1);
  settle();
  set(PARAM_multiband5_Hear, 1);
  settle();
  // The parallel switch is set but disabled while compressor 1 is off, so it does not yet take the
  // hear switch away.
  EXPECT_FALSE(at(PARAM_Multiband5A_parallel_with_mb1)->enabled);
  EXPECT_TRUE(at(PARAM_multiband5_Hear)->available);
  EXPECT_EQ(hear(), 1);
  set(PARAM_multiband3_on, 1);
  // One update instead of settle, so the delay can be seen. This call enables the parallel switch,
  // but the hear switch was handled before it and is still available with the value 1.
  in.model->updateVisibility();
  EXPECT_TRUE(at(PARAM_Multiband5A_parallel_with_mb1)->enabled);
  EXPECT_TRUE(at(PARAM_multiband5_Hear)->available);
  EXPECT_EQ(hear(), 1);
  // The second call finds the parallel switch enabled from the first, so the hear switch goes and
  // its value drops to 0.
  in.model->updateVisibility();
  EXPECT_FALSE(at(PARAM_multiband5_Hear)->available);
  EXPECT_EQ(hear(), 0);
  EXPECT_TRUE(at(PARAM_Multiband5A_parallel_mix)->enabled);
  // The adaptive type with its final-stage limits cannot run in parallel.
  set(PARAM_Multiband55_Type12, 3);
  settle();
  // The parallel value is not touched here; the type alone disables it and its mix, and the hear
  // switch is offered again.
  EXPECT_FALSE(at(PARAM_Multiband5A_parallel_with_mb1)->enabled);
  EXPECT_FALSE(at(PARAM_Multiband5A_parallel_mix)->enabled);
  EXPECT_TRUE(at(PARAM_multiband5_Hear)->available);
}

// Display factors follow the speed multipliers and what the bands publish;
// the divisors are bounded below.
TEST_F(Multiband2State, DisplayFactors) {
  set(PARAM_QUICK_Aggressiveness, 2);
  set(PARAM_QUICK_Density, 0.75);
  set(PARAM_Multiband5_TotalMultiplier, 0.5);
  set(PARAM_Multiband5_AttackMultiplier, 1);
  set(PARAM_Multiband5_ReleaseMultiplier, 1);
  set(PARAM_Multiband5_downspeed_band0 + 2, 4);
  set(PARAM_Multiband5_upspeed_band0 + 2, 2);
  set(PARAM_Multiband5_attackResistance_AutoFix_band0 + 3, 1);
  set(PARAM_Multiband5_attackResistance_AutoFix_band0 + 4, 0);
  set(PARAM_Multiband5_releaseResistance_AutoFix_band0 + 3, 1);
  set(PARAM_Multiband55_Type12, 2);
  // Index 1 is the exchange record of compressor 2. The four factors written below differ from
  // each other, so one shown on the wrong row would be noticed.
  ProcessingSettings::MultibandExchange& published = in.settings->multiband[1];
  published.attackResistanceFactor[3] = 4.75f;
  published.releaseResistanceFactor[3] = 4.765625f;
  published.densityFactor[1] = 4.28125f;
  published.outputFactor[5] = 5.296875f;
  settle();
  const float q = 0.5f;
  const float h = 2.0f;
  // With the values set above, af is 0.5 * 0.25 = 0.125 and rf is 0.5 * 0.4 * 2 = 0.4.
  const float af = 1 * q * 0.25f;
  const float rf = q * 0.4f * h * 1;
  EXPECT_FLOAT_EQ(number(PARAM_Multiband5_DensityDrive)->displayScale, 0.75f);
  EXPECT_FLOAT_EQ(number(PARAM_Multiband5_AttackMultiplier)->displayScale, q);
  EXPECT_FLOAT_EQ(number(PARAM_Multiband5_ReleaseMultiplier)->displayScale, q * h);
  EXPECT_FLOAT_EQ(number(PARAM_Multiband5_downspeed_band0 + 2)->displayScale, af);
  EXPECT_FLOAT_EQ(number(PARAM_Multiband5_upspeed_band0 + 2)->displayScale, rf);
  // The threshold's factor divides by the band time times the speed factor: 750 / (4 * 0.125) =
  // 1500 for the attack, and 504 / (2 * 0.4) = 630 for the release below.
  EXPECT_FLOAT_EQ(number(PARAM_Multiband5_attackSpeedThreshold_band0 + 2)->displayScale,
                  750 / (4 * af));
  EXPECT_FLOAT_EQ(number(PARAM_Multiband5_releaseSpeedThreshold_band0 + 2)->displayScale,
                  504 / (2 * rf));
  // Published factors are passed on unchanged, so they are compared exactly, unlike the calculated
  // ones above.
  EXPECT_EQ(number(PARAM_Multiband5_attackResistance_band0 + 3)->displayScale,
            published.attackResistanceFactor[3]);
  // Band 4 has its automatic correction off and is shown with factor 1.
  EXPECT_EQ(number(PARAM_Multiband5_attackResistance_band0 + 4)->displayScale, 1.0f);
  EXPECT_EQ(number(PARAM_Multiband5_releaseResistance_band0 + 3)->displayScale,
            published.releaseResistanceFactor[3]);
  EXPECT_EQ(number(PARAM_Multiband5_DensityDrive_band0 + 1)->displayScale,
            published.densityFactor[1]);
  EXPECT_EQ(number(PARAM_Multiband5_amplification_out_band0 + 5)->displayScale,
            published.outputFactor[5]);
  // The stop threshold has a plain factor at the analog type; the two adaptive types below use
  // 0.2512.
  EXPECT_EQ(number(PARAM_Multiband5_threshold_stop_band0)->displayScale, 1.0f);
  for (int32_t type : {3, 7}) {
    set(PARAM_Multiband55_Type12, type);
    settle();
    EXPECT_FLOAT_EQ(number(PARAM_Multiband5_threshold_stop_band0)->displayScale, 0.2512f) << type;
  }
  // A band time at zero and a zero aggressiveness use their bounds.
  set(PARAM_QUICK_Aggressiveness, 0);
  set(PARAM_Multiband5_downspeed_band0, 0);
  settle();
  // With the aggressiveness at 0 the speed factor becomes 100 * 0.25 = 25, well above the lower
  // bound of 0.001. The band time of 0 counts as 0.003, which gives 750 / (0.003 * 25) = 10000.
  const float bounded = std::max(1 * 100.0f * 0.25f, 0.001f);
  EXPECT_FLOAT_EQ(number(PARAM_Multiband5_attackSpeedThreshold_band0)->displayScale,
                  750 / (0.003f * bounded));
  // Every band's sudden-drop release is recomputed on each pass.
  std::fill(std::begin(published.suddenDropRelease), std::end(published.suddenDropRelease), -7.0f);
  // The array was filled with -7 as a marker; one update must overwrite all nine entries, whatever
  // the band count.
  in.model->updateVisibility();
  for (int32_t band = 0; band < 9; ++band)
    EXPECT_NE(published.suddenDropRelease[band], -7.0f) << band;
}

// A changed band time or speed adjustment makes both relative limits of the
// band show again, once.
TEST_F(Multiband2State, SpeedChangesMarkTheRelativeLimits) {
  // Each row names the value to change and the two limits that depend on it. The first two use
  // different bands and different triggers; the third is the wideband compressor, which has a
  // single pair.
  const struct {
    int32_t changed, fast, slow;
  } cases[] = {
      {PARAM_Multiband5_downspeed_band0 + 2,
       PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_fast_band0 + 2,
       PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_slow_band0 + 2},
      {PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_band0 + 5,
       PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_fast_band0 + 5,
       PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_slow_band0 + 5},
      {PARAM_Singleband2_upspeed,
       PARAM_Singleband3_dynamicattackrelease_dynamic_speed_change_rel_fast,
       PARAM_Singleband3_dynamicattackrelease_dynamic_speed_change_rel_slow},
  };
  for (const auto& c : cases) {
    in.model->updateVisibility();
    // Marks left by the setup or the previous case are dropped, including the one on the id after
    // the fast limit, which serves as a control.
    for (int32_t id : {c.fast, c.slow, c.fast + 1}) taken(id);
    set(c.changed, number(c.changed)->getValue(5) * 0.5 + 1);
    // Halving the value and adding 1 gives a different number except at 2: a time of 4, for
    // example, becomes 3. The update therefore has a real change to react to.
    in.model->updateVisibility();
    EXPECT_TRUE(taken(c.fast)) << c.changed;
    EXPECT_TRUE(taken(c.slow)) << c.changed;
    // The neighbouring id must stay unmarked, so the change reaches its own band and not the next.
    EXPECT_FALSE(taken(c.fast + 1)) << c.changed;
    // Nothing changed before this update, so a fast limit marked again would mean that the pass
    // repeats the mark each time.
    in.model->updateVisibility();
    EXPECT_FALSE(taken(c.fast)) << c.changed;
  }
}

// The band edges stay editable: every pass gives the right back.
TEST_F(Multiband2State, BandEdgesStayEditable) {
  // The lowest and highest band are taken, so a rule covering only part of the nine bands would
  // show.
  for (int32_t b : {0, 8}) at(PARAM_Multiband5_Freq_band0 + b)->setRemoteEditable(false);
  in.model->updateVisibility();
  for (int32_t b : {0, 8})
    EXPECT_TRUE(at(PARAM_Multiband5_Freq_band0 + b)->editableInView(-1)) << b;
  for (auto pass : {&Model::copyValuesToProcessing, &Model::copyValuesFromProcessing}) {
    // The right is withdrawn before each of the two copy passes; otherwise the second would pass
    // on the work of the first.
    at(PARAM_Multiband5_Freq_band0 + 3)->setRemoteEditable(false);
    ((*in.model).*pass)();
    EXPECT_TRUE(at(PARAM_Multiband5_Freq_band0 + 3)->editableInView(-1));
  }
}

// A row of the coupling matrix in automatic mode is not edited by hand.
TEST_F(Multiband2State, AutomaticCouplingRows) {
  set(PARAM_Multiband5_Bands, 5);
  set(PARAM_Multiband5_BandCouplingMatrix_Auto_1 + 1, 1);
  settle();
  // Automatic mode was set for row 2. Offset 4 is row 1, column 5, still edited by hand, while
  // offsets 10 and 14 are the first and fifth cells of row 2 and are locked.
  EXPECT_TRUE(at(PARAM_Multiband5_BandCouplingMatrix_1_1 + 4)->enabled);
  EXPECT_FALSE(at(PARAM_Multiband5_BandCouplingMatrix_1_1 + 10)->enabled);
  EXPECT_FALSE(at(PARAM_Multiband5_BandCouplingMatrix_1_1 + 14)->enabled);
  EXPECT_FALSE(at(PARAM_Multiband5_BandCouplingMatrix_Norm_1 + 1)->enabled);
  EXPECT_TRUE(at(PARAM_Multiband5_BandCouplingMatrix_Norm_1)->enabled);
  // Row 1 is manual, but offset 5 is its sixth column, beyond the five bands in use.
  EXPECT_FALSE(at(PARAM_Multiband5_BandCouplingMatrix_1_1 + 5)->enabled);
}

// The wideband compressor's rows by type: 1 digital, 2 analog, 3 adaptive.
TEST_F(Multiband2State, WidebandTypeCases) {
  // Exactly one of the three flags is true in each case, so a row shared by two types is written
  // below as the negation of the third.
  const struct {
    int32_t type;
    bool digital, analog, adaptive;
  } cases[] = {{1, true, false, false}, {2, false, true, false}, {3, false, false, true}};
  for (const auto& c : cases) {
    set(PARAM_Singleband2_Type12, c.type);
    settle();
    std::string name = "type " + std::to_string(c.type);
    EXPECT_EQ(at(PARAM_Singleband2_brake)->available, c.digital) << name;
    EXPECT_EQ(at(ID_Singleband2_OutBar)->available, c.digital) << name;
    EXPECT_EQ(at(ID_Singleband_OutBar3)->available, !c.digital) << name;
    EXPECT_EQ(at(PARAM_Singleband3_attackSpeedThreshold)->available, c.analog) << name;
    EXPECT_EQ(at(PARAM_Singleband3_legacy_limiter)->available, !c.digital) << name;
    EXPECT_EQ(at(PARAM_Singleband3A_ADAPTIVE_peak)->available, c.adaptive) << name;
    EXPECT_EQ(at(PARAM_Singleband2_feedback)->available, c.adaptive) << name;
    EXPECT_EQ(at(PARAM_Singleband2_DetectionType)->available, !c.adaptive) << name;
    EXPECT_EQ(at(ID_OPEN_SINGLEBAND3_GATE_SPEED)->available, !c.adaptive) << name;
  }
  // The digital type names the detection types after what they do there.
  auto list = [&](int32_t type) {
    set(PARAM_Singleband2_Type12, type);
    in.model->updateVisibility();
    return dynamic_cast<PEnum*>(at(PARAM_Singleband2_DetectionType))->optionList;
  };
  // The lists are compared by address. The analog one is fetched first, then the digital type must
  // give another, and going on to the adaptive type must bring the first one back.
  OptionList* analog = list(2);
  EXPECT_NE(list(1), analog);
  EXPECT_EQ(list(3), analog);
}

TEST_F(Multiband2State, WidebandDisplayFactors) {
  set(PARAM_Singleband2_Type12, 2);
  set(PARAM_Singleband2_TotalMultiplier, 0.5);
  set(PARAM_Singleband2_downspeed, 0.25);
  set(PARAM_Singleband2_upspeed, 0);
  set(PARAM_Singleband3_attackResistance_AutoFix, 1);
  set(PARAM_Singleband3_releaseResistance_AutoFix, 0);
  // The wideband factors are single fields of the settings, outside the per-compressor exchange
  // records.
  in.settings->widebandAttackResistanceFactor = 2.5f;
  in.settings->widebandReleaseResistanceFactor = 4.0f;
  // Both inside their range (0 to 1): a limit past it is taken at its end.
  set(PARAM_Singleband3A_ADAPTIVE_green_line_hard_gate, 0.5);
  set(PARAM_Singleband3A_ADAPTIVE_green_line_soft_gate, 0.125);
  settle();
  EXPECT_FLOAT_EQ(number(PARAM_Singleband2_upspeed)->displayScale, 0.8f);
  EXPECT_FLOAT_EQ(number(PARAM_Singleband2_brake)->displayScale, 2.0f);
  // 7500 / 0.25 gives 30000. The release time was set to 0, so the next check divides by the bound
  // 0.0018 instead: 1260 / 0.0018 is 700000.
  EXPECT_FLOAT_EQ(number(PARAM_Singleband3_attackSpeedThreshold)->displayScale, 7500 / 0.25f);
  EXPECT_FLOAT_EQ(number(PARAM_Singleband3_releaseSpeedThreshold)->displayScale, 1260 / 0.0018f);
  EXPECT_EQ(number(PARAM_Singleband3_attackResistance)->displayScale, 2.5f);
  // The record holds 4, but the automatic correction for the release is off, so the factor stays
  // 1.
  EXPECT_EQ(number(PARAM_Singleband3_releaseResistance)->displayScale, 1.0f);
  // The soft gate may not lie below the hard one: it was set to 0.125 and is raised to 0.5.
  EXPECT_EQ(number(PARAM_Singleband3A_ADAPTIVE_green_line_soft_gate)->getValue(5), 0.5f);
}

// The old wideband compressor is offered while the new one is off, and with
// deprecated settings hidden counts as in use only while it is on.
TEST_F(Multiband2State, LegacyWidebandCompressor) {
  set(PARAM_Force_show_deprecated_settings, 0);
  // Both states of the old compressor are tried while the new one is off: the rows are offered
  // either way, and the switch decides whether their condition is met.
  for (int32_t on : {1, 0}) {
    set(PARAM_Singleband2_on, 0);
    set(PARAM_Singleband_on, on);
    settle();
    for (int32_t id : {ID_SUBLEVEL_SINGLEBAND, PARAM_Singleband_on}) {
      EXPECT_TRUE(at(id)->available) << on;
      EXPECT_TRUE(at(id)->hasCondition) << on;
      EXPECT_EQ(at(id)->conditionMet, on == 1) << on;
    }
    EXPECT_TRUE(at(ID_Singleband_OutBar2)->available) << on;
  }
  set(PARAM_Force_show_deprecated_settings, 1);
  set(PARAM_Singleband2_on, 1);
  settle();
  // Showing deprecated settings removes the condition, but the new compressor is now on, and that
  // alone takes the old switch and its meter away.
  EXPECT_FALSE(at(ID_SUBLEVEL_SINGLEBAND)->hasCondition);
  EXPECT_FALSE(at(PARAM_Singleband_on)->available);
  EXPECT_FALSE(at(PARAM_Singleband_on)->enabled);
  EXPECT_FALSE(at(ID_Singleband_OutBar2)->available);
}

}  // namespace

}  // namespace quillon
