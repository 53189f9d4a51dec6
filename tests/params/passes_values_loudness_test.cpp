#include "params/displays/peq_param.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/tree/param_ids.h"
#include "passes_values_fixture.h"

namespace quillon {

namespace {

// The clipper drive is kept as its value minus 1.0; pass A adds it back.
TEST_F(ValuePassTest, ClipperDriveIsStoredLessOne) {
  auto* drive = item<PFloat>(PARAM_Loudness);
  for (float v : {0.25f, 1.0f, 1.5f, 4.0f}) {
    drive->setValue(v);
    passB();
    EXPECT_EQ(in.settings->PARAM_Loudness, v - 1.0f) << v;
    drive->setValue(2.0f);
    passA();
    EXPECT_EQ(drive->getValue(5), v) << v;
  }
}

// The drive is shown against the quick extra loudness, times the final
// limiter's pre-amplification only while that limiter is enabled.
TEST_F(ValuePassTest, ClipperDriveDisplayFollowsTheLimiter) {
  const struct {
    uint8_t limiterOn;
    bool limiterEnabled;
    float expected;
  } cases[] = {
      {1, true, 1.5f * 2.0f},
      {1, false, 1.5f},  // a disabled switch counts as off
      {0, true, 1.5f},
  };
  for (const auto& c : cases) {
    item<PFloat>(PARAM_QUICK_ExtraLoudness)->setValue(1.5f);
    item<PFloat>(PARAM_FinalLimiterPreAmp)->setValue(2.0f);
    auto* limiter = item<PBool>(PARAM_FinalLimiterEnabled);
    limiter->setValue(c.limiterOn);
    limiter->enabled = c.limiterEnabled;
    item<PFloat>(PARAM_Loudness)->setValue(1.25f);
    passB();
    EXPECT_FLOAT_EQ(item<PFloat>(PARAM_Loudness)->displayScale, c.expected) << int(c.limiterOn);
    EXPECT_FLOAT_EQ(item<PFloat>(PARAM_Loudness_Normal)->displayScale, 1.25f * c.expected / 1.5f)
        << int(c.limiterOn);
  }
  passA();
  EXPECT_FLOAT_EQ(item<PFloat>(PARAM_Singleband2_upspeed_412)->displayScale, 0.4f);
}

// Settings without a field are reset by pass A on every run.
TEST_F(ValuePassTest, FieldlessClipperSettingsAreReset) {
  item<PFloat>(PARAM_HardLimit_Headroom_UNUSED)->setValue(0.5f);
  item<PInt>(PARAM_clipper_quality_reps_medium_size)->setValue(3);
  item<PBool>(PARAM_kelvo_skip_smoothing)->setValue(1);
  auto* priority = item<PFloat>(PARAM_new_highs_gap_protection_bass_priority);
  priority->setAvailable(true);
  passA();
  EXPECT_EQ(item<PFloat>(PARAM_HardLimit_Headroom_UNUSED)->getValue(5), 0.0f);
  EXPECT_EQ(item<PInt>(PARAM_clipper_quality_reps_medium_size)->getValue(5), 0);
  EXPECT_EQ(item<PBool>(PARAM_kelvo_skip_smoothing)->getValue(5), 0);
  EXPECT_FALSE(priority->available);
}

// Below 0.5 the drive less one is not exact; pass B then pass A still
// leaves the drive as it was, and a changed field still reaches it.
TEST_F(ValuePassTest, ClipperDriveSurvivesTheRoundTrip) {
  auto* drive = item<PFloat>(PARAM_Loudness);
  drive->setValue(0.2708785f);
  passB();
  passA();
  EXPECT_EQ(drive->getValue(5), 0.2708785f);
  in.settings->PARAM_Loudness = -0.5f;
  passA();
  EXPECT_EQ(drive->getValue(5), 0.5f);
}

// The highs gap protection rows by the legacy clipping delay mode, the
// method and the amount. The method offers 0 to 2 only: a 3 is not an
// option, so the choice falls back to its default 0 (which hides the
// priority) and the threshold row's "method not 3" never hides it.
TEST_F(ValuePassTest, HighsGapProtectionRows) {
  const struct {
    int32_t legacy, method;
    int64_t amount;
    bool method_, priority, threshold, always;
  } cases[] = {
      // Without the legacy mode the method counts as 2.
      {0, 0, 1, false, true, true, false},
      {0, 0, 0, false, true, false, true},
      // In a legacy mode the method decides; method 0 hides the priority.
      {1, 0, 1, true, false, true, false},
      {2, 1, 1, true, true, true, false},
      {1, 3, 1, true, false, true, false},  // not an option: method 0
      {2, 2, 0, true, true, false, true},
  };
  for (const auto& c : cases) {
    // From method 1, so the fallback is seen.
    if (c.method == 3)
      item<PEnum>(PARAM_clipper_new_highs_gap_protection_LoudHighsGapProtectionMethod)->setValue(1);
    item<PEnum>(PARAM_bass_clipping_delay_legacy_mode)->setValue(c.legacy);
    item<PEnum>(PARAM_clipper_new_highs_gap_protection_LoudHighsGapProtectionMethod)
        ->setValue(c.method);
    item<PInt>(PARAM_clipper_new_highs_gap_protection)->setValue(c.amount);
    passB();
    passB();  // rows may read items registered after them
    auto available = [&](int32_t id) { return in.model->getParam(id)->available; };
    EXPECT_EQ(available(PARAM_clipper_new_highs_gap_protection_LoudHighsGapProtectionMethod),
              c.method_);
    EXPECT_EQ(available(PARAM_loudHighsGapProtection_high_frequency_priority), c.priority)
        << c.legacy << c.method;
    EXPECT_EQ(available(PARAM_new_highs_gap_protection_threshold), c.threshold);
    EXPECT_EQ(available(PARAM_clipper_highs_gap_protection_always), c.always);
  }
}

// The clipper defaults hide the clipper's detail groups.
TEST_F(ValuePassTest, ClipperDefaultsHideTheDetailGroups) {
  for (uint8_t defaults : {1, 0}) {
    item<PBool>(PARAM_Loudness_ZarvexDefaults)->setValue(defaults);
    passB();
    for (int32_t id :
         {static_cast<int32_t>(PARAM_bass_clipping_delay_legacy_mode),
          static_cast<int32_t>(ID_OPEN_CLIPBASS), static_cast<int32_t>(ID_SUBLEVEL_LOUDNESS_MISC),
          static_cast<int32_t>(ID_OPEN_CLIPDISTORTIONPER)}) {
      EXPECT_EQ(in.model->getParam(id)->available, defaults == 0) << id;
    }
  }
}

// The distortion curve's level is 20 log10(1 + lower limit) dB, a negative
// limit counting as 0; the record's block and the curve both take it, and
// the curve's points go into the block.
TEST_F(ValuePassTest, DistortionCurveLevel) {
  auto* curve = item<PPeq>(PARAM_Distortion_per);
  const struct {
    float limit, level;
  } cases[] = {{-3.0f, 0.0f}, {0.0f, 0.0f}, {1.0f, 6.0206f}, {3.0f, 12.0412f}};
  for (const auto& c : cases) {
    item<PFloat>(PARAM_ControlledDistortion_lowerlimit)->setValue(c.limit);
    float set = item<PFloat>(PARAM_ControlledDistortion_lowerlimit)->getValue(5);
    if (set != c.limit) continue;  // outside the slider's range
    for (bool passAFirst : {false, true}) {
      if (passAFirst)
        passA();
      else
        passB();
      EXPECT_NEAR(in.settings->PARAM_Distortion_per.level, c.level, 1e-3f) << c.limit;
      EXPECT_EQ(curve->live->responseFloor, in.settings->PARAM_Distortion_per.level) << c.limit;
    }
  }
  ASSERT_TRUE(curve->setFloatAt(3, 2.5f));
  passB();
  EXPECT_EQ(in.settings->PARAM_Distortion_per.points[3], 2.5f);
  EXPECT_EQ(in.settings->PARAM_Distortion_per.count, curve->live->changeCounter);
}

// The legacy-clipper warning: shown by the first value pass after settings
// were applied with both legacy modes on, hidden once either is off, and
// not shown by turning both on without an application.
TEST_F(ValuePassTest, LegacyClipperWarning) {
  Parameter* warning = in.model->getParam(PARAM_WARNING_LEGACYCLIPPER);
  ASSERT_NE(warning, nullptr);
  auto* priority = item<PBool>(PARAM_loudHighsGapProtection_high_frequency_priority_legacy_on);
  auto* imd = item<PBool>(PARAM_clipper_bass_high_imd_reduction_legacy);
  priority->enabled = true;
  imd->enabled = true;
  auto bothLegacy = [&](bool on) {
    priority->setValue(on);
    imd->setValue(on);
  };
  warning->setVisibleInView(-1, false);
  bothLegacy(true);
  passB();
  EXPECT_FALSE(warning->visible.test(0));
  EXPECT_TRUE(in.model->legacyClipperWarningShown);
  in.model->legacyClipperWarningPending = 1;
  passA();
  EXPECT_EQ(in.model->legacyClipperWarningPending, 0);
  EXPECT_TRUE(warning->visible.test(0));
  EXPECT_TRUE(warning->visible.test(5));
  imd->setValue(0);
  passB();
  EXPECT_FALSE(warning->visible.test(0));
  EXPECT_FALSE(in.model->legacyClipperWarningShown);
}

// The loudness switches and levels that live beside the record survive
// pass B then pass A, and the Kelvomask settings are never saved.
TEST_F(ValuePassTest, LoudnessSwitchesReachTheRecord) {
  item<PBool>(PARAM_LoudnessOn)->setValue(1);
  item<PBool>(PARAM_StreamingOutput_deemphasize_on)->setValue(1);
  passB();
  EXPECT_EQ(in.settings->PARAM_LoudnessOn, 1);
  EXPECT_EQ(in.settings->PARAM_StreamingOutput_deemphasize_on, 1);
  in.settings->PARAM_LoudnessOn = 0;
  passA();
  EXPECT_EQ(item<PBool>(PARAM_LoudnessOn)->getValue(5), 0);
  EXPECT_FALSE(item<PBool>(PARAM_kelvo_skip_smoothing)->isSaved());
  EXPECT_FALSE(item<PFloat>(PARAM_clipper_kelvomask_amplification)->isSaved());
}

}  // namespace

}  // namespace quillon
