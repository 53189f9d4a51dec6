#include "multiband/stage/settings_rows.h"

#include <algorithm>

#include "multiband/stage/multiband_compressor.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr MultibandRow kMultiband1Rows[] = {
    {.whole = &ProcessingSettings::PARAM_Multiband34_Type12, .target = RowTarget::kMode, .band = -1},
    {.real = &ProcessingSettings::PARAM_Multiband3_Drive, .target = RowTarget::kScale, .band = -1},
    {.whole = &ProcessingSettings::PARAM_Multiband3_Bands, .target = RowTarget::kBandCount, .band = -1},
    {.real = &ProcessingSettings::PARAM_Multiband3_flat_frequency_response_new, .target = RowTarget::kRefilterAmount, .band = -1},
    {.flag = &ProcessingSettings::PARAM_Multiband3_protect_weird_shapes, .target = RowTarget::kExtendSkirts, .band = -1},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band0, .target = RowTarget::kBandFrequency, .band = 0},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band0, .target = RowTarget::kMonitor, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band0, .target = RowTarget::kThreshold, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band0, .target = RowTarget::kRatio, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band0, .target = RowTarget::kAttackMs, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band0, .target = RowTarget::kReleaseMs, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band0, .target = RowTarget::kKnee, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band0, .target = RowTarget::kFeedback, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band0, .target = RowTarget::kOutputLevel, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band0, .target = RowTarget::kLimit, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band0, .target = RowTarget::kChannelSeparation, .band = 0},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band0, .target = RowTarget::kDetectionType, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band0, .target = RowTarget::kLookAhead, .band = 0},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band0, .target = RowTarget::kLimitFirst, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_right_band0, .target = RowTarget::kSteepRight, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band1, .target = RowTarget::kBandFrequency, .band = 1},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band1, .target = RowTarget::kMonitor, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band1, .target = RowTarget::kThreshold, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band1, .target = RowTarget::kRatio, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band1, .target = RowTarget::kAttackMs, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band1, .target = RowTarget::kReleaseMs, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band1, .target = RowTarget::kKnee, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band1, .target = RowTarget::kFeedback, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band1, .target = RowTarget::kOutputLevel, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band1, .target = RowTarget::kLimit, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band1, .target = RowTarget::kChannelSeparation, .band = 1},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band1, .target = RowTarget::kDetectionType, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band1, .target = RowTarget::kLookAhead, .band = 1},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band1, .target = RowTarget::kLimitFirst, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_left_band1, .target = RowTarget::kSteepLeft, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_right_band1, .target = RowTarget::kSteepRight, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band2, .target = RowTarget::kBandFrequency, .band = 2},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band2, .target = RowTarget::kMonitor, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band2, .target = RowTarget::kThreshold, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band2, .target = RowTarget::kRatio, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band2, .target = RowTarget::kAttackMs, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band2, .target = RowTarget::kReleaseMs, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band2, .target = RowTarget::kKnee, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band2, .target = RowTarget::kFeedback, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band2, .target = RowTarget::kOutputLevel, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band2, .target = RowTarget::kLimit, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band2, .target = RowTarget::kChannelSeparation, .band = 2},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band2, .target = RowTarget::kDetectionType, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band2, .target = RowTarget::kLookAhead, .band = 2},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band2, .target = RowTarget::kLimitFirst, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_left_band2, .target = RowTarget::kSteepLeft, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_right_band2, .target = RowTarget::kSteepRight, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band3, .target = RowTarget::kBandFrequency, .band = 3},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band3, .target = RowTarget::kMonitor, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band3, .target = RowTarget::kThreshold, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band3, .target = RowTarget::kRatio, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band3, .target = RowTarget::kAttackMs, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band3, .target = RowTarget::kReleaseMs, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band3, .target = RowTarget::kKnee, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band3, .target = RowTarget::kFeedback, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band3, .target = RowTarget::kOutputLevel, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band3, .target = RowTarget::kLimit, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band3, .target = RowTarget::kChannelSeparation, .band = 3},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band3, .target = RowTarget::kDetectionType, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band3, .target = RowTarget::kLookAhead, .band = 3},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band3, .target = RowTarget::kLimitFirst, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_left_band3, .target = RowTarget::kSteepLeft, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_right_band3, .target = RowTarget::kSteepRight, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band4, .target = RowTarget::kBandFrequency, .band = 4},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band4, .target = RowTarget::kMonitor, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band4, .target = RowTarget::kThreshold, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band4, .target = RowTarget::kRatio, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band4, .target = RowTarget::kAttackMs, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band4, .target = RowTarget::kReleaseMs, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band4, .target = RowTarget::kKnee, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band4, .target = RowTarget::kFeedback, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band4, .target = RowTarget::kOutputLevel, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band4, .target = RowTarget::kLimit, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band4, .target = RowTarget::kChannelSeparation, .band = 4},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band4, .target = RowTarget::kDetectionType, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band4, .target = RowTarget::kLookAhead, .band = 4},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band4, .target = RowTarget::kLimitFirst, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_left_band4, .target = RowTarget::kSteepLeft, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_right_band4, .target = RowTarget::kSteepRight, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band5, .target = RowTarget::kBandFrequency, .band = 5},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band5, .target = RowTarget::kMonitor, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band5, .target = RowTarget::kThreshold, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band5, .target = RowTarget::kRatio, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band5, .target = RowTarget::kAttackMs, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band5, .target = RowTarget::kReleaseMs, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band5, .target = RowTarget::kKnee, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band5, .target = RowTarget::kFeedback, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band5, .target = RowTarget::kOutputLevel, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band5, .target = RowTarget::kLimit, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band5, .target = RowTarget::kChannelSeparation, .band = 5},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band5, .target = RowTarget::kDetectionType, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band5, .target = RowTarget::kLookAhead, .band = 5},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band5, .target = RowTarget::kLimitFirst, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_left_band5, .target = RowTarget::kSteepLeft, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_right_band5, .target = RowTarget::kSteepRight, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band6, .target = RowTarget::kBandFrequency, .band = 6},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band6, .target = RowTarget::kMonitor, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band6, .target = RowTarget::kThreshold, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band6, .target = RowTarget::kRatio, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band6, .target = RowTarget::kAttackMs, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band6, .target = RowTarget::kReleaseMs, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band6, .target = RowTarget::kKnee, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band6, .target = RowTarget::kFeedback, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band6, .target = RowTarget::kOutputLevel, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band6, .target = RowTarget::kLimit, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band6, .target = RowTarget::kChannelSeparation, .band = 6},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band6, .target = RowTarget::kDetectionType, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band6, .target = RowTarget::kLookAhead, .band = 6},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band6, .target = RowTarget::kLimitFirst, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_left_band6, .target = RowTarget::kSteepLeft, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_right_band6, .target = RowTarget::kSteepRight, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band7, .target = RowTarget::kBandFrequency, .band = 7},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band7, .target = RowTarget::kMonitor, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band7, .target = RowTarget::kThreshold, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band7, .target = RowTarget::kRatio, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band7, .target = RowTarget::kAttackMs, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band7, .target = RowTarget::kReleaseMs, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band7, .target = RowTarget::kKnee, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band7, .target = RowTarget::kFeedback, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band7, .target = RowTarget::kOutputLevel, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band7, .target = RowTarget::kLimit, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band7, .target = RowTarget::kChannelSeparation, .band = 7},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band7, .target = RowTarget::kDetectionType, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band7, .target = RowTarget::kLookAhead, .band = 7},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band7, .target = RowTarget::kLimitFirst, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_left_band7, .target = RowTarget::kSteepLeft, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_right_band7, .target = RowTarget::kSteepRight, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband3_Freq_band8, .target = RowTarget::kBandFrequency, .band = 8},
    {.flag = &ProcessingSettings::PARAM_Multiband3_monitor_band8, .target = RowTarget::kMonitor, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_threshold_band8, .target = RowTarget::kThreshold, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_ratio_band8, .target = RowTarget::kRatio, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_downspeed_band8, .target = RowTarget::kAttackMs, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_upspeed_band8, .target = RowTarget::kReleaseMs, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_knee_band8, .target = RowTarget::kKnee, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_feedback_band8, .target = RowTarget::kFeedback, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_amplification_out_band8, .target = RowTarget::kOutputLevel, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_clip_band8, .target = RowTarget::kLimit, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_channel_separation_band8, .target = RowTarget::kChannelSeparation, .band = 8},
    {.whole = &ProcessingSettings::PARAM_Multiband3_DetectionType_band8, .target = RowTarget::kDetectionType, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_lookahead_band8, .target = RowTarget::kLookAhead, .band = 8},
    {.flag = &ProcessingSettings::PARAM_Multiband3_limit_before_compress_band8, .target = RowTarget::kLimitFirst, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband3_steepness_left_band8, .target = RowTarget::kSteepLeft, .band = 8},
};

