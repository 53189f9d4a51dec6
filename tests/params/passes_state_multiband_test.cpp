#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/tree/param_ids.h"
#include "passes_fixture.h"

namespace quillon {

namespace {

// The live coupling the compressors publish, as a test sets it.
class MultibandStateServices : public PassServices {
 public:
  double couplingValue(int32_t compressor, int32_t row, int32_t column) override {
    return compressor * 100 + row * 10 + column;
  }
  bool couplingValid(int32_t compressor) override { return valid[compressor]; }

  bool valid[3] = {};
};

// The compressor pages of a standard tree with both multiband compressors
// and the wideband compressor on.
class MultibandState : public StateTest<MultibandStateServices> {
 protected:
  MultibandState() {
    for (int32_t id : {PARAM_multiband3_on, PARAM_multiband5_on, PARAM_Singleband2_on}) set(id, 1);
    settle();
  }
};

// Band rows exist for the bands in use and for the types that run them.
TEST_F(MultibandState, TypeAndBandCountCases) {
  for (int32_t type : {1, 2, 3}) {
    for (int32_t bands : {1, 4, 9}) {
      set(PARAM_Multiband34_Type12, type);
      set(PARAM_Multiband3_Bands, bands);
      settle();
      std::string name = "type " + std::to_string(type) + ", " + std::to_string(bands) + " bands";
      for (int32_t b = 0; b < 9; ++b) {
        std::string band = name + ", band " + std::to_string(b);
        bool used = b < bands;
        EXPECT_EQ(at(PARAM_Multiband3_threshold_band0 + b)->available, used) << band;
        EXPECT_EQ(at(PARAM_Multiband3_threshold_band0 + b)->enabled, used) << band;
        EXPECT_EQ(at(PARAM_Multiband3_brake_band0 + b)->available, used && type == 1) << band;
        EXPECT_EQ(at(PARAM_Multiband4_attackSpeedThreshold_band0 + b)->available, used && type == 2)
            << band;
        EXPECT_EQ(at(PARAM_Multiband4_attackSpeedThreshold_band0 + b)->enabled, used && type != 1)
            << band;
        EXPECT_EQ(at(PARAM_Multiband4A_ADAPTIVE_peak_band0 + b)->available, used && type == 3)
            << band;
        EXPECT_EQ(at(PARAM_Multiband3_DetectionType_band0 + b)->available, used && type != 3)
            << band;
        // The bands after the walk: sudden-drop thresholds for the adaptive type.
        EXPECT_EQ(at(PARAM_Multiband4_sdp_threshold_band0 + b)->available, used && type == 3)
            << band;
        if (b < 8) {
          EXPECT_EQ(at(PARAM_Multiband3_steepness_right_band0 + b)->available, b + 1 < bands)
              << band;
        }
      }
      EXPECT_EQ(at(ID_SUBLEVEL_MULTIBAND3_SPEEDS)->available, type == 1) << name;
      EXPECT_EQ(at(ID_SUBLEVEL_MULTIBAND4_ATTACK)->available, type != 1) << name;
      EXPECT_EQ(at(ID_OPEN_MULTIBAND4_MORE_RELEASE_SPEEDUP)->available, type != 1) << name;
      EXPECT_EQ(at(ID_MULTIBAND3_GRAPH)->available, bands > 1) << name;
      EXPECT_EQ(at(PARAM_Multiband3_link_2_1)->enabled, bands > 3) << name;
      // Coupling cells of rows and columns beyond the band count do not exist.
      EXPECT_TRUE(at(PARAM_Multiband3_BandCouplingMatrix_1_1)->available) << name;
      EXPECT_EQ(at(PARAM_Multiband3_BandCouplingMatrix_1_1 + 3)->available, bands >= 4) << name;
      EXPECT_EQ(at(PARAM_Multiband3_BandCouplingMatrix_1_1 + 8 * 10 + 8)->available, bands == 9)
          << name;
    }
  }
  set(PARAM_multiband3_on, 0);
  settle();
  EXPECT_TRUE(at(PARAM_Multiband3_threshold_band0)->available);
  EXPECT_FALSE(at(PARAM_Multiband3_threshold_band0)->enabled);
}

// One band with a limited attack speed shows the let-through of every band
// in use; a band out of use or the digital type shows none.
TEST_F(MultibandState, ClosingRulesGatherOverTheBandsInUse) {
  set(PARAM_Multiband34_Type12, 2);
  set(PARAM_Multiband3_Bands, 9);
  for (int32_t b = 0; b < 9; ++b) set(PARAM_Multiband4_attackSpeedThreshold_band0 + b, 50);
  settle();
  ASSERT_FALSE(number(PARAM_Multiband4_attackSpeedThreshold_band0)->isInRange());
  EXPECT_FALSE(at(PARAM_Multiband4_attackSpeedLetThrough_band0)->available);
  set(PARAM_Multiband4_attackSpeedThreshold_band0 + 5, 10);
  settle();
  for (int32_t b = 0; b < 9; ++b)
    EXPECT_TRUE(at(PARAM_Multiband4_attackSpeedLetThrough_band0 + b)->available) << b;
  set(PARAM_Multiband3_Bands, 5);
  settle();
  EXPECT_FALSE(at(PARAM_Multiband4_attackSpeedLetThrough_band0)->available);
  set(PARAM_Multiband3_Bands, 6);
  settle();
  EXPECT_TRUE(at(PARAM_Multiband4_attackSpeedLetThrough_band0)->available);
  EXPECT_FALSE(at(PARAM_Multiband4_attackSpeedLetThrough_band0 + 6)->available);
  set(PARAM_Multiband34_Type12, 1);
  settle();
  EXPECT_FALSE(at(PARAM_Multiband4_attackSpeedLetThrough_band0)->available);
}

// The automatic shape compensation is offered while a band in use has it off
// or deprecated settings are shown.
TEST_F(MultibandState, AutoFixCases) {
  set(PARAM_Multiband34_Type12, 2);
  set(PARAM_Multiband3_Bands, 4);
  const struct {
    bool show, oneOff, available;
  } cases[] = {{false, false, false}, {false, true, true}, {true, false, true}};
  for (const auto& c : cases) {
    set(PARAM_Force_show_deprecated_settings, c.show);
    for (int32_t b = 0; b < 9; ++b) set(PARAM_Multiband4_attackResistance_AutoFix_band0 + b, 1);
    if (c.oneOff) set(PARAM_Multiband4_attackResistance_AutoFix_band0 + 2, 0);
    settle();
    for (int32_t b = 0; b < 9; ++b) {
      EXPECT_EQ(at(PARAM_Multiband4_attackResistance_AutoFix_band0 + b)->available,
                c.available && b < 4)
          << c.show << c.oneOff << " band " << b;
    }
  }
}

// A band's limit follows its limiter type: the RMS limiter needs an RMS
// detection with a window, the adaptive limiter takes its place.
TEST_F(MultibandState, BandLimiterCases) {
  set(PARAM_Multiband34_Type12, 2);
  set(PARAM_Multiband3_Bands, 4);
  const struct {
    int32_t limiter, detection;
    double window;
    bool clipEnabled, clipAvailable, adaptiveAttackAvailable;
  } cases[] = {
      {1, 0, 0, true, true, false}, {2, 0, 0, false, true, false}, {2, 5, 0, false, true, false},
      {2, 9, 1, true, true, false}, {3, 9, 1, true, false, true},
  };
  for (const auto& c : cases) {
    set(PARAM_Multiband4_legacy_limiter_band0 + 1, c.limiter);
    set(PARAM_Multiband3_DetectionType_band0 + 1, c.detection);
    set(PARAM_Multiband3_rms_size_band0 + 1, c.window);
    for (int32_t b : {0, 2, 3}) set(PARAM_Multiband4_legacy_limiter_band0 + b, 1);
    settle();
    std::string name =
        "limiter " + std::to_string(c.limiter) + ", detection " + std::to_string(c.detection);
    EXPECT_EQ(at(PARAM_Multiband3_clip_band0 + 1)->enabled, c.clipEnabled) << name;
    EXPECT_EQ(at(PARAM_Multiband3_clip_band0 + 1)->available, c.clipAvailable) << name;
    EXPECT_EQ(at(PARAM_Multiband4A_ADAPTIVE_limiter_attack_band0 + 1)->available,
              c.adaptiveAttackAvailable)
        << name;
  }
}

TEST_F(MultibandState, DecibelLinkStopsAtItsEnd) {
  set(PARAM_Multiband34_Type12, 3);
  set(PARAM_Multiband3_Bands, 9);
  set(PARAM_Multiband4A_dBlink_Nm1_N, 16);
  settle();
  EXPECT_TRUE(at(PARAM_Multiband4A_dBlink_Nm2_N)->enabled);
  set(PARAM_Multiband4A_dBlink_Nm1_N, 32);
  settle();
  EXPECT_FALSE(at(PARAM_Multiband4A_dBlink_Nm2_N)->enabled);
}

// A published coupling matrix reaches the rows in automatic mode once; the
// request is taken even when no row is automatic.
TEST_F(MultibandState, CouplingMatrixReachesAutomaticRowsOnce) {
  set(PARAM_Multiband3_Bands, 9);
  set(PARAM_Multiband3_BandCouplingMatrix_Auto_1 + 1, 1);
  auto cell = [&](int32_t row, int32_t column) {
    return number(PARAM_Multiband3_BandCouplingMatrix_1_1 + row * 10 + column)->getValue(5);
  };
  float before = cell(0, 4);
  settle();
  // The compressor writes its matrix into the cells' fields, then asks.
  float* fields = &in.settings->PARAM_Multiband3_BandCouplingMatrix_1_1;
  for (int32_t r = 0; r < 9; ++r) {
    for (int32_t c = 0; c < 9; ++c) fields[r * 9 + c] = 100.0f + 10 * r + c;
  }
  in.settings->multiband[0].couplingReset = 1;
  in.model->updateVisibility();
  EXPECT_EQ(in.settings->multiband[0].couplingReset, 0);
  for (int32_t c = 0; c < 9; ++c) EXPECT_EQ(cell(1, c), 100.0f + 10 + c) << c;
  EXPECT_EQ(cell(0, 4), before);
  // The cells of an automatic row are not edited by hand.
  EXPECT_FALSE(at(PARAM_Multiband3_BandCouplingMatrix_1_1 + 10)->enabled);
  EXPECT_TRUE(at(PARAM_Multiband3_BandCouplingMatrix_1_1)->enabled);
  set(PARAM_Multiband3_BandCouplingMatrix_1_1 + 10, 0.5);
  in.model->updateVisibility();
  EXPECT_EQ(cell(1, 0), 0.5f);
  // With no row automatic the request is still taken.
  set(PARAM_Multiband3_BandCouplingMatrix_Auto_1 + 1, 0);
  settle();
  in.settings->multiband[0].couplingReset = 1;
  in.model->updateVisibility();
  EXPECT_EQ(in.settings->multiband[0].couplingReset, 0);
  EXPECT_EQ(cell(1, 0), 0.5f);
}

// Display factors follow the speed multipliers and what the compressors
// publish in their part of the settings record.
TEST_F(MultibandState, DisplayFactors) {
  set(PARAM_QUICK_Aggressiveness, 2);
  set(PARAM_Multiband3_AttackMultiplier, 1);
  set(PARAM_Multiband3_downspeed_band0 + 2, 4);
  set(PARAM_Multiband4_attackResistance_AutoFix_band0 + 3, 1);
  set(PARAM_Multiband4_attackResistance_AutoFix_band0 + 4, 0);
  set(PARAM_Multiband4_releaseResistance_AutoFix_band0 + 6, 1);
  in.settings->multiband[0].outputFactor[2] = 1.5f;
  in.settings->multiband[0].attackResistanceFactor[3] = 2.25f;
  in.settings->multiband[0].attackResistanceFactor[4] = 3.0f;
  in.settings->multiband[0].releaseResistanceFactor[6] = 0.625f;
  in.settings->multiband[0].densityFactor[7] = 0.75f;
  in.settings->multiband[1].densityFactor[1] = 1.25f;
  settle();
  float q = 0.5f;
  float af = 1 * q * 0.25f;
  EXPECT_FLOAT_EQ(number(PARAM_Multiband3_AttackMultiplier)->displayScale, q);
  EXPECT_FLOAT_EQ(number(PARAM_Multiband3_downspeed_band0 + 2)->displayScale, af);
  EXPECT_FLOAT_EQ(number(PARAM_Multiband4_attackSpeedThreshold_band0 + 2)->displayScale,
                  750 / (4 * af));
  // Each pass sets them; the visibility pass alone must keep them.
  for (int32_t id :
       {PARAM_Multiband3_amplification_out_band2, PARAM_Multiband4_attackResistance_band3,
        PARAM_Multiband4_DensityDrive_band7}) {
    number(id)->setDisplayScale(9.0f);
  }
  in.model->updateVisibility();
  EXPECT_EQ(number(PARAM_Multiband3_amplification_out_band2)->displayScale, 1.5f);
  EXPECT_EQ(number(PARAM_Multiband4_attackResistance_band3)->displayScale, 2.25f);
  // Without its automatic compensation a resistance is shown as it is.
  EXPECT_EQ(number(PARAM_Multiband4_attackResistance_band4)->displayScale, 1.0f);
  EXPECT_EQ(number(PARAM_Multiband4_releaseResistance_band6)->displayScale, 0.625f);
  EXPECT_EQ(number(PARAM_Multiband4_DensityDrive_band7)->displayScale, 0.75f);
  EXPECT_EQ(number(PARAM_Multiband5_DensityDrive_band1)->displayScale, 1.25f);
  set(PARAM_Multiband34_Type12, 3);
  settle();
  EXPECT_FLOAT_EQ(number(PARAM_Multiband3_threshold_stop_band0)->displayScale, 0.2512f);
  EXPECT_EQ(number(PARAM_Multiband3_threshold_stop_band0)->maximum, 131072.0f);
}

// The visibility pass derives every band's sudden-drop release factor from
// the band's own fields: 1 + (change - 1) x (slow release x speed-up).
TEST_F(MultibandState, SuddenDropReleaseFromTheBandFields) {
  settle();
  ProcessingSettings& s = *in.settings;
  s.PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_band4 = 3.0f;
  s.PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band4 = 0.5f;
  s.PARAM_Multiband4_sdp_speedup_band4 = 2.0f;
  s.PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_band8 = 3.0f;
  s.PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band8 = 0.0f;
  s.PARAM_Multiband4_sdp_speedup_band8 = 2.0f;
  s.multiband[0].suddenDropRelease[4] = 0;
  s.multiband[0].suddenDropRelease[8] = 0;
  in.model->updateVisibility();
  EXPECT_EQ(s.multiband[0].suddenDropRelease[4], 3.0f);
  EXPECT_EQ(s.multiband[0].suddenDropRelease[8], 1.0f);
}

// A gate is raised to its hard threshold.
TEST_F(MultibandState, GatesFollowTheirHardThresholds) {
  set(PARAM_Multiband4_gate_threshold_hard_band0 + 1, 16384);
  set(PARAM_Multiband3_gate_band0 + 1, 1024);
  set(PARAM_Multiband5_gate_threshold_hard_band0, 8192);
  set(PARAM_Multiband5_gate_threshold_soft_band0, 2048);
  settle();
  EXPECT_EQ(number(PARAM_Multiband3_gate_band0 + 1)->getValue(5), 16384.0f);
  EXPECT_EQ(number(PARAM_Multiband5_gate_threshold_soft_band0)->getValue(5), 8192.0f);
}

TEST_F(MultibandState, LegacyCompressor) {
  set(PARAM_multiband3_on, 0);
  set(PARAM_MultibandEnabled, 1);
  set(PARAM_MultibandEnableClipping, 1);
  set(PARAM_MultibandClip1, 19.99);
  set(PARAM_MultibandClip1 + 1, 20);
  settle();
  EXPECT_TRUE(at(PARAM_MultibandEnabled)->available);
  EXPECT_TRUE(at(PARAM_MultibandClip1)->enabled);
  EXPECT_FALSE(at(PARAM_MultibandClip1 + 1)->enabled);
  set(PARAM_multiband3_on, 1);
  settle();
  EXPECT_FALSE(at(PARAM_MultibandEnabled)->available);
  EXPECT_FALSE(at(ID_SUBLEVEL_MULTIBAND)->available);
}

// With deprecated settings hidden the old compressor's page and switch count
// as in use only while it is on; shown, they carry no condition.
TEST_F(MultibandState, LegacyCompressorCondition) {
  set(PARAM_multiband3_on, 0);
  const struct { bool show, on; } cases[] = {{false, true}, {false, false}, {true, true}};
  for (const auto& c : cases) {
    set(PARAM_Force_show_deprecated_settings, c.show);
    set(PARAM_MultibandEnabled, c.on);
    settle();
    for (int32_t id : {static_cast<int32_t>(ID_SUBLEVEL_MULTIBAND),
                       static_cast<int32_t>(PARAM_MultibandEnabled)}) {
      EXPECT_EQ(at(id)->hasCondition, !c.show) << c.show << c.on << " " << id;
      if (!c.show) {
        EXPECT_EQ(at(id)->conditionMet, c.on) << c.on << " " << id;
      }
    }
    // Deprecated rows of compressor 1 never meet their condition.
    EXPECT_EQ(at(PARAM_Multiband3_band_coupling)->hasCondition, !c.show);
    EXPECT_FALSE(at(PARAM_Multiband3_band_coupling)->conditionMet);
  }
}

// The digital type names its detection choices after what they do there.
TEST_F(MultibandState, DetectionListFollowsTheType) {
  auto* detection = dynamic_cast<PEnum*>(at(PARAM_Multiband3_DetectionType_band0 + 2));
  set(PARAM_Multiband34_Type12, 1);
  settle();
  OptionList* digital = detection->optionList;
  set(PARAM_Multiband34_Type12, 2);
  in.model->updateVisibility();
  EXPECT_NE(detection->optionList, digital);
  set(PARAM_Multiband34_Type12, 1);
  in.model->updateVisibility();
  EXPECT_EQ(detection->optionList, digital);
}

// With the attack link on, the last changed band speed goes to all ten;
// switching the link on copies nothing.
TEST_F(MultibandState, LegacySpeedLink) {
  auto attack = [&](int32_t n) { return number(PARAM_MultibandAtt1 + n - 1)->getValue(5); };
  set(PARAM_multiband3_on, 0);
  set(PARAM_MultibandEnabled, 1);
  settle();
  set(PARAM_MultibandLinkAttackSpeeds, 1);
  set(PARAM_MultibandAtt1 + 2, 3);
  in.model->updateVisibility();
  EXPECT_EQ(attack(3), 3.0f);
  EXPECT_NE(attack(1), 3.0f);
  set(PARAM_MultibandAtt1 + 2, 4);
  set(PARAM_MultibandAtt1 + 6, 5);
  in.model->updateVisibility();
  for (int32_t n = 1; n <= 10; ++n) EXPECT_EQ(attack(n), 5.0f) << n;
}

// Compressor 2: the adaptive rows, the green line of the fully adaptive
// type, and the parallel mode that takes the hear switch.
TEST_F(MultibandState, SecondCompressorTypeCases) {
  set(PARAM_Multiband5_Bands, 4);
  const struct {
    int32_t type;
    bool adaptive, greenLine, parallel, links;
  } cases[] = {
      {2, false, false, true, true}, {3, true, false, false, false}, {7, true, true, true, false}};
  for (const auto& c : cases) {
    set(PARAM_Multiband55_Type12, c.type);
    settle();
    std::string name = "type " + std::to_string(c.type);
    EXPECT_EQ(at(PARAM_Multiband5A_ADAPTIVE_peak_band0 + 3)->available, c.adaptive) << name;
    EXPECT_FALSE(at(PARAM_Multiband5A_ADAPTIVE_peak_band0 + 4)->available) << name;
    EXPECT_EQ(at(PARAM_Multiband5A_ADAPTIVE_green_line_gate_band0)->available, c.greenLine) << name;
    EXPECT_EQ(at(PARAM_Multiband5A_parallel_with_mb1)->available, c.parallel) << name;
    EXPECT_EQ(at(PARAM_Multiband5_link_1_0)->available, c.links) << name;
    EXPECT_EQ(at(PARAM_Multiband5_attackSpeedThreshold_band0)->available, !c.adaptive) << name;
  }
  set(PARAM_Multiband55_Type12, 2);
  set(PARAM_multiband5_Hear, 1);
  set(PARAM_Multiband5A_parallel_with_mb1, 1);
  settle();
  EXPECT_FALSE(at(PARAM_multiband5_Hear)->available);
  EXPECT_EQ(dynamic_cast<PBool*>(at(PARAM_multiband5_Hear))->getValue(5), 0);
}

TEST_F(MultibandState, WidebandGateSpeedCases) {
  set(PARAM_Singleband2_Type12, 2);
  set(PARAM_Singleband2_gate, 16384);
  const struct {
    int32_t detection;
    double window;
    bool automatic, maxEnabled, maxAvailable, speedEnabled, speedAvailable;
  } cases[] = {
      {9, 1, false, true, true, true, true},
      {9, 1, true, true, true, false, false},
      {4, 1, true, false, false, true, true},
  };
  for (const auto& c : cases) {
    set(PARAM_Singleband2_DetectionType, c.detection);
    set(PARAM_Singleband3_rms_size, c.window);
    set(PARAM_Singleband3_max_gate_speed, c.automatic);
    settle();
    std::string name =
        "detection " + std::to_string(c.detection) + (c.automatic ? " automatic" : "");
    EXPECT_EQ(at(PARAM_Singleband3_max_gate_speed)->enabled, c.maxEnabled) << name;
    EXPECT_EQ(at(PARAM_Singleband3_max_gate_speed)->available, c.maxAvailable) << name;
    EXPECT_EQ(at(PARAM_Singleband3_gate_speed)->enabled, c.speedEnabled) << name;
    EXPECT_EQ(at(PARAM_Singleband3_gate_speed)->available, c.speedAvailable) << name;
  }
}

// With every flag settled, another run of the visibility pass over these
// pages changes no state and marks nothing changed.
TEST_F(MultibandState, SecondRunChangesNothing) {
  set(PARAM_Multiband34_Type12, 3);
  set(PARAM_Multiband3_Bands, 4);
  set(PARAM_Multiband55_Type12, 7);
  set(PARAM_Multiband5_Bands, 6);
  set(PARAM_Singleband2_Type12, 3);
  settle();
  for (int32_t run = 0; run < 4; ++run) in.model->updateVisibility();
  for (int32_t i = 0; i < in.model->count(); ++i) {
    in.model->at(i)->takeViewChanged(kPassView);
    in.model->at(i)->takeViewStateChanged(kPassView);
  }
  in.model->updateVisibility();
  for (int32_t i = 0; i < in.model->count(); ++i) {
    Parameter* p = in.model->at(i);
    EXPECT_FALSE(p->takeViewChanged(kPassView)) << p->name();
    EXPECT_FALSE(p->takeViewStateChanged(kPassView)) << p->name();
  }
}

// The enable pass keeps a changed band edge between its neighbours; only the
// changed edge moves, and the last band in use has no upper bound.
TEST_F(MultibandState, BandEdgeOrderingClamp) {
  auto edge = [&](int32_t b) { return number(PARAM_Multiband3_Freq_band0 + b); };
  set(PARAM_Multiband3_Bands, 5);
  const float start[] = {100, 300, 1000, 3000, 8000};
  for (int32_t b = 0; b < 5; ++b) edge(b)->setValue(start[b]);
  settle();
  edge(3)->setValue(500);
  in.model->updateEnableFlags(true);
  EXPECT_EQ(edge(3)->getValue(5), 1000.0f);
  EXPECT_EQ(edge(2)->getValue(5), 1000.0f);
  edge(3)->setValue(9000);
  in.model->updateEnableFlags(true);
  EXPECT_EQ(edge(3)->getValue(5), 8000.0f);
  EXPECT_EQ(edge(4)->getValue(5), 8000.0f);
  edge(4)->setValue(12000);
  in.model->updateEnableFlags(true);
  EXPECT_EQ(edge(4)->getValue(5), 12000.0f);
  // An edge out of order whose change was already seen is left alone.
  edge(1)->setValue(2000);
  edge(1)->takeViewChanged(kPassView);
  edge(1)->takeViewStateChanged(kPassView);
  in.model->updateEnableFlags(true);
  EXPECT_EQ(edge(1)->getValue(5), 2000.0f);
}

// The legacy compressor always has ten edges.
TEST_F(MultibandState, LegacyBandEdgeOrderingClamp) {
  auto edge = [&](int32_t n) { return number(PARAM_Multiband_Freq1 + n - 1); };
  settle();
  float above = edge(10)->getValue(5);
  edge(9)->setValue(above + 1000);
  in.model->updateEnableFlags(true);
  EXPECT_EQ(edge(9)->getValue(5), above);
}

// A sudden-drop threshold stays above its end, and the end below it.
TEST_F(MultibandState, SuddenDropThresholdPair) {
  auto start = number(PARAM_Multiband4_sdp_threshold_band0 + 2);
  auto end = number(PARAM_Multiband4_sdp_threshold_end_band0 + 2);
  settle();
  float low = end->getValue(5);
  start->setValue(low / 2);
  in.model->updateEnableFlags(true);
  EXPECT_EQ(start->getValue(5), low);
  EXPECT_EQ(end->getValue(5), low);
}

TEST_F(MultibandState, ProgressiveRatioMarksTheBandUpdated) {
  auto* marker = dynamic_cast<PBool*>(at(PARAM_Multiband3_ratio_progressive_UPDATED_band0 + 4));
  auto* ratio = dynamic_cast<PBool*>(at(PARAM_Multiband3_ratio_progressive_band0 + 4));
  marker->setValue(0);
  settle();
  EXPECT_EQ(marker->getValue(5), 0);
  ratio->setValue(ratio->getValue(2) != 0 ? 0 : 1);
  in.model->updateEnableFlags(true);
  EXPECT_EQ(marker->getValue(5), 1);
}

// The enable pass shows a valid published matrix in the automatic rows.
TEST_F(MultibandState, EnablePassShowsTheValidMatrix) {
  set(PARAM_Multiband5_Bands, 9);
  set(PARAM_Multiband5_BandCouplingMatrix_Auto_1 + 3, 1);
  settle();
  auto cell = [&](int32_t row, int32_t column) {
    return number(PARAM_Multiband5_BandCouplingMatrix_1_1 + row * 10 + column)->getValue(5);
  };
  float manual = cell(2, 2);
  services.valid[2] = true;
  in.model->updateEnableFlags(true);
  EXPECT_EQ(cell(3, 5), 235.0f);
  EXPECT_EQ(cell(2, 2), manual);
}

// The enable pass offers compressor 2's channel mix with both adaptive types
// once deprecated settings are shown.
TEST_F(MultibandState, EnablePassChannelMixCases) {
  set(PARAM_Multiband5_Bands, 3);
  set(PARAM_Force_show_deprecated_settings, 1);
  for (int32_t type : {2, 3, 7}) {
    set(PARAM_Multiband55_Type12, type);
    settle();
    in.model->updateEnableFlags(true);
    EXPECT_EQ(at(PARAM_Multiband5A_ADAPTIVE_matrix_reducestereo_channelmix_band0)->available,
              type != 2)
        << type;
    EXPECT_FALSE(at(PARAM_Multiband5A_ADAPTIVE_matrix_reducestereo_channelmix_band0 + 3)->available)
        << type;
  }
}

}  // namespace

}  // namespace quillon
