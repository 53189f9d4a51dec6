/*
 * Builds the list of id pairs that says which setting of multiband compressor 2 takes over which
 * setting of multiband compressor 1. One constant table names single settings, the other names
 * families that have one id per band. multibandCopyPairs walks the first table once and the second
 * once per band, and appends a target and a source id for each match. Only ids are handled here:
 * no value is read or written, so the copying is left to whoever takes the list. Nothing is kept
 * between calls.
 */
#include "params/tree/multiband_copy.h"

#include "params/tree/param_ids.h"

namespace quillon {

namespace {

// A setting of multiband compressor 2 and its twin in multiband compressor 1.
struct MultibandTwin {
  // The side that receives the value, a Multiband5 or Multiband5A id. Both fields are plain
  // int32_t and the table fills them by position, so a row with its two ids swapped would still
  // compile and would turn the copy round for that one setting.
  int32_t target;
  // The side the value comes from. It cannot be derived from the target by a rule:
  // PARAM_Multiband5_Drive pairs with a Multiband3 id, PARAM_Multiband5_gate with a Multiband4 id,
  // and PARAM_Multiband5A_dBlink_Nm5_Nm2 takes PARAM_Multiband4A_dBlink_Nm3_Nm2, where the ending
  // differs too. That is why each pair has to be written out in full.
  int32_t source;
};

// A band family of both, copied for bands firstBand..lastBand.
struct MultibandCopy {
  // The id of band 0, to which the band number is added, so the ids of a family have to follow one
  // another without a gap: band 2 is target + 2. It must be band 0's id even where copying starts
  // later. The left steepness starts at band 1, and its first copied id is
  // PARAM_Multiband5_steepness_left_band0 + 1; giving band 1's id here would shift the whole
  // family by one band.
  int32_t target;
  // Moves in step with the target, since the same band number is added to both: band 3 is always
  // filled from band 3. The names need not match, as PARAM_Multiband5_gate_threshold_soft_band0
  // takes PARAM_Multiband3_gate_band0. Ids with the band digit in another place, such as
  // PARAM_Multiband3_ratio_band0_max or PARAM_Multiband4_compress2_spectral_balance_slope_0, are
  // band 0 ids in the same way and need the same unbroken run.
  int32_t source;
  // Inclusive. It is 0 in every row except the left steepness, which starts at 1 and so gets no
  // pair for band 0. A row with firstBand above lastBand would yield no pair at all, without any
  // notice.
  int32_t firstBand;
  // Inclusive as well, so 0 to 8 means nine bands. The right steepness ends at 7, which leaves it
  // eight pairs, as many as the left one has from 1 to 8. The band loop in multibandCopyPairs also
  // ends at 8, so a larger number here adds nothing unless that loop is extended too.
  int32_t lastBand;
};

// Single items, in registration order.
const MultibandTwin kSingles[] = {
    {PARAM_Multiband5_DensityDrive, PARAM_Multiband3_DensityDrive},
    {PARAM_Multiband5_TotalMultiplier, PARAM_Multiband3_TotalMultiplier},
    {PARAM_Multiband5_allow_SPEEDUP, PARAM_Multiband4_allow_SPEEDUP},
    {PARAM_Multiband5_symmetric_release_threshold_autopow2, PARAM_Multiband4_symmetric_release_threshold_autopow2},
    {PARAM_Multiband5_voice_link_1_0, PARAM_Multiband3_voice_link_1_0},
    {PARAM_Multiband5_voice_link_2_1, PARAM_Multiband3_voice_link_2_1},
    {PARAM_Multiband5_Drive, PARAM_Multiband3_Drive},
    {PARAM_Multiband5_Amplification, PARAM_Multiband3_Amplification},
    {PARAM_Multiband5_AttackMultiplier, PARAM_Multiband3_AttackMultiplier},
    {PARAM_Multiband5_ReleaseMultiplier, PARAM_Multiband3_ReleaseMultiplier},
    {PARAM_Multiband5_Preemphasis, PARAM_Multiband3_Preemphasis},
    {PARAM_Multiband5_Preemphasis_upto, PARAM_Multiband3_Preemphasis_upto},
    {PARAM_Multiband5_Bands, PARAM_Multiband3_Bands},
    {PARAM_Multiband5_flat_frequency_response, PARAM_Multiband3_flat_frequency_response},
    {PARAM_Multiband5_wavessquared, PARAM_Multiband3_wavessquared},
    {PARAM_Multiband5_flat_frequency_response_new, PARAM_Multiband3_flat_frequency_response_new},
    {PARAM_Multiband5_protect_weird_shapes, PARAM_Multiband3_protect_weird_shapes},
    {PARAM_Multiband5_compatibility_skip_flat_frequency, PARAM_Multiband4_compatibility_skip_flat_frequency},
    {PARAM_Multiband5_gate_threshold_hard, PARAM_Multiband4_gate_threshold_hard},
    {PARAM_Multiband5_gate, PARAM_Multiband4_gate},
    {PARAM_Multiband5_gate_speed, PARAM_Multiband4_gate_speed},
    {PARAM_Multiband5_ADAPTIVE_allow_bands_to_move_independently, PARAM_Multiband4_ADAPTIVE_allow_bands_to_move_independently},
    {PARAM_Multiband5_band_coupling, PARAM_Multiband3_band_coupling},
    {PARAM_Multiband5_band_coupling_only_pull_down, PARAM_Multiband3_band_coupling_only_pull_down},
    {PARAM_Multiband5_loosen_lowest, PARAM_Multiband3_loosen_lowest},
    {PARAM_Multiband5_loosen_highest, PARAM_Multiband3_loosen_highest},
    {PARAM_Multiband5_link_method, PARAM_Multiband3_link_method},
    {PARAM_Multiband5_link_1_0, PARAM_Multiband3_link_1_0},
    {PARAM_Multiband5_link_2_1, PARAM_Multiband3_link_2_1},
    {PARAM_Multiband5_link_Nm2_Nm1, PARAM_Multiband3_link_Nm2_Nm1},
    {PARAM_Multiband5_link_Nm1_N, PARAM_Multiband3_link_Nm1_N},
    {PARAM_Multiband5A_dBlink_soft, PARAM_Multiband4A_dBlink_soft},
    {PARAM_Multiband5A_dBlink_slow, PARAM_Multiband4A_dBlink_slow},
    {PARAM_Multiband5A_dBlink_1_0, PARAM_Multiband4A_dBlink_1_0},
    {PARAM_Multiband5A_dBlink_2_1, PARAM_Multiband4A_dBlink_2_1},
    {PARAM_Multiband5A_dBlink_Nm5_Nm5, PARAM_Multiband4A_dBlink_Nm4_Nm3},
    {PARAM_Multiband5A_dBlink_Nm5_Nm2, PARAM_Multiband4A_dBlink_Nm3_Nm2},
    {PARAM_Multiband5A_dBlink_Nm2_Nm1, PARAM_Multiband4A_dBlink_Nm2_Nm1},
    {PARAM_Multiband5A_dBlink_Nm1_N, PARAM_Multiband4A_dBlink_Nm1_N},
    {PARAM_Multiband5A_dBlink_Nm5_Nm1, PARAM_Multiband4A_dBlink_Nm3_Nm1},
    {PARAM_Multiband5A_dBlink_Nm2_N, PARAM_Multiband4A_dBlink_Nm2_N},
    {PARAM_Multiband5_compress2_spectral_balance_on, PARAM_Multiband4_compress2_spectral_balance_on},
    {PARAM_Multiband5_compress2_spectral_balance_smoothstart, PARAM_Multiband4_compress2_spectral_balance_smoothstart},
};

// Band families, copied band by band: target and source of band 0 and
// the bands the family has.
const MultibandCopy kFamilies[] = {
    {PARAM_Multiband5_downspeed_band0, PARAM_Multiband3_downspeed_band0, 0, 8},
    {PARAM_Multiband5_attackSpeedThreshold_band0, PARAM_Multiband4_attackSpeedThreshold_band0, 0, 8},
    {PARAM_Multiband5_peak_mode_attack_speedup_band0, PARAM_Multiband4_peak_mode_attack_speedup_band0, 0, 8},
    {PARAM_Multiband5_attackResistance_AutoFix_band0, PARAM_Multiband4_attackResistance_AutoFix_band0, 0, 8},
    {PARAM_Multiband5_attackResistance_band0, PARAM_Multiband4_attackResistance_band0, 0, 8},
    {PARAM_Multiband5_attackSpeedLetThrough_band0, PARAM_Multiband4_attackSpeedLetThrough_band0, 0, 8},
    {PARAM_Multiband5_attack_oil_temperature_rise_speed_band0, PARAM_Multiband4_attack_oil_temperature_rise_speed_band0, 0, 8},
    {PARAM_Multiband5_upspeed_band0, PARAM_Multiband3_upspeed_band0, 0, 8},
    {PARAM_Multiband5_releaseSpeedThreshold_band0, PARAM_Multiband4_releaseSpeedThreshold_band0, 0, 8},
    {PARAM_Multiband5_release_hold_band0, PARAM_Multiband4_release_hold_band0, 0, 8},
    {PARAM_Multiband5_releaseSpeedThresholdIncreasesUpto_band0, PARAM_Multiband4_releaseSpeedThresholdIncreasesUpto_band0, 0, 8},
    {PARAM_Multiband5_releaseResistance_AutoFix_band0, PARAM_Multiband4_releaseResistance_AutoFix_band0, 0, 8},
    {PARAM_Multiband5_releaseResistance_band0, PARAM_Multiband4_releaseResistance_band0, 0, 8},
    {PARAM_Multiband5_releaseSpeedLetThrough_band0, PARAM_Multiband4_releaseSpeedLetThrough_band0, 0, 8},
    {PARAM_Multiband5_release_oil_temperature_rise_speed_band0, PARAM_Multiband4_release_oil_temperature_rise_speed_band0, 0, 8},
    {PARAM_Multiband5_nonlinearRelease_band0, PARAM_Multiband4_nonlinearRelease_band0, 0, 8},
    {PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_band0, PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_band0, 0, 8},
    {PARAM_Multiband5_dynamicattackrelease_dynamic_threshold_fast_band0, PARAM_Multiband4_dynamicattackrelease_dynamic_threshold_fast_band0, 0, 8},
    {PARAM_Multiband5_dynamicattackrelease_dynamic_threshold_slow_band0, PARAM_Multiband4_dynamicattackrelease_dynamic_threshold_slow_band0, 0, 8},
    {PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_fast_band0, PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_fast_band0, 0, 8},
    {PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_slow_band0, PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band0, 0, 8},
    {PARAM_Multiband5_dynamicattackrelease_immediate_attack_band0, PARAM_Multiband4_dynamicattackrelease_immediate_attack_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_peak_band0, PARAM_Multiband4A_ADAPTIVE_peak_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_square_window_band0, PARAM_Multiband4A_ADAPTIVE_square_window_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_window_center_speed_band0, PARAM_Multiband4A_ADAPTIVE_window_center_speed_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_dynamic_release_speed_band0, PARAM_Multiband4A_ADAPTIVE_dynamic_release_speed_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_dynamic_threshold_max_boost_band0, PARAM_Multiband4A_ADAPTIVE_dynamic_threshold_max_boost_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_green_line_gate_band0, PARAM_Multiband4A_ADAPTIVE_green_line_gate_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_tovrin_escape_strength_band0, PARAM_Multiband4A_ADAPTIVE_tovrin_escape_strength_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_green_line_hard_gate_band0, PARAM_Multiband4A_ADAPTIVE_green_line_hard_gate_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_green_line_soft_gate_band0, PARAM_Multiband4A_ADAPTIVE_green_line_soft_gate_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_green_line_hold_time_band0, PARAM_Multiband4A_ADAPTIVE_green_line_hold_time_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_green_line_release_time_band0, PARAM_Multiband4A_ADAPTIVE_green_line_release_time_band0, 0, 8},
    {PARAM_Multiband5A_sdp_speedup_band0, PARAM_Multiband4A_sdp_speedup_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_iltellilimit_offset_band0, PARAM_Multiband4A_ADAPTIVE_iltellilimit_offset_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_dozezezarizo_peak_band0, PARAM_Multiband4A_ADAPTIVE_dozezezarizo_peak_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_iltellilimit_speedup_band0, PARAM_Multiband4A_ADAPTIVE_iltellilimit_speedup_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_limiter_band0, PARAM_Multiband4A_ADAPTIVE_limiter_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_limiter_attack_band0, PARAM_Multiband4A_ADAPTIVE_limiter_attack_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_limiter_release_band0, PARAM_Multiband4A_ADAPTIVE_limiter_release_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_dynamic_control_band0, PARAM_Multiband4A_ADAPTIVE_dynamic_control_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_green_line_s_gap_protection_booster_band0, PARAM_Multiband4A_ADAPTIVE_green_line_s_gap_protection_booster_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_variance_time_sec_band0, PARAM_Multiband4A_ADAPTIVE_variance_time_sec_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_double_squared_variances_band0, PARAM_Multiband4A_ADAPTIVE_double_squared_variances_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_progressiveRelease_band0, PARAM_Multiband4A_ADAPTIVE_progressiveRelease_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_matrix_band0, PARAM_Multiband4A_ADAPTIVE_matrix_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_matrix_ratio_band0, PARAM_Multiband4A_ADAPTIVE_matrix_ratio_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_matrix_reducestereo_channelmix_band0, PARAM_Multiband4A_ADAPTIVE_matrix_reducestereo_channelmix_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_matrix_lminr_boost_band0, PARAM_Multiband4A_ADAPTIVE_matrix_lminr_boost_band0, 0, 8},
    {PARAM_Multiband5A_ADAPTIVE_matrix_threshold_band0, PARAM_Multiband4A_ADAPTIVE_matrix_threshold_band0, 0, 8},
    {PARAM_Multiband5_gate_threshold_hard_band0, PARAM_Multiband4_gate_threshold_hard_band0, 0, 8},
    {PARAM_Multiband5_gate_threshold_soft_band0, PARAM_Multiband3_gate_band0, 0, 8},
    {PARAM_Multiband5_max_gate_speed_band0, PARAM_Multiband4_max_gate_speed_band0, 0, 8},
    {PARAM_Multiband5_gate_speed_band0, PARAM_Multiband4_gate_speed_band0, 0, 8},
    {PARAM_Multiband5_DensityDrive_band0, PARAM_Multiband4_DensityDrive_band0, 0, 8},
    {PARAM_Multiband5_threshold_band0, PARAM_Multiband3_threshold_band0, 0, 8},
    {PARAM_Multiband5_threshold_stop_band0, PARAM_Multiband3_threshold_stop_band0, 0, 8},
    {PARAM_Multiband5_knee_band0, PARAM_Multiband3_knee_band0, 0, 8},
    {PARAM_Multiband5_amplification_out_band0, PARAM_Multiband3_amplification_out_band0, 0, 8},
    {PARAM_Multiband5_clip_band0, PARAM_Multiband3_clip_band0, 0, 8},
    {PARAM_Multiband5_limit_speed_band0, PARAM_Multiband4_limit_speed_band0, 0, 8},
    {PARAM_Multiband5_limit_before_compress_band0, PARAM_Multiband3_limit_before_compress_band0, 0, 8},
    {PARAM_Multiband5_legacy_limiter_band0, PARAM_Multiband4_legacy_limiter_band0, 0, 8},
    {PARAM_Multiband5_clip_instead_band0, PARAM_Multiband4_clip_instead_band0, 0, 8},
    {PARAM_Multiband5_clip_soft_band0, PARAM_Multiband4_clip_soft_band0, 0, 8},
    {PARAM_Multiband5_feedback_pow2_band0, PARAM_Multiband4_feedback_pow2_band0, 0, 8},
    {PARAM_Multiband5_feedback_band0, PARAM_Multiband3_feedback_band0, 0, 8},
    {PARAM_Multiband5_DetectionType_band0, PARAM_Multiband3_DetectionType_band0, 0, 8},
    {PARAM_Multiband5_rms_size_band0, PARAM_Multiband3_rms_size_band0, 0, 8},
    {PARAM_Multiband5_peak_mode_band0, PARAM_Multiband4_peak_mode_band0, 0, 8},
    {PARAM_Multiband5_itu1770_bass_band0, PARAM_Multiband4_itu1770_bass_band0, 0, 8},
    {PARAM_Multiband5_lookahead_band0, PARAM_Multiband4_lookahead_band0, 0, 8},
    {PARAM_Multiband5_ratio_band0, PARAM_Multiband3_ratio_band0, 0, 8},
    {PARAM_Multiband5_ratio_progressive_band0, PARAM_Multiband3_ratio_progressive_band0, 0, 8},
    {PARAM_Multiband5_ratio_progressive_UPDATED_band0, PARAM_Multiband3_ratio_progressive_UPDATED_band0, 0, 8},
    {PARAM_Multiband5_ratio_band0_max, PARAM_Multiband3_ratio_band0_max, 0, 8},
    {PARAM_Multiband5_ratio_band0_max_at, PARAM_Multiband3_ratio_band0_max_at, 0, 8},
    {PARAM_Multiband5_max_release_speedup_band0, PARAM_Multiband3_max_release_speedup_band0, 0, 8},
    {PARAM_Multiband5_covfefe_band0, PARAM_Multiband4_covfefe_band0, 0, 8},
    {PARAM_Multiband5_rms_allow_fast_s_db_band0, PARAM_Multiband4_rms_allow_fast_s_db_band0, 0, 8},
    {PARAM_Multiband5_window_band0, PARAM_Multiband4_window_band0, 0, 8},
    {PARAM_Multiband5_channel_separation_band0, PARAM_Multiband3_channel_separation_band0, 0, 8},
    {PARAM_Multiband5_channel_linking_band0, PARAM_Multiband4_channel_linking_band0, 0, 8},
    {PARAM_Multiband5_keep_sum_of_channels_constant_band0, PARAM_Multiband4_keep_sum_of_channels_constant_band0, 0, 8},
    {PARAM_Multiband5_lowpass_filter_start_band0, PARAM_Multiband4_lowpass_filter_start_band0, 0, 8},
    {PARAM_Multiband5_sudden_drop_protection_band0, PARAM_Multiband4_sudden_drop_protection_band0, 0, 8},
    {PARAM_Multiband5_sdp_threshold_band0, PARAM_Multiband4_sdp_threshold_band0, 0, 8},
    {PARAM_Multiband5_sdp_threshold_end_band0, PARAM_Multiband4_sdp_threshold_end_band0, 0, 8},
    {PARAM_Multiband5_sdp_speedup_band0, PARAM_Multiband4_sdp_speedup_band0, 0, 8},
    {PARAM_Multiband5_Freq_band0, PARAM_Multiband3_Freq_band0, 0, 8},
    {PARAM_Multiband5_steepness_left_band0, PARAM_Multiband3_steepness_left_band0, 1, 8},
    {PARAM_Multiband5_steepness_right_band0, PARAM_Multiband3_steepness_right_band0, 0, 7},
    {PARAM_Multiband5_wavessquaredvalue_band0, PARAM_Multiband3_wavessquaredvalue_band0, 0, 8},
    {PARAM_Multiband5_compress2_spectral_balance_threshold_0, PARAM_Multiband4_compress2_spectral_balance_threshold_0, 0, 8},
    {PARAM_Multiband5_compress2_spectral_balance_slope_0, PARAM_Multiband4_compress2_spectral_balance_slope_0, 0, 8},
    {PARAM_Multiband5_compress2_spectral_balance_power_0, PARAM_Multiband4_compress2_spectral_balance_power_0, 0, 8},
};

}  // namespace

// The order of the result is fixed by the tables and the loops: all single settings, then
// everything of band 0, then everything of band 1, and so on. The list opens with
// PARAM_Multiband5_DensityDrive. After the last single comes PARAM_Multiband5_downspeed_band0,
// followed by the attackSpeedThreshold of band 0 and not by the downspeed of band 1. Each call
// builds a new vector and returns it by value, so the caller owns it and can change it without
// touching the tables.
std::vector<MultibandCopyPair> multibandCopyPairs() {
  std::vector<MultibandCopyPair> pairs;
  // Singles have no band and go in once, ahead of all band settings. PARAM_Multiband5_Bands is one
  // of them, so a caller that works from front to back reaches the number of bands before any
  // setting of a band. A row's place in the table is its place in the list.
  for (const MultibandTwin& c : kSingles) pairs.push_back({c.target, c.source});
  // The band is the outer loop, which keeps all settings of one band together; with the loops
  // exchanged the pairs would be the same but their order would not. The range is fixed and does
  // not depend on PARAM_Multiband5_Bands: with five bands in use, the settings of bands 5 to 8 are
  // paired all the same.
  for (int32_t band = 0; band <= 8; ++band) {
    // Scans the whole table again for each band, so the row order repeats within every band. For
    // band 2 the first pairs added are downspeed, attackSpeedThreshold and
    // peak_mode_attack_speedup, each with 2 added to both ids. A new family therefore needs one
    // row and no change here.
    for (const MultibandCopy& c : kFamilies) {
      // Both ends count. Band 0 fails the test for the left steepness, as 0 is below 1, but passes
      // for the right one. Band 8 gives the left steepness base + 8 and drops the right one, as 8
      // is above 7. Bands 1 to 7 take both. Without the test each of the two families would be
      // paired for all nine bands.
      if (band >= c.firstBand && band <= c.lastBand) pairs.push_back({c.target + band, c.source + band});
    }
  }
  // Duplicates are not looked for: a target named in two rows would be in the list twice, and a
  // caller copying in order would end with the later source. Rows that look alike need a close
  // look before one is removed, as PARAM_Multiband5A_sdp_speedup_band0 and
  // PARAM_Multiband5_sdp_speedup_band0 are separate rows with separate sources.
  return pairs;
}

}  // namespace quillon
