#include <cstring>

#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "passes_fixture.h"
#include "passes_values_fixture.h"

namespace quillon {

namespace {

TEST(RoomText, Cases) {
  const struct {
    int32_t kind;
    float x, y, z;
    const char* text;
  } cases[] = {
      {0, 10.0f, 8.5f, 3.0f, "Room, 10.0 x 8.5 x 3.0 meters"},
      {1, 10.0f, 8.5f, 3.0f, "Plate, 10.0 x 8.5 meters"},
      {2, 10.0f, 8.5f, 3.0f, "Error"},
      // The text never passes 62 characters.
      {0, 1e30f, 1e30f, 1e30f, nullptr},
  };
  for (const auto& c : cases) {
    char text[64];
    formatRoomText(c.kind, c.x, c.y, c.z, text, sizeof text);
    if (c.text != nullptr) {
      EXPECT_STREQ(text, c.text);
    }
    EXPECT_LE(std::strlen(text), 63u);
  }
}

// A plate has no height: its z rows go, and the room text names it.
TEST_F(ValuePassTest, ReverbRoomFollowsItsKind) {
  item<PFloat>(PARAM_StereoReverb_size_room_x)->setValue(10.0f);
  item<PFloat>(PARAM_StereoReverb_size_room_y)->setValue(8.5f);
  item<PFloat>(PARAM_StereoReverb_size_room_z)->setValue(3.0f);
  for (int32_t kind : {1, 0}) {
    item<PEnum>(PARAM_StereoReverb_plate)->setValue(kind);
    passB();
    EXPECT_EQ(in.model->getParam(PARAM_StereoReverb_size_room_z)->available, kind == 0);
    EXPECT_EQ(in.model->getParam(PARAM_StereoReverb_pos_room_z)->available, kind == 0);
    EXPECT_STREQ(item<PDisplayText>(ID_TEXT_ROOMINFO)->live,
                 kind == 0 ? "Room, 10.0 x 8.5 x 3.0 meters" : "Plate, 10.0 x 8.5 meters");
  }
}

// Wideband compressor rows by type: digital, analog and adaptive.
TEST_F(ValuePassTest, WidebandRowsFollowTheType) {
  const struct {
    int32_t id;
    bool digital, analog, adaptive;
  } rows[] = {
      {PARAM_Singleband3_attackSpeedThreshold, false, true, false},
      {PARAM_Singleband3_threshold_stop, false, true, true},
      {PARAM_Singleband2_attack_gamma, true, false, false},
      {PARAM_Singleband2_feedback, false, false, true},
      {PARAM_Singleband2_DetectionType, true, true, false},
      {PARAM_Singleband3A_ADAPTIVE_peak, false, false, true},
      {ID_OPEN_SINGLE_ADAPTIVE_DETECTION, false, false, true},
  };
  for (int32_t type = 1; type <= 3; ++type) {
    item<PEnum>(PARAM_Singleband2_Type12)->setValue(type);
    passB();
    for (const auto& r : rows) {
      bool expected = type == 1 ? r.digital : type == 2 ? r.analog : r.adaptive;
      EXPECT_EQ(in.model->getParam(r.id)->available, expected) << r.id << " type " << type;
    }
  }
}

// The speed thresholds are shown against the attack and release times,
// whose floors guard the division.
TEST_F(ValuePassTest, WidebandSpeedThresholdSteps) {
  const struct {
    float attack, release, attackStep, releaseStep;
  } cases[] = {{1.0f, 0.5f, 7500.0f, 2520.0f}, {0.0f, 0.0f, 2500000.0f, 700000.0f}};
  for (const auto& c : cases) {
    item<PFloat>(PARAM_Singleband2_downspeed)->setValue(c.attack);
    item<PFloat>(PARAM_Singleband2_upspeed)->setValue(c.release);
    passB();
    EXPECT_FLOAT_EQ(item<PFloat>(PARAM_Singleband3_attackSpeedThreshold)->displayScale,
                    c.attackStep);
    EXPECT_FLOAT_EQ(item<PFloat>(PARAM_Singleband3_releaseSpeedThreshold)->displayScale,
                    c.releaseStep);
  }
}

// The progressive ratio and its maximum depend on the maximum lying above
// the ratio.
TEST_F(ValuePassTest, WidebandRatioMaximum) {
  item<PEnum>(PARAM_Singleband2_Type12)->setValue(2);
  auto* ratio = item<PFloat>(PARAM_Singleband2_ratio);
  auto* maximum = item<PFloat>(PARAM_Singleband3_ratio_max);
  ratio->setValue(4.0f);
  maximum->setValue(2.0f);
  passB();
  auto available = [&](int32_t id) { return in.model->getParam(id)->available; };
  EXPECT_FALSE(available(PARAM_Singleband3_ratio_progressive));
  EXPECT_FALSE(available(PARAM_Singleband3_ratio_max_at));
  EXPECT_TRUE(available(PARAM_Singleband3_ratio_max));
  EXPECT_FALSE(available(PARAM_Singleband3_ratio_progressive_UPDATED));
  maximum->setValue(8.0f);
  item<PBool>(PARAM_Singleband3_ratio_progressive)->setValue(0);
  passB();
  EXPECT_TRUE(available(PARAM_Singleband3_ratio_max_at));
  item<PBool>(PARAM_Singleband3_ratio_progressive)->setValue(1);
  item<PBool>(PARAM_Singleband3_ratio_progressive_UPDATED)->setValue(0);
  passB();
  EXPECT_FALSE(available(PARAM_Singleband3_ratio_max_at));
  EXPECT_FALSE(available(PARAM_Singleband3_ratio_max));
}

// The last goniometer follows the stereo stages as pass A found them: a
// stage switched on from the record shows it only on the next run. The
// overall switch and the phase strength have no field: pass A fixes them.
TEST_F(ValuePassTest, StereoScopesAndFixedSettings) {
  auto* boost = item<PBool>(PARAM_StereoBoost_Enabled);
  boost->enabled = true;
  for (int32_t id :
       {PARAM_StereoImage_Enabled, PARAM_StereoDelay_Enabled, PARAM_stereo_reverb_on}) {
    item<PBool>(id)->setValue(0);
  }
  boost->setValue(0);
  passB();
  passA();
  Parameter* gonio = in.model->getParam(ID_OPEN_GONIO2_2);
  EXPECT_FALSE(gonio->available);
  in.settings->PARAM_StereoBoost_Enabled = 1;
  passA();
  EXPECT_EQ(boost->getValue(5), 1);
  EXPECT_FALSE(gonio->available);
  passA();
  EXPECT_TRUE(gonio->available);

  item<PBool>(PARAM_StereoEnabled)->setValue(0);
  item<PFloat>(PARAM_StereoPhaseMaxStrength)->setValue(0.5f);
  item<PBool>(PARAM_Singleband_AgcStyle)->setValue(1);
  item<PBool>(PARAM_AllStereo_Enabled)->setValue(1);
  passB();
  EXPECT_EQ(in.settings->PARAM_Singleband_AgcStyle, 1);
  EXPECT_EQ(in.settings->PARAM_AllStereo_Enabled, 1);
  passA();
  EXPECT_EQ(item<PBool>(PARAM_StereoEnabled)->getValue(5), 1);
  EXPECT_EQ(item<PFloat>(PARAM_StereoPhaseMaxStrength)->getValue(5), 0.0f);
  EXPECT_FALSE(item<PBool>(PARAM_StereoDelay_hear)->isSaved());
}

// The limiter kind decides between the clip rows and the traditional
// limiter; the limiter header follows the clip level alone.
TEST_F(ValuePassTest, WidebandLimiterCases) {
  auto available = [&](int32_t id) { return in.model->getParam(id)->available; };
  Model& m = *in.model;
  setLive(m, PARAM_Singleband2_Type12, 2);
  setLive(m, PARAM_Singleband2_clip, 2);
  passB();
  ASSERT_TRUE(item<PFloat>(PARAM_Singleband2_clip)->isInRange());
  const struct {
    int32_t limiter;
    bool clip, speedRight, before, traditional;
  } cases[] = {
      {0, true, true, true, false}, {1, true, false, true, false}, {3, false, false, false, true}};
  for (const auto& c : cases) {
    setLive(m, PARAM_Singleband3_legacy_limiter, c.limiter);
    passB();
    EXPECT_EQ(available(PARAM_Singleband2_clip), c.clip) << c.limiter;
    EXPECT_EQ(available(PARAM_Singleband3_limit_speed), c.clip) << c.limiter;
    EXPECT_EQ(available(PARAM_Singleband3_limit_speed_right), c.speedRight) << c.limiter;
    EXPECT_EQ(available(PARAM_Singleband3_limit_before_compress), c.before) << c.limiter;
    EXPECT_EQ(available(PARAM_Singleband3A_ADAPTIVE_limiter_attack), c.traditional) << c.limiter;
    EXPECT_TRUE(available(ID_OPEN_SINGLEBAND3_MORE_LIMITER)) << c.limiter;
  }
}

// The automatic gate speed needs an RMS detection with a window and a gate
// in range; while it is on, the gate speed is not offered.
TEST_F(ValuePassTest, WidebandGateSpeedCases) {
  auto available = [&](int32_t id) { return in.model->getParam(id)->available; };
  Model& m = *in.model;
  setLive(m, PARAM_Singleband2_Type12, 2);
  setLive(m, PARAM_Singleband2_gate, 16384);
  const struct {
    int32_t detection;
    double window;
    bool automatic, automaticAvailable, speedAvailable;
  } cases[] = {{5, 0, true, false, true},
               {5, 1, false, true, true},
               {9, 1, true, true, false},
               {4, 1, true, false, true}};
  for (const auto& c : cases) {
    setLive(m, PARAM_Singleband2_DetectionType, c.detection);
    setLive(m, PARAM_Singleband3_rms_size, c.window);
    setLive(m, PARAM_Singleband3_max_gate_speed, c.automatic);
    passB();
    std::string name =
        "detection " + std::to_string(c.detection) + ", window " + std::to_string(c.window);
    EXPECT_EQ(available(PARAM_Singleband3_max_gate_speed), c.automaticAvailable) << name;
    EXPECT_EQ(available(PARAM_Singleband3_gate_speed), c.speedAvailable) << name;
    EXPECT_EQ(available(PARAM_Singleband3_rms_size), c.detection != 4) << name;
  }
}

// Channel separation at 1 and linking at 32 leave nothing to keep constant.
TEST_F(ValuePassTest, WidebandKeepSumCases) {
  auto available = [&](int32_t id) { return in.model->getParam(id)->available; };
  Model& m = *in.model;
  setLive(m, PARAM_Singleband2_Type12, 2);
  const struct {
    double separation, linking;
    bool offered;
  } cases[] = {{1, 32, false}, {0.5, 32, true}, {1, 16, true}};
  for (const auto& c : cases) {
    setLive(m, PARAM_Singleband2_channel_separation, c.separation);
    setLive(m, PARAM_Singleband3_channel_linking, c.linking);
    passB();
    EXPECT_EQ(available(PARAM_Singleband3_keep_sum_of_channels_constant), c.offered)
        << c.separation << c.linking;
  }
}

// A wideband compressor switched on but not enabled counts as off for the
// meters, while the old compressor's page follows the switch itself.
TEST_F(ValuePassTest, WidebandMetersFollowTheEnabledSwitch) {
  auto available = [&](int32_t id) { return in.model->getParam(id)->available; };
  auto* on = item<PBool>(PARAM_Singleband2_on);
  on->setValue(1);
  on->enabled = false;
  passB();
  EXPECT_TRUE(available(ID_Singleband_OutBar2));
  EXPECT_FALSE(available(ID_Singleband2_OutBar));
  EXPECT_FALSE(available(ID_Singleband_OutBar3));
  EXPECT_FALSE(available(ID_SUBLEVEL_SINGLEBAND));
  on->enabled = true;
  passB();
  EXPECT_FALSE(available(ID_Singleband_OutBar2));
  EXPECT_TRUE(available(ID_Singleband_OutBar3) || available(ID_Singleband2_OutBar));
}

// A changed attack time makes both relative speed rows show again, on the
// first pass only.
TEST_F(ValuePassTest, WidebandSpeedChangeMarksTheRelativeRows) {
  const int32_t rows[] = {PARAM_Singleband3_dynamicattackrelease_dynamic_speed_change_rel_fast,
                          PARAM_Singleband3_dynamicattackrelease_dynamic_speed_change_rel_slow};
  passB();
  for (int32_t id : rows) in.model->getParam(id)->takeViewChanged(0);
  auto* attack = item<PFloat>(PARAM_Singleband2_downspeed);
  attack->setValue(attack->getValue(5) * 0.5f + 1.0f);
  passB();
  for (int32_t id : rows) EXPECT_TRUE(in.model->getParam(id)->takeViewChanged(0)) << id;
  passB();
  for (int32_t id : rows) EXPECT_FALSE(in.model->getParam(id)->takeViewChanged(0)) << id;
}

// The reverb curve is drawn by hand unless the parametric settings are in
// use, which takes the mode at 1 with its switch enabled.
TEST_F(ValuePassTest, ReverbCurveEditableByMode) {
  auto* mode = item<PEnum>(PARAM_REVERB_EQ_PEQ_on);
  Parameter* curve = in.model->getParam(PARAM_reverb_equalizer_peq);
  const struct {
    int32_t mode;
    bool enabled, editable;
  } cases[] = {{1, true, false}, {0, true, true}, {1, false, true}};
  for (const auto& c : cases) {
    mode->setValue(c.mode);
    mode->enabled = c.enabled;
    passB();
    EXPECT_EQ(curve->editableInView(-1), c.editable) << c.mode << c.enabled;
  }
}

// A wideband resistance shows the factor the compressor published in the
// record while its auto fix is on, in both value passes; else as it is.
TEST_F(ValuePassTest, WidebandResistanceShowsThePublishedFactor) {
  in.settings->widebandAttackResistanceFactor = 2.5f;
  in.settings->widebandReleaseResistanceFactor = 4.0f;
  for (int32_t autoFix : {1, 0}) {
    item<PBool>(PARAM_Singleband3_attackResistance_AutoFix)->setValue(autoFix != 0);
    item<PBool>(PARAM_Singleband3_releaseResistance_AutoFix)->setValue(autoFix != 0);
    passB();
    EXPECT_EQ(item<PFloat>(PARAM_Singleband3_attackResistance)->displayScale,
              autoFix != 0 ? 2.5f : 1.0f);
    EXPECT_EQ(item<PFloat>(PARAM_Singleband3_releaseResistance)->displayScale,
              autoFix != 0 ? 4.0f : 1.0f);
  }
  item<PBool>(PARAM_Singleband3_releaseResistance_AutoFix)->setValue(true);
  passB();
  in.settings->widebandReleaseResistanceFactor = 0.5f;
  passA();
  EXPECT_EQ(item<PFloat>(PARAM_Singleband3_releaseResistance)->displayScale, 0.5f);
}

}  // namespace

}  // namespace quillon
