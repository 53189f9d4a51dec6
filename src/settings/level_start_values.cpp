#include <initializer_list>

#include "settings/processing_settings.h"

// The start values of the level settings (gains, levels, thresholds and
// strengths shown in dB) that no other start-up code sets. Their ranges do
// not hold the record's zero: the pages would show -100 dB while the stage
// ran at a gain of 0 (a restoration peak limit of nothing, a de-esser at
// full depth, an equaliser band muted). Where a stage has a usual value of
// its own (the declipper's margins, the effects' strengths) it starts
// there; otherwise 0 dB where the range holds it,
// as it leaves the programme's level alone; otherwise the end of the range
// where the stage does least (no clipping, no limiting, the least wet
// reverb, a full-scale threshold). The settings items take these as their
// start values (@processingValue), so the factory-default presets carry
// them too.

namespace quillon {

namespace {

using Real = float ProcessingSettings::*;

void set(ProcessingSettings& r, float value, std::initializer_list<Real> fields) {
  for (Real f : fields) r.*f = value;
}

#define QL_F(name) &ProcessingSettings::name
#define QL_10(p)                                                                                  \
  QL_F(p##1), QL_F(p##2), QL_F(p##3), QL_F(p##4), QL_F(p##5), QL_F(p##6), QL_F(p##7), QL_F(p##8), \
      QL_F(p##9), QL_F(p##10)
#define QL_8(p) \
  QL_F(p##0), QL_F(p##1), QL_F(p##2), QL_F(p##3), QL_F(p##4), QL_F(p##5), QL_F(p##6), QL_F(p##7)

// Full scale of the dynamics stages' levels (0 dB).
constexpr float kFullScale = 32768.0f;

// The declipper's, the effects' and the L-R boost's usual values.
void usualValues(ProcessingSettings& r) {
  r.PARAM_declipper_max_restored_peak = 4.0f;
  r.PARAM_declipper_AllowAddDynamics_static = 1.0f;
  r.PARAM_declipper_mp3_margin = 0.925f;
  r.PARAM_veil_margin = 0.9f;
  // The rest of the declipper's detection and restoration values: at the
  // record's zero (or its ranges' floors) every sample above half the clip
  // level would count as clipped, the tilt search would be off and the
  // reconstruction would stop after its fewest passes.
  r.PARAM_declipper_quality = 25.0f;
  r.PARAM_declipper_stepreduction = 0.87f;
  r.PARAM_declipper_maxdistortion = 0.11f;
  r.PARAM_declip_margin_definitely = 0.97f;
  r.PARAM_declip_margin_likely = 0.8f;
  r.PARAM_declip_margin_maybe = 0.67f;
  r.PARAM_not_clipped_if_below = 1020.0f;
  r.PARAM_only_declip_if_tilt_found = 1;
  r.PARAM_straight_line_margin = 0.45f;
  r.PARAM_clipped_if_below_short_term_margin = 0.27f;
  r.PARAM_clipped_if_below_short_term_margin_on = 1;
  r.PARAM_declipping_do_not_declip_if_not_needed_strength = 1.0f;
  r.PARAM_declipping_do_not_declip_if_not_needed_strength_more = 1.0f;
  r.PARAM_percentage_of_samples_in_history_to_remove = 0.31f;
  r.PARAM_percentage_of_samples_in_history_to_remove_short = 0.62f;
  r.PARAM_tilt_maximum_motion = 1.0f / 36.0f;  // 5 degrees
  r.PARAM_tilt_level_detection = 1;
  r.PARAM_tilt_minimum_level = -0.25f;
  r.PARAM_tilt_maximum_level = 0.25f;
  r.PARAM_declip_if = 3;  // either term
  r.PARAM_declip_if_long_margin = 0.92f;
  r.PARAM_dynamically_adjust_likely = 1;
  r.PARAM_dynamically_adjust_maybe = 1;
  r.PARAM_declipper_AllowAddDynamics_dynamic = 1.0f;
  r.PARAM_veil_normal_downspeed_dB_ms = 0.44f;
  r.PARAM_veil_after_spike_downspeed_dB_ms = 1.16f;
  r.PARAM_veil_downspeed_reduction_time_ms = 1.62f;
  r.PARAM_declipper_mp3 = 1;
  r.PARAM_declipper_mp3_margin_samples = 1;
  r.PARAM_HE_effectStrength = 1.0f;
  r.PARAM_HBRIGHTNESS_effectStrength = 1.0f;
  r.PARAM_HBRIGHTNESS_filterLevel = 2.0f;
  r.PARAM_AMBRIGHTNESS_effectStrength = 1.0f;
  r.PARAM_AMBRIGHTNESS_filterLevel = 2.0f;
  // -9 dB, the strength of the bass harmonics effects; the third of them
  // (same range as the second) starts there too.
  r.PARAM_BASSVELBRAN_multiply_effect = 0.35481339f;
  r.PARAM_DUVERODEVAZU_multiply_effect = 0.35481339f;
  r.PARAM_BASSVELBRAN_even_min_amp = 0.5f;
  r.PARAM_BASSVELBRAN_even_max_amp = 4.0f;
  // +2 dB; the L-R effects' own switch starts off.
  r.PARAM_StereoLminRBoost = 1.2589254f;
  // The stereo image keeps the programme's width and phase (100 %); at the
  // record's zero it would turn the output mono the moment it is on.
  r.PARAM_StereoPhaseWidth = 1.0f;
  r.PARAM_StereoPhaseAmplifier = 1.0f;
  // Its phase-difference limit at 180 degrees, the top of its range: no
  // limit. At the record's zero every bin's channels would take one common
  // phase, the side signal 4.4 dB down on music.
  r.PARAM_StereoPhaseMaxAngle = 1.0f;
  // The multipath and stream stereo stages alike: no phase limit, and the
  // stream's reductions at 100 % (none), so switching a stage on leaves the
  // image as it is until its reduction is set.
  r.PARAM_MultipathStereo_MaxAngle = 1.0f;
  r.PARAM_StreamingStereo_MaxAngle = 1.0f;
  r.PARAM_StreamingStereo_MultPhase = 1.0f;
  r.PARAM_StreamingStereo_MultSeparation = 1.0f;
  // A phase inversion is undone once the channels stay 150 degrees apart
  // for 5 s: between its range's ends (120 flips on wide reverb, 180 never).
  r.PARAM_StereoImage_PhaseFix_BadThreshold = 150.0f;
  // The FM signal's pilot at 9 % and RDS at 4 % of the full deviation,
  // the usual levels of a stereo transmitter with RDS.
  r.PARAM_FM_PilotVolume = 9.0f;
  r.PARAM_FM_RdsVolume = 4.0f;
  // Once the FM output is switched on it carries stereo with its pilot and
  // RDS: what a station's transmitter expects.
  r.PARAM_FM_StereoEncoder = 1;
  r.PARAM_FM_RdsEncoder = 1;
  // The MPX power limit on, at 0 dBr over 60 s with 75 kHz as full
  // deviation: what the FM signal of most administrations must keep to.
  r.PARAM_bs412_on = 1;
  r.PARAM_bs412_maxdev = 75.0f;
  r.PARAM_bs412_target_level = 0.0f;
  // Its safety limiter catches only what the slow gain cannot: short-term
  // power 5 dB over the limit and peaks five times that level (the top of
  // both ranges). The limit is BS.412's over 60 s; music's short-term power
  // swings some dB around its minute, and held to the limit itself (0 dB,
  // and peaks at 100 % of it, the ranges' bottom) loud music came out 6 dB
  // down with the composite's peaks at -3 dB, the minute 2.5 dB under the
  // limit.
  r.PARAM_bs412_power_push = 5.0f;
  r.PARAM_bs412_remove_remaining_peaks_above = 5.0f;
  // The final limiter's pre-amp at 100 %: the limiter sees the programme at
  // the level the chain hands it (the bottom of its range, 10 %, would be
  // 20 dB down).
  r.PARAM_FinalLimiterPreAmp = 1.0f;
}

void zeroDecibels(ProcessingSettings& r) {
  set(r, 1.0f,
      {// Noise reduction multipliers, main and microphone path.
       QL_F(PARAM_pnr_min_multiplier), QL_F(PARAM_pnr_avg_multiplier),
       QL_F(PARAM_pnr_min_multiplier_MIC), QL_F(PARAM_pnr_avg_multiplier_MIC),
       // The microphones' own levels.
       QL_F(PARAM_MIC_Virtual_0_level), QL_F(PARAM_MIC_Virtual_1_level),
       // The quick adjustments multiply other settings: 0 dB changes none.
       QL_F(PARAM_QUICK_ExtraLoudness), QL_F(PARAM_QUICK_Density), QL_F(PARAM_QUICK_Bass_Density),
       QL_F(PARAM_QUICK_Bass_BandMix), QL_F(PARAM_QUICK_KORB), QL_F(PARAM_QUICK_Mids_Density),
       QL_F(PARAM_QUICK_Mids_BandMix), QL_F(PARAM_QUICK_Presence_Density),
       QL_F(PARAM_QUICK_Presence_BandMix), QL_F(PARAM_QUICK_Highs_Density),
       QL_F(PARAM_QUICK_Highs_BandMix),
       // Low level boost: no extra boost.
       QL_F(PARAM_Llb_threshold_max_boost), QL_F(PARAM_Llb_jump_protection_threshold),
       // AGC and multiband relative levels, a flat multiband equaliser.
       QL_F(PARAM_PreCompBass_MaxRelVolume),
       QL_F(PARAM_multiband_loud_frequency_protection_strength), QL_10(PARAM_MultibandEqualize),
       QL_F(PARAM_Singleband3A_ADAPTIVE_dynamic_threshold_max_boost),
       QL_F(PARAM_StereoDelay_Maximum),
       // Bass effects and the KORB equaliser's strength.
       QL_F(PARAM_korb_korbEqualizer_effectStrength),
       QL_F(PARAM_BASSCLIPPER_extra_soft_mode_post_clip_level),
       // BS.412 and R128 drive and the loudness link's peak compressor.
       QL_F(PARAM_r128_amplification), QL_F(PARAM_bs412_amplification),
       QL_F(PARAM_bs412_peak_compressor_threshold),
       QL_F(PARAM_bs412_peak_compressor_threshold_max_boost),
       QL_F(PARAM_bs412_peak_compressor_max_att_max_boost),
       QL_F(PARAM_bs412_peak_compressor_maximum_attenuation),
       QL_F(PARAM_bs412_peak_compressor_threshold_release_rate),
       QL_F(PARAM_bs412_peak_compressor_experimental_headroom), QL_F(PARAM_bs412_r128_maxdev),
       QL_8(PARAM_bs412_interval_level_band),
       // The clipper's levels.
       QL_F(PARAM_Loudness_Normal), QL_F(PARAM_clipper_limit_instead_attenuation),
       QL_F(PARAM_Loudness_PreLimiter_Level_Clip),
       QL_F(PARAM_Loudness_PreLimiter_Level_Clip_Threshold),
       QL_F(PARAM_clipper_abdp_highs_stricter_clipping_remove_spikes_conservative_above_threshold),
       QL_F(PARAM_clipper_abdp_highs_stricter_clipping_remove_spikes_aggressive_strength_clip),
       QL_F(
           PARAM_clipper_abdp_midhighs_stricter_clipping_remove_spikes_conservative_above_threshold),
       QL_F(PARAM_clipper_abdp_midhighs_stricter_clipping_remove_spikes_aggressive_strength_clip),
       QL_F(PARAM_clipper_new_highs_gap_protection_preclip_level),
       QL_F(PARAM_Loudness_sloppy_followup_distortion), QL_F(PARAM_bass_clipping_delay_maxlevel),
       QL_F(PARAM_Loudness_strict_never_raise_above), QL_F(PARAM_Loudness_clipat),
       QL_F(PARAM_Loudness_abdp_midbass_clipping_level),
       QL_F(PARAM_Loudness_abdp_mids_clipping_level),
       QL_F(PARAM_Loudness_abdp_highs_clipping_level),
       // The composite clipper and the AM output.
       QL_F(PARAM_Loudness_composite), QL_F(PARAM_composite_clipper_normal_also_level),
       QL_F(PARAM_AM_AsymmetryHeadroom)});
}

// Ranges without 0 dB, or whose 0 dB acts: the end where the stage does
// least.
void leastActing(ProcessingSettings& r) {
  // A band clips from 20 on no more.
  set(r, 20.0f, {QL_10(PARAM_MultibandClip)});
  // The adaptive single band's limiters at their top (+30 dB).
  set(r, 32.0f,
      {QL_F(PARAM_Singleband3A_ADAPTIVE_iltellilimit_offset),
       QL_F(PARAM_Singleband3A_ADAPTIVE_limiter)});
  // -24 dB, the least wet reverb.
  r.PARAM_stereo_reverb_wet = 0.0625f;
  // The KORB compressor's threshold and clip at full scale.
  r.PARAM_korb_Singleband_threshold = kFullScale;
  r.PARAM_korb_Singleband_clip = kFullScale;
  // Low level boost stops at -6 dB, the top of its range.
  r.PARAM_Llb_threshold_stop = 16384.0f;
  // The extra-loudness de-esser is off from 199,998 on (its item's top).
  r.PARAM_MAIN_loudness_deesser = 199998.0f;
  // The clipper's asymptotic curve is off at its item's top (+11.8 dB); at
  // 0 dB it would take 3 dB off every frame the clipper touches, audio
  // under the ceiling included.
  r.PARAM_asymptotic_clipper = 3.91f;
}

// The transmitter low-passes: at the record's zero one ticked on would cut
// the whole programme. (Start values that would change the tuned presets'
// sound, the clipper's bass bands and the voice detection's bands among
// them, wait for those presets to be tuned with them.)
void frequencies(ProcessingSettings& r) {
  // The transmitter low-passes: the chain's own cut-offs when no settings
  // reach it (15 kHz for FM, under the 19 kHz pilot; 10 kHz for AM).
  r.PARAM_FM_LowpassFilterFrequency = 15000.0f;
  r.PARAM_AM_LowpassFilterFrequency = 10000.0f;
  // The FM one on: an FM multiplex carries audio up to 15 kHz only. Without
  // it the programme's highs above 15 kHz went into the composite about
  // 27 dB under the band below (up under the 19 kHz pilot, and their stereo
  // part folded into the sub-carrier's sidebands).
  r.PARAM_FM_LowpassFilterFrequency_Enabled = 1;
  // The composite goes out pre-emphasised at 50 us: a transmitter fed a
  // composite adds none, and every FM receiver de-emphasises, so without it
  // the listener gets the highs 10 dB short at 10 kHz. Stations under the
  // 75 us rule set "Pre-emphasis time" (its zero is 50 us).
  r.PARAM_FM_PreemphasisEnabled = 1;
}

#undef QL_8
#undef QL_10
#undef QL_F

}  // namespace

void setLevelStartValues(ProcessingSettings& r) {
  usualValues(r);
  zeroDecibels(r);
  leastActing(r);
  frequencies(r);
}

}  // namespace quillon