constexpr MultibandRow kMultiband2Rows[] = {
    {.whole = &ProcessingSettings::PARAM_Multiband55_Type12, .target = RowTarget::kMode, .band = -1},
    {.real = &ProcessingSettings::PARAM_Multiband5_Drive, .target = RowTarget::kScale, .band = -1},
    {.whole = &ProcessingSettings::PARAM_Multiband5_Bands, .target = RowTarget::kBandCount, .band = -1},
    {.real = &ProcessingSettings::PARAM_Multiband5_flat_frequency_response_new, .target = RowTarget::kRefilterAmount, .band = -1},
    {.flag = &ProcessingSettings::PARAM_Multiband5_protect_weird_shapes, .target = RowTarget::kExtendSkirts, .band = -1},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band0, .target = RowTarget::kBandFrequency, .band = 0},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band0, .target = RowTarget::kMonitor, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band0, .target = RowTarget::kThreshold, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band0, .target = RowTarget::kRatio, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band0, .target = RowTarget::kAttackMs, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band0, .target = RowTarget::kReleaseMs, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band0, .target = RowTarget::kKnee, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band0, .target = RowTarget::kFeedback, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band0, .target = RowTarget::kOutputLevel, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band0, .target = RowTarget::kLimit, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band0, .target = RowTarget::kChannelSeparation, .band = 0},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band0, .target = RowTarget::kDetectionType, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band0, .target = RowTarget::kLookAhead, .band = 0},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band0, .target = RowTarget::kLimitFirst, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band0, .target = RowTarget::kSteepLeft, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band0, .target = RowTarget::kSteepRight, .band = 0},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band1, .target = RowTarget::kBandFrequency, .band = 1},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band1, .target = RowTarget::kMonitor, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band1, .target = RowTarget::kThreshold, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band1, .target = RowTarget::kRatio, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band1, .target = RowTarget::kAttackMs, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band1, .target = RowTarget::kReleaseMs, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band1, .target = RowTarget::kKnee, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band1, .target = RowTarget::kFeedback, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band1, .target = RowTarget::kOutputLevel, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band1, .target = RowTarget::kLimit, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band1, .target = RowTarget::kChannelSeparation, .band = 1},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band1, .target = RowTarget::kDetectionType, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band1, .target = RowTarget::kLookAhead, .band = 1},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band1, .target = RowTarget::kLimitFirst, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band1, .target = RowTarget::kSteepLeft, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band1, .target = RowTarget::kSteepRight, .band = 1},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band2, .target = RowTarget::kBandFrequency, .band = 2},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band2, .target = RowTarget::kMonitor, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band2, .target = RowTarget::kThreshold, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band2, .target = RowTarget::kRatio, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band2, .target = RowTarget::kAttackMs, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band2, .target = RowTarget::kReleaseMs, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band2, .target = RowTarget::kKnee, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band2, .target = RowTarget::kFeedback, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band2, .target = RowTarget::kOutputLevel, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band2, .target = RowTarget::kLimit, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band2, .target = RowTarget::kChannelSeparation, .band = 2},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band2, .target = RowTarget::kDetectionType, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band2, .target = RowTarget::kLookAhead, .band = 2},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band2, .target = RowTarget::kLimitFirst, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band2, .target = RowTarget::kSteepLeft, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band2, .target = RowTarget::kSteepRight, .band = 2},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band3, .target = RowTarget::kBandFrequency, .band = 3},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band3, .target = RowTarget::kMonitor, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band3, .target = RowTarget::kThreshold, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band3, .target = RowTarget::kRatio, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band3, .target = RowTarget::kAttackMs, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band3, .target = RowTarget::kReleaseMs, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band3, .target = RowTarget::kKnee, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band3, .target = RowTarget::kFeedback, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band3, .target = RowTarget::kOutputLevel, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band3, .target = RowTarget::kLimit, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band3, .target = RowTarget::kChannelSeparation, .band = 3},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band3, .target = RowTarget::kDetectionType, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band3, .target = RowTarget::kLookAhead, .band = 3},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band3, .target = RowTarget::kLimitFirst, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band3, .target = RowTarget::kSteepLeft, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band3, .target = RowTarget::kSteepRight, .band = 3},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band4, .target = RowTarget::kBandFrequency, .band = 4},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band4, .target = RowTarget::kMonitor, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band4, .target = RowTarget::kThreshold, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band4, .target = RowTarget::kRatio, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band4, .target = RowTarget::kAttackMs, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band4, .target = RowTarget::kReleaseMs, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band4, .target = RowTarget::kKnee, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band4, .target = RowTarget::kFeedback, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band4, .target = RowTarget::kOutputLevel, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band4, .target = RowTarget::kLimit, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band4, .target = RowTarget::kChannelSeparation, .band = 4},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band4, .target = RowTarget::kDetectionType, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band4, .target = RowTarget::kLookAhead, .band = 4},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band4, .target = RowTarget::kLimitFirst, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band4, .target = RowTarget::kSteepLeft, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band4, .target = RowTarget::kSteepRight, .band = 4},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band5, .target = RowTarget::kBandFrequency, .band = 5},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band5, .target = RowTarget::kMonitor, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band5, .target = RowTarget::kThreshold, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band5, .target = RowTarget::kRatio, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band5, .target = RowTarget::kAttackMs, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band5, .target = RowTarget::kReleaseMs, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band5, .target = RowTarget::kKnee, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band5, .target = RowTarget::kFeedback, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band5, .target = RowTarget::kOutputLevel, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band5, .target = RowTarget::kLimit, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band5, .target = RowTarget::kChannelSeparation, .band = 5},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band5, .target = RowTarget::kDetectionType, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band5, .target = RowTarget::kLookAhead, .band = 5},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band5, .target = RowTarget::kLimitFirst, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band5, .target = RowTarget::kSteepLeft, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band5, .target = RowTarget::kSteepRight, .band = 5},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band6, .target = RowTarget::kBandFrequency, .band = 6},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band6, .target = RowTarget::kMonitor, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band6, .target = RowTarget::kThreshold, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band6, .target = RowTarget::kRatio, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band6, .target = RowTarget::kAttackMs, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band6, .target = RowTarget::kReleaseMs, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band6, .target = RowTarget::kKnee, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band6, .target = RowTarget::kFeedback, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band6, .target = RowTarget::kOutputLevel, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band6, .target = RowTarget::kLimit, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band6, .target = RowTarget::kChannelSeparation, .band = 6},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band6, .target = RowTarget::kDetectionType, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band6, .target = RowTarget::kLookAhead, .band = 6},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band6, .target = RowTarget::kLimitFirst, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band6, .target = RowTarget::kSteepLeft, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band6, .target = RowTarget::kSteepRight, .band = 6},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band7, .target = RowTarget::kBandFrequency, .band = 7},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band7, .target = RowTarget::kMonitor, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band7, .target = RowTarget::kThreshold, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band7, .target = RowTarget::kRatio, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band7, .target = RowTarget::kAttackMs, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band7, .target = RowTarget::kReleaseMs, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band7, .target = RowTarget::kKnee, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band7, .target = RowTarget::kFeedback, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band7, .target = RowTarget::kOutputLevel, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band7, .target = RowTarget::kLimit, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band7, .target = RowTarget::kChannelSeparation, .band = 7},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band7, .target = RowTarget::kDetectionType, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band7, .target = RowTarget::kLookAhead, .band = 7},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band7, .target = RowTarget::kLimitFirst, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band7, .target = RowTarget::kSteepLeft, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band7, .target = RowTarget::kSteepRight, .band = 7},
    {.real = &ProcessingSettings::PARAM_Multiband5_Freq_band8, .target = RowTarget::kBandFrequency, .band = 8},
    {.flag = &ProcessingSettings::PARAM_Multiband5_monitor_band8, .target = RowTarget::kMonitor, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_threshold_band8, .target = RowTarget::kThreshold, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_ratio_band8, .target = RowTarget::kRatio, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_downspeed_band8, .target = RowTarget::kAttackMs, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_upspeed_band8, .target = RowTarget::kReleaseMs, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_knee_band8, .target = RowTarget::kKnee, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_feedback_band8, .target = RowTarget::kFeedback, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_amplification_out_band8, .target = RowTarget::kOutputLevel, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_clip_band8, .target = RowTarget::kLimit, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_channel_separation_band8, .target = RowTarget::kChannelSeparation, .band = 8},
    {.whole = &ProcessingSettings::PARAM_Multiband5_DetectionType_band8, .target = RowTarget::kDetectionType, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_lookahead_band8, .target = RowTarget::kLookAhead, .band = 8},
    {.flag = &ProcessingSettings::PARAM_Multiband5_limit_before_compress_band8, .target = RowTarget::kLimitFirst, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_left_band8, .target = RowTarget::kSteepLeft, .band = 8},
    {.real = &ProcessingSettings::PARAM_Multiband5_steepness_right_band8, .target = RowTarget::kSteepRight, .band = 8},
};

