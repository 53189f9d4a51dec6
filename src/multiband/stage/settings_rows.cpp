/*
 * Tables of rows tie members of the settings record to the values of the audio stages: a row holds
 * a pointer to a member, the target it feeds and a band number. loadMultibandRows and loadGainRows
 * walk a table in order, read each field with readRow and write it with applyRow, which hands
 * engine targets on to applyEngineRow. Some rows depend on an earlier one, so their order matters.
 * In the other direction publishStageReadings copies the stage's factors, and the coupling rows of
 * linked bands, back into the record; the linked flags set by the load decide which side owns a
 * coupling row.
 */
#include "multiband/stage/settings_rows.h"

#include <algorithm>
#include <atomic>
#include <iterator>

#include "multiband/stage/multiband_compressor.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// One row per band of a per-band family of fields (fields named STEM_band0
// to STEM_band8).
#define QL_BAND_ROW(kind, stem, to, b) \
  { .kind = &ProcessingSettings::stem##_band##b, .target = RowTarget::to, .band = b }
// The middle bands stand apart because some families have no field for an outer edge: a left slope
// list is written as bands 1 to 7 plus band 8, a right slope list as band 0 plus bands 1 to 7. The
// kind becomes the name after the dot, so it has to be real, whole or flag and has to match the
// type of the member.
#define QL_BANDS_1_TO_7(kind, stem, to)                                                           \
  QL_BAND_ROW(kind, stem, to, 1), QL_BAND_ROW(kind, stem, to, 2), QL_BAND_ROW(kind, stem, to, 3), \
      QL_BAND_ROW(kind, stem, to, 4), QL_BAND_ROW(kind, stem, to, 5),                             \
      QL_BAND_ROW(kind, stem, to, 6), QL_BAND_ROW(kind, stem, to, 7)
// Gives nine rows in band order. With the kind real, the stem PARAM_Multiband3_gate and the target
// kGateLevel, the fifth row takes the address of PARAM_Multiband3_gate_band4 and carries band 4.
// The names are pasted at compile time, so a stem without a member in ProcessingSettings stops the
// build instead of leaving an empty row.
#define QL_BANDS(kind, stem, to) \
  QL_BAND_ROW(kind, stem, to, 0), QL_BANDS_1_TO_7(kind, stem, to), QL_BAND_ROW(kind, stem, to, 8)

// The band coupling of the stages whose fields share these stems: the
// group weights' link per octave and the two edge freedoms, and the pair
// passes' factors.
#define QL_COUPLING_ROW(kind, field, to, b) \
  { .kind = &ProcessingSettings::field, .target = RowTarget::to, .band = b }
// Band -1 marks a row of the stage as a whole. The loaders clamp it to 0 before they index, which
// changes nothing here because these three targets go to MultibandSettings fields without a band
// index. Natural dynamics and the microphone multiband use this list as well.
#define QL_GROUP_ROWS(p)                                         \
  QL_COUPLING_ROW(real, p##_band_coupling, kGroupLink, -1),      \
      QL_COUPLING_ROW(real, p##_loosen_lowest, kRowEdgeLow, -1), \
      QL_COUPLING_ROW(real, p##_loosen_highest, kRowEdgeHigh, -1)
// In the last two rows the band number is not a band but the slot in topPairD: link_Nm2_Nm1 fills
// slot 0 and link_Nm1_N slot 1. The four rows before them are stage-wide. Changing the 0 or 1
// would move a factor to the other pair.
#define QL_PAIR_ROWS(p)                                                      \
  QL_COUPLING_ROW(flag, p##_band_coupling_only_pull_down, kGroupCapOwn, -1), \
      QL_COUPLING_ROW(flag, p##_link_method, kPairLinearBlend, -1),          \
      QL_COUPLING_ROW(real, p##_link_1_0, kPairBase1, -1),                   \
      QL_COUPLING_ROW(real, p##_link_2_1, kPairBase2, -1),                   \
      QL_COUPLING_ROW(real, p##_link_Nm2_Nm1, kTopPairD, 0),                 \
      QL_COUPLING_ROW(real, p##_link_Nm1_N, kTopPairD, 1)
// The adaptive kind's links (dB ratios 1..32, 32: none); the two stems
// name the top pairs' fields differently.
#define QL_RATIO_LINK_ROWS(p, n43, n32, n31)               \
  QL_COUPLING_ROW(whole, p##_soft, kPairOrder, -1),        \
      QL_COUPLING_ROW(real, p##_slow, kPairSmoothing, -1), \
      QL_COUPLING_ROW(real, p##_1_0, kPairLevel1, -1),     \
      QL_COUPLING_ROW(real, p##_2_1, kPairLevel2, -1),     \
      QL_COUPLING_ROW(real, p##_##n43, kTopPairC, 0),      \
      QL_COUPLING_ROW(real, p##_##n32, kTopPairC, 1),      \
      QL_COUPLING_ROW(real, p##_Nm2_Nm1, kTopPairC, 2),    \
      QL_COUPLING_ROW(real, p##_Nm1_N, kTopPairC, 3),      \
      QL_COUPLING_ROW(real, p##_Nm2_N, kTopPairE, 0),      \
      QL_COUPLING_ROW(real, p##_##n31, kTopPairE, 1)
// The adaptive kind's per-band mid/side work.
#define QL_ADAPTIVE_MATRIX_ROWS(p)                                                 \
  QL_BANDS(flag, p##_ADAPTIVE_matrix, kMatrixMode),                                \
      QL_BANDS(real, p##_ADAPTIVE_matrix_reducestereo_channelmix, kMatrixMonoMix), \
      QL_BANDS(real, p##_ADAPTIVE_matrix_lminr_boost, kMatrixSideBoost),           \
      QL_BANDS(real, p##_ADAPTIVE_matrix_threshold, kMatrixSideThreshold),         \
      QL_BANDS(real, p##_ADAPTIVE_matrix_ratio, kMatrixRelativeRatio)
// Move to target on silence, per band; `bands` makes a family's rows (the
// nine bands, or the AGC's four).
#define QL_MOVE_TO_TARGET_ROWS(bands, p)                                           \
  bands(real, p##_gate_target_dynamic_speed_part_per_second, kMoveToTargetSpeed),  \
      bands(real, p##_gate_target_max_speed_db_per_second, kMoveToTargetMaxSpeed), \
      bands(real, p##_gate_target_level, kMoveToTargetLevel),                      \
      bands(real, p##_gate_move_to_target_hold_speed_seconds, kMoveToTargetDelay)
// The adaptive kind's per-band kernel fields ("Vovizo escape strength"
// has no engine field that reads it).
#define QL_ADAPTIVE_BAND_ROWS(p)                                                           \
  QL_BANDS(whole, p##_ADAPTIVE_peak, kAdaptivePeakMode),                                   \
      QL_BANDS(whole, p##_ADAPTIVE_square_window, kAdaptiveWindowShape),                   \
      QL_BANDS(real, p##_ADAPTIVE_window_center_speed, kAdaptiveWindowCenterSpeed),        \
      QL_BANDS(real, p##_ADAPTIVE_dynamic_release_speed, kAdaptiveReleaseSpeed),           \
      QL_BANDS(real, p##_ADAPTIVE_dynamic_threshold_max_boost, kAdaptiveDenseBoost),       \
      QL_BANDS(real, p##_ADAPTIVE_green_line_gate, kAdaptiveGate),                         \
      QL_BANDS(real, p##_ADAPTIVE_green_line_hard_gate, kAdaptiveHardGate),                \
      QL_BANDS(real, p##_ADAPTIVE_green_line_soft_gate, kAdaptiveSoftGate),                \
      QL_BANDS(real, p##_ADAPTIVE_green_line_hold_time, kAdaptiveGateHoldSec),             \
      QL_BANDS(real, p##_ADAPTIVE_green_line_release_time, kAdaptiveGateFadeSec),          \
      QL_BANDS(real, p##_sdp_speedup, kAdaptiveDropSpeedup),                               \
      QL_BANDS(real, p##_ADAPTIVE_iltellilimit_offset, kAdaptivePeakLimitOffset),          \
      QL_BANDS(flag, p##_ADAPTIVE_dozezezarizo_peak, kAdaptivePeakLimit),                  \
      QL_BANDS(real, p##_ADAPTIVE_iltellilimit_speedup, kAdaptivePeakLimitSpeed),          \
      QL_BANDS(real, p##_ADAPTIVE_limiter, kAdaptiveLimiterOffset),                        \
      QL_BANDS(real, p##_ADAPTIVE_limiter_attack, kAdaptiveLimiterAttack),                 \
      QL_BANDS(real, p##_ADAPTIVE_limiter_release, kAdaptiveLimiterRelease),               \
      QL_BANDS(real, p##_ADAPTIVE_dynamic_control, kAdaptiveDetectSpeed),                  \
      QL_BANDS(real, p##_ADAPTIVE_green_line_s_gap_protection_booster, kAdaptiveGapBoost), \
      QL_BANDS(real, p##_ADAPTIVE_variance_time_sec, kAdaptiveTransitionTime),             \
      QL_BANDS(real, p##_ADAPTIVE_double_squared_variances, kAdaptiveSquaring),            \
      QL_BANDS(flag, p##_ADAPTIVE_progressiveRelease, kAdaptiveProgressiveRelease)
// The two values land in pairDepth1 and pairDepth2, beside the pairBase1 and pairBase2 that the
// pair rows fill. They form a list of their own, and the microphone multiband's table uses the
// pair rows without them.
#define QL_VOICE_LINK_ROWS(p)                                 \
  QL_COUPLING_ROW(real, p##_voice_link_1_0, kPairDepth1, -1), \
      QL_COUPLING_ROW(real, p##_voice_link_2_1, kPairDepth2, -1)
// The coupling matrix's per-row switches, rows 1 to 9 for bands 0 to 8.
#define QL_MATRIX_SWITCHES(p, what, to)                                \
  QL_COUPLING_ROW(flag, p##_BandCouplingMatrix_##what##_1, to, 0),     \
      QL_COUPLING_ROW(flag, p##_BandCouplingMatrix_##what##_2, to, 1), \
      QL_COUPLING_ROW(flag, p##_BandCouplingMatrix_##what##_3, to, 2), \
      QL_COUPLING_ROW(flag, p##_BandCouplingMatrix_##what##_4, to, 3), \
      QL_COUPLING_ROW(flag, p##_BandCouplingMatrix_##what##_5, to, 4), \
      QL_COUPLING_ROW(flag, p##_BandCouplingMatrix_##what##_6, to, 5), \
      QL_COUPLING_ROW(flag, p##_BandCouplingMatrix_##what##_7, to, 6), \
      QL_COUPLING_ROW(flag, p##_BandCouplingMatrix_##what##_8, to, 7), \
      QL_COUPLING_ROW(flag, p##_BandCouplingMatrix_##what##_9, to, 8)
// Adds 29 rows to a table: 3 for the group, 6 for the pairs, 2 for the voice links and 9 for each
// of the two matrix switches. The Auto switches matter beyond their own field, since bandLinked
// later decides whether a coupling row is read from the record or written to it.
#define QL_MULTIBAND_COUPLING_ROWS(p)                       \
  QL_GROUP_ROWS(p), QL_PAIR_ROWS(p), QL_VOICE_LINK_ROWS(p), \
      QL_MATRIX_SWITCHES(p, Auto, kBandLinked), QL_MATRIX_SWITCHES(p, Norm, kNormaliseRow)

// One row per band for the fields named STEM_band0_SUFFIX to STEM_band8_SUFFIX.
#define QL_BAND_ROW_SUFFIX(kind, stem, suffix, to, b) \
  { .kind = &ProcessingSettings::stem##_band##b##suffix, .target = RowTarget::to, .band = b }
// For names that go on after the band number. The stem PARAM_Multiband3_ratio with the suffix
// _max_at gives PARAM_Multiband3_ratio_band4_max_at for band 4. The suffix brings its own leading
// underscore, as the paste adds none between the number and the suffix.
#define QL_BANDS_SUFFIX(kind, stem, suffix, to)                                                 \
  QL_BAND_ROW_SUFFIX(kind, stem, suffix, to, 0), QL_BAND_ROW_SUFFIX(kind, stem, suffix, to, 1), \
      QL_BAND_ROW_SUFFIX(kind, stem, suffix, to, 2),                                            \
      QL_BAND_ROW_SUFFIX(kind, stem, suffix, to, 3),                                            \
      QL_BAND_ROW_SUFFIX(kind, stem, suffix, to, 4),                                            \
      QL_BAND_ROW_SUFFIX(kind, stem, suffix, to, 5),                                            \
      QL_BAND_ROW_SUFFIX(kind, stem, suffix, to, 6),                                            \
      QL_BAND_ROW_SUFFIX(kind, stem, suffix, to, 7), QL_BAND_ROW_SUFFIX(kind, stem, suffix, to, 8)
// One stage-wide field written into every band.
#define QL_EVERY_BAND_ROW(kind, field, to, b) \
  { .kind = &ProcessingSettings::field, .target = RowTarget::to, .band = b }
// A band target is stored once per band, so a stage-wide field needs nine rows with the same
// member and the bands 0 to 8. A single row with band -1 would reach band 0 alone, because the
// clamp turns -1 into 0. The AGC table uses this list too, although its own per-band fields stop
// at band 3.
#define QL_EVERY_BAND(kind, field, to)                                              \
  QL_EVERY_BAND_ROW(kind, field, to, 0), QL_EVERY_BAND_ROW(kind, field, to, 1),     \
      QL_EVERY_BAND_ROW(kind, field, to, 2), QL_EVERY_BAND_ROW(kind, field, to, 3), \
      QL_EVERY_BAND_ROW(kind, field, to, 4), QL_EVERY_BAND_ROW(kind, field, to, 5), \
      QL_EVERY_BAND_ROW(kind, field, to, 6), QL_EVERY_BAND_ROW(kind, field, to, 7), \
      QL_EVERY_BAND_ROW(kind, field, to, 8)
// A stage-wide row.
#define QL_STAGE_ROW(kind, field, to) \
  { .kind = &ProcessingSettings::field, .target = RowTarget::to, .band = -1 }

// The stage-wide fields Multiband 1 and 2 share by stem with the
// microphone multiband: the flat band tops, the band sum's gain, the
// stage's density and speed factors, and "Total multiplier" as every
// band's aggressiveness.
#define QL_STAGE_FACTOR_ROWS(p)                                      \
  QL_STAGE_ROW(flag, p##_wavessquared, kRefilterWhole),              \
      QL_BANDS(real, p##_wavessquaredvalue, kBandCap),               \
      QL_STAGE_ROW(real, p##_Amplification, kBandSumGain),           \
      QL_STAGE_ROW(real, p##_DensityDrive, kLevelScaleA),            \
      QL_STAGE_ROW(real, p##_AttackMultiplier, kAttackMultiplier),   \
      QL_STAGE_ROW(real, p##_ReleaseMultiplier, kReleaseMultiplier), \
      QL_EVERY_BAND(real, p##_TotalMultiplier, kAggressiveness)
// The gain computers' own band fields of Multiband 1's digital kind (the
// stems the wideband compressors share).
#define QL_GAIN_BAND_ROWS(p)                                                                       \
  QL_BANDS(real, p##_brake, kSoftReleaseStart), QL_BANDS(flag, p##_fast_attack_on, kFastAttackOn), \
      QL_BANDS(real, p##_fast_attack_ratio, kFastAttackRatio),                                     \
      QL_BANDS(real, p##_fast_attack_faster, kFastAttackTime),                                     \
      QL_BANDS(real, p##_fast_release_faster, kFastReleaseSpeedup),                                \
      QL_BANDS(real, p##_fast_enable_minimum_drop, kBurstMinimumDrop),                             \
      QL_BANDS(real, p##_attack_gamma, kAttackGamma),                                              \
      QL_BANDS(real, p##_release_gamma, kReleaseGamma),                                            \
      QL_BANDS(real, p##_up_travel_factor, kReleaseInertia),                                       \
      QL_BANDS(real, p##_limiter_attack_distortion, kLimiterAttackDistortion),                     \
      QL_BANDS(real, p##_clip_release, kLimiterMaxRelease),                                        \
      QL_BANDS(real, p##_continuous_release, kContinuousRelease),                                  \
      QL_BANDS(real, p##_RMS_block_size, kRmsBlockMs),                                             \
      QL_BANDS(real, p##_PEAK_base_value, kPeakSmoothingMs),                                       \
      QL_BANDS(real, p##_PEAK_bass_sensitivity, kPeakBassHz),                                      \
      QL_BANDS(whole, p##_PEAK_bass_pow, kBassPowerSmoothing)
// The engine kinds' band fields of Multiband 1 and 2 (their speed, gate,
// limit, sound, behaviour and sudden-drop pages): e names the engine
// pages' stem, c the stem of the ratio and level fields they share with
// the compressor pages. The look-ahead is the engine's own, beside the
// digital kind's.
#define QL_ENGINE_BAND_ROWS(e, c)                                                                 \
  QL_BANDS(real, e##_attackSpeedThreshold, kMaxAttackSpeed),                                      \
      QL_BANDS(real, e##_attackResistance, kAttackShape),                                         \
      QL_BANDS(real, e##_releaseSpeedThreshold, kMaxReleaseSpeed),                                \
      QL_BANDS(real, e##_releaseResistance, kReleaseShape),                                       \
      QL_BANDS(real, e##_nonlinearRelease, kExponentialRelease),                                  \
      QL_BANDS(real, e##_release_hold, kReleaseHoldMs),                                           \
      QL_BANDS(real, e##_gate_speed, kGateSpeed),                                                 \
      QL_BANDS(real, e##_gate_threshold_hard, kGateStop),                                         \
      QL_BANDS(real, e##_DensityDrive, kDensityScale),                                            \
      QL_BANDS(real, c##_threshold_stop, kThresholdStop),                                         \
      QL_BANDS(real, e##_limit_speed, kLimitSpeed),                                               \
      QL_BANDS(whole, e##_legacy_limiter, kLimitType), QL_BANDS(whole, c##_rms_size, kRmsSizeMs), \
      QL_BANDS(flag, e##_itu1770_bass, kBs1770Bass),                                              \
      QL_BANDS(real, e##_lookahead, kBandEngineLookAhead), QL_BANDS(real, e##_window, kWindow),   \
      QL_BANDS(real, e##_channel_linking, kChannelLinking),                                       \
      QL_BANDS(real, e##_lowpass_filter_start, kLowpassHz),                                       \
      QL_BANDS(flag, c##_ratio_progressive, kRatioProgressive),                                   \
      QL_BANDS_SUFFIX(real, c##_ratio, _max, kRatioMax),                                          \
      QL_BANDS_SUFFIX(real, c##_ratio, _max_at, kRatioMaxPosition),                               \
      QL_BANDS(flag, e##_sudden_drop_protection, kDropProtection),                                \
      QL_BANDS(real, e##_sdp_threshold, kDropThreshold),                                          \
      QL_BANDS(real, e##_sdp_threshold_end, kDropThresholdEnd)

// Four stems feed this one table: the bulk comes from PARAM_Multiband3, the engine and key fields
// from PARAM_Multiband4, the adaptive kind from PARAM_Multiband4A and the mode from
// PARAM_Multiband34_Type12. Mind the fields with and without a band number:
// PARAM_Multiband4_gate_threshold_hard alone is the stage's kKeyLow, while the same stem with
// _band0 to _band8 is each band's kGateStop. Band 0 has no left slope row and band 8 no right one.
constexpr MultibandRow kMultiband1Rows[] = {
    {.whole = &ProcessingSettings::PARAM_Multiband34_Type12,
     .target = RowTarget::kMode,
     .band = -1},
    QL_STAGE_ROW(real, PARAM_Multiband4_gate_threshold_hard, kKeyLow),
    QL_STAGE_ROW(real, PARAM_Multiband4_gate, kKeyHigh),
    QL_STAGE_ROW(real, PARAM_Multiband4_gate_speed, kKeyExponent),
    {.real = &ProcessingSettings::PARAM_Multiband3_Drive, .target = RowTarget::kScale, .band = -1},
    {.whole = &ProcessingSettings::PARAM_Multiband3_Bands,
     .target = RowTarget::kBandCount,
     .band = -1},
    {.real = &ProcessingSettings::PARAM_Multiband3_flat_frequency_response_new,
     .target = RowTarget::kRefilterAmount,
     .band = -1},
    {.flag = &ProcessingSettings::PARAM_Multiband3_protect_weird_shapes,
     .target = RowTarget::kExtendSkirts,
     .band = -1},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band0,
     .target = RowTarget::kBandFrequency,
     .band = 0},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band0,
     .target = RowTarget::kMonitor,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band0,
     .target = RowTarget::kThreshold,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band0,
     .target = RowTarget::kRatio,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band0,
     .target = RowTarget::kAttackMs,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band0,
     .target = RowTarget::kReleaseMs,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band0,
     .target = RowTarget::kKnee,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band0,
     .target = RowTarget::kFeedback,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band0,
     .target = RowTarget::kOutputLevel,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band0,
     .target = RowTarget::kLimit,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band0,
     .target = RowTarget::kChannelSeparation,
     .band = 0},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band0,
     .target = RowTarget::kDetectionType,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band0,
     .target = RowTarget::kLookAhead,
     .band = 0},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band0,
     .target = RowTarget::kLimitFirst,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_right_band0,
     .target = RowTarget::kSteepRight,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band1,
     .target = RowTarget::kBandFrequency,
     .band = 1},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band1,
     .target = RowTarget::kMonitor,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band1,
     .target = RowTarget::kThreshold,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band1,
     .target = RowTarget::kRatio,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band1,
     .target = RowTarget::kAttackMs,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band1,
     .target = RowTarget::kReleaseMs,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band1,
     .target = RowTarget::kKnee,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band1,
     .target = RowTarget::kFeedback,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band1,
     .target = RowTarget::kOutputLevel,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band1,
     .target = RowTarget::kLimit,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band1,
     .target = RowTarget::kChannelSeparation,
     .band = 1},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band1,
     .target = RowTarget::kDetectionType,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band1,
     .target = RowTarget::kLookAhead,
     .band = 1},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band1,
     .target = RowTarget::kLimitFirst,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_left_band1,
     .target = RowTarget::kSteepLeft,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_right_band1,
     .target = RowTarget::kSteepRight,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band2,
     .target = RowTarget::kBandFrequency,
     .band = 2},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band2,
     .target = RowTarget::kMonitor,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band2,
     .target = RowTarget::kThreshold,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band2,
     .target = RowTarget::kRatio,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band2,
     .target = RowTarget::kAttackMs,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band2,
     .target = RowTarget::kReleaseMs,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band2,
     .target = RowTarget::kKnee,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band2,
     .target = RowTarget::kFeedback,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band2,
     .target = RowTarget::kOutputLevel,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band2,
     .target = RowTarget::kLimit,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band2,
     .target = RowTarget::kChannelSeparation,
     .band = 2},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band2,
     .target = RowTarget::kDetectionType,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band2,
     .target = RowTarget::kLookAhead,
     .band = 2},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band2,
     .target = RowTarget::kLimitFirst,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_left_band2,
     .target = RowTarget::kSteepLeft,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_right_band2,
     .target = RowTarget::kSteepRight,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band3,
     .target = RowTarget::kBandFrequency,
     .band = 3},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band3,
     .target = RowTarget::kMonitor,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band3,
     .target = RowTarget::kThreshold,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band3,
     .target = RowTarget::kRatio,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band3,
     .target = RowTarget::kAttackMs,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band3,
     .target = RowTarget::kReleaseMs,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band3,
     .target = RowTarget::kKnee,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band3,
     .target = RowTarget::kFeedback,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band3,
     .target = RowTarget::kOutputLevel,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band3,
     .target = RowTarget::kLimit,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band3,
     .target = RowTarget::kChannelSeparation,
     .band = 3},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band3,
     .target = RowTarget::kDetectionType,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band3,
     .target = RowTarget::kLookAhead,
     .band = 3},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band3,
     .target = RowTarget::kLimitFirst,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_left_band3,
     .target = RowTarget::kSteepLeft,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_right_band3,
     .target = RowTarget::kSteepRight,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band4,
     .target = RowTarget::kBandFrequency,
     .band = 4},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band4,
     .target = RowTarget::kMonitor,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band4,
     .target = RowTarget::kThreshold,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band4,
     .target = RowTarget::kRatio,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band4,
     .target = RowTarget::kAttackMs,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band4,
     .target = RowTarget::kReleaseMs,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band4,
     .target = RowTarget::kKnee,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band4,
     .target = RowTarget::kFeedback,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band4,
     .target = RowTarget::kOutputLevel,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band4,
     .target = RowTarget::kLimit,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band4,
     .target = RowTarget::kChannelSeparation,
     .band = 4},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band4,
     .target = RowTarget::kDetectionType,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band4,
     .target = RowTarget::kLookAhead,
     .band = 4},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band4,
     .target = RowTarget::kLimitFirst,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_left_band4,
     .target = RowTarget::kSteepLeft,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_right_band4,
     .target = RowTarget::kSteepRight,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band5,
     .target = RowTarget::kBandFrequency,
     .band = 5},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band5,
     .target = RowTarget::kMonitor,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band5,
     .target = RowTarget::kThreshold,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band5,
     .target = RowTarget::kRatio,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band5,
     .target = RowTarget::kAttackMs,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band5,
     .target = RowTarget::kReleaseMs,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band5,
     .target = RowTarget::kKnee,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band5,
     .target = RowTarget::kFeedback,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band5,
     .target = RowTarget::kOutputLevel,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band5,
     .target = RowTarget::kLimit,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band5,
     .target = RowTarget::kChannelSeparation,
     .band = 5},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band5,
     .target = RowTarget::kDetectionType,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band5,
     .target = RowTarget::kLookAhead,
     .band = 5},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band5,
     .target = RowTarget::kLimitFirst,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_left_band5,
     .target = RowTarget::kSteepLeft,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_right_band5,
     .target = RowTarget::kSteepRight,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band6,
     .target = RowTarget::kBandFrequency,
     .band = 6},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band6,
     .target = RowTarget::kMonitor,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band6,
     .target = RowTarget::kThreshold,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band6,
     .target = RowTarget::kRatio,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band6,
     .target = RowTarget::kAttackMs,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band6,
     .target = RowTarget::kReleaseMs,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band6,
     .target = RowTarget::kKnee,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band6,
     .target = RowTarget::kFeedback,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band6,
     .target = RowTarget::kOutputLevel,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band6,
     .target = RowTarget::kLimit,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band6,
     .target = RowTarget::kChannelSeparation,
     .band = 6},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band6,
     .target = RowTarget::kDetectionType,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band6,
     .target = RowTarget::kLookAhead,
     .band = 6},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band6,
     .target = RowTarget::kLimitFirst,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_left_band6,
     .target = RowTarget::kSteepLeft,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_right_band6,
     .target = RowTarget::kSteepRight,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band7,
     .target = RowTarget::kBandFrequency,
     .band = 7},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band7,
     .target = RowTarget::kMonitor,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band7,
     .target = RowTarget::kThreshold,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band7,
     .target = RowTarget::kRatio,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band7,
     .target = RowTarget::kAttackMs,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band7,
     .target = RowTarget::kReleaseMs,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band7,
     .target = RowTarget::kKnee,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band7,
     .target = RowTarget::kFeedback,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band7,
     .target = RowTarget::kOutputLevel,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band7,
     .target = RowTarget::kLimit,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band7,
     .target = RowTarget::kChannelSeparation,
     .band = 7},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band7,
     .target = RowTarget::kDetectionType,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band7,
     .target = RowTarget::kLookAhead,
     .band = 7},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band7,
     .target = RowTarget::kLimitFirst,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_left_band7,
     .target = RowTarget::kSteepLeft,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_right_band7,
     .target = RowTarget::kSteepRight,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band8,
     .target = RowTarget::kBandFrequency,
     .band = 8},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band8,
     .target = RowTarget::kMonitor,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band8,
     .target = RowTarget::kThreshold,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band8,
     .target = RowTarget::kRatio,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band8,
     .target = RowTarget::kAttackMs,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band8,
     .target = RowTarget::kReleaseMs,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band8,
     .target = RowTarget::kKnee,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band8,
     .target = RowTarget::kFeedback,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band8,
     .target = RowTarget::kOutputLevel,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band8,
     .target = RowTarget::kLimit,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band8,
     .target = RowTarget::kChannelSeparation,
     .band = 8},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band8,
     .target = RowTarget::kDetectionType,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band8,
     .target = RowTarget::kLookAhead,
     .band = 8},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band8,
     .target = RowTarget::kLimitFirst,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_left_band8,
     .target = RowTarget::kSteepLeft,
     .band = 8},
    QL_BANDS(real, PARAM_Multiband4_clip_instead, kBandClipLevel),
    QL_BANDS(flag, PARAM_Multiband4_clip_soft, kBandSoftClip),
    QL_BANDS(real, PARAM_Multiband3_gate, kGateLevel),
    QL_STAGE_FACTOR_ROWS(PARAM_Multiband3),
    QL_GAIN_BAND_ROWS(PARAM_Multiband3),
    QL_ENGINE_BAND_ROWS(PARAM_Multiband4, PARAM_Multiband3),
    QL_MULTIBAND_COUPLING_ROWS(PARAM_Multiband3),
    QL_RATIO_LINK_ROWS(PARAM_Multiband4A_dBlink, Nm4_Nm3, Nm3_Nm2, Nm3_Nm1),
    QL_ADAPTIVE_MATRIX_ROWS(PARAM_Multiband4A),
    QL_ADAPTIVE_BAND_ROWS(PARAM_Multiband4A),
    QL_MOVE_TO_TARGET_ROWS(QL_BANDS, PARAM_Multiband4),
};

// Follows the layout of the Multiband 1 table, with differences to keep in mind when one is
// changed to match the other. The band gate level comes from PARAM_Multiband5_gate_threshold_soft,
// the plain PARAM_Multiband5_gate being the stage's kKeyHigh. Both outer slopes have rows here.
// The lists for the digital kind's gain computer and for moving to a target are not part of it, so
// a load leaves those values as they were.
constexpr MultibandRow kMultiband2Rows[] = {
    {.whole = &ProcessingSettings::PARAM_Multiband55_Type12,
     .target = RowTarget::kMode,
     .band = -1},
    QL_STAGE_ROW(real, PARAM_Multiband5_gate_threshold_hard, kKeyLow),
    QL_STAGE_ROW(real, PARAM_Multiband5_gate, kKeyHigh),
    QL_STAGE_ROW(real, PARAM_Multiband5_gate_speed, kKeyExponent),
    {.real = &ProcessingSettings::PARAM_Multiband5_Drive, .target = RowTarget::kScale, .band = -1},
    {.whole = &ProcessingSettings::PARAM_Multiband5_Bands,
     .target = RowTarget::kBandCount,
     .band = -1},
    {.real = &ProcessingSettings::PARAM_Multiband5_flat_frequency_response_new,
     .target = RowTarget::kRefilterAmount,
     .band = -1},
    {.flag = &ProcessingSettings::PARAM_Multiband5_protect_weird_shapes,
     .target = RowTarget::kExtendSkirts,
     .band = -1},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band0,
     .target = RowTarget::kBandFrequency,
     .band = 0},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band0,
     .target = RowTarget::kMonitor,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band0,
     .target = RowTarget::kThreshold,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band0,
     .target = RowTarget::kRatio,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band0,
     .target = RowTarget::kAttackMs,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band0,
     .target = RowTarget::kReleaseMs,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band0,
     .target = RowTarget::kKnee,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band0,
     .target = RowTarget::kFeedback,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band0,
     .target = RowTarget::kOutputLevel,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band0,
     .target = RowTarget::kLimit,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band0,
     .target = RowTarget::kChannelSeparation,
     .band = 0},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band0,
     .target = RowTarget::kDetectionType,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band0,
     .target = RowTarget::kLookAhead,
     .band = 0},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band0,
     .target = RowTarget::kLimitFirst,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band0,
     .target = RowTarget::kSteepLeft,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band0,
     .target = RowTarget::kSteepRight,
     .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band1,
     .target = RowTarget::kBandFrequency,
     .band = 1},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band1,
     .target = RowTarget::kMonitor,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band1,
     .target = RowTarget::kThreshold,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band1,
     .target = RowTarget::kRatio,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band1,
     .target = RowTarget::kAttackMs,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band1,
     .target = RowTarget::kReleaseMs,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band1,
     .target = RowTarget::kKnee,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band1,
     .target = RowTarget::kFeedback,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band1,
     .target = RowTarget::kOutputLevel,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band1,
     .target = RowTarget::kLimit,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band1,
     .target = RowTarget::kChannelSeparation,
     .band = 1},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band1,
     .target = RowTarget::kDetectionType,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band1,
     .target = RowTarget::kLookAhead,
     .band = 1},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band1,
     .target = RowTarget::kLimitFirst,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band1,
     .target = RowTarget::kSteepLeft,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band1,
     .target = RowTarget::kSteepRight,
     .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band2,
     .target = RowTarget::kBandFrequency,
     .band = 2},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band2,
     .target = RowTarget::kMonitor,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band2,
     .target = RowTarget::kThreshold,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band2,
     .target = RowTarget::kRatio,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band2,
     .target = RowTarget::kAttackMs,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band2,
     .target = RowTarget::kReleaseMs,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band2,
     .target = RowTarget::kKnee,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band2,
     .target = RowTarget::kFeedback,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band2,
     .target = RowTarget::kOutputLevel,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band2,
     .target = RowTarget::kLimit,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band2,
     .target = RowTarget::kChannelSeparation,
     .band = 2},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band2,
     .target = RowTarget::kDetectionType,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band2,
     .target = RowTarget::kLookAhead,
     .band = 2},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band2,
     .target = RowTarget::kLimitFirst,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band2,
     .target = RowTarget::kSteepLeft,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band2,
     .target = RowTarget::kSteepRight,
     .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band3,
     .target = RowTarget::kBandFrequency,
     .band = 3},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band3,
     .target = RowTarget::kMonitor,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band3,
     .target = RowTarget::kThreshold,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band3,
     .target = RowTarget::kRatio,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band3,
     .target = RowTarget::kAttackMs,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band3,
     .target = RowTarget::kReleaseMs,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band3,
     .target = RowTarget::kKnee,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band3,
     .target = RowTarget::kFeedback,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band3,
     .target = RowTarget::kOutputLevel,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band3,
     .target = RowTarget::kLimit,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band3,
     .target = RowTarget::kChannelSeparation,
     .band = 3},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band3,
     .target = RowTarget::kDetectionType,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band3,
     .target = RowTarget::kLookAhead,
     .band = 3},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band3,
     .target = RowTarget::kLimitFirst,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band3,
     .target = RowTarget::kSteepLeft,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band3,
     .target = RowTarget::kSteepRight,
     .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band4,
     .target = RowTarget::kBandFrequency,
     .band = 4},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band4,
     .target = RowTarget::kMonitor,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band4,
     .target = RowTarget::kThreshold,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band4,
     .target = RowTarget::kRatio,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band4,
     .target = RowTarget::kAttackMs,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band4,
     .target = RowTarget::kReleaseMs,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band4,
     .target = RowTarget::kKnee,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band4,
     .target = RowTarget::kFeedback,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band4,
     .target = RowTarget::kOutputLevel,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band4,
     .target = RowTarget::kLimit,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band4,
     .target = RowTarget::kChannelSeparation,
     .band = 4},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band4,
     .target = RowTarget::kDetectionType,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band4,
     .target = RowTarget::kLookAhead,
     .band = 4},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band4,
     .target = RowTarget::kLimitFirst,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band4,
     .target = RowTarget::kSteepLeft,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band4,
     .target = RowTarget::kSteepRight,
     .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band5,
     .target = RowTarget::kBandFrequency,
     .band = 5},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band5,
     .target = RowTarget::kMonitor,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band5,
     .target = RowTarget::kThreshold,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band5,
     .target = RowTarget::kRatio,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band5,
     .target = RowTarget::kAttackMs,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band5,
     .target = RowTarget::kReleaseMs,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band5,
     .target = RowTarget::kKnee,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band5,
     .target = RowTarget::kFeedback,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band5,
     .target = RowTarget::kOutputLevel,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band5,
     .target = RowTarget::kLimit,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band5,
     .target = RowTarget::kChannelSeparation,
     .band = 5},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band5,
     .target = RowTarget::kDetectionType,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band5,
     .target = RowTarget::kLookAhead,
     .band = 5},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band5,
     .target = RowTarget::kLimitFirst,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band5,
     .target = RowTarget::kSteepLeft,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band5,
     .target = RowTarget::kSteepRight,
     .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band6,
     .target = RowTarget::kBandFrequency,
     .band = 6},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band6,
     .target = RowTarget::kMonitor,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band6,
     .target = RowTarget::kThreshold,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band6,
     .target = RowTarget::kRatio,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band6,
     .target = RowTarget::kAttackMs,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band6,
     .target = RowTarget::kReleaseMs,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band6,
     .target = RowTarget::kKnee,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band6,
     .target = RowTarget::kFeedback,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band6,
     .target = RowTarget::kOutputLevel,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band6,
     .target = RowTarget::kLimit,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band6,
     .target = RowTarget::kChannelSeparation,
     .band = 6},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band6,
     .target = RowTarget::kDetectionType,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band6,
     .target = RowTarget::kLookAhead,
     .band = 6},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band6,
     .target = RowTarget::kLimitFirst,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band6,
     .target = RowTarget::kSteepLeft,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band6,
     .target = RowTarget::kSteepRight,
     .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band7,
     .target = RowTarget::kBandFrequency,
     .band = 7},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band7,
     .target = RowTarget::kMonitor,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band7,
     .target = RowTarget::kThreshold,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band7,
     .target = RowTarget::kRatio,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band7,
     .target = RowTarget::kAttackMs,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band7,
     .target = RowTarget::kReleaseMs,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band7,
     .target = RowTarget::kKnee,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band7,
     .target = RowTarget::kFeedback,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band7,
     .target = RowTarget::kOutputLevel,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band7,
     .target = RowTarget::kLimit,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band7,
     .target = RowTarget::kChannelSeparation,
     .band = 7},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band7,
     .target = RowTarget::kDetectionType,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band7,
     .target = RowTarget::kLookAhead,
     .band = 7},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band7,
     .target = RowTarget::kLimitFirst,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band7,
     .target = RowTarget::kSteepLeft,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band7,
     .target = RowTarget::kSteepRight,
     .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band8,
     .target = RowTarget::kBandFrequency,
     .band = 8},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band8,
     .target = RowTarget::kMonitor,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band8,
     .target = RowTarget::kThreshold,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band8,
     .target = RowTarget::kRatio,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band8,
     .target = RowTarget::kAttackMs,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band8,
     .target = RowTarget::kReleaseMs,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band8,
     .target = RowTarget::kKnee,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band8,
     .target = RowTarget::kFeedback,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band8,
     .target = RowTarget::kOutputLevel,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band8,
     .target = RowTarget::kLimit,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band8,
     .target = RowTarget::kChannelSeparation,
     .band = 8},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band8,
     .target = RowTarget::kDetectionType,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band8,
     .target = RowTarget::kLookAhead,
     .band = 8},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band8,
     .target = RowTarget::kLimitFirst,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band8,
     .target = RowTarget::kSteepLeft,
     .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band8,
     .target = RowTarget::kSteepRight,
     .band = 8},
    QL_BANDS(real, PARAM_Multiband5_clip_instead, kBandClipLevel),
    QL_BANDS(flag, PARAM_Multiband5_clip_soft, kBandSoftClip),
    QL_BANDS(real, PARAM_Multiband5_gate_threshold_soft, kGateLevel),
    QL_STAGE_FACTOR_ROWS(PARAM_Multiband5),
    QL_ENGINE_BAND_ROWS(PARAM_Multiband5, PARAM_Multiband5),
    QL_MULTIBAND_COUPLING_ROWS(PARAM_Multiband5),
    QL_RATIO_LINK_ROWS(PARAM_Multiband5A_dBlink, Nm5_Nm5, Nm5_Nm2, Nm5_Nm1),
    QL_ADAPTIVE_MATRIX_ROWS(PARAM_Multiband5A),
    QL_ADAPTIVE_BAND_ROWS(PARAM_Multiband5A),
};

// Natural dynamics: the band split of Multiband 1's kind, and per band the
// level detection and the expander's boost; "Global multiplier" scales every
// band's boost (the stage's external level).
constexpr MultibandRow kNaturalDynamicsRows[] = {
    {.whole = &ProcessingSettings::PARAM_NATURALDYNAMICS_Bands,
     .target = RowTarget::kBandCount,
     .band = -1},
    {.real = &ProcessingSettings::PARAM_NATURALDYNAMICS_flat_frequency_response,
     .target = RowTarget::kRefilterAmount,
     .band = -1},
    {.flag = &ProcessingSettings::PARAM_NATURALDYNAMICS_wavessquared,
     .target = RowTarget::kRefilterWhole,
     .band = -1},
    {.flag = &ProcessingSettings::PARAM_NATURALDYNAMICS_protect_weird_shapes,
     .target = RowTarget::kExtendSkirts,
     .band = -1},
    {.flag = &ProcessingSettings::PARAM_NATURALDYNAMICS_compensate_for_band_distance,
     .target = RowTarget::kSlopeRelative,
     .band = -1},
    {.real = &ProcessingSettings::PARAM_Expander_Multiplier_total,
     .target = RowTarget::kGainLevelScale,
     .band = -1},
    {.real = &ProcessingSettings::PARAM_NATURALDYNAMICS_voice_effect_allbands,
     .target = RowTarget::kGainLevelDepth,
     .band = -1},
    QL_BANDS(real, PARAM_NATURALDYNAMICS_Freq, kBandFrequency),
    QL_BANDS_1_TO_7(real, PARAM_NATURALDYNAMICS_steepness_left, kSteepLeft),
    QL_BAND_ROW(real, PARAM_NATURALDYNAMICS_steepness_left, kSteepLeft, 8),
    QL_BAND_ROW(real, PARAM_NATURALDYNAMICS_steepness_right, kSteepRight, 0),
    QL_BANDS_1_TO_7(real, PARAM_NATURALDYNAMICS_steepness_right, kSteepRight),
    QL_BANDS(real, PARAM_NATURALDYNAMICS_wavessquaredvalue, kBandCap),
    QL_BANDS(flag, PARAM_NATURALDYNAMICS_monitor, kMonitor),
    QL_BANDS(real, PARAM_NATURALDYNAMICS_channel_separation, kChannelSeparation),
    QL_BANDS(whole, PARAM_NATURALDYNAMICS_DetectionType, kDetectionType),
    QL_BANDS(real, PARAM_NATURALDYNAMICS_lookahead, kLookAhead),
    QL_BANDS(real, PARAM_NATURALDYNAMICS_RMS_block_size, kRmsBlockMs),
    QL_BANDS(real, PARAM_NATURALDYNAMICS_PEAK_base_value, kPeakSmoothingMs),
    QL_BANDS(real, PARAM_NATURALDYNAMICS_PEAK_bass_sensitivity, kPeakBassHz),
    QL_BANDS(whole, PARAM_NATURALDYNAMICS_PEAK_bass_pow, kBassPowerSmoothing),
    QL_BANDS(real, PARAM_Expander_DynamicsDetection, kExpanderDetection),
    QL_BANDS(real, PARAM_Expander_Multiplier, kExpanderMultiplier),
    QL_BANDS(flag, PARAM_Expander_PunchOn, kExpanderPunchOn),
    QL_BANDS(real, PARAM_Expander_PunchMultiply, kExpanderPunchMultiply),
    QL_BANDS(real, PARAM_Expander_PunchSubtract, kExpanderPunchSubtract),
    QL_BANDS(real, PARAM_Expander_PunchRiseTime, kExpanderPunchRiseTime),
    QL_BANDS(real, PARAM_Expander_PunchSpreadTime, kExpanderPunchSpreadTime),
    QL_BANDS(real, PARAM_Expander_SmoothLeft, kExpanderSmoothLeft),
    QL_BANDS(real, PARAM_Expander_SmoothRight, kExpanderSmoothRight),
    QL_BANDS(real, PARAM_Expander_NewMul, kExpanderNewMul),
    QL_BANDS(real, PARAM_Expander_NewSub, kExpanderNewSub),
    QL_BANDS(real, PARAM_Expander_NewMax, kExpanderNewMax),
    QL_BANDS(real, PARAM_Expander_FollowSpeed, kExpanderFollowSpeed),
    QL_BANDS(real, PARAM_Expander_BigSpikeRemoval, kExpanderBigSpikeRemoval),
    QL_GROUP_ROWS(PARAM_NATURALDYNAMICS),
};

// The microphone multiband: a band split of Multiband 1's kind; per band the
// compressor's values and its engine block. "Total multiplier" is every
// band's aggressiveness, "Density drive" the stage's density.
constexpr MultibandRow kMicMultibandRows[] = {
    QL_STAGE_ROW(whole, PARAM_MULTIBAND3_MIC_Bands, kBandCount),
    QL_STAGE_ROW(real, PARAM_MULTIBAND3_MIC_Drive, kScale),
    QL_STAGE_ROW(real, PARAM_MULTIBAND3_MIC_Amplification, kBandSumGain),
    QL_STAGE_ROW(real, PARAM_MULTIBAND3_MIC_DensityDrive, kLevelScaleA),
    QL_STAGE_ROW(real, PARAM_MULTIBAND3_MIC_AttackMultiplier, kAttackMultiplier),
    QL_STAGE_ROW(real, PARAM_MULTIBAND3_MIC_ReleaseMultiplier, kReleaseMultiplier),
    QL_STAGE_ROW(real, PARAM_MULTIBAND3_MIC_flat_frequency_response_new, kRefilterAmount),
    QL_STAGE_ROW(flag, PARAM_MULTIBAND3_MIC_wavessquared, kRefilterWhole),
    QL_STAGE_ROW(flag, PARAM_MULTIBAND3_MIC_protect_weird_shapes, kExtendSkirts),
    QL_EVERY_BAND(real, PARAM_MULTIBAND3_MIC_TotalMultiplier, kAggressiveness),
    QL_BANDS(flag, PARAM_MULTIBAND3_MIC_monitor, kMonitor),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_downspeed, kAttackMs),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_attackSpeedThreshold, kMaxAttackSpeed),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_attackResistance, kAttackShape),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_upspeed, kReleaseMs),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_releaseSpeedThreshold, kMaxReleaseSpeed),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_releaseResistance, kReleaseShape),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_nonlinearRelease, kExponentialRelease),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_gate_speed, kGateSpeed),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_gate_threshold_hard, kGateStop),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_gate_threshold_soft, kGateLevel),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_DensityDrive, kDensityScale),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_threshold, kThreshold),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_threshold_stop, kThresholdStop),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_knee, kKnee),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_amplification_out, kOutputLevel),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_clip, kLimit),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_limit_speed, kLimitSpeed),
    QL_BANDS(flag, PARAM_MULTIBAND3_MIC_limit_before_compress, kLimitFirst),
    QL_BANDS(whole, PARAM_MULTIBAND3_MIC_DetectionType, kDetectionType),
    QL_BANDS(whole, PARAM_MULTIBAND3_MIC_rms_size, kRmsSizeMs),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_lookahead, kEngineLookAhead),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_ratio, kRatio),
    QL_BANDS_SUFFIX(real, PARAM_MULTIBAND3_MIC_ratio, _max, kRatioMax),
    QL_BANDS_SUFFIX(real, PARAM_MULTIBAND3_MIC_ratio, _max_at, kRatioMaxPosition),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_window, kWindow),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_lowpass_filter_start, kLowpassHz),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_Freq, kBandFrequency),
    QL_BANDS_1_TO_7(real, PARAM_MULTIBAND3_MIC_steepness_left, kSteepLeft),
    QL_BAND_ROW(real, PARAM_MULTIBAND3_MIC_steepness_left, kSteepLeft, 8),
    QL_BAND_ROW(real, PARAM_MULTIBAND3_MIC_steepness_right, kSteepRight, 0),
    QL_BANDS_1_TO_7(real, PARAM_MULTIBAND3_MIC_steepness_right, kSteepRight),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_wavessquaredvalue, kBandCap),
    QL_BANDS(real, PARAM_MULTIBAND3_MIC_clip_instead, kBandClipLevel),
    QL_GROUP_ROWS(PARAM_MULTIBAND3_MIC),
    QL_PAIR_ROWS(PARAM_MULTIBAND3_MIC),
};

// One row of an AGC band's field.
#define QL_AGC_ROW(kind, field, to, b) \
  { .kind = &ProcessingSettings::field, .target = RowTarget::to, .band = b }
// The four bands' rows of the fields named STEM_band0 to STEM_band3.
#define QL_AGC_BANDS(kind, stem, to)                                                              \
  QL_BAND_ROW(kind, stem, to, 0), QL_BAND_ROW(kind, stem, to, 1), QL_BAND_ROW(kind, stem, to, 2), \
      QL_BAND_ROW(kind, stem, to, 3)

// The AGC multiband: band 0 the bass band (PARAM_AGC2BASS_ or _band0), band
// 1 the main band (PARAM_AGC2_ without a number, or the main AGC's own
// fields), bands 2 and 3 the upper bands. Its kind follows the AGC type:
// 2 the current AGC's engines, 3 the adaptive kernels.
constexpr MultibandRow kAgcMultibandRows[] = {
    QL_STAGE_ROW(whole, PARAM_Agc_Type12, kMode),
    QL_EVERY_BAND(whole, PARAM_Agc_Type12, kAgcType),
    QL_STAGE_ROW(whole, PARAM_AGC2_UseTwoBands, kBandCount),
    QL_STAGE_ROW(real, PARAM_DualbandDrive, kScale),
    QL_STAGE_ROW(flag, PARAM_AGC2_wavessquared, kRefilterWhole),
    // The page's one ratio holds for every band, and is its ratio maximum
    // too (the page has none): a band left at the neutral 4:1 maximum
    // compressed at 4:1 whatever the ratio asked.
    QL_EVERY_BAND(real, PARAM_Dualband_Ratio, kRatio),
    QL_EVERY_BAND(real, PARAM_Dualband_Ratio, kRatioMax),
    QL_AGC_ROW(flag, PARAM_Dualband_ITU1770, kBs1770Head, 1),
    QL_AGC_ROW(flag, PARAM_Dualband_ITU1770Bass, kBs1770Bass, 1),
    QL_AGC_ROW(real, PARAM_AGC2_StartupLevel, kStartupLevel, 1),
    QL_AGC_ROW(flag, PARAM_AGC2_sudden_jump_protection_on, kJumpProtection, 1),
    QL_AGC_ROW(real, PARAM_AGC2_sudden_jump_minimum_detection_threshold, kJumpMinThreshold, 1),
    QL_AGC_ROW(real, PARAM_AGC2_sudden_jump_full_detection_threshold, kJumpFullThreshold, 1),
    QL_AGC_ROW(real, PARAM_AGC2_sudden_jump_level_boost, kJumpLevelBoost, 1),
    QL_AGC_ROW(flag, PARAM_AGC2_releaseHold_On, kReleaseHold, 1),
    QL_AGC_ROW(real, PARAM_AGC2_release_hold, kReleaseHoldMs, 1),
    QL_AGC_ROW(real, PARAM_AGC2_gate_threshold_hard, kGateStop, 1),
    QL_AGC_ROW(real, PARAM_AGC2_gate, kGateLevel, 1),
    QL_AGC_ROW(real, PARAM_AGC2_gate_speed, kGateSpeed, 1),
    // One RMS size for the whole AGC: its bands detect alike.
    QL_EVERY_BAND(whole, PARAM_AGC2_rms_size, kRmsSizeMs),
    QL_AGC_ROW(flag, PARAM_AGC2_ratio_progressive, kRatioProgressive, 1),
    QL_AGC_ROW(real, PARAM_AGC2BASS_DualbandVol0, kOutputLevel, 0),
    QL_AGC_ROW(real, PARAM_AGC2BASS_DualbandVol1, kOutputLevel, 1),
    QL_AGC_ROW(real, PARAM_AGC2_DualbandVol2, kOutputLevel, 2),
    QL_AGC_ROW(real, PARAM_AGC2_DualbandVol3, kOutputLevel, 3),
    QL_AGC_ROW(real, PARAM_AGC2BASS_downspeed, kAttackMs, 0),
    QL_AGC_ROW(real, PARAM_AGC2_downspeed, kAttackMs, 1),
    QL_AGC_ROW(real, PARAM_AGC2_downspeed2, kAttackMs, 2),
    QL_AGC_ROW(real, PARAM_AGC2_downspeed3, kAttackMs, 3),
    QL_AGC_ROW(real, PARAM_AGC2BASS_attackSpeedThreshold, kMaxAttackSpeed, 0),
    QL_AGC_ROW(real, PARAM_AGC2_attackSpeedThreshold, kMaxAttackSpeed, 1),
    QL_AGC_ROW(real, PARAM_AGC2_attackSpeedThreshold2, kMaxAttackSpeed, 2),
    QL_AGC_ROW(real, PARAM_AGC2_attackSpeedThreshold3, kMaxAttackSpeed, 3),
    QL_AGC_ROW(real, PARAM_AGC2BASS_upspeed, kReleaseMs, 0),
    QL_AGC_ROW(real, PARAM_AGC2_upspeed, kReleaseMs, 1),
    QL_AGC_ROW(real, PARAM_AGC2_upspeed2, kReleaseMs, 2),
    QL_AGC_ROW(real, PARAM_AGC2_upspeed3, kReleaseMs, 3),
    QL_AGC_ROW(real, PARAM_AGC2BASS_releaseSpeedThreshold, kMaxReleaseSpeed, 0),
    QL_AGC_ROW(real, PARAM_AGC2_releaseSpeedThreshold, kMaxReleaseSpeed, 1),
    QL_AGC_ROW(real, PARAM_AGC2_releaseSpeedThreshold2, kMaxReleaseSpeed, 2),
    QL_AGC_ROW(real, PARAM_AGC2_releaseSpeedThreshold3, kMaxReleaseSpeed, 3),
    QL_AGC_ROW(real, PARAM_AGC2BASS_Dualband_Window, kWindow, 0),
    QL_AGC_ROW(real, PARAM_Dualband_Window, kWindow, 1),
    QL_AGC_ROW(real, PARAM_Dualband_Window_band2, kWindow, 2),
    QL_AGC_ROW(real, PARAM_Dualband_Window_band3, kWindow, 3),
    QL_AGC_ROW(real, PARAM_AGC2BASS_window_inside_halflife, kWindowHalfLife, 0),
    QL_AGC_ROW(real, PARAM_AGC2_window_inside_halflife, kWindowHalfLife, 1),
    QL_AGC_ROW(real, PARAM_AGC2_window_inside_halflife_band2, kWindowHalfLife, 2),
    QL_AGC_ROW(real, PARAM_AGC2_window_inside_halflife_band3, kWindowHalfLife, 3),
    QL_AGC_ROW(real, PARAM_AGC2BASS_window_inside_maxup, kWindowRiseSpeed, 0),
    QL_AGC_ROW(real, PARAM_AGC2_window_inside_maxup, kWindowRiseSpeed, 1),
    QL_AGC_ROW(real, PARAM_AGC2_window_inside_maxup_band2, kWindowRiseSpeed, 2),
    QL_AGC_ROW(real, PARAM_AGC2_window_inside_maxup_band3, kWindowRiseSpeed, 3),
    QL_AGC_ROW(real, PARAM_AGC2BASS_window_inside_maxdown, kWindowFallSpeed, 0),
    QL_AGC_ROW(real, PARAM_AGC2_window_inside_maxdown, kWindowFallSpeed, 1),
    QL_AGC_ROW(real, PARAM_AGC2_window_inside_maxdown_band2, kWindowFallSpeed, 2),
    QL_AGC_ROW(real, PARAM_AGC2_window_inside_maxdown_band3, kWindowFallSpeed, 3),
    QL_AGC_ROW(real, PARAM_AGC2BASS_channel_linking, kChannelLinking, 0),
    QL_AGC_ROW(real, PARAM_AGC2_channel_linking, kChannelLinking, 1),
    QL_AGC_ROW(real, PARAM_AGC2_channel_linking_band2, kChannelLinking, 2),
    QL_AGC_ROW(real, PARAM_AGC2_channel_linking_band3, kChannelLinking, 3),
    QL_AGC_ROW(real, PARAM_AGC2BASS_matrix_threshold_relative_band0, kMatrixRelativeThreshold, 0),
    QL_AGC_ROW(real, PARAM_AGC2BASS_matrix_threshold_relative_band1, kMatrixRelativeThreshold, 1),
    QL_AGC_ROW(real, PARAM_AGC2BASS_matrix_threshold_relative_band2, kMatrixRelativeThreshold, 2),
    QL_AGC_ROW(real, PARAM_AGC2BASS_matrix_threshold_relative_band3, kMatrixRelativeThreshold, 3),
    // The adaptive kind's band fields (the AGC type 3).
    QL_AGC_BANDS(real, PARAM_AGC2A_ADAPTIVE_dynamic_control, kAdaptiveDetectSpeed),
    QL_AGC_BANDS(real, PARAM_AGC2A_ADAPTIVE_dynamic_release_speed, kAdaptiveReleaseSpeed),
    QL_AGC_BANDS(real, PARAM_AGC2A_ADAPTIVE_dynamic_threshold_max_boost, kAdaptiveDenseBoost),
    QL_AGC_BANDS(real, PARAM_AGC2A_ADAPTIVE_gate_threshold_hard, kAdaptiveInputGateStop),
    QL_AGC_BANDS(real, PARAM_AGC2A_ADAPTIVE_gate_threshold_soft, kAdaptiveInputGateLevel),
    QL_AGC_BANDS(real, PARAM_AGC2A_ADAPTIVE_green_line_gate, kAdaptiveGate),
    QL_AGC_BANDS(real, PARAM_AGC2A_ADAPTIVE_green_line_hard_gate, kAdaptiveHardGate),
    QL_AGC_BANDS(real, PARAM_AGC2A_ADAPTIVE_green_line_soft_gate, kAdaptiveSoftGate),
    QL_AGC_BANDS(real, PARAM_AGC2A_ADAPTIVE_green_line_s_gap_protection_booster, kAdaptiveGapBoost),
    QL_AGC_BANDS(real, PARAM_AGC2A_ADAPTIVE_iltellilimit_offset, kAdaptivePeakLimitOffset),
    QL_AGC_BANDS(real, PARAM_AGC2A_ADAPTIVE_iltellilimit_speedup, kAdaptivePeakLimitSpeed),
    QL_AGC_BANDS(whole, PARAM_AGC2A_ADAPTIVE_square_window, kAdaptiveWindowShape),
    QL_AGC_BANDS(real, PARAM_AGC2A_ADAPTIVE_window_center_speed, kAdaptiveWindowCenterSpeed),
    QL_MOVE_TO_TARGET_ROWS(QL_AGC_BANDS, PARAM_AGC2A_ADAPTIVE),
    // Mid/side of the whole block, every band's detection alike.
    QL_EVERY_BAND(flag, PARAM_Agc2_matrix, kMatrixMode),
    QL_EVERY_BAND(real, PARAM_Agc2_matrix_reducestereo_channelmix, kMatrixMonoMix),
    QL_EVERY_BAND(real, PARAM_Agc2_matrix_lminr_boost, kMatrixSideBoost),
    QL_EVERY_BAND(real, PARAM_Agc2_matrix_threshold, kMatrixSideThreshold),
    QL_EVERY_BAND(flag, PARAM_Agc2_matrix_never_reduce, kMatrixNeverReduceSide),
    QL_EVERY_BAND(real, PARAM_Agc2_matrix_ratio, kMatrixRelativeRatio),
    QL_AGC_ROW(flag, PARAM_AGC2_sudden_drop_protection_band0, kDropProtection, 0),
    QL_AGC_ROW(flag, PARAM_AGC2_sudden_drop_protection_band1, kDropProtection, 1),
    QL_AGC_ROW(flag, PARAM_AGC2_sudden_drop_protection_band2, kDropProtection, 2),
    QL_AGC_ROW(flag, PARAM_AGC2_sudden_drop_protection_band3, kDropProtection, 3),
    QL_AGC_ROW(real, PARAM_AGC2_sdp_threshold_band0, kDropThreshold, 0),
    QL_AGC_ROW(real, PARAM_AGC2_sdp_threshold_band1, kDropThreshold, 1),
    QL_AGC_ROW(real, PARAM_AGC2_sdp_threshold_band2, kDropThreshold, 2),
    QL_AGC_ROW(real, PARAM_AGC2_sdp_threshold_band3, kDropThreshold, 3),
    QL_AGC_ROW(real, PARAM_AGC2_sdp_threshold_end_band0, kDropThresholdEnd, 0),
    QL_AGC_ROW(real, PARAM_AGC2_sdp_threshold_end_band1, kDropThresholdEnd, 1),
    QL_AGC_ROW(real, PARAM_AGC2_sdp_threshold_end_band2, kDropThresholdEnd, 2),
    QL_AGC_ROW(real, PARAM_AGC2_sdp_threshold_end_band3, kDropThresholdEnd, 3),
    QL_AGC_ROW(real, PARAM_AGC2_sdp_speedup_band0, kDropSpeedup, 0),
    QL_AGC_ROW(real, PARAM_AGC2_sdp_speedup_band1, kDropSpeedup, 1),
    QL_AGC_ROW(real, PARAM_AGC2_sdp_speedup_band2, kDropSpeedup, 2),
    QL_AGC_ROW(real, PARAM_AGC2_sdp_speedup_band3, kDropSpeedup, 3),
    QL_AGC_ROW(flag, PARAM_AGC2_monitor_band0, kMonitor, 0),
    QL_AGC_ROW(flag, PARAM_AGC2_monitor_band1, kMonitor, 1),
    QL_AGC_ROW(flag, PARAM_AGC2_monitor_band2, kMonitor, 2),
    QL_AGC_ROW(flag, PARAM_AGC2_monitor_band3, kMonitor, 3),
    QL_AGC_ROW(real, PARAM_AGC2_Freq_band0, kBandFrequency, 0),
    QL_AGC_ROW(real, PARAM_AGC2_Freq_band1, kBandFrequency, 1),
    QL_AGC_ROW(real, PARAM_AGC2_Freq_band2, kBandFrequency, 2),
    QL_AGC_ROW(real, PARAM_AGC2_Freq_band3, kBandFrequency, 3),
    QL_AGC_ROW(real, PARAM_AGC2_steepness_left_band1, kSteepLeft, 1),
    QL_AGC_ROW(real, PARAM_AGC2_steepness_left_band2, kSteepLeft, 2),
    QL_AGC_ROW(real, PARAM_AGC2_steepness_left_band3, kSteepLeft, 3),
    QL_AGC_ROW(real, PARAM_AGC2_steepness_right_band0, kSteepRight, 0),
    QL_AGC_ROW(real, PARAM_AGC2_steepness_right_band1, kSteepRight, 1),
    QL_AGC_ROW(real, PARAM_AGC2_steepness_right_band2, kSteepRight, 2),
    QL_AGC_ROW(real, PARAM_AGC2_wavessquaredvalue_band0, kBandCap, 0),
    QL_AGC_ROW(real, PARAM_AGC2_wavessquaredvalue_band1, kBandCap, 1),
    QL_AGC_ROW(real, PARAM_AGC2_wavessquaredvalue_band2, kBandCap, 2),
    QL_AGC_ROW(real, PARAM_AGC2_wavessquaredvalue_band3, kBandCap, 3),
};

// The two Auto EQ stages (the phase equaliser's, "NCM", and the bass
// equaliser's, "NCB") share their field stems: the band split, per band the
// threshold and output of the band block, channel linking of the engine
// block; speed factors, RMS size and jump protection for every band.
#define QL_AUTO_EQ_ROWS(p)                                                                     \
  QL_STAGE_ROW(whole, p##_Bands, kBandCount),                                                  \
      QL_STAGE_ROW(flag, p##_wavessquared, kRefilterWhole),                                    \
      QL_STAGE_ROW(real, p##_flat_frequency_response_new, kRefilterAmount),                    \
      QL_STAGE_ROW(flag, p##_protect_weird_shapes, kExtendSkirts),                             \
      QL_STAGE_ROW(real, p##_AttackMultiplier, kAttackMultiplier),                             \
      QL_STAGE_ROW(real, p##_ReleaseMultiplier, kReleaseMultiplier),                           \
      QL_EVERY_BAND(whole, p##_rms_size, kRmsSizeMs),                                          \
      QL_EVERY_BAND(flag, p##_sudden_jump_protection_on, kJumpProtection),                     \
      QL_EVERY_BAND(real, p##_sudden_jump_level_boost, kJumpLevelBoost),                       \
      QL_BANDS(flag, p##_monitor, kMonitor), QL_BANDS(real, p##_threshold, kThreshold),        \
      QL_BANDS(real, p##_amplification_out, kOutputLevel),                                     \
      QL_BANDS(real, p##_channel_linking, kChannelLinking),                                    \
      QL_BANDS(flag, p##_itu1770_bass, kBs1770Bass), QL_BANDS(real, p##_Freq, kBandFrequency), \
      QL_BANDS_1_TO_7(real, p##_steepness_left, kSteepLeft),                                   \
      QL_BAND_ROW(real, p##_steepness_left, kSteepLeft, 8),                                    \
      QL_BAND_ROW(real, p##_steepness_right, kSteepRight, 0),                                  \
      QL_BANDS_1_TO_7(real, p##_steepness_right, kSteepRight),                                 \
      QL_BANDS(real, p##_wavessquaredvalue, kBandCap)

// Both Auto EQ tables come from the one list, so a field added there needs a member under the
// PARAM_NCME stem and under PARAM_NCME_BASS, or one of the two lines no longer compiles.
constexpr MultibandRow kPhaseEqualiserAutoEqRows[] = {QL_AUTO_EQ_ROWS(PARAM_NCME)};
// Row for row the same targets as the phase equaliser's table, read from other members. The two
// are told apart after loading by the StageReadings value in their descriptors, which picks the
// array that the band outputs are published to.
constexpr MultibandRow kBassEqualiserAutoEqRows[] = {QL_AUTO_EQ_ROWS(PARAM_NCME_BASS)};

#undef QL_AUTO_EQ_ROWS
#undef QL_AGC_ROW
#undef QL_AGC_BANDS
#undef QL_STAGE_ROW
#undef QL_EVERY_BAND
#undef QL_EVERY_BAND_ROW
#undef QL_BANDS_SUFFIX
#undef QL_BAND_ROW_SUFFIX
#undef QL_BANDS
#undef QL_BANDS_1_TO_7
#undef QL_BAND_ROW

// One row of a stage-wide field of the wideband compressors.
#define QL_ROW(kind, field, to) \
  { .kind = &ProcessingSettings::field, .target = RowTarget::to, .band = 0 }
// The fields the two wideband compressors share by stem.
#define QL_GAIN_ROWS(p)                                                                         \
  QL_ROW(real, p##_threshold, kThreshold), QL_ROW(real, p##_ratio, kRatio),                     \
      QL_ROW(real, p##_knee, kKnee), QL_ROW(real, p##_downspeed, kAttackMs),                    \
      QL_ROW(real, p##_upspeed, kReleaseMs), QL_ROW(real, p##_feedback, kFeedback),             \
      QL_ROW(real, p##_clip, kLimit), QL_ROW(real, p##_TotalMultiplier, kAggressiveness),       \
      QL_ROW(real, p##_channel_separation, kChannelSeparation),                                 \
      QL_ROW(whole, p##_DetectionType, kDetectionType), QL_ROW(real, p##_gate, kGateLevel),     \
      QL_ROW(flag, p##_itu1770_head, kBs1770Head), QL_ROW(flag, p##_itu1770_bass, kBs1770Bass), \
      QL_ROW(real, p##_brake, kSoftReleaseStart),                                               \
      QL_ROW(real, p##_dynamic_rise, kDynamicReleaseSpeed),                                     \
      QL_ROW(real, p##_constant_to_1, kDynamicReleaseTo0dB),                                    \
      QL_ROW(flag, p##_fast_attack_on, kFastAttackOn),                                          \
      QL_ROW(real, p##_fast_attack_ratio, kFastAttackRatio),                                    \
      QL_ROW(real, p##_fast_attack_faster, kFastAttackTime),                                    \
      QL_ROW(real, p##_fast_release_faster, kFastReleaseSpeedup),                               \
      QL_ROW(real, p##_fast_enable_minimum_drop, kBurstMinimumDrop),                            \
      QL_ROW(real, p##_lookahead, kLookAhead), QL_ROW(real, p##_attack_gamma, kAttackGamma),    \
      QL_ROW(real, p##_release_gamma, kReleaseGamma),                                           \
      QL_ROW(real, p##_up_travel_factor, kReleaseInertia),                                      \
      QL_ROW(real, p##_limiter_attack_distortion, kLimiterAttackDistortion),                    \
      QL_ROW(real, p##_clip_release, kLimiterMaxRelease),                                       \
      QL_ROW(real, p##_continuous_release, kContinuousRelease),                                 \
      QL_ROW(real, p##_RMS_block_size, kRmsBlockMs),                                            \
      QL_ROW(real, p##_PEAK_base_value, kPeakSmoothingMs),                                      \
      QL_ROW(real, p##_PEAK_bass_sensitivity, kPeakBassHz),                                     \
      QL_ROW(whole, p##_PEAK_bass_pow, kBassPowerSmoothing)

// The post-AGC compressor takes its drive and output from the AGC.
constexpr MultibandRow kPostAgcCompressorRows[] = {
    QL_GAIN_ROWS(PARAM_Singleband1),
    QL_ROW(flag, PARAM_Singleband1_peq_on, kPeqOn),
};

// Beyond the shared list this compressor has a drive, a density and an output level of its own.
// Its rows carry band 0, and none of their targets is a stage or an engine field, which is what
// lets loadGainRows pass null for both.
constexpr MultibandRow kSecondSinglebandRows[] = {
    QL_GAIN_ROWS(PARAM_Singleband2),
    QL_ROW(real, PARAM_Singleband2_amplification, kDrive),
    QL_ROW(real, PARAM_Singleband2_DensityDrive, kDensity),
    QL_ROW(real, PARAM_Singleband2_amplification_out, kOutputLevel),
    QL_ROW(flag, PARAM_Singleband2_peq_on, kPeqOn),
};

#undef QL_GAIN_ROWS
#undef QL_GAIN_BAND_ROWS
#undef QL_STAGE_FACTOR_ROWS
#undef QL_ENGINE_BAND_ROWS
#undef QL_MULTIBAND_COUPLING_ROWS
#undef QL_MATRIX_SWITCHES
#undef QL_VOICE_LINK_ROWS
#undef QL_ADAPTIVE_MATRIX_ROWS
#undef QL_ADAPTIVE_BAND_ROWS
#undef QL_MOVE_TO_TARGET_ROWS
#undef QL_PAIR_ROWS
#undef QL_GROUP_ROWS
#undef QL_COUPLING_ROW
#undef QL_ROW

// Binding to a reference to an array keeps its length in the type, so the count follows the table
// when a row is added or removed. A plain pointer would not match this template.
template <size_t N>
constexpr MultibandRows rowsOf(const MultibandRow (&rows)[N]) {
  // The members after the count keep their defaults, so a table described this way names no
  // sidechain curve, no coupling cells and no readings of its own.
  return {rows, static_cast<int32_t>(N)};
}

// For tables whose stage reports something back. The cells pointer names the first cell of the
// coupling matrix in the record; left at null, neither loading nor publishing touches a matrix.
template <size_t N>
constexpr MultibandRows rowsOf(const MultibandRow (&rows)[N], StageReadings readings,
                               float ProcessingSettings::*cells = nullptr) {
  // The order is that of the descriptor: rows, count, the expander switch for the bands, the
  // sidechain curve, the readings and the coupling cells. The 0 and the null keep the bands as
  // compressors without a curve; they have to stay in place for the last two values to reach the
  // right members.
  return {rows, static_cast<int32_t>(N), 0, nullptr, readings, cells};
}

// The member named here stands for the whole matrix. Loading and publishing step through the
// record from it, row by row, so the cells have to lie one after another as floats in
// ProcessingSettings, in the order 1_1, 1_2 and so on. Moving or inserting a member among them
// would shift the values that follow.
constexpr MultibandRows kMultiband1 =
    rowsOf(kMultiband1Rows, StageReadings::kMultiband1,
           &ProcessingSettings::PARAM_Multiband3_BandCouplingMatrix_1_1);
// Same arrangement as for Multiband 1, with the matrix of PARAM_Multiband5. The readings value
// also selects the index in the record's multiband array: 0 for Multiband 1 and 1 for this one.
constexpr MultibandRows kMultiband2 =
    rowsOf(kMultiband2Rows, StageReadings::kMultiband2,
           &ProcessingSettings::PARAM_Multiband5_BandCouplingMatrix_1_1);
// Written out because neither rowsOf overload takes a curve. The 0 keeps the gain computer in its
// compressor mode, and the curve is the one loadGainRows copies into the band's sidechain filter
// design when its count has changed.
constexpr MultibandRows kPostAgcCompressor = {
    kPostAgcCompressorRows, static_cast<int32_t>(std::size(kPostAgcCompressorRows)), 0,
    &ProcessingSettings::PARAM_Singleband1_peq};
// As above, with the second compressor's own curve. The curve block is separate from the kPeqOn
// row: the row switches the sidechain equaliser, the curve gives its points, and the points are
// taken over whether or not the switch is on.
constexpr MultibandRows kSecondSingleband = {kSecondSinglebandRows,
                                             static_cast<int32_t>(std::size(kSecondSinglebandRows)),
                                             0, &ProcessingSettings::PARAM_Singleband2_peq};
// Reports density and output factors to the record, but has no coupling cells: its table holds the
// group and pair rows without the matrix switches, so there is no linked row to publish.
constexpr MultibandRows kMicMultiband = rowsOf(kMicMultibandRows, StageReadings::kMicrophone);
// The readings value leads publishStageReadings to the output array of this equaliser; an Auto EQ
// stage publishes no density.
constexpr MultibandRows kPhaseEqualiserAutoEq =
    rowsOf(kPhaseEqualiserAutoEqRows, StageReadings::kPhaseAutoEq);
// Differs from the phase equaliser's descriptor in the rows and in the destination of the
// published outputs.
constexpr MultibandRows kBassEqualiserAutoEq =
    rowsOf(kBassEqualiserAutoEqRows, StageReadings::kBassAutoEq);
// No readings and no cells are given. The order of the table matters, though. The kAgcType rows
// stand near its top because the two adaptive input gate targets look at the type already stored
// in the band. Those gate rows in turn follow the plain gate rows of band 1, so that with type 3
// their values are the ones that remain.
constexpr MultibandRows kAgcMultiband = rowsOf(kAgcMultibandRows);
// The 1 is the expander switch. loadMultibandRows copies it into each band's gain settings before
// any row is applied, which sets the bands of natural dynamics apart from those of the other
// tables, where it is 0.
constexpr MultibandRows kNaturalDynamics = {
    kNaturalDynamicsRows, static_cast<int32_t>(std::size(kNaturalDynamicsRows)), 1};

}  // namespace

// The accessors return references to constants with static storage, so a caller may keep the
// reference for the life of the program. The tables are built at compile time and are never
// written, which lets several stages read one without locking.
const MultibandRows& multiband1Rows() { return kMultiband1; }
// Meant for loadMultibandRows, as the table holds stage targets that need the MultibandSettings of
// a stage. The same descriptor has to go to publishStageReadings, since it names the slot of the
// record to write.
const MultibandRows& multiband2Rows() { return kMultiband2; }
// This is the one descriptor with the expander switch set, and its table is the one that fills the
// fields of ExpanderSettings.
const MultibandRows& naturalDynamicsRows() { return kNaturalDynamics; }
// Belongs with loadGainRows, which reads the sidechain curve of the descriptor. loadMultibandRows
// does not look at that member, so the curve would be left out there.
const MultibandRows& postAgcCompressorRows() { return kPostAgcCompressor; }
// Goes with loadGainRows too. That function ignores the readings and the coupling cells, neither
// of which this descriptor sets.
const MultibandRows& secondSinglebandRows() { return kSecondSingleband; }
// Its look-ahead rows use kEngineLookAhead, which sets the gain computer and the engine together,
// where Multiband 1 and 2 read a separate field for each.
const MultibandRows& micMultibandRows() { return kMicMultiband; }
// An Auto EQ table has rows for threshold, output and detection but none for ratio, attack or
// release times; a load leaves those band values as they are, so they have to be set elsewhere.
const MultibandRows& phaseEqualiserAutoEqRows() { return kPhaseEqualiserAutoEq; }
// The rule about values without a row holds here in the same way, as both Auto EQ tables have the
// same targets.
const MultibandRows& bassEqualiserAutoEqRows() { return kBassEqualiserAutoEq; }
// Fields with a row for band 1 alone, such as the progressive ratio, the jump protection or the
// release hold, stay untouched in the other bands when the table is loaded.
const MultibandRows& agcMultibandRows() { return kAgcMultiband; }

namespace {

// The value of a row's field, as a float and as a whole number.
void readRow(const MultibandRow& row, const ProcessingSettings& record, float& v, int32_t& w) {
  // Both forms start at zero, so a row that names no field yields 0 and 0 instead of leaving the
  // caller's variables unset; loadMultibandRows and loadGainRows declare theirs without a value
  // and rely on this.
  v = 0.0f;
  w = 0;
  // The three pointers are tried in a fixed order and the first one set wins, so a row is expected
  // to set exactly one. The macros do this by filling in a single kind.
  if (row.real) {
    v = loadSetting(record.*row.real);
    // The conversion drops the fraction: 2.7 gives 2 and 0.5 gives 0. A target that uses the whole
    // number, such as a switch tested against 0, therefore should not be fed from a real field
    // with values between 0 and 1.
    w = static_cast<int32_t>(v);
  } else if (row.whole) {
    w = loadSetting(record.*row.whole);
    // The float form lets a whole field feed a target that takes v. It is exact up to 16777216 in
    // size; beyond that a float no longer holds each integer.
    v = static_cast<float>(w);
  } else if (row.flag) {
    // A flag widens to a whole number, and the targets that are switches compare it with 0. Any
    // non-zero byte therefore counts as on, not just 1.
    w = loadSetting(record.*row.flag);
    v = static_cast<float>(w);
  }
}

// The fields of a band's engine block.
void applyEngineRow(RowTarget target, float v, int32_t w, DynamicsSettings& e) {
  // Reached through the default branch of applyRow, and not at all when there is no engine. A
  // target that applyRow already handles never arrives here, so adding a case for it to this
  // switch alone would have no effect.
  switch (target) {
    // The speeds and shapes are stored as read, without a range. Only targets that call clamp
    // further down are held to limits here, so a record value out of range passes straight into
    // the engine settings for the others.
    case RowTarget::kMaxAttackSpeed:
      e.maxAttackSpeed = v;
      break;
    case RowTarget::kMaxReleaseSpeed:
      e.maxReleaseSpeed = v;
      break;
    // Fed by the attackResistance fields, while the release shape below comes from
    // releaseResistance. The names differ between the record and the engine, so search by target
    // and not by field name.
    case RowTarget::kAttackShape:
      e.attackShape = v;
      break;
    case RowTarget::kReleaseShape:
      e.releaseShape = v;
      break;
    // The record calls this nonlinearRelease. It is kept as a float and not turned into a switch,
    // so values between 0 and 1 survive.
    case RowTarget::kExponentialRelease:
      e.exponentialRelease = v;
      break;
    case RowTarget::kGateSpeed:
      e.gateSpeed = v;
      break;
    // The hard gate threshold. In the AGC table it is given for band 1; with type 3 a later
    // kAdaptiveInputGateStop row writes the same gateStop field for bands 0 to 3 and replaces it.
    case RowTarget::kGateStop:
      e.gateStop = v;
      break;
    // The lower end of a pair kept in two places: the threshold itself lies in the band settings,
    // this stop in the engine block. A gain computer loaded without an engine has the first and
    // not the second.
    case RowTarget::kThresholdStop:
      e.thresholdStop = v;
      break;
    // The engine takes this value in milliseconds, as the name of its field says; no conversion is
    // made on the way.
    case RowTarget::kLimitSpeed:
      e.limitSpeedMs = v;
      break;
    // The test is a range check between two constants and so relies on the four kinds being
    // numbered without gaps. Unlike a clamp, a value above the last kind falls back to the first
    // and not to the last.
    case RowTarget::kLimitType:
      // Its four choices; any other stored value is the first.
      e.legacyLimiter = w >= kLimiterNormal && w <= kLimiterTraditional ? w : kLimiterNormal;
      break;
    // Takes the whole number form. The fields behind it are whole ones, so nothing is cut off. The
    // AGC and the Auto EQ stages write one size to every band, the multibands one size per band.
    case RowTarget::kRmsSizeMs:
      e.rmsSizeMs = w;
      break;
    // Separate from the ratio of the band settings. The AGC table feeds both from
    // PARAM_Dualband_Ratio through two sets of rows, so a ratio of 3 there arrives as ratio 3 and
    // as maximum 3.
    case RowTarget::kRatioMax:
      e.ratioMax = v;
      break;
    // Comes from the _max_at fields and says where the maximum above applies. Rows for it exist in
    // Multiband 1 and 2 and in the microphone table; the AGC table sets the maximum without a
    // position.
    case RowTarget::kRatioMaxPosition:
      e.ratioMaxPosition = v;
      break;
    // Stored in hertz as read. The record names the field lowpass_filter_start.
    case RowTarget::kLowpassHz:
      e.lowpassHz = v;
      break;
    // The half life, rise and fall of the window have rows in the AGC table alone. They refine the
    // window size, which is a separate target written to the band settings by applyRow.
    case RowTarget::kWindowHalfLife:
      e.windowHalfLife = v;
      break;
    case RowTarget::kWindowRiseSpeed:
      e.windowRiseSpeed = v;
      break;
    case RowTarget::kWindowFallSpeed:
      e.windowFallSpeed = v;
      break;
    // Not to be confused with kChannelSeparation. That one is a value of the band settings and
    // reaches the gain computer; this one belongs to the engine block, and a table may hold rows
    // for either or both.
    case RowTarget::kChannelLinking:
      e.channelLinking = v;
      break;
    // The AGC table supplies this for bands 0 to 3, from fields that carry the AGC2BASS stem for
    // all four bands.
    case RowTarget::kMatrixRelativeThreshold:
      e.matrixRelativeThreshold = v;
      break;
    // For the adaptive kind there is a flag per band, for the AGC one flag that is repeated for
    // each band. The engine settings see no difference between the two.
    case RowTarget::kMatrixMode:
      e.matrixMode = w != 0;
      break;
    case RowTarget::kMatrixMonoMix:
      e.matrixMonoMix = v;
      break;
    // Kept in their parameters' ranges: at a record's zero the decode
    // would drop the side.
    case RowTarget::kMatrixSideBoost:
      // A stored 0 becomes 1 and a stored 6 becomes 4; 2.5 passes unchanged.
      e.matrixSideBoost = std::clamp(v, 1.0f, 4.0f);
      break;
    case RowTarget::kMatrixSideThreshold:
      // A stored 0 becomes 0.125 and 3 becomes 2, so the threshold is never zero after a load.
      e.matrixSideThreshold = std::clamp(v, 0.125f, 2.0f);
      break;
    // Two choices held as a number and not as a switch. The clamp maps any value above 1 to 1 and
    // any negative one to 0, so 7 selects mode 1.
    case RowTarget::kAdaptivePeakMode:
      e.adaptivePeakMode = std::clamp(w, 0, 1);
      break;
    // Six shapes, 0 to 5. A number beyond the end becomes shape 5 and a negative one shape 0,
    // unlike the limiter type, where a stray number falls back to the first choice.
    case RowTarget::kAdaptiveWindowShape:
      e.adaptiveWindowShape = std::clamp(w, 0, 5);
      break;
    // Zero is allowed here, so a record that never had the field keeps 0. Anything above 0.5 is
    // cut to 0.5.
    case RowTarget::kAdaptiveWindowCenterSpeed:
      e.adaptiveWindowCenterSpeed = std::clamp(v, 0.0f, 0.5f);
      break;
    // Held from 0 to 6. The limits of these adaptive targets are applied on each load and not when
    // the record is written, so the record may still hold the wider value.
    case RowTarget::kAdaptiveReleaseSpeed:
      e.adaptiveReleaseSpeed = std::clamp(v, 0.0f, 6.0f);
      break;
    case RowTarget::kAdaptiveDenseBoost:  // its top: "as much as needed"
      // The floor is 1, so a record's 0 becomes 1 and not a boost of nothing; 100 becomes
      // 31.6127758. A new top value would have to be changed here as well, or it would be cut
      // back.
      e.adaptiveDenseBoost = std::clamp(v, 1.0f, 31.6127758f);
      break;
    // The three gate positions share the range 0 to 1 but are clamped one by one. Nothing here
    // compares them, so a soft gate below the hard gate is passed on as stored.
    case RowTarget::kAdaptiveGate:
      e.adaptiveGate = std::clamp(v, 0.0f, 1.0f);
      break;
    case RowTarget::kAdaptiveHardGate:
      e.adaptiveHardGate = std::clamp(v, 0.0f, 1.0f);
      break;
    case RowTarget::kAdaptiveSoftGate:
      e.adaptiveSoftGate = std::clamp(v, 0.0f, 1.0f);
      break;
    // In seconds. A zero hold is a valid setting and goes through; 12 seconds would be cut to 10.
    case RowTarget::kAdaptiveGateHoldSec:
      e.adaptiveGateHoldSec = std::clamp(v, 0.0f, 10.0f);
      break;
    // The fade may last up to 20 seconds, twice the longest hold. It reads the release_time field
    // of the record, the hold above the hold_time field.
    case RowTarget::kAdaptiveGateFadeSec:
      e.adaptiveGateFadeSec = std::clamp(v, 0.0f, 20.0f);
      break;
    // As a speed-up its floor is 1, which leaves a speed as it is when used as a factor; a stored
    // 0 would otherwise bring the movement to a stop. The AGC's speed-up for the current engines
    // is kDropSpeedup, which has no such range.
    case RowTarget::kAdaptiveDropSpeedup:
      e.adaptiveDropSpeedup = std::clamp(v, 1.0f, 8.0f);
      break;
    // The lowest value is 2, so a record's zero becomes 2 and 2000 becomes 1024. The limiter
    // offset further down keeps the same range.
    case RowTarget::kAdaptivePeakLimitOffset:
      e.adaptivePeakLimitOffset = std::clamp(v, 2.0f, 1024.0f);
      break;
    // The switch for the peak limit whose offset comes just above and whose speed comes just
    // below. The three are stored independently, so offset and speed are loaded even while the
    // switch is off.
    case RowTarget::kAdaptivePeakLimit:
      e.adaptivePeakLimit = w != 0;
      break;
    // Here 0 is inside the range and stays 0, while the offset for the same limit cannot go below
    // 2.
    case RowTarget::kAdaptivePeakLimitSpeed:
      e.adaptivePeakLimitSpeed = std::clamp(v, 0.0f, 50.0f);
      break;
    // A different value from the peak limit offset although the limits agree: this one comes from
    // the ADAPTIVE_limiter fields. Swapping the two targets in a table would compile and pass the
    // clamp unnoticed.
    case RowTarget::kAdaptiveLimiterOffset:
      e.adaptiveLimiterOffset = std::clamp(v, 2.0f, 1024.0f);
      break;
    // Allows 0, in contrast to the release that follows, which has a floor above zero.
    case RowTarget::kAdaptiveLimiterAttack:
      e.adaptiveLimiterAttack = std::clamp(v, 0.0f, 50.0f);
      break;
    // The floor of 0.1 keeps a stored 0 from reaching the engine as a zero release; 0 becomes 0.1
    // and 5000 becomes 1000.
    case RowTarget::kAdaptiveLimiterRelease:
      e.adaptiveLimiterRelease = std::clamp(v, 0.1f, 1000.0f);
      break;
    // Fed by the dynamic_control fields. Zero is not in the range: an unset record gives 0.25, the
    // slowest value the load lets through.
    case RowTarget::kAdaptiveDetectSpeed:
      e.adaptiveDetectSpeed = std::clamp(v, 0.25f, 5.0f);
      break;
    // Runs from 0 to 5. Multiband 1 and 2 give it for nine bands and the AGC for four; the
    // remaining AGC bands keep what their engine settings held.
    case RowTarget::kAdaptiveGapBoost:
      e.adaptiveGapBoost = std::clamp(v, 0.0f, 5.0f);
      break;
    // The floor is well above zero, so an unset field ends up as 1.5 and a stored 0.8 is raised to
    // the same 1.5.
    case RowTarget::kAdaptiveTransitionTime:
      e.adaptiveTransitionTime = std::clamp(v, 1.5f, 5.0f);
      break;
    // Kept as an amount from 0 to 1 and not as a switch, so 0.4 stays 0.4. The record field is
    // named double_squared_variances.
    case RowTarget::kAdaptiveSquaring:
      e.adaptiveSquaring = std::clamp(v, 0.0f, 1.0f);
      break;
    case RowTarget::kAdaptiveProgressiveRelease:
      e.adaptiveProgressiveRelease = w != 0;
      break;
    // The four move-to-target values land in fields with other names: this one in
    // adaptiveRatePerSec, the maximum speed in adaptiveSpeedDb, the level in adaptiveDriftLevel
    // and the delay in adaptiveTimeSec. The rows come from Multiband 1 and from the AGC.
    case RowTarget::kMoveToTargetSpeed:
      e.adaptiveRatePerSec = std::clamp(v, 0.0f, 1.0f);
      break;
    // A limit in dB per second, as the record's field name says; 0 stays 0 and 20 is cut to 12.
    case RowTarget::kMoveToTargetMaxSpeed:
      e.adaptiveSpeedDb = std::clamp(v, 0.0f, 12.0f);
      break;
    // The kernels divide by the target: kept at its lowest, -18 dB, or above.
    case RowTarget::kMoveToTargetLevel:
      // 20 times log10 of 0.125 is about -18.06 dB, and the upper limit of 1 is 0 dB. A record's 0
      // therefore becomes 0.125, and the division has a non-zero divisor.
      e.adaptiveDriftLevel = std::clamp(v, 0.125f, 1.0f);
      break;
    // The time to wait in seconds, from 0 to 10. The record calls it hold_speed_seconds, but it is
    // stored as a time.
    case RowTarget::kMoveToTargetDelay:
      e.adaptiveTimeSec = std::clamp(v, 0.0f, 10.0f);
      break;
    // This switch has rows in the AGC table alone, one per band from a single flag. Loading
    // Multiband 1 or 2 leaves it as it was.
    case RowTarget::kMatrixNeverReduceSide:
      e.matrixNeverReduceSide = w != 0;
      break;
    // Passed on as stored, in contrast to the side boost and side threshold above, which are
    // clamped. Code that reads it has to accept a 0 from a record without the value.
    case RowTarget::kMatrixRelativeRatio:
      e.matrixRelativeRatio = v;
      break;
    // Loaded for each band from its own flag. The thresholds and the speed-up that follow are
    // stored even when the flag is off, so that switching it on needs no further load.
    case RowTarget::kDropProtection:
      e.dropProtection = w != 0;
      break;
    // The start and the end of the drop range are stored without a check on their order; the
    // engine receives them just as the record has them.
    case RowTarget::kDropThreshold:
      e.dropThreshold = v;
      break;
    case RowTarget::kDropThresholdEnd:
      e.dropThresholdEnd = v;
      break;
    // The AGC table alone feeds this field, for bands 0 to 3. The adaptive kind of Multiband 1 and
    // 2 has its own field with a range of 1 to 8.
    case RowTarget::kDropSpeedup:
      e.dropSpeedup = v;
      break;
    // The AGC sets this for band 1 only, the Auto EQ stages for every band from one flag.
    case RowTarget::kJumpProtection:
      e.jumpProtection = w != 0;
      break;
    // The two thresholds have rows for the AGC's band 1 and nowhere else. The Auto EQ stages load
    // the switch and the level boost, so their thresholds are whatever the engine settings already
    // hold.
    case RowTarget::kJumpMinThreshold:
      e.jumpMinThreshold = v;
      break;
    case RowTarget::kJumpFullThreshold:
      e.jumpFullThreshold = v;
      break;
    case RowTarget::kJumpLevelBoost:
      e.jumpLevelBoost = v;
      break;
    // The switch has a row for the AGC's band 1. The hold time below is more widely used and is
    // also loaded per band for Multiband 1 and 2.
    case RowTarget::kReleaseHold:
      e.releaseHold = w != 0;
      break;
    case RowTarget::kReleaseHoldMs:
      e.releaseHoldMs = v;
      break;
    // One row feeds it, for the main band of the AGC. It is written on each load like any other
    // field; when it takes effect is up to the engine.
    case RowTarget::kStartupLevel:
      e.startupLevel = v;
      break;
    // Affects how the ratio settings are used and is therefore loaded together with them in
    // Multiband 1 and 2, one flag per band. In the AGC it is given for band 1.
    case RowTarget::kRatioProgressive:
      e.ratioProgressive = w != 0;
      break;
    // A target known to neither switch is dropped without a sign. When a new RowTarget is added, a
    // row for it compiles and loads but has no effect until one of the switches handles it.
    default:
      break;
  }
}

// Writes one row's value; `stage` is null for a gain computer of its own,
// which has no stage-wide fields. Inlined into the per-block loops: a stage
// applies several hundred rows a block, and a call per row cost as much as
// the row's own work.
[[gnu::always_inline]] inline void applyRow(const MultibandRow& row, float v, int32_t w,
                                            MultibandSettings* stage, DynamicsSettings* engine,
                                            DynamicsBandSettings& band, CompressorSettings& gain) {
  // The same clamp as in the loader, so the arrays inside the stage settings and the band, engine
  // and gain references speak of the same band. A band of -1 becomes 0 and one past the end
  // becomes the last band. The explicit type lets the row store its band in another integer type
  // than int32_t.
  const int32_t b = std::clamp<int32_t>(row.band, 0, kMaxBands - 1);
  // The expander's values live inside the gain computer's settings, so they are available to a
  // gain computer loaded with or without a stage.
  ExpanderSettings& expander = gain.expander;
  // A null here means that the stage-wide targets below are skipped one by one, while the band and
  // gain targets still apply. Each case that writes through it has to keep its own test.
  MultibandSettings* const s = stage;
  // Targets fall into four groups: stage fields guarded by s, band fields, gain fields, and the
  // engine fields left to the default branch. A case in the wrong group would compile, but would
  // write to every load or to none, so check which structure the consumer reads.
  switch (row.target) {
    // Stored unchecked, as the whole number in the record. In the AGC table the same field is also
    // written to each band by kAgcType, so the stage's mode and the bands' type agree after a
    // load.
    case RowTarget::kMode:
      if (s) s->mode = w;
      break;
    // The low, high and exponent keys come from gate fields without a band number. They are stage
    // values and have nothing to do with a band's kGateStop and kGateLevel.
    case RowTarget::kKeyLow:
      if (s) s->keyLow = v;
      break;
    case RowTarget::kKeyHigh:
      if (s) s->keyHigh = v;
      break;
    case RowTarget::kKeyExponent:
      if (s) s->keyExponent = v;
      break;
    // The count is limited because it is later used to walk arrays of kMaxBands entries: -1
    // becomes 0 and anything larger than kMaxBands becomes kMaxBands. Fields of bands past the
    // count are still loaded.
    case RowTarget::kBandCount:
      if (s) s->bandCount = std::clamp(w, 0, kMaxBands);
      break;
    // The stage's drive. Natural dynamics and the Auto EQ stages have no row for it, so for them
    // scale keeps the value the settings already had; a load writes what its table names and
    // resets nothing else.
    case RowTarget::kScale:
      if (s) s->scale = v;
      break;
    // The amount comes from the flat_frequency_response fields. It is a float beside the switch
    // kRefilterWhole, and the two are stored independently.
    case RowTarget::kRefilterAmount:
      if (s) s->refilterAmount = v;
      break;
    // Reads the protect_weird_shapes flag of the record; the stage knows it as extendSkirts.
    case RowTarget::kExtendSkirts:
      if (s) s->extendSkirts = w != 0;
      break;
    // Stored per band in the order of the band numbers. Neither a rising order nor a positive
    // value is checked here.
    case RowTarget::kBandFrequency:
      if (s) s->bandFrequency[b] = v;
      break;
    // Multiband 1, natural dynamics, the microphone table and the Auto EQ tables give no left
    // slope for band 0, and the AGC starts at band 1. There the array's first entry keeps its
    // earlier value. Multiband 2 does have a row for it.
    case RowTarget::kSteepLeft:
      if (s) s->steepLeft[b] = v;
      break;
    // The mirror of the left slopes: most tables have no right slope for their last band, 8 in
    // general and 3 for the AGC, whereas Multiband 2 supplies it.
    case RowTarget::kSteepRight:
      if (s) s->steepRight[b] = v;
      break;
    // The monitor flags end up in bandByteB, as 0 or 1 whatever non-zero value the record holds.
    case RowTarget::kMonitor:
      if (s) s->bandByteB[b] = w != 0;
      break;
    // The link strength for the group weights. The two edge values that follow come from the
    // loosen_lowest and loosen_highest fields of the same list and are loaded with it.
    case RowTarget::kGroupLink:
      if (s) s->groupLink = v;
      break;
    case RowTarget::kRowEdgeLow:
      if (s) s->rowEdgeLow = v;
      break;
    case RowTarget::kRowEdgeHigh:
      if (s) s->rowEdgeHigh = v;
      break;
    // Set from the only_pull_down flag. It is part of the pair list, so natural dynamics, which
    // uses the group list alone, does not load it.
    case RowTarget::kGroupCapOwn:
      if (s) s->groupCapOwn = w != 0;
      break;
    // The record's link_method has two choices here: zero or anything else. It governs how the
    // pair factors loaded below are blended.
    case RowTarget::kPairLinearBlend:
      if (s) s->pairLinearBlend = w != 0;
      break;
    // The factor of the lowest pair, bands 1 and 0; pairBase2 belongs to bands 2 and 1. The pairs
    // at the top of the range have their own slots in topPairD.
    case RowTarget::kPairBase1:
      if (s) s->pairBase1 = v;
      break;
    case RowTarget::kPairBase2:
      if (s) s->pairBase2 = v;
      break;
    // From the voice links of the same two low pairs. Only Multiband 1 and 2 have rows for these
    // two depths.
    case RowTarget::kPairDepth1:
      if (s) s->pairDepth1 = v;
      break;
    case RowTarget::kPairDepth2:
      if (s) s->pairDepth2 = v;
      break;
    // The band number serves as a slot, 0 or 1. The min keeps the index inside the array if a row
    // should carry a larger number; a row with band 5 would then overwrite slot 1.
    case RowTarget::kTopPairD:
      if (s) s->topPairD[std::min(b, 1)] = v;
      break;
    // A ratio below 1 would hold a band under its neighbour, one of 0 mute
    // it (a record that never had the value): the links keep their range.
    case RowTarget::kPairOrder:
      // A choice among orders and not a ratio, so it is passed on without the range of the
      // neighbouring targets.
      if (s) s->pairOrder = w;
      break;
    // Taken from the slow field of the link list, as stored.
    case RowTarget::kPairSmoothing:
      if (s) s->pairSmoothing = v;
      break;
    case RowTarget::kPairLevel1:
      // A stored 0 becomes 1 and 50 becomes 32, the value that stands for no link; 4 passes
      // unchanged.
      if (s) s->pairLevel1 = std::clamp(v, 1.0f, 32.0f);
      break;
    case RowTarget::kPairLevel2:
      if (s) s->pairLevel2 = std::clamp(v, 1.0f, 32.0f);
      break;
    // Four slots, filled by rows with the band numbers 0 to 3. Multiband 1 and 2 name the first
    // two fields differently, so the slot and not the field name tells which pair is meant.
    case RowTarget::kTopPairC:
      if (s) s->topPairC[std::min(b, 3)] = std::clamp(v, 1.0f, 32.0f);
      break;
    // Two slots for the links that skip a band. The order of min and clamp follows the other ratio
    // targets: first the slot is limited, then the value.
    case RowTarget::kTopPairE:
      if (s) s->topPairE[std::min(b, 1)] = std::clamp(v, 1.0f, 32.0f);
      break;
    // The flag decides the owner of the coupling row of this band. Set, the stage computes the row
    // and publishStageReadings writes it out; clear, loadMultibandRows copies the user's cells in.
    // It has to be loaded before the cells are read.
    case RowTarget::kBandLinked:
      if (s) s->bandLinked[b] = w != 0;
      break;
    // Loaded from the Norm switches of the matrix, whatever the linked flag of the same row says.
    case RowTarget::kNormaliseRow:
      if (s) s->normaliseRow[b] = w != 0;
      break;
    // Comes from the clip_instead fields and is kept by the stage. The band's own limit, fed by
    // the clip fields, is another value.
    case RowTarget::kBandClipLevel:
      if (s) s->bandClipLevel[b] = v;
      break;
    case RowTarget::kBandSoftClip:
      if (s) s->bandSoftClip[b] = w != 0;
      break;
    // From here on the targets belong to the band settings and need no stage, which is why the
    // same cases serve the wideband compressors.
    case RowTarget::kThreshold:
      band.threshold = v;
      break;
    // Stored as read. In the AGC table the ratio arrives nine times from one field, once per band.
    case RowTarget::kRatio:
      band.ratio = v;
      break;
    // The record names speeds by the direction of the gain: downspeed is the attack and upspeed
    // the release. Swapping the two in a table would go unnoticed, since both are plain floats.
    case RowTarget::kAttackMs:
      band.attackMs = v;
      break;
    case RowTarget::kReleaseMs:
      band.releaseMs = v;
      break;
    case RowTarget::kKnee:
      band.knee = v;
      break;
    case RowTarget::kFeedback:
      band.feedback = v;
      break;
    // The multibands read it from amplification_out, the AGC from its DualbandVol fields. The Auto
    // EQ stages use it per band as well.
    case RowTarget::kOutputLevel:
      band.outputLevel = v;
      break;
    // The record's clip field. The limitFirst switch below decides its place relative to the
    // compression.
    case RowTarget::kLimit:
      band.limit = v;
      break;
    // Reaches the gain computer's band and not the engine block; the engine's counterpart is
    // channelLinking.
    case RowTarget::kChannelSeparation:
      band.channelSeparation = v;
      break;
    // Stored without a range check, so the reader of detectionType has to handle numbers it does
    // not know.
    case RowTarget::kDetectionType:
      band.detectionType = w;
      break;
    // Goes into the gain computer's settings, although its neighbours belong to the band. The
    // engine's look-ahead is untouched: for Multiband 1 and 2 a separate row with
    // kBandEngineLookAhead sets it.
    case RowTarget::kLookAhead:
      gain.lookAheadTime = v;
      break;
    case RowTarget::kLimitFirst:
      band.limitBeforeCompress = w != 0;
      break;
    // Natural dynamics has the one row for this switch, its compensate_for_band_distance flag.
    case RowTarget::kSlopeRelative:
      if (s) s->slopeRelative = w != 0;
      break;
    // The wavessquared flag of the record. The caps that belong to it are the wavessquaredvalue
    // fields, loaded per band below.
    case RowTarget::kRefilterWhole:
      if (s) s->refilterWhole = w != 0;
      break;
    // One cap per band. The values are loaded even when the switch above is off, so the stage has
    // them ready when it is turned on.
    case RowTarget::kBandCap:
      if (s) s->bandCap[b] = v;
      break;
    // The block size, the peak smoothing and the bass values below describe the detection of the
    // gain computer. The engine's RMS size is a different field and has its own target.
    case RowTarget::kRmsBlockMs:
      gain.rmsBlockMs = v;
      break;
    case RowTarget::kPeakSmoothingMs:
      gain.peakSmoothingMs = v;
      break;
    case RowTarget::kPeakBassHz:
      gain.peakBassHz = v;
      break;
    // Six steps, 0 to 5; a stored 9 becomes 5. It is the one value of the gain computer that is
    // limited here.
    case RowTarget::kBassPowerSmoothing:
      gain.bassPowerSmoothing = std::clamp(w, 0, 5);
      break;
    // The scale and the depth below act on the stage as a whole. Natural dynamics supplies both,
    // the scale from PARAM_Expander_Multiplier_total and the depth from its voice effect field.
    case RowTarget::kGainLevelScale:
      if (s) s->gainLevelScale = v;
      break;
    case RowTarget::kGainLevelDepth:
      if (s) s->gainLevelDepth = v;
      break;
    // The expander targets are stored as read. They have rows in the natural dynamics table alone,
    // the one whose descriptor also sets expanderMode in each band.
    case RowTarget::kExpanderDetection:
      expander.dynamicsDetection = v;
      break;
    case RowTarget::kExpanderMultiplier:
      expander.multiplier = v;
      break;
    // The switch is stored apart from the punch values after it, which are loaded whether it is on
    // or off.
    case RowTarget::kExpanderPunchOn:
      expander.punchOn = w != 0;
      break;
    case RowTarget::kExpanderPunchMultiply:
      expander.punchMultiply = v;
      break;
    case RowTarget::kExpanderPunchSubtract:
      expander.punchSubtract = v;
      break;
    case RowTarget::kExpanderPunchRiseTime:
      expander.punchRiseTime = v;
      break;
    case RowTarget::kExpanderPunchSpreadTime:
      expander.punchSpreadTime = v;
      break;
    case RowTarget::kExpanderSmoothLeft:
      expander.smoothLeft = v;
      break;
    case RowTarget::kExpanderSmoothRight:
      expander.smoothRight = v;
      break;
    // The three New values form a group of multiplier, subtraction and maximum. Nothing is
    // compared or limited here, so a zero in the record arrives as a zero.
    case RowTarget::kExpanderNewMul:
      expander.newMul = v;
      break;
    case RowTarget::kExpanderNewSub:
      expander.newSub = v;
      break;
    case RowTarget::kExpanderNewMax:
      expander.newMax = v;
      break;
    case RowTarget::kExpanderFollowSpeed:
      expander.followSpeed = v;
      break;
    case RowTarget::kExpanderBigSpikeRemoval:
      expander.bigSpikeRemoval = v;
      break;
    // The input drive of a gain computer of its own. In a multiband the drive is the stage's
    // scale, so kScale is the matching target there.
    case RowTarget::kDrive:
      band.drive = v;
      break;
    // Used for the second wideband compressor. A multiband has its density in two other places:
    // levelScaleA for the stage and densityScale in each engine.
    case RowTarget::kDensity:
      band.density = v;
      break;
    // The record's TotalMultiplier. Multiband tables repeat it for each band, because the value is
    // kept per band and not once for the stage.
    case RowTarget::kAggressiveness:
      band.aggressiveness = v;
      break;
    // The soft end of the gate. With AGC type 3 a later kAdaptiveInputGateLevel row writes this
    // same field, so the plain row has to stand earlier in the table.
    case RowTarget::kGateLevel:
      band.gateLevel = v;
      break;
    // The head and bass parts of the weighting are two separate switches; Multiband 1 and 2 and
    // the Auto EQ stages load the bass part alone.
    case RowTarget::kBs1770Head:
      band.bs1770Head = w != 0;
      break;
    case RowTarget::kBs1770Bass:
      band.bs1770Bass = w != 0;
      break;
    // The record calls it brake. It belongs to the gain computer, whose values Multiband 1 loads
    // per band and the wideband compressors once; Multiband 2 has no rows for them.
    case RowTarget::kSoftReleaseStart:
      gain.softReleaseStart = v;
      break;
    // Fed by the dynamic_rise field. This target and the next, which reads constant_to_1, have
    // rows for the two wideband compressors and for no multiband.
    case RowTarget::kDynamicReleaseSpeed:
      gain.dynamicReleaseSpeed = v;
      break;
    case RowTarget::kDynamicReleaseTo0dB:
      gain.dynamicReleaseTo0dB = v;
      break;
    // Ratio, time, release speed-up and minimum drop of the fast attack follow as separate targets
    // and are loaded regardless of this switch.
    case RowTarget::kFastAttackOn:
      gain.fastAttackEnabled = w != 0;
      break;
    case RowTarget::kFastAttackRatio:
      gain.fastAttackRatio = v;
      break;
    case RowTarget::kFastAttackTime:
      gain.fastAttackTime = v;
      break;
    case RowTarget::kFastReleaseSpeedup:
      gain.fastReleaseSpeedup = v;
      break;
    case RowTarget::kBurstMinimumDrop:
      gain.burstMinimumDrop = v;
      break;
    case RowTarget::kAttackGamma:
      gain.attackGamma = v;
      break;
    case RowTarget::kReleaseGamma:
      gain.releaseGamma = v;
      break;
    // The up_travel_factor of the record, stored without a range.
    case RowTarget::kReleaseInertia:
      gain.releaseInertia = v;
      break;
    case RowTarget::kLimiterAttackDistortion:
      gain.limiterAttackDistortion = v;
      break;
    case RowTarget::kLimiterMaxRelease:
      gain.limiterMaxRelease = v;
      break;
    case RowTarget::kContinuousRelease:
      gain.continuousRelease = v;
      break;
    // The stage keeps the factor for the attack times in valueA and the one for the release times
    // in valueB. The names do not tell them apart, so take care not to exchange them.
    case RowTarget::kAttackMultiplier:
      if (s) s->valueA = v;
      break;
    case RowTarget::kReleaseMultiplier:
      if (s) s->valueB = v;
      break;
    // The window size lies in the band settings. The half life and the rise and fall speeds inside
    // the window go to the engine block through the default branch.
    case RowTarget::kWindow:
      band.window = v;
      break;
    // Has to be applied before the two adaptive gate targets below, which read it back. If it came
    // later in the table, they would judge by the type left from the load before, and a change of
    // type would show up one load late.
    case RowTarget::kAgcType:
      band.agcType = w;
      break;
    // Type 3 is the adaptive kind. With another type the row does nothing, and gateStop keeps the
    // value of the kGateStop row for band 1.
    case RowTarget::kAdaptiveInputGateStop:
      if (engine && band.agcType == 3) engine->gateStop = v;
      break;
    // Suppose band 1 reads 0.2 from PARAM_AGC2_gate and 0.05 from its adaptive soft gate. With
    // type 2 the result is 0.2; with type 3 this row, which comes later, leaves 0.05. The band is
    // a reference and so needs no null test, unlike the engine above.
    case RowTarget::kAdaptiveInputGateLevel:
      if (band.agcType == 3) band.gateLevel = v;
      break;
    // One field for both delays, used by the microphone table. Without an engine the gain
    // computer's part is still written.
    case RowTarget::kEngineLookAhead:
      gain.lookAheadTime = v;
      if (engine) engine->lookaheadMs = v;
      break;
    // Leaves the gain computer's look-ahead alone. Multiband 1 and 2 have a lookahead field for
    // each of the two, and merging this case with the one above would let the later row overwrite
    // the other's delay.
    case RowTarget::kBandEngineLookAhead:
      if (engine) engine->lookaheadMs = v;
      break;
    // The density per band, kept by the engine. The stage's own density factor is the next target,
    // and the two come from fields with the same DensityDrive ending, with and without a band
    // number.
    case RowTarget::kDensityScale:
      if (engine) engine->densityScale = v;
      break;
    case RowTarget::kLevelScaleA:
      if (s) s->levelScaleA = v;
      break;
    // The gain on the sum of the bands, from the field Amplification. The second wideband
    // compressor has a field with nearly the same name that feeds its drive instead.
    case RowTarget::kBandSumGain:
      if (s) s->bandSumGain = v;
      break;
    // Switches the sidechain equaliser. Its points do not come by rows but through the curve that
    // loadGainRows copies.
    case RowTarget::kPeqOn:
      band.sidechainEqOn = w != 0;
      break;
    // What is left belongs to the engine block. For a gain computer without one such a row is
    // skipped; with an engine, applyEngineRow sorts it or ignores an unknown target.
    default:
      if (engine) applyEngineRow(row.target, v, w, *engine);
      break;
  }
}

}  // namespace

// Reads the whole table on each call and writes straight into the live settings of the stage. A
// field without a row keeps its value, so defaults and values set elsewhere survive. Call it
// before the stage uses the settings of the block and before publishStageReadings, which relies on
// the linked flags loaded here.
void loadMultibandRows(const MultibandRows& rows, const ProcessingSettings& record,
                       MultibandCompressor& stage) {
  // Set for all bands and not just for those with rows, so that a stage whose descriptor changes
  // has no band left in the other mode.
  for (int32_t b = 0; b < kMaxBands; ++b) stage.gainSettings(b).expanderMode = rows.expanderBands;
  // Table order is the order of writing, and the last row for the same target and band wins. As an
  // example, the row for PARAM_Multiband3_threshold_band4 with a record value of 0.5 gives v =
  // 0.5, w = 0 and b = 4, and sets the threshold of the stage's band 4 to 0.5.
  for (int32_t k = 0; k < rows.count; ++k) {
    const MultibandRow& row = rows.rows[k];
    // Left without a value on purpose of speed and clarity alike: readRow sets both in every case,
    // including a row without a field.
    float v;
    int32_t w;
    readRow(row, record, v, w);
    // Needed before the call, because the accessors take a band index and -1 is no valid one. A
    // stage-wide row therefore brings band 0's references along and does not use them.
    const int32_t b = std::clamp<int32_t>(row.band, 0, kMaxBands - 1);
    applyRow(row, v, w, &stage.settings(), &stage.engineSettings(b), stage.bandSettings(b),
             stage.gainSettings(b));
  }
  // The coupling rows of the bands that are not linked are the user's.
  if (rows.couplingCells) {
    // The settings now hold the linked flags of this very load, since the rows have been applied.
    // Moving this block above the loop would test the flags of the load before.
    MultibandSettings& s = stage.settings();
    // Points at cell 1_1 inside the record, and the index below runs on from there. Row r and
    // column c are found at r times kMaxBands plus c, so with nine bands row 2, column 3 is cell
    // 21, the member named 3_4.
    const float* cells = &(record.*rows.couplingCells);
    // Runs over all rows and not just the bands in use. A linked row is skipped because its values
    // are computed by the stage; copying the record's cells over it would undo that work.
    for (int32_t r = 0; r < kMaxBands; ++r)
      if (!s.bandLinked[r])
        for (int32_t c = 0; c < kMaxBands; ++c)
          s.couplingRows[r][c] = loadSetting(cells[r * kMaxBands + c]);
  }
}

// The way back from the stage to the record, for whoever displays or stores the settings. It needs
// the descriptor the stage was loaded with, and its caller says through couplingChanged whether
// the coupling rows are worth writing; the factors are written on each call.
void publishStageReadings(const MultibandRows& rows, ProcessingSettings& record,
                          MultibandCompressor& stage, bool couplingChanged) {
  const MultibandSettings& s = stage.settings();
  // Copies one pair of values per band: freqWeightA to the density array and freqWeightB to the
  // output array. Each array passed in must have at least kMaxBands entries, as bands beyond the
  // stage's count are written too.
  auto factors = [&](float* density, float* output) {
    for (int32_t b = 0; b < kMaxBands; ++b) {
      // The density array may be null, which the Auto EQ stages use. The output array is not
      // tested and has to exist.
      if (density) storeSetting(density[b], s.freqWeightA[b]);
      storeSetting(output[b], s.freqWeightB[b]);
    }
  };
  // Stays at -1 for stages other than Multiband 1 and 2, which both marks them for the early
  // return and keeps the index from being used.
  int32_t compressor = -1;
  switch (rows.readings) {
    case StageReadings::kMultiband1:
    case StageReadings::kMultiband2:
      // Turns the readings value into the index of the record's multiband array: 0 for Multiband
      // 1, 1 for Multiband 2. The same index is used again for the couplingReset request at the
      // end.
      compressor = rows.readings == StageReadings::kMultiband1 ? 0 : 1;
      factors(record.multiband[compressor].densityFactor,
              record.multiband[compressor].outputFactor);
      break;
    case StageReadings::kMicrophone:
      // The microphone has a block of its own in the record and leaves the index at -1, so nothing
      // is written to a coupling matrix for it.
      factors(record.microphone.densityFactor, record.microphone.outputFactor);
      break;
    case StageReadings::kPhaseAutoEq:
      // The Auto EQ of the phase equaliser reports one array. Null in the place of the density
      // keeps that half of the copy from running.
      factors(nullptr, record.ncmeOutputStep);
      break;
    case StageReadings::kBassAutoEq:
      // The bass equaliser's output factors go to bassEqBandMix, a name that does not show that it
      // is the counterpart of ncmeOutputStep.
      factors(nullptr, record.bassEqBandMix);
      break;
    case StageReadings::kNone:
      break;
  }
  // Three conditions have to hold before the matrix is touched: the stage is one of the two
  // multibands, its rows have changed, and its descriptor names the cells. Without a change the
  // request flag is not raised either, so the settings side is not made to read the same rows
  // again.
  if (compressor < 0 || !couplingChanged || !rows.couplingCells) return;
  // The rows of the linked bands (the ones the settings side takes from the
  // stage) first, then the request that it reads them by.
  float* cells = &(record.*rows.couplingCells);
  // The opposite test of the one in loadMultibandRows: there the rows that are not linked are
  // read, here the linked ones are written. Each row thus has one source, and a user's own row is
  // never overwritten by the stage.
  for (int32_t r = 0; r < kMaxBands; ++r)
    if (s.bandLinked[r])
      for (int32_t c = 0; c < kMaxBands; ++c)
        storeSetting(cells[r * kMaxBands + c], s.couplingRows[r][c]);
  // The release order makes the cells stored above visible to a reader that sees the 1 through an
  // acquire load. Storing the flag first, or with relaxed order, could let the reader take old
  // cells. It is set even when no band is linked.
  std::atomic_ref<uint8_t>(record.multiband[compressor].couplingReset)
      .store(1, std::memory_order_release);
}

// The counterpart of loadMultibandRows for a gain computer outside a multiband stage. It fills the
// two structures the caller passes in, and the band number of the rows is of no account because
// there is just one band.
void loadGainRows(const MultibandRows& rows, const ProcessingSettings& record,
                  DynamicsBandSettings& band, CompressorSettings& gain) {
  // Both wideband descriptors hold 0 here, so the gain computer runs as a compressor. It is set on
  // each load, before the rows, as in the multiband loader.
  gain.expanderMode = rows.expanderBands;
  // The same walk as in the multiband loader, down to the rule that a later row replaces an
  // earlier one for the same target.
  for (int32_t k = 0; k < rows.count; ++k) {
    const MultibandRow& row = rows.rows[k];
    float v;
    int32_t w;
    readRow(row, record, v, w);
    // The two nulls stand for the stage and the engine. Rows with stage targets or engine targets
    // would be dropped without notice, so a field meant for a wideband compressor needs a target
    // in the band or gain settings.
    applyRow(row, v, w, nullptr, nullptr, band, gain);
  }
  // The curve's points are read only when its count moved on.
  if (!rows.sidechainCurve || !band.sidechainEq) return;
  // Reached only if the descriptor names a curve and the band has a filter design to receive it.
  // The design is not owned here; the pointer in the band settings is just followed.
  const CurveBlock& curve = record.*rows.sidechainCurve;
  // Changes made through this reference are seen by whoever else uses the design, since the band
  // settings hold a pointer to it and not a copy.
  FilterDesign& design = *band.sidechainEq;
  // Taken once and before the points. If the count moves on while the points are being copied, the
  // older number is what gets remembered, and the next call finds a difference and copies again.
  const int32_t count = curve.loadCount();
  // A test for difference and not for greater, so the comparison still works after the counter has
  // wrapped round. When nothing has changed, the load ends without touching the points.
  if (count == design.sourceCounter) return;
  // Copies all kPoints points, as the count tells that something changed but not which point. The
  // curve must therefore offer at least that many.
  for (int32_t i = 0; i < FilterDesign::kPoints; ++i)
    design.points[i] = loadSetting(curve.points[i]);
  // Written last, after the points are in place, so a matching count means that the design holds a
  // finished copy. Leaving it out would make each load copy the whole curve again.
  design.sourceCounter = count;
}

}  // namespace quillon
