#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "settings/processing_settings.h"

// The start values of the multiband compressors' settings (Multiband 1 and
// 2, natural dynamics, both Auto EQs, the AGC and microphone multibands and
// the microphone AGC, the post-AGC and wideband compressors) and of the
// AGC's speeds. Most of these settings have ranges that do not hold the
// record's zero: at zero a band's drive, output level, threshold or limit
// multiplies the programme by 0 or limits it to nothing, and zero speeds
// and frequencies leave nothing sound to run. The values below pass the
// programme at its level: every level at 0 dB, thresholds 10 dB under full
// scale at a gentle 3:1, every limiter and clipper at its top (off), the
// band frequencies spread as the bands' defaults are (log-spaced from 50 Hz
// to 15 kHz). The settings items take these as their start values too
// (@processingValue), so the factory-default presets carry them.

namespace quillon {

namespace {

using Real = float ProcessingSettings::*;
using Whole = int32_t ProcessingSettings::*;
using Flag = uint8_t ProcessingSettings::*;

#define QL_F(name) &ProcessingSettings::name
// A band family's fields STEM_bandK SUFFIX, bands 0 to 2, 3, 7 or 8.
#define QL_B3(p, s) QL_F(p##_band0##s), QL_F(p##_band1##s), QL_F(p##_band2##s)
#define QL_B4(p, s) QL_B3(p, s), QL_F(p##_band3##s)
#define QL_B8(p, s) \
  QL_B4(p, s), QL_F(p##_band4##s), QL_F(p##_band5##s), QL_F(p##_band6##s), QL_F(p##_band7##s)
#define QL_B9(p, s) QL_B8(p, s), QL_F(p##_band8##s)
// Fields STEM_0 to STEM_8.
#define QL_N9(p)                                                                             \
  QL_F(p##_0), QL_F(p##_1), QL_F(p##_2), QL_F(p##_3), QL_F(p##_4), QL_F(p##_5), QL_F(p##_6), \
      QL_F(p##_7), QL_F(p##_8)
// Bands 1 to 8 (a left slope, which band 0 does not have).
#define QL_L8(p)                                                                       \
  QL_F(p##_band1), QL_F(p##_band2), QL_F(p##_band3), QL_F(p##_band4), QL_F(p##_band5), \
      QL_F(p##_band6), QL_F(p##_band7), QL_F(p##_band8)

void set(ProcessingSettings& r, float value, std::initializer_list<Real> fields) {
  for (Real f : fields) r.*f = value;
}

void set(ProcessingSettings& r, uint8_t value, std::initializer_list<Flag> fields) {
  for (Flag f : fields) r.*f = value;
}

// The span the bands' default frequencies are spread over.
constexpr double kSpreadLowHz = 50.0;
constexpr double kSpreadHighHz = 15000.0;

// The first `count` band frequencies log-spaced from 50 Hz to 15 kHz (both
// included) in whole hertz; the bands above them (not in use) at the top,
// so a larger band count starts from rising frequencies.
void spreadBands(ProcessingSettings& r, Whole countField, int32_t count,
                 std::initializer_list<Real> fields) {
  r.*countField = count;
  int32_t k = 0;
  for (Real f : fields) {
    double hz = kSpreadHighHz;
    if (k < count - 1)
      hz = std::round(kSpreadLowHz *
                      std::pow(kSpreadHighHz / kSpreadLowHz, static_cast<double>(k) / (count - 1)));
    r.*f = static_cast<float>(hz);
    ++k;
  }
}

// Threshold 10 dB under full scale (32768 is 0 dB).
constexpr float kThreshold = 10362.0f;
// A band limit or clipper at +18 dB, the top of its item: the band passes.
constexpr float kLimitTop = 260285.47f;
constexpr float kRatio = 3.0f;
constexpr float kAttackMs = 20.0f;    // time to drop 86 %
constexpr float kReleaseMs = 500.0f;  // time to rise 10 dB
constexpr float kSlope = 24.0f;       // dB per octave
// The gain computers' speeds and detection as a new gain-computer block
// has them: 50 ms limiter release, 10 ms RMS and peak smoothing, 100 Hz
// bass detection; the loud-burst and limiter-distortion settings at their
// gentlest ends.
constexpr float kLimiterReleaseMs = 50.0f;
constexpr float kRmsBlockMs = 10.0f;
constexpr float kPeakSmoothingMs = 10.0f;
constexpr float kPeakBassHz = 100.0f;
// The attack and release speed limits' "unlimited" (their items hold 49
// dB/s and above as that).
constexpr float kUnlimitedSpeed = 49.0f;

// The engine kind's band fields of Multiband 1 (stem Multiband4) and 2
// (Multiband5): speed limits unlimited, attack and release shapes x1, no
// band low-pass, 50 ms limit speed, gate speed x1 and its gate target at
// 0 dB, band density 0 dB, no symmetry distance, sudden-drop protection
// from -6 dB to -30 dB, the adaptive gate at its lowest (-100 dB, open).
#define QL_ENGINE_BANDS(p, a)                                                                      \
  do {                                                                                             \
    set(r, kUnlimitedSpeed,                                                                        \
        {QL_B9(p##_attackSpeedThreshold, ), QL_B9(p##_releaseSpeedThreshold, )});                  \
    set(r, 1.0f,                                                                                   \
        {QL_B9(p##_attackResistance, ), QL_B9(p##_releaseResistance, ), QL_B9(p##_DensityDrive, ), \
         QL_B9(p##_gate_speed, ), QL_F(p##_gate_speed)});                                          \
    set(r, 24000.0f, {QL_B9(p##_lowpass_filter_start, )});                                         \
    set(r, 50.0f, {QL_B9(p##_limit_speed, )});                                                     \
    set(r, 0.5f, {QL_B9(p##_sdp_threshold, )});                                                    \
    set(r, 0.03125f, {QL_B9(p##_sdp_threshold_end, )});                                            \
    set(r, 1.0e-5f, {QL_B9(a##_ADAPTIVE_green_line_gate, )});                                      \
  } while (false)

// Multiband 1's and 2's compressor bands (stems Multiband3, Multiband5):
// threshold, 3:1 (also the most a progressive ratio reaches), attack,
// release, 0 dB band mix, full flat tops.
#define QL_COMPRESSOR_BANDS(p)                                                      \
  do {                                                                              \
    set(r, kThreshold, {QL_B9(p##_threshold, )});                                   \
    set(r, kRatio, {QL_B9(p##_ratio, ), QL_B9(p##_ratio, _max)});                   \
    set(r, kAttackMs, {QL_B9(p##_downspeed, )});                                    \
    set(r, kReleaseMs, {QL_B9(p##_upspeed, )});                                     \
    set(r, 1.0f, {QL_B9(p##_amplification_out, ), QL_B9(p##_wavessquaredvalue, )}); \
  } while (false)
// Their adaptive kind's bands (stems Multiband4A, Multiband5A): mid/side
// work at 0 dB and 1:1, no boost, no speed-up, the detection at its own
// speed, 50 ms limiter release and a 3 s transition.
#define QL_ADAPTIVE_BANDS(a)                                                                    \
  do {                                                                                          \
    set(r, 1.0f,                                                                                \
        {QL_B9(a##_ADAPTIVE_matrix_lminr_boost, ), QL_B9(a##_ADAPTIVE_matrix_threshold, ),      \
         QL_B9(a##_ADAPTIVE_matrix_ratio, ), QL_B9(a##_ADAPTIVE_dynamic_threshold_max_boost, ), \
         QL_B9(a##_sdp_speedup, ), QL_B9(a##_ADAPTIVE_dynamic_control, )});                     \
    set(r, 0.125f, {QL_B9(a##_ADAPTIVE_matrix_reducestereo_channelmix, )});                     \
    set(r, kLimiterReleaseMs, {QL_B9(a##_ADAPTIVE_limiter_release, )});                         \
    set(r, 3.0f, {QL_B9(a##_ADAPTIVE_variance_time_sec, )});                                    \
  } while (false)

void multiband1(ProcessingSettings& r) {
  QL_ENGINE_BANDS(PARAM_Multiband4, PARAM_Multiband4A);
  set(r, 1.0f, {QL_B9(PARAM_Multiband4_gate_target_level, )});
  // The spectral balance thresholds at their lowest, 0 dB.
  set(r, 1.0f,
      {QL_N9(PARAM_Multiband4_compress2_spectral_balance_threshold),
       QL_N9(PARAM_Multiband5_compress2_spectral_balance_threshold)});
  // The gain computers' own band fields.
  set(r, 1.0f,
      {QL_B9(PARAM_Multiband3_max_release_speedup, ), QL_B9(PARAM_Multiband3_fast_release_faster, ),
       QL_B9(PARAM_Multiband3_fast_enable_minimum_drop, ), QL_B9(PARAM_Multiband3_attack_gamma, ),
       QL_B9(PARAM_Multiband3_release_gamma, )});
  set(r, 1.1f, {QL_B9(PARAM_Multiband3_fast_attack_ratio, )});
  set(r, 0.002f, {QL_B9(PARAM_Multiband3_limiter_attack_distortion, )});
  set(r, kLimiterReleaseMs, {QL_B9(PARAM_Multiband3_clip_release, )});
  set(r, kRmsBlockMs, {QL_B9(PARAM_Multiband3_RMS_block_size, )});
  set(r, kPeakSmoothingMs, {QL_B9(PARAM_Multiband3_PEAK_base_value, )});
  set(r, kPeakBassHz, {QL_B9(PARAM_Multiband3_PEAK_bass_sensitivity, )});
  spreadBands(r, QL_F(PARAM_Multiband3_Bands), 5, {QL_B9(PARAM_Multiband3_Freq, )});
  set(r, 1.0f,
      {QL_F(PARAM_Multiband3_Drive), QL_F(PARAM_Multiband3_Amplification),
       QL_F(PARAM_Multiband3_DensityDrive), QL_F(PARAM_Multiband3_TotalMultiplier),
       QL_F(PARAM_Multiband3_AttackMultiplier), QL_F(PARAM_Multiband3_ReleaseMultiplier),
       QL_F(PARAM_Multiband3_ReleaseHoldMultiplier)});
  set(r, 24000.0f, {QL_F(PARAM_Multiband3_Preemphasis_upto)});
  QL_COMPRESSOR_BANDS(PARAM_Multiband3);
  // The band limit and the band clipper at their tops let every band
  // through.
  set(r, kLimitTop, {QL_B9(PARAM_Multiband3_clip, ), QL_B9(PARAM_Multiband4_clip_instead, )});
  set(r, kSlope,
      {QL_L8(PARAM_Multiband3_steepness_left), QL_B8(PARAM_Multiband3_steepness_right, )});
  QL_ADAPTIVE_BANDS(PARAM_Multiband4A);
}

void multiband2(ProcessingSettings& r) {
  QL_ENGINE_BANDS(PARAM_Multiband5, PARAM_Multiband5A);
  set(r, 1.0f, {QL_B9(PARAM_Multiband5_max_release_speedup, )});
  set(r, 24000.0f, {QL_F(PARAM_Multiband5_Preemphasis_upto)});
  spreadBands(r, QL_F(PARAM_Multiband5_Bands), 5, {QL_B9(PARAM_Multiband5_Freq, )});
  set(r, 1.0f,
      {QL_F(PARAM_Multiband5_Drive), QL_F(PARAM_Multiband5_Amplification),
       QL_F(PARAM_Multiband5_DensityDrive), QL_F(PARAM_Multiband5_TotalMultiplier),
       QL_F(PARAM_Multiband5_AttackMultiplier), QL_F(PARAM_Multiband5_ReleaseMultiplier)});
  QL_COMPRESSOR_BANDS(PARAM_Multiband5);
  // The band limit "off" (2050000 and above); the band clipper at its
  // top, +18 dB.
  set(r, 2050000.0f, {QL_B9(PARAM_Multiband5_clip, )});
  set(r, kLimitTop, {QL_B9(PARAM_Multiband5_clip_instead, )});
  set(r, kSlope,
      {QL_B9(PARAM_Multiband5_steepness_left, ), QL_B9(PARAM_Multiband5_steepness_right, )});
  QL_ADAPTIVE_BANDS(PARAM_Multiband5A);
}

// Natural dynamics: the bands' expanders start as a new expander block
// does (multiplier 1, punch detection on, x1 punch less 0.5, 16.6 ms rise,
// x2 spread, smoothing 1 and 0.05 dB/ms, the new method x0.4 less 0.1 up
// to 100 %, follow speed 0.00001), at the global multiplier x1.
void naturalDynamics(ProcessingSettings& r) {
  spreadBands(r, QL_F(PARAM_NATURALDYNAMICS_Bands), 5, {QL_B9(PARAM_NATURALDYNAMICS_Freq, )});
  set(r, kSlope,
      {QL_L8(PARAM_NATURALDYNAMICS_steepness_left),
       QL_B8(PARAM_NATURALDYNAMICS_steepness_right, )});
  set(r, 1.0f, {QL_B9(PARAM_NATURALDYNAMICS_wavessquaredvalue, )});
  set(r, kRmsBlockMs, {QL_B9(PARAM_NATURALDYNAMICS_RMS_block_size, )});
  set(r, kPeakSmoothingMs, {QL_B9(PARAM_NATURALDYNAMICS_PEAK_base_value, )});
  set(r, kPeakBassHz, {QL_B9(PARAM_NATURALDYNAMICS_PEAK_bass_sensitivity, )});
  set(r, 1.0f,
      {QL_F(PARAM_Expander_Multiplier_total), QL_B9(PARAM_Expander_Multiplier, ),
       QL_B9(PARAM_Expander_PunchMultiply, ), QL_B9(PARAM_Expander_SmoothLeft, ),
       QL_B9(PARAM_Expander_NewMax, )});
  // Spike removal off (10 and above): the item's range does not reach a
  // new block's 1.0.
  set(r, 10.0f, {QL_B9(PARAM_Expander_BigSpikeRemoval, )});
  set(r, uint8_t{1}, {QL_B9(PARAM_Expander_PunchOn, )});
  set(r, 0.5f, {QL_B9(PARAM_Expander_PunchSubtract, )});
  set(r, 0.0166f, {QL_B9(PARAM_Expander_PunchRiseTime, )});
  set(r, 2.0f, {QL_B9(PARAM_Expander_PunchSpreadTime, )});
  set(r, 0.05f, {QL_B9(PARAM_Expander_SmoothRight, )});
  set(r, 0.4f, {QL_B9(PARAM_Expander_NewMul, )});
  set(r, 0.1f, {QL_B9(PARAM_Expander_NewSub, )});
  set(r, 0.00001f, {QL_B9(PARAM_Expander_FollowSpeed, )});
}

// Auto EQ (both): each band's target at 0 dB relative, its output at 0 dB,
// kick time x1 and a 1,000 s adjust time (the middle of its range).
void autoEq(ProcessingSettings& r) {
  spreadBands(r, QL_F(PARAM_NCME_Bands), 5, {QL_B9(PARAM_NCME_Freq, )});
  spreadBands(r, QL_F(PARAM_NCME_BASS_Bands), 5, {QL_B9(PARAM_NCME_BASS_Freq, )});
  set(r, 1.0f, {QL_F(PARAM_NCME_AttackMultiplier), QL_F(PARAM_NCME_BASS_AttackMultiplier)});
  set(r, 1000.0f, {QL_F(PARAM_NCME_ReleaseMultiplier), QL_F(PARAM_NCME_BASS_ReleaseMultiplier)});
  set(r, 32768.0f, {QL_B9(PARAM_NCME_threshold, ), QL_B9(PARAM_NCME_BASS_threshold, )});
  set(r, 1.0f,
      {QL_B9(PARAM_NCME_amplification_out, ), QL_B9(PARAM_NCME_BASS_amplification_out, ),
       QL_B9(PARAM_NCME_wavessquaredvalue, ), QL_B9(PARAM_NCME_BASS_wavessquaredvalue, )});
  set(r, kSlope,
      {QL_B9(PARAM_NCME_steepness_left, ), QL_B9(PARAM_NCME_steepness_right, ),
       QL_B9(PARAM_NCME_BASS_steepness_left, ), QL_B9(PARAM_NCME_BASS_steepness_right, )});
}

// The microphone multiband as Multiband 1; its speed limits at their tops
// (unlimited), attack and release shapes x1, gate speed x1, no low-pass
// (24 kHz) and 50 ms limit speed.
void micMultiband(ProcessingSettings& r) {
  spreadBands(r, QL_F(PARAM_MULTIBAND3_MIC_Bands), 5, {QL_B9(PARAM_MULTIBAND3_MIC_Freq, )});
  set(r, 1.0f,
      {QL_F(PARAM_MULTIBAND3_MIC_Drive), QL_F(PARAM_MULTIBAND3_MIC_Amplification),
       QL_F(PARAM_MULTIBAND3_MIC_DensityDrive), QL_F(PARAM_MULTIBAND3_MIC_AttackMultiplier),
       QL_F(PARAM_MULTIBAND3_MIC_ReleaseMultiplier), QL_F(PARAM_MULTIBAND3_MIC_TotalMultiplier)});
  set(r, kThreshold, {QL_B9(PARAM_MULTIBAND3_MIC_threshold, )});
  set(r, kRatio, {QL_B9(PARAM_MULTIBAND3_MIC_ratio, ), QL_B9(PARAM_MULTIBAND3_MIC_ratio, _max)});
  set(r, kAttackMs, {QL_B9(PARAM_MULTIBAND3_MIC_downspeed, )});
  set(r, kReleaseMs, {QL_B9(PARAM_MULTIBAND3_MIC_upspeed, )});
  set(r, kUnlimitedSpeed,
      {QL_B9(PARAM_MULTIBAND3_MIC_attackSpeedThreshold, ),
       QL_B9(PARAM_MULTIBAND3_MIC_releaseSpeedThreshold, )});
  set(r, 50.0f, {QL_B9(PARAM_MULTIBAND3_MIC_limit_speed, )});
  set(r, 1.0f,
      {QL_F(PARAM_MULTIBAND3_MIC_gate_speed), QL_B9(PARAM_MULTIBAND3_MIC_max_release_speedup, )});
  set(r, 1.0f,
      {QL_B9(PARAM_MULTIBAND3_MIC_attackResistance, ),
       QL_B9(PARAM_MULTIBAND3_MIC_releaseResistance, ), QL_B9(PARAM_MULTIBAND3_MIC_gate_speed, ),
       QL_B9(PARAM_MULTIBAND3_MIC_DensityDrive, ), QL_B9(PARAM_MULTIBAND3_MIC_amplification_out, ),
       QL_B9(PARAM_MULTIBAND3_MIC_wavessquaredvalue, )});
  set(r, kLimitTop,
      {QL_B9(PARAM_MULTIBAND3_MIC_clip, ), QL_B9(PARAM_MULTIBAND3_MIC_clip_instead, )});
  set(r, 24000.0f, {QL_B9(PARAM_MULTIBAND3_MIC_lowpass_filter_start, )});
  set(r, kSlope,
      {QL_B9(PARAM_MULTIBAND3_MIC_steepness_left, ),
       QL_B9(PARAM_MULTIBAND3_MIC_steepness_right, )});
}

// The AGC multiband: two bands (a bass band and the rest, parted near
// 220 Hz) at 0 dB relative volumes and start level, 3:1 above the target,
// one second to drop, five to rise 10 dB, speed limits at their tops, a
// 1 s window half-life moving at most 1 dB/s; mid/side work at 0 dB and
// 1:1, sudden-drop protection from -6 dB down to -30 dB at its own speed.
// The AGC's own speeds: a rise of 1.9 dB/s per 6 dB (the compressor's
// reference rise speed) and a fall of 7.5 dB/s per 6 dB.
void agc(ProcessingSettings& r) {
  r.PARAM_AGC2_UseTwoBands = 2;
  const float frequencies[4] = {50.0f, 1000.0f, 4000.0f, 15000.0f};
  const Real bands[4] = {QL_B4(PARAM_AGC2_Freq, )};
  for (int32_t k = 0; k < 4; ++k) r.*bands[k] = frequencies[k];
  set(r, kSlope,
      {QL_F(PARAM_AGC2_steepness_left_band1), QL_F(PARAM_AGC2_steepness_left_band2),
       QL_F(PARAM_AGC2_steepness_left_band3), QL_B3(PARAM_AGC2_steepness_right, )});
  set(r, 1.0f,
      {QL_B4(PARAM_AGC2_wavessquaredvalue, ),
       QL_F(PARAM_AGC2_StartupLevel),
       QL_F(PARAM_AGC2_gate_speed),
       QL_F(PARAM_AGC2BASS_DualbandVol0),
       QL_F(PARAM_AGC2BASS_DualbandVol1),
       QL_F(PARAM_AGC2_DualbandVol2),
       QL_F(PARAM_AGC2_DualbandVol3),
       QL_B4(PARAM_AGC2BASS_matrix_threshold_relative, ),
       QL_F(PARAM_Agc2_matrix_lminr_boost),
       QL_F(PARAM_Agc2_matrix_threshold),
       QL_F(PARAM_Agc2_matrix_ratio),
       QL_F(PARAM_AGC2BASS_window_inside_halflife),
       QL_F(PARAM_AGC2_window_inside_halflife),
       QL_F(PARAM_AGC2_window_inside_halflife_band2),
       QL_F(PARAM_AGC2BASS_window_inside_maxup),
       QL_F(PARAM_AGC2_window_inside_maxup),
       QL_F(PARAM_AGC2_window_inside_maxup_band2),
       QL_F(PARAM_AGC2BASS_window_inside_maxdown),
       QL_F(PARAM_AGC2_window_inside_maxdown),
       QL_F(PARAM_AGC2_window_inside_maxdown_band2),
       QL_B4(PARAM_AGC2A_ADAPTIVE_dynamic_threshold_max_boost, ),
       QL_B4(PARAM_AGC2A_ADAPTIVE_dynamic_control, ),
       QL_B4(PARAM_AGC2A_sdp_speedup, )});
  set(r, 1.0f,
      {QL_F(PARAM_AGC2_window_inside_halflife_band3), QL_F(PARAM_AGC2_window_inside_maxup_band3),
       QL_F(PARAM_AGC2_window_inside_maxdown_band3), QL_B4(PARAM_AGC2_sdp_speedup, ),
       QL_F(PARAM_AGC2BASS_link_min_all_high_band2), QL_F(PARAM_AGC2BASS_link_min_all_high_band3),
       QL_B4(PARAM_AGC2A_ADAPTIVE_gate_target_level, )});
  set(r, 1.0e-5f, {QL_B4(PARAM_AGC2A_ADAPTIVE_green_line_gate, )});
  // The bass band's links at their loosest (their tops), no symmetry
  // distance, the pre-AGC speeds at x1.
  set(r, 15.848932f, {QL_F(PARAM_AGC2BASS_link_1_0)});
  set(r, 3.9810717f,
      {QL_F(PARAM_AGC2BASS_link_min_all_bass), QL_F(PARAM_AGC2BASS_link_min_all_high)});
  set(r, 1.0f,
      {QL_F(PARAM_AGC2_max_release_speedup), QL_F(PARAM_AGC2_downspeed_PRE),
       QL_F(PARAM_AGC2_upspeed_PRE)});
  set(r, kRatio, {QL_F(PARAM_Dualband_Ratio)});
  set(r, 0.125f, {QL_F(PARAM_Agc2_matrix_reducestereo_channelmix)});
  set(r, 1000.0f,
      {QL_F(PARAM_AGC2BASS_downspeed), QL_F(PARAM_AGC2_downspeed), QL_F(PARAM_AGC2_downspeed2),
       QL_F(PARAM_AGC2_downspeed3)});
  set(r, 5000.0f,
      {QL_F(PARAM_AGC2BASS_upspeed), QL_F(PARAM_AGC2_upspeed), QL_F(PARAM_AGC2_upspeed2),
       QL_F(PARAM_AGC2_upspeed3)});
  set(r, kUnlimitedSpeed,
      {QL_F(PARAM_AGC2BASS_attackSpeedThreshold), QL_F(PARAM_AGC2_attackSpeedThreshold),
       QL_F(PARAM_AGC2_attackSpeedThreshold2), QL_F(PARAM_AGC2_attackSpeedThreshold3),
       QL_F(PARAM_AGC2BASS_releaseSpeedThreshold), QL_F(PARAM_AGC2_releaseSpeedThreshold),
       QL_F(PARAM_AGC2_releaseSpeedThreshold2), QL_F(PARAM_AGC2_releaseSpeedThreshold3)});
  set(r, 0.5f, {QL_B4(PARAM_AGC2_sdp_threshold, )});
  set(r, 0.03125f, {QL_B4(PARAM_AGC2_sdp_threshold_end, )});
  set(r, 5.001e-6f, {QL_F(PARAM_DualbandAtt1), QL_F(PARAM_DualbandAtt2)});
  // The AGC's gate at its lowest (the record's zero let every level rise at
  // full speed), no speech reduction, the pre-AGC target at 0 dB; the
  // separate bass and highs AGCs at 100 Hz and 6 kHz, 12 dB/oct, at 0 dB
  // offset and extra loudness.
  set(r, 0.871f, {QL_F(PARAM_Dualband_GatingLevel)});
  set(r, 1.0f,
      {QL_F(PARAM_DualbandVol_VoiceDetectionThresholdReduction), QL_F(PARAM_DualbandVol1_PRE),
       QL_F(PARAM_Dualband_SeparateBass_agcbass_offset),
       QL_F(PARAM_Dualband_SeparateBass_agcbass_extra_loudness),
       QL_F(PARAM_Dualband_SeparateHigh_agchigh_offset),
       QL_F(PARAM_Dualband_SeparateHigh_agchigh_extra_loudness)});
  set(r, 100.0f, {QL_F(PARAM_Dualband_SeparateBass_freq)});
  set(r, 6000.0f, {QL_F(PARAM_Dualband_SeparateHigh_freq)});
  set(r, 12.0f,
      {QL_F(PARAM_Dualband_SeparateBass_freq_steepness),
       QL_F(PARAM_Dualband_SeparateHigh_freq_steepness)});
  set(r, 2.0e-4f, {QL_F(PARAM_DualbandDec1), QL_F(PARAM_DualbandDec2)});
}

// The microphone AGC as the AGC multiband's first band, at 0 dB drive and
// its 0 dB target.
void micAgc(ProcessingSettings& r) {
  set(r, 1.0f, {QL_F(PARAM_DualbandDrive_MIC), QL_F(PARAM_AGC2_max_release_speedup_MIC)});
  set(r, 32768.0f, {QL_F(PARAM_DualbandVol1_MIC)});
  set(r, kRatio, {QL_F(PARAM_Dualband_Ratio_MIC)});
  set(r, 1000.0f, {QL_F(PARAM_AGC2_downspeed_MIC)});
  set(r, 5000.0f, {QL_F(PARAM_AGC2_upspeed_MIC)});
  set(r, kUnlimitedSpeed,
      {QL_F(PARAM_AGC2_attackSpeedThreshold_MIC), QL_F(PARAM_AGC2_releaseSpeedThreshold_MIC)});
}

// The post-AGC and wideband compressors: 3:1 from 0 dB relative to the AGC
// target (post-AGC) or 10 dB under full scale (wideband), 20 ms attack,
// 500 ms release, no limit, every speed factor x1, loud-burst protection at
// its gentlest, the gain computer's detection as above.
void singlebands(ProcessingSettings& r) {
  set(r, 1.0f, {QL_F(PARAM_Singleband1_threshold)});
  set(r, kThreshold, {QL_F(PARAM_Singleband2_threshold)});
  set(r, kRatio, {QL_F(PARAM_Singleband1_ratio), QL_F(PARAM_Singleband2_ratio)});
  set(r, kAttackMs, {QL_F(PARAM_Singleband1_downspeed), QL_F(PARAM_Singleband2_downspeed)});
  set(r, kReleaseMs, {QL_F(PARAM_Singleband1_upspeed), QL_F(PARAM_Singleband2_upspeed)});
  set(r, kLimitTop, {QL_F(PARAM_Singleband1_clip), QL_F(PARAM_Singleband2_clip)});
  set(r, 1.0f,
      {QL_F(PARAM_Singleband1_TotalMultiplier), QL_F(PARAM_Singleband2_TotalMultiplier),
       QL_F(PARAM_Singleband1_fast_release_faster), QL_F(PARAM_Singleband2_fast_release_faster),
       QL_F(PARAM_Singleband1_fast_enable_minimum_drop),
       QL_F(PARAM_Singleband2_fast_enable_minimum_drop), QL_F(PARAM_Singleband1_attack_gamma),
       QL_F(PARAM_Singleband2_attack_gamma), QL_F(PARAM_Singleband1_release_gamma),
       QL_F(PARAM_Singleband2_release_gamma), QL_F(PARAM_Singleband2_amplification),
       QL_F(PARAM_Singleband2_DensityDrive), QL_F(PARAM_Singleband2_amplification_out)});
  set(r, 1.25f,
      {QL_F(PARAM_Singleband1_fast_attack_ratio), QL_F(PARAM_Singleband2_fast_attack_ratio)});
  set(r, 0.002f,
      {QL_F(PARAM_Singleband1_limiter_attack_distortion),
       QL_F(PARAM_Singleband2_limiter_attack_distortion)});
  set(r, kLimiterReleaseMs,
      {QL_F(PARAM_Singleband1_clip_release), QL_F(PARAM_Singleband2_clip_release)});
  set(r, kRmsBlockMs,
      {QL_F(PARAM_Singleband1_RMS_block_size), QL_F(PARAM_Singleband2_RMS_block_size)});
  set(r, kPeakSmoothingMs,
      {QL_F(PARAM_Singleband1_PEAK_base_value), QL_F(PARAM_Singleband2_PEAK_base_value)});
  set(r, kPeakBassHz,
      {QL_F(PARAM_Singleband1_PEAK_bass_sensitivity),
       QL_F(PARAM_Singleband2_PEAK_bass_sensitivity)});
  // The microphone's and the BS.412 stage's copies of the wideband
  // compressor's main settings.
  set(r, kThreshold,
      {QL_F(PARAM_Singleband2_threshold_MIC), QL_F(PARAM_Singleband2_threshold_412)});
  set(r, kRatio, {QL_F(PARAM_Singleband2_ratio_MIC), QL_F(PARAM_Singleband2_ratio_412)});
  set(r, kAttackMs, {QL_F(PARAM_Singleband2_downspeed_MIC), QL_F(PARAM_Singleband2_downspeed_412)});
  set(r, kReleaseMs, {QL_F(PARAM_Singleband2_upspeed_MIC), QL_F(PARAM_Singleband2_upspeed_412)});
  set(r, kLimitTop, {QL_F(PARAM_Singleband2_clip_MIC), QL_F(PARAM_Singleband2_clip_412)});
  set(r, 1.0f,
      {QL_F(PARAM_Singleband2_amplification_out_MIC), QL_F(PARAM_Singleband2_amplification_MIC),
       QL_F(PARAM_Singleband2_amplification_412), QL_F(PARAM_Singleband2_TotalMultiplier_MIC),
       QL_F(PARAM_Singleband2_DensityDrive_MIC), QL_F(PARAM_Singleband2_DensityDrive_412),
       QL_F(PARAM_Singleband2_412_extra_dynamics)});
}

#undef QL_ENGINE_BANDS
#undef QL_COMPRESSOR_BANDS
#undef QL_ADAPTIVE_BANDS
#undef QL_L8
#undef QL_N9
#undef QL_B9
#undef QL_B8
#undef QL_B4
#undef QL_B3
#undef QL_F

}  // namespace

void setMultibandStartValues(ProcessingSettings& r) {
  multiband1(r);
  multiband2(r);
  naturalDynamics(r);
  autoEq(r);
  micMultiband(r);
  agc(r);
  micAgc(r);
  singlebands(r);
}

}  // namespace quillon