template <size_t N>
constexpr MultibandRows rowsOf(const MultibandRow (&rows)[N]) {
  return {rows, static_cast<int32_t>(N)};
}

constexpr MultibandRows kMultiband1 = rowsOf(kMultiband1Rows);
constexpr MultibandRows kMultiband2 = rowsOf(kMultiband2Rows);

}  // namespace

const MultibandRows& multiband1Rows() { return kMultiband1; }
const MultibandRows& multiband2Rows() { return kMultiband2; }

void loadMultibandRows(const MultibandRows& rows, const ProcessingSettings& record,
                       MultibandCompressor& stage) {
  MultibandSettings& s = stage.settings();
  for (int32_t k = 0; k < rows.count; ++k) {
    const MultibandRow& row = rows.rows[k];
    float v = 0.0f;
    int32_t w = 0;
    if (row.real) {
      v = loadSetting(record.*row.real);
      w = static_cast<int32_t>(v);
    } else if (row.whole) {
      w = loadSetting(record.*row.whole);
      v = static_cast<float>(w);
    } else if (row.flag) {
      w = loadSetting(record.*row.flag);
      v = static_cast<float>(w);
    }
    const int32_t b = std::clamp<int32_t>(row.band, 0, kMaxBands - 1);
    DynamicsBandSettings& band = stage.bandSettings(b);
    switch (row.target) {
      case RowTarget::kMode:
        s.mode = w;
        break;
      case RowTarget::kBandCount:
        s.bandCount = std::clamp(w, 0, kMaxBands);
        break;
      case RowTarget::kScale:
        s.scale = v;
        break;
      case RowTarget::kRefilterAmount:
        s.refilterAmount = v;
        break;
      case RowTarget::kExtendSkirts:
        s.extendSkirts = w != 0;
        break;
      case RowTarget::kBandFrequency:
        s.bandFrequency[b] = v;
        break;
      case RowTarget::kSteepLeft:
        s.steepLeft[b] = v;
        break;
      case RowTarget::kSteepRight:
        s.steepRight[b] = v;
        break;
      case RowTarget::kMonitor:
        s.bandByteB[b] = w != 0;
        break;
      case RowTarget::kThreshold:
        band.threshold = v;
        break;
      case RowTarget::kRatio:
        band.ratio = v;
        break;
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
      case RowTarget::kOutputLevel:
        band.outputLevel = v;
        break;
      case RowTarget::kLimit:
        band.limit = v;
        break;
      case RowTarget::kChannelSeparation:
        band.channelSeparation = v;
        break;
      case RowTarget::kDetectionType:
        band.detectionType = w;
        break;
      case RowTarget::kLookAhead:
        stage.gainSettings(b).lookAheadTime = v;
        break;
      case RowTarget::kLimitFirst:
        band.limitBeforeCompress = w != 0;
        break;
    }
  }
}

}  // namespace quillon
