/*
 * Checks how stereo image settings get their values: from a reset that depends on the record's
 * kind, from the makers of built-in and user start records, and from a full settings record read
 * into one copy at a time. The reset is the base of the rest, since the streaming copy's start
 * values are compared with those of a kind-3 reset. Angles are fractions of a half circle, so 120
 * degrees is stored as 120/180. No audio is processed here.
 */
#include "blocks/stereo/stereo_image_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "settings/processing_settings.h"

namespace quillon {
namespace {

// Start values by kind: phase factor, width factor, limit angle, F1, F2.
struct KindRow {
  int32_t kind;
  float phase, width, limit, f1, f2;
};

TEST(StereoImageSettings, ResetGivesTheStartValuesOfItsKind) {
  const KindRow rows[] = {{0, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f},
                          {1, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
                          {2, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f},
                          {3, 0.5f, 0.5f, 8.0f / 9.0f, 1000.0f, 1400.0f}};
  for (const KindRow& row : rows) {
    // The kind is set first because reset() picks its row by it, and both kind and builtIn must
    // survive the call. The other fields get values that differ from the expected ones, so a field
    // that reset() skips shows up.
    StereoImageSettings s;
    s.kind = row.kind;
    s.builtIn = 1;
    s.azimuthOn = 1;
    s.centreAngle = 0.3f;
    s.enabled = 1;
    s.sideBoost = 1.0f;
    s.reset();
    SCOPED_TRACE(row.kind);
    EXPECT_EQ(s.azimuthOn, 0);
    EXPECT_FLOAT_EQ(s.phaseFactor, row.phase);
    EXPECT_FLOAT_EQ(s.widthFactor, row.width);
    EXPECT_FLOAT_EQ(s.limitAngle, row.limit);
    EXPECT_FLOAT_EQ(s.rampStartHz, row.f1);
    EXPECT_FLOAT_EQ(s.rampEndHz, row.f2);
    // Negative means the centre angle is derived from the limit angle. For kind 3, with a limit of
    // 8/9, effectiveCentreAngle() would give (8/9 + 1) / 2 = 17/18.
    EXPECT_EQ(s.centreAngle, -1.0f);
    EXPECT_EQ(s.enabled, 0);
    EXPECT_EQ(s.kind, row.kind);
    EXPECT_EQ(s.builtIn, 1);
    EXPECT_NEAR(s.sideBoost, std::pow(10.0, 2.0 / 20.0), 1e-6);  // +2 dB, not 1
    EXPECT_EQ(s.monoBassHz, 70.0f);
    EXPECT_EQ(s.inversionSensitivity, 155.0f);
  }
}

TEST(StereoImageSettings, KindOutsideTheTableGetsOnlyTheCommonValues) {
  StereoImageSettings s;
  s.kind = 7;
  s.builtIn = 0;
  s.azimuthOn = 1;
  // 3, 0.25 and 99 appear in no row of the kind table, so a kind wrongly matched to a row would
  // change them.
  s.phaseFactor = 3.0f;
  s.limitAngle = 0.25f;
  s.rampEndHz = 99.0f;
  s.enabled = 1;
  s.monoBassHz = 10.0f;
  s.reset();
  EXPECT_EQ(s.kind, 7);
  EXPECT_EQ(s.builtIn, 0);
  EXPECT_EQ(s.azimuthOn, 1);
  EXPECT_EQ(s.phaseFactor, 3.0f);
  EXPECT_EQ(s.limitAngle, 0.25f);
  EXPECT_EQ(s.rampEndHz, 99.0f);
  EXPECT_EQ(s.enabled, 0);
  EXPECT_EQ(s.monoBassHz, 70.0f);
}

TEST(StereoImageSettings, BuiltInRecordRemovesAllStereoWithOnlyItsMarkerOn) {
  const StereoImageSettings s = makeBuiltInStereoImageSettings(1);
  EXPECT_EQ(s.phaseFactor, 0.0f);
  EXPECT_EQ(s.widthFactor, 0.0f);
  EXPECT_EQ(s.builtIn, 1);
  // The list is kept by hand: a new switch in the settings is checked only once it is added here.
  const uint8_t switches[] = {s.azimuthOn,      s.enabled,       s.stereoBoostOn, s.limitPhaseOn,
                              s.difference,     s.centreBass,    s.monoBass,      s.louderChannel,
                              s.inversionFixOn, s.sideEffectsOn, s.sideDifference};
  for (uint8_t b : switches) EXPECT_EQ(b, 0);
}

TEST(StereoImageSettings, UserCopiesStartAsTheSettingsRecordIsMade) {
  const StereoImageSettings phase = userStereoImageStart(kStereoPhaseCopy);
  EXPECT_NEAR(phase.limitAngle, 120.0 / 180.0, 1e-6);
  EXPECT_NEAR(phase.centreAngle, 140.0 / 180.0, 1e-6);
  // The streaming copy is exactly a kind-3 reset.
  const StereoImageSettings streaming = userStereoImageStart(kStreamingStereoCopy);
  StereoImageSettings k3;
  k3.kind = 3;
  k3.builtIn = 1;
  k3.reset();
  EXPECT_EQ(streaming.phaseFactor, k3.phaseFactor);
  EXPECT_EQ(streaming.limitAngle, k3.limitAngle);
  EXPECT_EQ(streaming.rampStartHz, k3.rampStartHz);
  EXPECT_EQ(streaming.rampEndHz, k3.rampEndHz);
  EXPECT_EQ(userStereoImageStart(kMultipathStereoCopy).limitAngle, 0.5f);
}

TEST(StereoImageSettings, NegativeCentreAngleLiesHalfWayToHalfCircle) {
  StereoImageSettings s;
  s.limitAngle = 0.5f;
  s.centreAngle = -1.0f;
  // Half way from the limit 0.5 to the half circle at 1: 0.5 + (1 - 0.5) / 2 = 0.75.
  EXPECT_FLOAT_EQ(s.effectiveCentreAngle(), 0.75f);
  s.centreAngle = 0.6f;
  EXPECT_FLOAT_EQ(s.effectiveCentreAngle(), 0.6f);
}

TEST(StereoImageSettings, UserCopiesReadTheirOwnSettings) {
  auto record = std::make_unique<ProcessingSettings>();
  record->PARAM_StereoImage_Enabled = 1;
  record->PARAM_StereoPhaseAmplifier = 2.5f;
  record->PARAM_StreamingStereo_MultSeparation = 0.25f;
  record->PARAM_StreamingStereo_StereoCenterBass_Freq = 120.0f;
  record->PARAM_MultipathStereo_Filter2 = 3000.0f;
  record->PARAM_StereoFixPhase_MaxPhase = 0.4f;
  StereoImageSettings image, streaming, multipath, phase;
  readStereoImageSettings(*record, kStereoImageCopy, image);
  readStereoImageSettings(*record, kStreamingStereoCopy, streaming);
  readStereoImageSettings(*record, kMultipathStereoCopy, multipath);
  readStereoImageSettings(*record, kStereoPhaseCopy, phase);
  EXPECT_EQ(image.enabled, 1);
  EXPECT_EQ(image.phaseFactor, 2.5f);
  // Only the image copy's enable was set, so this catches a read that takes another copy's field.
  EXPECT_EQ(streaming.enabled, 0);
  EXPECT_EQ(streaming.widthFactor, 0.25f);
  EXPECT_EQ(streaming.monoBassHz, 120.0f);
  EXPECT_EQ(multipath.rampEndHz, 3000.0f);
  EXPECT_EQ(phase.limitAngle, 0.4f);
  EXPECT_EQ(image.monoBassHz, 70.0f);  // no setting: keeps its start value
  EXPECT_EQ(streaming.kind, 3);
}

}  // namespace
}  // namespace quillon
