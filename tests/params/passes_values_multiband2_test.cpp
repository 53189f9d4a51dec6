#include <cstdint>

#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/switches.h"
#include "params/tree/id_names.h"
#include "params/tree/param_ids.h"
#include "passes_values_fixture.h"

namespace quillon {

namespace {

class Multiband2ValueTest : public ValuePassTest {
 protected:
  // Compressor 2's type and band count as the settings hold them.
  void compressor(int32_t type, int32_t bands) {
    in.settings->PARAM_Multiband55_Type12 = type;
    in.settings->PARAM_Multiband5_Bands = bands;
  }
  bool available(int32_t id) { return in.model->getParam(id)->available; }
  ProcessingSettings::MultibandExchange& exchange(int32_t compressor) {
    return in.settings->multiband[compressor - 1];
  }
};

// What the tests reach of each compressor, by band 0 of each family.
struct Compressor {
  int32_t number;
  int32_t bands, autoRow1, cell11, density, output, attackResistance, attackAutoFix;
  int32_t dynamic, slow, speedup, warning;
};

const Compressor kCompressors[] = {
    {1, PARAM_Multiband3_Bands, PARAM_Multiband3_BandCouplingMatrix_Auto_1,
     PARAM_Multiband3_BandCouplingMatrix_1_1, PARAM_Multiband4_DensityDrive_band0,
     PARAM_Multiband3_amplification_out_band0, PARAM_Multiband4_attackResistance_band0,
     PARAM_Multiband4_attackResistance_AutoFix_band0,
     PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_band0,
     PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band0,
     PARAM_Multiband4_sdp_speedup_band0, PARAM_WARNING_MBBANDS},
    {2, PARAM_Multiband5_Bands, PARAM_Multiband5_BandCouplingMatrix_Auto_1,
     PARAM_Multiband5_BandCouplingMatrix_1_1, PARAM_Multiband5_DensityDrive_band0,
     PARAM_Multiband5_amplification_out_band0, PARAM_Multiband5_attackResistance_band0,
     PARAM_Multiband5_attackResistance_AutoFix_band0,
     PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_band0,
     PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_slow_band0,
     PARAM_Multiband5_sdp_speedup_band0, PARAM_WARNING_MB5BANDS},
};

// Band items follow the band count and the three types, in both passes.
TEST_F(Multiband2ValueTest, BandItemsFollowBandCountAndType) {
  const struct {
    int32_t first;  // band 0 of the family
    int32_t types;  // bit t set: offered with type t (2 analog, 3 and 7 adaptive)
  } families[] = {
      {PARAM_Multiband5_downspeed_band0, 0b10001100},
      {PARAM_Multiband5_attackSpeedThreshold_band0, 0b00000100},
      {PARAM_Multiband5_releaseResistance_band0, 0b00000100},
      {PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_band0, 0b00000100},
      {PARAM_Multiband5A_ADAPTIVE_peak_band0, 0b10001000},
      {PARAM_Multiband5A_ADAPTIVE_green_line_hard_gate_band0, 0b10000000},
      {PARAM_Multiband5A_ADAPTIVE_green_line_s_gap_protection_booster_band0, 0b10000000},
      {PARAM_Multiband5_DetectionType_band0, 0b00000100},
      {PARAM_Multiband5_gate_threshold_soft_band0, 0b10001100},
      {PARAM_Multiband5_compress2_spectral_balance_threshold_0, 0b10001100},
      {PARAM_Multiband5_Freq_band0, 0b10001100},
      {ID_Multiband5_OutBar_band0, 0b10001100},
  };
  for (int32_t type : {2, 3, 7}) {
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
        EXPECT_EQ(available(ID_MULTIBAND5_GRAPH), bands > 1);
        EXPECT_EQ(available(PARAM_Multiband5_compress2_spectral_balance_smoothstart), bands > 1);
        EXPECT_EQ(available(PARAM_Multiband5A_dBlink_soft), type != 2);
        EXPECT_EQ(available(PARAM_Multiband5_link_method), type == 2);
        EXPECT_EQ(available(ID_MULTIBAND5_DYNAMIC), type == 2);
        EXPECT_TRUE(available(ID_SUBLEVEL_MULTIBAND5_SDR));
        for (int32_t b = 0; b < 8; ++b)
          EXPECT_EQ(available(PARAM_Multiband5_steepness_right_band0 + b), b < bands - 1);
        for (int32_t r = 1; r <= 9; ++r) {
          EXPECT_EQ(available(PARAM_Multiband5_BandCouplingMatrix_Auto_1 + r - 1), r <= bands);
          for (int32_t c = 1; c <= 9; ++c) {
            EXPECT_EQ(available(PARAM_Multiband5_BandCouplingMatrix_1_1 + 10 * (r - 1) + (c - 1)),
                      r <= bands && c <= bands)
                << bands << ": " << r << "," << c;
          }
        }
      }
    }
  }
}

