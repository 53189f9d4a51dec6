#include <string>

#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/choice_lists.h"
#include "params/tree/id_names.h"
#include "params/tree/param_ids.h"
#include "passes_values_fixture.h"

namespace quillon {

namespace {

class MultibandValueTest : public ValuePassTest {
 protected:
  // Compressor 1's type and band count as the settings hold them.
  void compressor(int32_t type, int32_t bands) {
    in.settings->PARAM_Multiband34_Type12 = type;
    in.settings->PARAM_Multiband3_Bands = bands;
  }
  bool available(int32_t id) { return in.model->getParam(id)->available; }
};

// Band items follow the band count and the compressor type, in both passes.
TEST_F(MultibandValueTest, BandItemsFollowBandCountAndType) {
  const struct {
    int32_t first;  // band 0 of the family
    int32_t types;  // bit t set: offered with type t (1 digital, 2 analog, 3 adaptive)
  } families[] = {
      {PARAM_Multiband3_ratio_band0, 0b1110},
      {PARAM_Multiband3_downspeed_band0, 0b1110},
      {PARAM_Multiband3_brake_band0, 0b0010},
      {PARAM_Multiband3_ratio_progressive_band0, 0b1100},
      {PARAM_Multiband4_attackSpeedThreshold_band0, 0b0100},
      {PARAM_Multiband4_release_hold_band0, 0b1100},
      {PARAM_Multiband4A_ADAPTIVE_peak_band0, 0b1000},
      {PARAM_Multiband3_DetectionType_band0, 0b0110},
      {PARAM_Multiband3_PEAK_bass_pow_band0, 0b0010},
      {PARAM_Multiband4_compress2_spectral_balance_threshold_0, 0b1100},
      {PARAM_Multiband3_Freq_band0, 0b1110},
  };
  for (int32_t type = 1; type <= 3; ++type) {
    for (int32_t bands : {1, 4, 9}) {
      for (bool passAFirst : {true, false}) {
        compressor(type, bands);
        passA();
        if (!passAFirst) passB();
        for (const auto& f : families) {
          bool offered = (f.types >> type & 1) != 0;
          for (int32_t b = 0; b < 9; ++b) {
            EXPECT_EQ(available(f.first + b), offered && b < bands)
                << paramIdName(f.first) << " band " << b << " type " << type << " bands " << bands;
          }
        }
      }
    }
  }
}

// Edges of the bands page and the coupling matrix.
TEST_F(MultibandValueTest, BandsPageAndCouplingMatrixEdges) {
  for (int32_t bands : {1, 4, 9}) {
    compressor(2, bands);
    passA();
    EXPECT_EQ(available(ID_MULTIBAND3_GRAPH), bands > 1);
    EXPECT_EQ(available(PARAM_Multiband4_compress2_spectral_balance_smoothstart), bands > 1);
    for (int32_t b = 0; b < 8; ++b) {
      EXPECT_EQ(available(PARAM_Multiband3_steepness_right_band0 + b), b < bands - 1)
          << bands << " " << b;
    }
    for (int32_t r = 1; r <= 9; ++r) {
      EXPECT_EQ(available(PARAM_Multiband3_BandCouplingMatrix_Auto_1 + r - 1), r <= bands);
      for (int32_t c = 1; c <= 9; ++c) {
        int32_t cell = PARAM_Multiband3_BandCouplingMatrix_1_1 + 10 * (r - 1) + (c - 1);
        EXPECT_EQ(available(cell), r <= bands && c <= bands) << bands << ": " << r << "," << c;
      }
    }
  }
}

// The speed thresholds are shown against the band's attack and release
// times; their floors keep a tiny time from blowing the step up further.
TEST_F(MultibandValueTest, SpeedThresholdSteps) {
  item<PFloat>(PARAM_QUICK_Aggressiveness)->setValue(1.0f);
  item<PFloat>(PARAM_Multiband3_TotalMultiplier)->setValue(1.0f);
  item<PFloat>(PARAM_Multiband3_AttackMultiplier)->setValue(1.0f);   // attack step 0.25
  item<PFloat>(PARAM_Multiband3_ReleaseMultiplier)->setValue(1.0f);  // release step 0.4
  const struct {
    float attack, release;
    float attackStep, releaseStep;
  } cases[] = {
      {1.0f, 0.5f, 3000.0f, 2520.0f},
      // Below the floors of 0.003 and 0.0018.
      {0.001f, 0.001f, 1000000.0f, 700000.0f},
  };
  for (const auto& c : cases) {
    item<PFloat>(PARAM_Multiband3_downspeed_band0)->setValue(c.attack);
    item<PFloat>(PARAM_Multiband3_upspeed_band0)->setValue(c.release);
    passB();
    ASSERT_EQ(item<PFloat>(PARAM_Multiband3_downspeed_band0)->getValue(5), c.attack);
    EXPECT_FLOAT_EQ(item<PFloat>(PARAM_Multiband3_downspeed_band0)->displayScale, 0.25f);
    EXPECT_FLOAT_EQ(item<PFloat>(PARAM_Multiband3_upspeed_band0)->displayScale, 0.4f);
    EXPECT_FLOAT_EQ(item<PFloat>(PARAM_Multiband4_attackSpeedThreshold_band0)->displayScale,
                    c.attackStep);
    EXPECT_FLOAT_EQ(item<PFloat>(PARAM_Multiband4_releaseSpeedThreshold_band0)->displayScale,
                    c.releaseStep);
  }
}

// The stop threshold shows and reaches further with the adaptive type.
TEST_F(MultibandValueTest, StopThresholdFollowsTheType) {
  auto* stop = item<PFloat>(PARAM_Multiband3_threshold_stop_band2);
  for (int32_t type : {3, 2, 3}) {
    compressor(type, 9);
    passA();
    EXPECT_FLOAT_EQ(stop->displayScale, type == 3 ? 0.2512f : 1.0f);
    EXPECT_EQ(stop->maximum, type == 3 ? 131072.0f : 524288.0f);
  }
}

// A gate of either compressor never stays below its hard threshold: pass A
// raises the item, pass B stores the raised value.
TEST_F(MultibandValueTest, GatesAreRaisedToTheirHardThresholds) {
  const struct {
    int32_t gate, hard;
  } pairs[] = {
      {PARAM_Multiband4_gate, PARAM_Multiband4_gate_threshold_hard},
      {PARAM_Multiband3_gate_band4, PARAM_Multiband4_gate_threshold_hard_band4},
      {PARAM_Multiband4A_ADAPTIVE_green_line_soft_gate_band4,
       PARAM_Multiband4A_ADAPTIVE_green_line_hard_gate_band4},
      {PARAM_Multiband5_gate, PARAM_Multiband5_gate_threshold_hard},
      {PARAM_Multiband5_gate_threshold_soft_band4, PARAM_Multiband5_gate_threshold_hard_band4},
      {PARAM_Multiband5A_ADAPTIVE_green_line_soft_gate_band4,
       PARAM_Multiband5A_ADAPTIVE_green_line_hard_gate_band4},
  };
  for (const auto& c : pairs) {
    auto* gate = item<PFloat>(c.gate);
    auto* hard = item<PFloat>(c.hard);
    float low = gate->minimum + (gate->maximum - gate->minimum) * 0.25f;
    float high = hard->minimum + (hard->maximum - hard->minimum) * 0.75f;
    gate->setValue(low);
    hard->setValue(high);
    passB();
    EXPECT_EQ(gate->getValue(5), high) << paramIdName(c.gate);
    gate->setValue(low);
    passA();
    EXPECT_EQ(gate->getValue(5), high) << paramIdName(c.gate);
    // A gate above its threshold stays where it is.
    hard->setValue(hard->minimum);
    gate->setValue(high);
    passB();
    EXPECT_EQ(gate->getValue(5), high) << paramIdName(c.gate);
  }
}

// Three bands of the analog type, only band 1 with its attack limited: the
// let-through items of all three existing bands are offered, no others.
TEST_F(MultibandValueTest, DeferredItemsLookAtEveryBand) {
  compressor(2, 3);
  passA();
  for (int32_t b = 0; b < 9; ++b)
    item<PFloat>(PARAM_Multiband4_attackSpeedThreshold_band0 + b)->setValue(49.0f);
  auto* limited = item<PFloat>(PARAM_Multiband4_attackSpeedThreshold_band1);
  limited->setValue((limited->minimum + limited->maximum) / 2);
  ASSERT_TRUE(limited->isInRange());
  ASSERT_FALSE(item<PFloat>(PARAM_Multiband4_attackSpeedThreshold_band0)->isInRange());
  passB();
  for (int32_t b = 0; b < 9; ++b) {
    EXPECT_EQ(available(PARAM_Multiband4_attackSpeedLetThrough_band0 + b), b < 3) << b;
    EXPECT_EQ(available(PARAM_Multiband4_attack_oil_temperature_rise_speed_band0 + b), b < 3) << b;
  }
  limited->setValue(49.0f);
  passB();
  EXPECT_FALSE(available(PARAM_Multiband4_attackSpeedLetThrough_band0));
}

// With every existing band compensated the auto-fix switches are hidden,
// unless deprecated settings are shown; one band off shows them for all.
TEST_F(MultibandValueTest, AutoFixSwitchesShowWhenSomeBandIsNotCompensated) {
  compressor(2, 4);
  passA();
  for (int32_t b = 0; b < 9; ++b)
    item<PBool>(PARAM_Multiband4_attackResistance_AutoFix_band0 + b)->setValue(1);
  const struct {
    uint8_t deprecated, band2;
    bool shown;
  } cases[] = {{0, 1, false}, {1, 1, true}, {0, 0, true}};
  for (const auto& c : cases) {
    item<PBool>(PARAM_Force_show_deprecated_settings)->setValue(c.deprecated);
    item<PBool>(PARAM_Multiband4_attackResistance_AutoFix_band2)->setValue(c.band2);
    passB();
    passB();  // the deprecated flag is read as the previous pass stored it
    for (int32_t b = 0; b < 9; ++b) {
      EXPECT_EQ(available(PARAM_Multiband4_attackResistance_AutoFix_band0 + b), c.shown && b < 4)
          << int(c.deprecated) << int(c.band2) << " band " << b;
    }
  }
  compressor(3, 4);
  passA();
  EXPECT_FALSE(available(PARAM_Multiband4_attackResistance_AutoFix_band0));
}

// The adaptive type offers the sudden-drop thresholds of existing bands
// without any band in sudden-drop use.
TEST_F(MultibandValueTest, AdaptiveTypeOffersDropThresholds) {
  compressor(3, 2);
  in.settings->PARAM_Multiband4_sudden_drop_protection_band0 = 0;
  in.settings->PARAM_Multiband4_sudden_drop_protection_band1 = 0;
  passA();
  for (int32_t b = 0; b < 9; ++b) {
    EXPECT_EQ(available(PARAM_Multiband4_sdp_threshold_band0 + b), b < 2) << b;
    EXPECT_FALSE(available(PARAM_Multiband4_sdp_speedup_band0 + b)) << b;
    EXPECT_FALSE(available(PARAM_Multiband4_attackSpeedThreshold_band0 + b)) << b;
  }
}

// The adaptive type offers the channel mix of every existing band once one
// band's mix differs from its stored value or from the one last loaded.
TEST_F(MultibandValueTest, ChannelMixShowsWhenOneBandDiffers) {
  compressor(3, 3);
  passA();
  item<PBool>(PARAM_Force_show_deprecated_settings)->setValue(0);
  passB();  // the deprecated flag is read as the previous pass stored it
  auto mix = [&](int32_t b) {
    return item<PFloat>(PARAM_Multiband4A_ADAPTIVE_matrix_reducestereo_channelmix_band0 + b);
  };
  const float stored = 0.5f, other = 1.0f;
  for (int32_t b = 0; b < 9; ++b) mix(b)->setDefaultValue(stored);
  const struct {
    int32_t band;
    bool live, loaded, shown;
  } cases[] = {{-1, false, false, false},
               {2, true, false, true},
               {2, false, true, true},
               {5, true, true, false}};
  for (const auto& c : cases) {
    for (int32_t b = 0; b < 9; ++b) {
      bool differs = b == c.band;
      mix(b)->setValue(differs && c.live ? other : stored);
      mix(b)->storeLastLoaded(differs && c.loaded ? other : stored);
    }
    passB();
    for (int32_t b = 0; b < 9; ++b) {
      EXPECT_EQ(available(PARAM_Multiband4A_ADAPTIVE_matrix_reducestereo_channelmix_band0 + b),
                c.shown && b < 3)
          << "changed band " << c.band << (c.live ? " live" : "") << (c.loaded ? " loaded" : "")
          << ", band " << b;
    }
  }
}

// The old flatness setting is never offered and never saved.
TEST_F(MultibandValueTest, OldFlatnessIsNeitherOfferedNorSaved) {
  Parameter* flatness = in.model->getParam(PARAM_Multiband3_flat_frequency_response);
  flatness->setSaveMode(true);
  flatness->setAvailable(true);
  passB();
  EXPECT_FALSE(flatness->isSaved());
  EXPECT_FALSE(flatness->available);
}

// Band labels of both compressors show the band frequency; the digital
// type names the analog equivalents of its detection choices.
TEST_F(MultibandValueTest, LabelsAndDetectionLists) {
  in.settings->PARAM_Multiband3_Freq_band3 = 1234.6f;
  in.settings->PARAM_Multiband5_Freq_band3 = 99.4f;
  compressor(1, 9);
  passA();
  EXPECT_STREQ(item<PDisplayText>(ID_Multiband3_Label_band3)->live, "1235 Hz");
  EXPECT_STREQ(item<PDisplayText>(ID_Multiband5_Label_band3)->live, "99 Hz");
  EXPECT_STREQ(item<PDisplayText>(ID_MultibandLegacy_Label_band1 + 6)->live, "7");
  auto* detection = item<PEnum>(PARAM_Multiband3_DetectionType_band0);
  OptionList* digital = detection->optionList;
  compressor(2, 9);
  passA();
  EXPECT_NE(detection->optionList, digital);
  compressor(1, 9);
  passA();
  EXPECT_EQ(detection->optionList, digital);
}

// A negative old clip level is never stored; pass A shows it as 20.
TEST_F(MultibandValueTest, NegativeOldClipLevelIsNotStored) {
  auto* clip = item<PFloat>(PARAM_MultibandClip3);
  clip->setValue(0.5f);
  passB();
  EXPECT_EQ(in.settings->PARAM_MultibandClip3, 0.5f);
  clip->minimum = -1.0f;
  clip->setValue(-0.5f);
  ASSERT_LT(clip->getValue(5), 0.0f);
  passB();
  EXPECT_EQ(in.settings->PARAM_MultibandClip3, 0.5f);
  passA();
  EXPECT_EQ(clip->getValue(5), 20.0f);
  passA();
  EXPECT_EQ(clip->getValue(5), 0.5f);
}

// Linked old speeds: the highest changed band sets all ten, unless the link
// switch changed at the same time.
TEST_F(MultibandValueTest, LinkedOldSpeedsFollowTheChangedBand) {
  auto att = [&](int32_t n) { return item<PFloat>(PARAM_MultibandAtt1 + n - 1); };
  auto* link = item<PBool>(PARAM_MultibandLinkAttackSpeeds);
  link->setValue(1);
  att(3)->setValue(20.0f);
  passB();  // the link switch changed too: nothing follows
  EXPECT_NE(att(1)->getValue(5), 20.0f);
  att(3)->setValue(30.0f);
  att(7)->setValue(25.0f);
  passB();
  for (int32_t n = 1; n <= 10; ++n) EXPECT_EQ(att(n)->getValue(5), 25.0f) << n;
  link->setValue(0);
  passB();
  att(2)->setValue(35.0f);
  passB();
  EXPECT_EQ(att(1)->getValue(5), 25.0f);
  // Speeds that pass A loads are what the record holds, not changes to link,
  // and the next pass B does not link them either.
  link->setValue(1);
  passB();
  in.settings->PARAM_MultibandAtt4 = 40.0f;
  passA();
  passB();
  EXPECT_EQ(att(4)->getValue(5), 40.0f);
  EXPECT_EQ(att(1)->getValue(5), 25.0f);
}

// A changed dynamic speed adjustment or band time redraws both relative
// speeds in every view.
TEST_F(MultibandValueTest, RelativeSpeedsRedrawWhenTheirTimesChange) {
  auto* fast =
      item<PFloat>(PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_fast_band5);
  auto* slow =
      item<PFloat>(PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band5);
  auto* otherBand =
      item<PFloat>(PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_fast_band4);
  auto takeAll = [&] {
    bool any = false;
    for (Parameter* p : {static_cast<Parameter*>(fast), static_cast<Parameter*>(slow),
                         static_cast<Parameter*>(otherBand)}) {
      any |= p->takeViewChanged(0);
    }
    return any;
  };
  passB();
  takeAll();
  passB();
  EXPECT_FALSE(takeAll());
  auto* upspeed = item<PFloat>(PARAM_Multiband3_upspeed_band5);
  upspeed->setValue(upspeed->getValue(5) + 10.0f);
  passB();
  EXPECT_TRUE(fast->takeViewChanged(0));
  EXPECT_TRUE(slow->takeViewChanged(0));
  EXPECT_FALSE(otherBand->takeViewChanged(0));
  passB();
  EXPECT_FALSE(takeAll());
}

// The old compressor is offered while compressor 1 is off and counts as in
// use while enabled, even with deprecated settings hidden.
TEST_F(MultibandValueTest, OldCompressorPage) {
  const struct { uint8_t mb1, enabled; } cases[] = {{1, 1}, {0, 1}, {0, 0}};
  for (const auto& c : cases) {
    in.settings->PARAM_multiband3_on = c.mb1;
    in.settings->PARAM_MultibandEnabled = c.enabled;
    passA();  // the page reads the switch as the previous pass left it
    passA();
    for (int32_t id : {static_cast<int32_t>(ID_SUBLEVEL_MULTIBAND),
                       static_cast<int32_t>(PARAM_MultibandEnabled)}) {
      Parameter* p = in.model->getParam(id);
      EXPECT_EQ(p->available, c.mb1 == 0);
      EXPECT_TRUE(p->hasCondition);
      EXPECT_EQ(p->conditionMet, c.enabled != 0);
    }
  }
}

}  // namespace

}  // namespace quillon
