/*
 * Fills the plain settings record that a stereo image block works from. Start values come first:
 * reset() takes the kind-dependent fields from a small table and sets the rest to constants, and
 * userStereoImageStart() picks the kind that belongs to a copy. readStereoImageSettings() then
 * lays the user's settings over them, so a field that a copy has no setting for returns to its
 * start value on each read.
 */
#include "blocks/stereo/stereo_image_settings.h"

#include "settings/processing_settings.h"

namespace quillon {

namespace {

// Per kind: phase-difference factor, width factor, limit angle, F1, F2.
struct KindStart {
  float phase, width, limit, rampStart, rampEnd;
};
// Rows are indexed by kind. Limits are fractions of 180 degrees: 0.5 is 90 and 0.8888889 is 160.
// With the centre angle at -1, effectiveCentreAngle() takes the middle between limit and 180, so
// 135 degrees for multipath and 170 for streaming.
constexpr KindStart kKindStarts[4] = {
    {1.0f, 1.0f, 1.0f, 0.0f, 0.0f},              // phase and azimuth, stereo image
    {0.0f, 0.0f, 1.0f, 0.0f, 0.0f},              // built-in: no stereo left
    {1.0f, 1.0f, 0.5f, 0.0f, 0.0f},              // multipath
    {0.5f, 0.5f, 0.8888889f, 1000.0f, 1400.0f},  // streaming
};

// The stereo phase copy starts narrower than its kind: limit at 120 degrees,
// move to the centre above 140.
constexpr float kPhaseCopyLimitAngle = 0.6666667f;
constexpr float kPhaseCopyCentreAngle = 0.7777778f;

// Indexed by StereoImageCopy, so the entries must follow the enum's order. No user copy starts
// from kind 1.
constexpr int32_t kKindOfCopy[kStereoImageCopyCount] = {0, 0, 2, 3};

template <class T>
T once(const T& field) {
  return loadSetting(field);
}

}  // namespace

void StereoImageSettings::reset() {
  // For a kind outside the table azimuthOn and centreAngle also keep what they held; the fields
  // after this block are set either way.
  if (kind >= 0 && kind < 4) {
    const KindStart& k = kKindStarts[kind];
    azimuthOn = 0;
    phaseFactor = k.phase;
    widthFactor = k.width;
    limitAngle = k.limit;
    centreAngle = -1.0f;
    rampStartHz = k.rampStart;
    rampEndHz = k.rampEnd;
  }
  enabled = 0;
  stereoBoostOn = 0;
  limitPhaseOn = 0;
  difference = 0;
  extraPhaseShift = 0.0f;
  monoOrStereoOnly = 0.0f;
  centreBass = 0;
  monoBass = 0;
  monoBassHz = 70.0f;
  azimuthLimit = 60.0f;
  azimuthChangeSpeed = 0.2f;
  louderChannel = 0;
  inversionFixOn = 0;
  inPhaseThreshold = 0.4f;
  inversionSensitivity = 155.0f;
  inPhaseHold = 1.0f;
  antiPhaseHold = 5.0f;
  correctionStep = 0.05f;
  sideEffectsOn = 0;
  sideDifference = 0;
  // Phase and boost start away from neutral (0 and 1), so sideEffectsActive() turns true as soon
  // as sideEffectsOn is set.
  sidePhase = 0.25f;
  sideBoost = 1.2589254f;
}

StereoImageSettings makeBuiltInStereoImageSettings(int32_t kind) {
  StereoImageSettings s;
  s.kind = kind;
  s.builtIn = 1;
  // Must follow the assignment of kind: before it, the member default 0 would select the first
  // row.
  s.reset();
  return s;
}

// The copy indexes a table, so it must be one of the four real copies, not the count. The two
// narrower angles go in after the reset, which would overwrite them with 1.0 and -1.
StereoImageSettings userStereoImageStart(StereoImageCopy copy) {
  StereoImageSettings s = makeBuiltInStereoImageSettings(kKindOfCopy[copy]);
  if (copy == kStereoPhaseCopy) {
    s.limitAngle = kPhaseCopyLimitAngle;
    s.centreAngle = kPhaseCopyCentreAngle;
  }
  return s;
}

void readStereoImageSettings(const ProcessingSettings& r, StereoImageCopy copy,
                             StereoImageSettings& out) {
  out = userStereoImageStart(copy);
  switch (copy) {
    // No setting feeds enabled here, so it stays 0; the stage's enable byte comes from the
    // limiter, azimuth and inversion switches instead.
    case kStereoPhaseCopy:
      out.azimuthOn = once(r.PARAM_StereoAzimuth_Enabled);
      out.limitPhaseOn = once(r.PARAM_StereoFixPhase_on);
      out.difference = once(r.PARAM_StereoPhaseFilters_diff);
      out.limitAngle = once(r.PARAM_StereoFixPhase_MaxPhase);
      out.centreAngle = once(r.PARAM_StereoFixPhase_MaxPhase_to_0);
      out.azimuthLimit = once(r.PARAM_StereoLimitAzimuth);
      out.azimuthChangeSpeed = once(r.PARAM_StereoAzimuthChangeSpeed);
      out.inversionFixOn = once(r.PARAM_StereoImage_PhaseFix_Enabled);
      out.inversionSensitivity = once(r.PARAM_StereoImage_PhaseFix_BadThreshold);
      break;
    case kStereoImageCopy:
      out.enabled = once(r.PARAM_StereoImage_Enabled);
      out.stereoBoostOn = once(r.PARAM_StereoBoost_Enabled);
      out.difference = once(r.PARAM_StereoDiff);
      out.phaseFactor = once(r.PARAM_StereoPhaseAmplifier);
      out.widthFactor = once(r.PARAM_StereoPhaseWidth);
      out.extraPhaseShift = once(r.PARAM_StereoPhaseShift);
      out.limitAngle = once(r.PARAM_StereoPhaseMaxAngle);
      out.monoOrStereoOnly = once(r.PARAM_StereoStereoOnly);
      out.centreBass = once(r.PARAM_StereoCenterBass);
      out.sideEffectsOn = once(r.PARAM_StereoLminR_Enabled);
      out.sidePhase = once(r.PARAM_StereoLminRPhase);
      out.sideBoost = once(r.PARAM_StereoLminRBoost);
      break;
    // Both factors stay at the kind's 1.0, as multipath has no setting for them; the streaming
    // copy below reads its own.
    case kMultipathStereoCopy:
      out.enabled = once(r.PARAM_MultipathStereo_on);
      out.difference = once(r.PARAM_MultipathStereo_diff);
      out.limitAngle = once(r.PARAM_MultipathStereo_MaxAngle);
      out.monoBass = once(r.PARAM_MultipathStereo_StereoCenterBass);
      out.monoBassHz = once(r.PARAM_MultipathStereo_StereoCenterBass_Freq);
      out.rampStartHz = once(r.PARAM_MultipathStereo_Filter1);
      out.rampEndHz = once(r.PARAM_MultipathStereo_Filter2);
      break;
    case kStreamingStereoCopy:
      out.enabled = once(r.PARAM_StreamingStereo_on);
      out.difference = once(r.PARAM_StreamingStereo_diff);
      out.phaseFactor = once(r.PARAM_StreamingStereo_MultPhase);
      out.widthFactor = once(r.PARAM_StreamingStereo_MultSeparation);
      out.limitAngle = once(r.PARAM_StreamingStereo_MaxAngle);
      out.monoBass = once(r.PARAM_StreamingStereo_StereoCenterBass);
      out.monoBassHz = once(r.PARAM_StreamingStereo_StereoCenterBass_Freq);
      out.rampStartHz = once(r.PARAM_StreamingStereo_Filter1);
      out.rampEndHz = once(r.PARAM_StreamingStereo_Filter2);
      break;
    default:
      break;
  }
}

}  // namespace quillon