// The band steps of compressor 2 follow its own multipliers; the stop
// threshold shows in the adaptive scale and keeps its range.
TEST_F(Multiband2ValueTest, StepsFollowTheCompressorsMultipliers) {
  item<PFloat>(PARAM_QUICK_Aggressiveness)->setValue(1.0f);
  item<PFloat>(PARAM_Multiband5_TotalMultiplier)->setValue(2.0f);
  item<PFloat>(PARAM_Multiband5_AttackMultiplier)->setValue(1.0f);   // attack step 0.25
  item<PFloat>(PARAM_Multiband5_ReleaseMultiplier)->setValue(1.0f);  // release step 0.2
  item<PFloat>(PARAM_Multiband5_downspeed_band3)->setValue(1.0f);
  item<PFloat>(PARAM_Multiband5_upspeed_band3)->setValue(0.5f);
  auto* stop = item<PFloat>(PARAM_Multiband5_threshold_stop_band3);
  float maximum = stop->maximum;
  for (int32_t type : {2, 7, 3}) {
    item<PEnum>(PARAM_Multiband55_Type12)->setValue(type);
    passB();
    EXPECT_FLOAT_EQ(item<PFloat>(PARAM_Multiband5_ReleaseMultiplier)->displayScale, 0.5f);
    EXPECT_FLOAT_EQ(item<PFloat>(PARAM_Multiband5_downspeed_band3)->displayScale, 0.25f);
    EXPECT_FLOAT_EQ(item<PFloat>(PARAM_Multiband5_upspeed_band3)->displayScale, 0.2f);
    EXPECT_FLOAT_EQ(item<PFloat>(PARAM_Multiband5_attackSpeedThreshold_band3)->displayScale,
                    3000.0f);
    EXPECT_FLOAT_EQ(item<PFloat>(PARAM_Multiband5_releaseSpeedThreshold_band3)->displayScale,
                    5040.0f);
    EXPECT_FLOAT_EQ(stop->displayScale, type == 2 ? 1.0f : 0.2512f);
    EXPECT_EQ(stop->maximum, maximum);
  }
}

// The closing rules look at every existing band of compressor 2, with no
// digital type: a gate in range offers the gate speeds of all existing
// bands of the analog type; the adaptive types offer the drop thresholds
// without any band in sudden-drop use.
TEST_F(Multiband2ValueTest, DeferredItemsLookAtEveryBand) {
  compressor(2, 3);
  passA();
  for (int32_t b = 0; b < 9; ++b) {
    auto* hard = item<PFloat>(PARAM_Multiband5_gate_threshold_hard_band0 + b);
    auto* soft = item<PFloat>(PARAM_Multiband5_gate_threshold_soft_band0 + b);
    hard->setValue(hard->minimum);
    soft->setValue(soft->minimum);
    item<PBool>(PARAM_Multiband5_sudden_drop_protection_band0 + b)->setValue(0);
  }
  auto* soft = item<PFloat>(PARAM_Multiband5_gate_threshold_soft_band1);
  soft->setValue((soft->minimum + soft->maximum) / 2);
  ASSERT_TRUE(soft->isInRange());
  passB();
  for (int32_t b = 0; b < 9; ++b) {
    EXPECT_EQ(available(PARAM_Multiband5_gate_speed_band0 + b), b < 3) << b;
    EXPECT_EQ(available(PARAM_Multiband5_max_gate_speed_band0 + b), b < 3) << b;
  }
  for (int32_t type : {3, 7}) {
    compressor(type, 2);
    passA();
    for (int32_t b = 0; b < 9; ++b) {
      EXPECT_EQ(available(PARAM_Multiband5_sdp_threshold_band0 + b), b < 2) << b;
      EXPECT_FALSE(available(PARAM_Multiband5_gate_speed_band0 + b)) << b;
    }
    EXPECT_FALSE(available(ID_OPEN_MULTIBAND5_MORE_ATTACK_OIL));
  }
}

// In parallel mode compressor 2 cannot be heard alone; parallel mode is
// offered while both compressors are on and the type is not 3.
TEST_F(Multiband2ValueTest, ParallelModeSilencesHear) {
  const struct {
    int32_t type;
    uint8_t mb1, mb2;
    bool offered;
  } cases[] = {
      {7, 1, 1, true}, {2, 1, 1, true}, {3, 1, 1, false}, {7, 0, 1, false}, {7, 1, 0, false}};
  for (const auto& c : cases) {
    in.settings->PARAM_Multiband55_Type12 = c.type;
    in.settings->PARAM_multiband3_on = c.mb1;
    in.settings->PARAM_multiband5_on = c.mb2;
    passA();
    passA();  // the switches are read as the previous pass enabled them
    EXPECT_EQ(available(PARAM_Multiband5A_parallel_with_mb1), c.offered)
        << c.type << int(c.mb1) << int(c.mb2);
    EXPECT_EQ(available(PARAM_Multiband5A_parallel_mix), c.offered);
  }
  auto* hear = item<PBool>(PARAM_multiband5_Hear);
  auto* parallel = item<PBool>(PARAM_Multiband5A_parallel_with_mb1);
  parallel->setEnabled(true);
  parallel->setValue(1);
  hear->setValue(1);
  passB();
  EXPECT_EQ(hear->getValue(5), 0);
  EXPECT_FALSE(hear->available);
  parallel->setValue(0);
  hear->setValue(1);
  passB();
  EXPECT_EQ(hear->getValue(5), 1);
  EXPECT_TRUE(hear->available);
}

// Both compressors: a coupling matrix the compressor computed reaches the
// rows in automatic mode once, as value and as reference; other rows keep
// what the user set.
TEST_F(Multiband2ValueTest, CouplingMatrixReachesAutomaticRowsOnce) {
  for (const Compressor& c : kCompressors) {
    auto cell = [&](int32_t row, int32_t column) {
      return item<PFloat>(c.cell11 + 10 * row + column);
    };
    auto* automatic = item<PBool>(c.autoRow1 + 1);
    automatic->setEnabled(true);
    automatic->setValue(1);
    passB();
    cell(1, 2)->setValue(0.25f);
    cell(2, 2)->setValue(0.25f);
    // The compressor writes its matrix into the cells' fields and asks.
    float* matrix = &in.settings->PARAM_Multiband3_BandCouplingMatrix_1_1;
    if (c.number == 2) matrix = &in.settings->PARAM_Multiband5_BandCouplingMatrix_1_1;
    matrix[1 * 9 + 2] = 0.75f;
    matrix[2 * 9 + 2] = 0.75f;
    exchange(c.number).couplingReset = 1;
    passB();
    EXPECT_EQ(exchange(c.number).couplingReset, 0) << c.number;
    EXPECT_EQ(cell(1, 2)->getValue(5), 0.75f) << c.number;
    EXPECT_EQ(cell(1, 2)->defaultValue, 0.75f) << c.number;
    EXPECT_EQ(cell(2, 2)->getValue(5), 0.25f) << c.number;  // row 3 is not automatic
    EXPECT_EQ(matrix[2 * 9 + 2], 0.25f) << c.number;
    // Without a new request the row keeps what the user sets.
    cell(1, 2)->setValue(0.5f);
    passB();
    EXPECT_EQ(cell(1, 2)->getValue(5), 0.5f) << c.number;
    // Pass A takes the request too.
    matrix[1 * 9 + 2] = 0.125f;
    exchange(c.number).couplingReset = 1;
    passA();
    EXPECT_EQ(exchange(c.number).couplingReset, 0) << c.number;
    EXPECT_EQ(cell(1, 2)->defaultValue, 0.125f) << c.number;
  }
}

// Both compressors: the band steps and resistance factors the compressor
// publishes in the record, the derived sudden-drop release factor and the
// band-count warning.
TEST_F(Multiband2ValueTest, WhatTheCompressorsPublish) {
  for (const Compressor& c : kCompressors) {
    ProcessingSettings::MultibandExchange& x = exchange(c.number);
    x.densityFactor[4] = 2.5f;
    x.outputFactor[4] = 0.5f;
    x.attackResistanceFactor[4] = 3.0f;
    item<PBool>(c.attackAutoFix + 4)->setValue(1);
    item<PFloat>(c.dynamic + 4)->setValue(3.0f);
    item<PFloat>(c.slow + 4)->setValue(0.5f);
    item<PFloat>(c.speedup + 4)->setValue(2.0f);
    passB();
    EXPECT_EQ(item<PFloat>(c.density + 4)->displayScale, 2.5f) << c.number;
    EXPECT_EQ(item<PFloat>(c.output + 4)->displayScale, 0.5f) << c.number;
    EXPECT_EQ(item<PFloat>(c.attackResistance + 4)->displayScale, 3.0f) << c.number;
    EXPECT_EQ(item<PFloat>(c.output + 3)->displayScale, 1.0f) << c.number;
    EXPECT_EQ(item<PEnum>(c.bands)->warningId, c.warning) << c.number;
    ASSERT_EQ(item<PFloat>(c.dynamic + 4)->getValue(5), 3.0f);
    ASSERT_EQ(item<PFloat>(c.slow + 4)->getValue(5), 0.5f);
    ASSERT_EQ(item<PFloat>(c.speedup + 4)->getValue(5), 2.0f);
    // 1 + (3 - 1) x (0.5 x 2); a slow release of 0 leaves the factor 1.
    EXPECT_EQ(x.suddenDropRelease[4], 3.0f) << c.number;
    item<PFloat>(c.slow + 4)->setValue(0.0f);
    passB();
    ASSERT_EQ(item<PFloat>(c.slow + 4)->getValue(5), 0.0f);
    EXPECT_EQ(x.suddenDropRelease[4], 1.0f) << c.number;
    item<PBool>(c.attackAutoFix + 4)->setValue(0);
    passB();
    EXPECT_EQ(item<PFloat>(c.attackResistance + 4)->displayScale, 1.0f) << c.number;
  }
}

}  // namespace

}  // namespace quillon
