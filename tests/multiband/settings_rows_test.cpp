// The settings rows: a change of a parameter in the processing settings
// record reaches its field of the stage at the stage's next block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "dynamics/engine.h"
#include "multiband/stage/settings_rows.h"
#include "settings/processing_settings.h"
#include "stage_fixture.h"

namespace quillon {

namespace {

// Drives multiband stages that are bound to a settings record through a row table, then compares
// their fields, band engines and output with what the record asks for. A stage is built, given its
// record and table by bindSettings, and run for a block; values written to the record after
// binding still arrive, because the block carries them over. Data also flows back: frequency
// weight factors, computed coupling cells and a request byte land in the record. The last tests
// judge the natural dynamics settings by sound, feeding a stepped tone through the stage and
// measuring the gain. Stages work in place on the fixture's sample rows, so the same buffer is
// input and output.
TEST(MultibandSettingsRows, ParameterReachesItsField) {
  // One case: a write to the record, a read from the stage and the value that has to come out.
  // Both callbacks are plain function pointers, so the lambdas in the table cannot capture
  // anything; whatever a case needs must be written out in its own body.
  struct Row {
    // Printed when the comparison fails. All cases share one loop and one expectation, so this
    // label is what tells them apart in the output.
    const char* what;
    // Runs after the stage is bound and before its block. An empty body is a valid case: it checks
    // what a new record brings by itself, such as the 1024 of a limiter that is off.
    void (*set)(ProcessingSettings&);
    // Returns float for fields of any type, so integer and flag fields are cast in the lambda. The
    // values used for them are small whole numbers, which a float holds exactly.
    float (*read)(MultibandCompressor&);
    // The value in the stage's field, which is not always the value written. Where the rows keep a
    // lower limit the two differ: a link of 0 is read back as 1, a detection speed of 0 as 0.25
    // and a target level of 0 as 0.125.
    float expect;
    // The table the stage is bound to. Cases that leave it out get Multiband 1's rows from this
    // default; that works only while this is the last member, since the braces fill the members in
    // order.
    const MultibandRows& (*table)() = multiband1Rows;
  } rows[] = {
      {"Multiband 1 band count", [](ProcessingSettings& r) { r.PARAM_Multiband3_Bands = 7; },
       [](MultibandCompressor& m) { return float(m.settings().bandCount); }, 7.0f},
      {"Multiband 1 drive", [](ProcessingSettings& r) { r.PARAM_Multiband3_Drive = 1.5f; },
       [](MultibandCompressor& m) { return m.settings().scale; }, 1.5f},
      {"Multiband 1 band 2 ratio",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_ratio_band2 = 7.0f; },
       [](MultibandCompressor& m) { return m.bandSettings(2).ratio; }, 7.0f},
      {"Multiband 1 band 8 frequency",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_Freq_band8 = 15500.0f; },
       [](MultibandCompressor& m) { return m.settings().bandFrequency[8]; }, 15500.0f},
      {"Multiband 1 band 0 look-ahead",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_lookahead_band0 = 2.5f; },
       [](MultibandCompressor& m) { return m.gainSettings(0).lookAheadTime; }, 2.5f},
      {"Multiband 1 type", [](ProcessingSettings& r) { r.PARAM_Multiband34_Type12 = 1; },
       [](MultibandCompressor& m) { return float(m.settings().mode); }, 1.0f},
      {"Multiband 1 band 4 clip level",
       [](ProcessingSettings& r) { r.PARAM_Multiband4_clip_instead_band4 = 20000.0f; },
       [](MultibandCompressor& m) { return m.settings().bandClipLevel[4]; }, 20000.0f},
      {"Multiband 1 band 8 soft clipping",
       [](ProcessingSettings& r) { r.PARAM_Multiband4_clip_soft_band8 = 1; },
       [](MultibandCompressor& m) { return float(m.settings().bandSoftClip[8]); }, 1.0f},
      // Multiband 1's digital kind: the gain computers' own band fields.
      {"Multiband 1 band 3 fast attack",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_fast_attack_on_band3 = 1; },
       [](MultibandCompressor& m) { return float(m.gainSettings(3).fastAttackEnabled); }, 1.0f},
      {"Multiband 1 band 1 limiter release",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_clip_release_band1 = 120.0f; },
       [](MultibandCompressor& m) { return m.gainSettings(1).limiterMaxRelease; }, 120.0f},
      {"Multiband 1 band 6 release gamma",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_release_gamma_band6 = 1.7f; },
       [](MultibandCompressor& m) { return m.gainSettings(6).releaseGamma; }, 1.7f},
      {"Multiband 1 band 5 continuous release",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_continuous_release_band5 = 0.4f; },
       [](MultibandCompressor& m) { return m.gainSettings(5).continuousRelease; }, 0.4f},
      {"Multiband 1 band 2 bass power smoothing",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_PEAK_bass_pow_band2 = 4; },
       [](MultibandCompressor& m) { return float(m.gainSettings(2).bassPowerSmoothing); }, 4.0f},
      {"Multiband 1 band 0 gate",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_gate_band0 = 300.0f; },
       [](MultibandCompressor& m) { return m.bandSettings(0).gateLevel; }, 300.0f},
      // The stage-wide fields Multiband 1 and 2 share with the microphone
      // multiband.
      {"Multiband 1 flat band tops",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_wavessquared = 1; },
       [](MultibandCompressor& m) { return float(m.settings().refilterWhole); }, 1.0f},
      {"Multiband 1 band 5 flat top",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_wavessquaredvalue_band5 = 0.5f; },
       [](MultibandCompressor& m) { return m.settings().bandCap[5]; }, 0.5f},
      {"Multiband 1 total multiplier reaches band 8",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_TotalMultiplier = 2.0f; },
       [](MultibandCompressor& m) { return m.bandSettings(8).aggressiveness; }, 2.0f},
      {"Multiband 2 attack multiplier",
       [](ProcessingSettings& r) { r.PARAM_Multiband5_AttackMultiplier = 0.5f; },
       [](MultibandCompressor& m) { return m.settings().valueA; }, 0.5f, multiband2Rows},
      {"Multiband 2 band sum gain",
       [](ProcessingSettings& r) { r.PARAM_Multiband5_Amplification = 1.5f; },
       [](MultibandCompressor& m) { return m.settings().bandSumGain; }, 1.5f, multiband2Rows},
      // Multiband 1's engine kinds: their band engines' fields, the ratio
      // fields they share with the compressor pages, and a look-ahead of
      // their own that leaves the digital kind's where it is.
      {"Multiband 1 band 4 window",
       [](ProcessingSettings& r) { r.PARAM_Multiband4_window_band4 = 6.0f; },
       [](MultibandCompressor& m) { return m.bandSettings(4).window; }, 6.0f},
      {"Multiband 1 band 7 release speed limit",
       [](ProcessingSettings& r) { r.PARAM_Multiband4_releaseSpeedThreshold_band7 = 20.0f; },
       [](MultibandCompressor& m) { return m.engineSettings(7).maxReleaseSpeed; }, 20.0f},
      {"Multiband 1 band 2 sudden-drop protection",
       [](ProcessingSettings& r) { r.PARAM_Multiband4_sudden_drop_protection_band2 = 1; },
       [](MultibandCompressor& m) { return float(m.engineSettings(2).dropProtection); }, 1.0f},
      {"Multiband 1 band 3 ratio limit position",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_ratio_band3_max_at = 0.6f; },
       [](MultibandCompressor& m) { return m.engineSettings(3).ratioMaxPosition; }, 0.6f},
      {"Multiband 1 band 1 engine look-ahead beside the digital one",
       [](ProcessingSettings& r) {
         // Two look-ahead keys of the same band get different values, so that a mix-up shows in
         // the single float the reader returns.
         r.PARAM_Multiband4_lookahead_band1 = 4.0f;
         r.PARAM_Multiband3_lookahead_band1 = 1.0f;
       },
       [](MultibandCompressor& m) {
         // Packs two fields into one number: 10 * 4 + 1 = 41. Swapped fields would give 10 * 1 + 4
         // = 14, and the engine's value landing in both would give 44, so 41 proves that each key
         // reached its own field.
         return 10.0f * m.engineSettings(1).lookaheadMs + m.gainSettings(1).lookAheadTime;
       },
       41.0f},
      {"Multiband 2 band 6 soft gate",
       [](ProcessingSettings& r) { r.PARAM_Multiband5_gate_threshold_soft_band6 = 200.0f; },
       [](MultibandCompressor& m) { return m.bandSettings(6).gateLevel; }, 200.0f, multiband2Rows},
      {"Multiband 2 band 8 rms size",
       [](ProcessingSettings& r) { r.PARAM_Multiband5_rms_size_band8 = 30; },
       [](MultibandCompressor& m) { return float(m.engineSettings(8).rmsSizeMs); }, 30.0f,
       multiband2Rows},
      {"Multiband 2 band 4 progressive ratio",
       [](ProcessingSettings& r) { r.PARAM_Multiband5_ratio_progressive_band4 = 1; },
       [](MultibandCompressor& m) { return float(m.engineSettings(4).ratioProgressive); }, 1.0f,
       multiband2Rows},
      {"Multiband 2 band 0 look-ahead",
       [](ProcessingSettings& r) { r.PARAM_Multiband5_lookahead_band0 = 2.0f; },
       [](MultibandCompressor& m) { return m.engineSettings(0).lookaheadMs; }, 2.0f,
       multiband2Rows},
      {"Multiband 2 band 0 clip level",
       [](ProcessingSettings& r) { r.PARAM_Multiband5_clip_instead_band0 = 9000.0f; },
       [](MultibandCompressor& m) { return m.settings().bandClipLevel[0]; }, 9000.0f,
       multiband2Rows},
      {"Multiband 1 band coupling",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_band_coupling = 0.4f; },
       [](MultibandCompressor& m) { return m.settings().groupLink; }, 0.4f},
      {"Multiband 1 soft linking",
       [](ProcessingSettings& r) { r.PARAM_Multiband4A_dBlink_soft = 2; },
       [](MultibandCompressor& m) { return float(m.settings().pairOrder); }, 2.0f},
      {"Multiband 1 soft linking speed",
       [](ProcessingSettings& r) { r.PARAM_Multiband4A_dBlink_slow = 0.25f; },
       [](MultibandCompressor& m) { return m.settings().pairSmoothing; }, 0.25f},
      {"Multiband 1 adaptive link 2 -> 1",
       [](ProcessingSettings& r) { r.PARAM_Multiband4A_dBlink_1_0 = 2.0f; },
       [](MultibandCompressor& m) { return m.settings().pairLevel1; }, 2.0f},
      {"Multiband 1 adaptive link 3 -> 2",
       [](ProcessingSettings& r) { r.PARAM_Multiband4A_dBlink_2_1 = 3.0f; },
       [](MultibandCompressor& m) { return m.settings().pairLevel2; }, 3.0f},
      {"Multiband 1 adaptive link N-4 -> N-3",
       [](ProcessingSettings& r) { r.PARAM_Multiband4A_dBlink_Nm4_Nm3 = 4.0f; },
       [](MultibandCompressor& m) { return m.settings().topPairC[0]; }, 4.0f},
      {"Multiband 1 adaptive link N-1 -> N",
       [](ProcessingSettings& r) { r.PARAM_Multiband4A_dBlink_Nm1_N = 5.0f; },
       [](MultibandCompressor& m) { return m.settings().topPairC[3]; }, 5.0f},
      {"Multiband 1 extra link N-2 -> N",
       [](ProcessingSettings& r) { r.PARAM_Multiband4A_dBlink_Nm2_N = 6.0f; },
       [](MultibandCompressor& m) { return m.settings().topPairE[0]; }, 6.0f},
      {"Multiband 1 extra link N-3 -> N-1",
       [](ProcessingSettings& r) { r.PARAM_Multiband4A_dBlink_Nm3_Nm1 = 7.0f; },
       [](MultibandCompressor& m) { return m.settings().topPairE[1]; }, 7.0f},
      // Below its range (a record that never had the value) a link holds
      // a band at its neighbour's gain, never under it.
      {"Multiband 1 adaptive link of 0",
       [](ProcessingSettings& r) { r.PARAM_Multiband4A_dBlink_Nm2_Nm1 = 0.0f; },
       [](MultibandCompressor& m) { return m.settings().topPairC[2]; }, 1.0f},
      {"Multiband 2 adaptive link N-3 -> N-2",
       [](ProcessingSettings& r) { r.PARAM_Multiband5A_dBlink_Nm5_Nm2 = 8.0f; },
       [](MultibandCompressor& m) { return m.settings().topPairC[1]; }, 8.0f, multiband2Rows},
      {"Multiband 2 extra link N-3 -> N-1",
       [](ProcessingSettings& r) { r.PARAM_Multiband5A_dBlink_Nm5_Nm1 = 9.0f; },
       [](MultibandCompressor& m) { return m.settings().topPairE[1]; }, 9.0f, multiband2Rows},
      {"Multiband 1 link 2 -> 1 on speech",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_voice_link_1_0 = 0.3f; },
       [](MultibandCompressor& m) { return m.settings().pairDepth1; }, 0.3f},
      {"Multiband 2 row 3 normalised",
       [](ProcessingSettings& r) { r.PARAM_Multiband5_BandCouplingMatrix_Norm_3 = 1; },
       [](MultibandCompressor& m) { return float(m.settings().normaliseRow[2]); }, 1.0f,
       multiband2Rows},
      {"microphone link N-1 -> N",
       [](ProcessingSettings& r) { r.PARAM_MULTIBAND3_MIC_link_Nm1_N = 0.6f; },
       [](MultibandCompressor& m) { return m.settings().topPairD[1]; }, 0.6f, micMultibandRows},
      {"natural dynamics lowest band freedom",
       [](ProcessingSettings& r) { r.PARAM_NATURALDYNAMICS_loosen_lowest = 0.2f; },
       [](MultibandCompressor& m) { return m.settings().rowEdgeLow; }, 0.2f, naturalDynamicsRows},
      {"microphone band 2 clip level",
       [](ProcessingSettings& r) { r.PARAM_MULTIBAND3_MIC_clip_instead_band2 = 7000.0f; },
       [](MultibandCompressor& m) { return m.settings().bandClipLevel[2]; }, 7000.0f,
       micMultibandRows},
      // The microphone multiband: stage values, a band value of the
      // compressor, one of the engine block, every band's shared value.
      {"microphone band count", [](ProcessingSettings& r) { r.PARAM_MULTIBAND3_MIC_Bands = 4; },
       [](MultibandCompressor& m) { return float(m.settings().bandCount); }, 4.0f,
       micMultibandRows},
      {"microphone release multiplier",
       [](ProcessingSettings& r) { r.PARAM_MULTIBAND3_MIC_ReleaseMultiplier = 0.5f; },
       [](MultibandCompressor& m) { return m.settings().valueB; }, 0.5f, micMultibandRows},
      {"microphone band 3 threshold",
       [](ProcessingSettings& r) { r.PARAM_MULTIBAND3_MIC_threshold_band3 = 1234.0f; },
       [](MultibandCompressor& m) { return m.bandSettings(3).threshold; }, 1234.0f,
       micMultibandRows},
      {"microphone band 5 ratio limit",
       [](ProcessingSettings& r) { r.PARAM_MULTIBAND3_MIC_ratio_band5_max = 12.0f; },
       [](MultibandCompressor& m) { return m.engineSettings(5).ratioMax; }, 12.0f,
       micMultibandRows},
      {"microphone band 8 look-ahead in both kinds",
       [](ProcessingSettings& r) { r.PARAM_MULTIBAND3_MIC_lookahead_band8 = 3.0f; },
       [](MultibandCompressor& m) {
         // One key feeds two fields here, unlike Multiband 1 with a key for each kind. The sum 3 +
         // 3 = 6 needs the value in both the engine's and the gain computer's settings.
         return m.engineSettings(8).lookaheadMs + m.gainSettings(8).lookAheadTime;
       },
       6.0f, micMultibandRows},
      {"microphone total multiplier reaches band 7",
       [](ProcessingSettings& r) { r.PARAM_MULTIBAND3_MIC_TotalMultiplier = 2.5f; },
       [](MultibandCompressor& m) { return m.bandSettings(7).aggressiveness; }, 2.5f,
       micMultibandRows},
      // The AGC multiband: bass band 0, main band 1, upper bands 2 and 3.
      {"AGC multiband kind follows the AGC type",
       [](ProcessingSettings& r) { r.PARAM_Agc_Type12 = 3; },
       [](MultibandCompressor& m) { return float(m.settings().mode); }, 3.0f, agcMultibandRows},
      {"AGC bass band attack", [](ProcessingSettings& r) { r.PARAM_AGC2BASS_downspeed = 40.0f; },
       [](MultibandCompressor& m) { return m.bandSettings(0).attackMs; }, 40.0f, agcMultibandRows},
      {"AGC main band window half-life",
       [](ProcessingSettings& r) { r.PARAM_AGC2_window_inside_halflife = 7.0f; },
       [](MultibandCompressor& m) { return m.engineSettings(1).windowHalfLife; }, 7.0f,
       agcMultibandRows},
      {"AGC main band ratio from the main AGC",
       [](ProcessingSettings& r) { r.PARAM_Dualband_Ratio = 5.0f; },
       [](MultibandCompressor& m) { return m.bandSettings(1).ratio; }, 5.0f, agcMultibandRows},
      {"AGC band 3 release", [](ProcessingSettings& r) { r.PARAM_AGC2_upspeed3 = 900.0f; },
       [](MultibandCompressor& m) { return m.bandSettings(3).releaseMs; }, 900.0f,
       agcMultibandRows},
      {"AGC band 2 drop protection",
       [](ProcessingSettings& r) { r.PARAM_AGC2_sudden_drop_protection_band2 = 1; },
       [](MultibandCompressor& m) { return float(m.engineSettings(2).dropProtection); }, 1.0f,
       agcMultibandRows},
      {"AGC band 3 output", [](ProcessingSettings& r) { r.PARAM_AGC2_DualbandVol3 = 0.7f; },
       [](MultibandCompressor& m) { return m.bandSettings(3).outputLevel; }, 0.7f,
       agcMultibandRows},
      // Mid/side work of the adaptive bands and of the AGC multiband.
      {"Multiband 1 band 3 matrix mode",
       [](ProcessingSettings& r) { r.PARAM_Multiband4A_ADAPTIVE_matrix_band3 = 1; },
       [](MultibandCompressor& m) { return float(m.engineSettings(3).matrixMode); }, 1.0f},
      {"Multiband 1 band 0 mono into the side's detection",
       [](ProcessingSettings& r) {
         r.PARAM_Multiband4A_ADAPTIVE_matrix_reducestereo_channelmix_band0 = 0.5f;
       },
       [](MultibandCompressor& m) { return m.engineSettings(0).matrixMonoMix; }, 0.5f},
      {"Multiband 1 band 8 side threshold",
       [](ProcessingSettings& r) { r.PARAM_Multiband4A_ADAPTIVE_matrix_threshold_band8 = 0.7f; },
       [](MultibandCompressor& m) { return m.engineSettings(8).matrixSideThreshold; }, 0.7f},
      {"Multiband 2 band 4 side boost",
       [](ProcessingSettings& r) { r.PARAM_Multiband5A_ADAPTIVE_matrix_lminr_boost_band4 = 2.0f; },
       [](MultibandCompressor& m) { return m.engineSettings(4).matrixSideBoost; }, 2.0f,
       multiband2Rows},
      {"Multiband 2 band 6 relative ratio",
       [](ProcessingSettings& r) { r.PARAM_Multiband5A_ADAPTIVE_matrix_ratio_band6 = 20.0f; },
       [](MultibandCompressor& m) { return m.engineSettings(6).matrixRelativeRatio; }, 20.0f,
       multiband2Rows},
      // The adaptive kernels' band fields.
      {"Multiband 1 band 2 limiter offset",
       [](ProcessingSettings& r) { r.PARAM_Multiband4A_ADAPTIVE_limiter_band2 = 4.0f; },
       [](MultibandCompressor& m) { return m.engineSettings(2).adaptiveLimiterOffset; }, 4.0f},
      {"Multiband 1 band 5 limiter of a new record is off", [](ProcessingSettings&) {},
       [](MultibandCompressor& m) { return m.engineSettings(5).adaptiveLimiterOffset; }, 1024.0f},
      {"Multiband 1 band 0 window shape",
       [](ProcessingSettings& r) { r.PARAM_Multiband4A_ADAPTIVE_square_window_band0 = 5; },
       [](MultibandCompressor& m) { return float(m.engineSettings(0).adaptiveWindowShape); }, 5.0f},
      {"Multiband 1 band 3 drop speed-up",
       [](ProcessingSettings& r) { r.PARAM_Multiband4A_sdp_speedup_band3 = 2.5f; },
       [](MultibandCompressor& m) { return m.engineSettings(3).adaptiveDropSpeedup; }, 2.5f},
      {"Multiband 1 band 4 detection speed of a record's zero kept at 0.25",
       [](ProcessingSettings& r) { r.PARAM_Multiband4A_ADAPTIVE_dynamic_control_band4 = 0.0f; },
       [](MultibandCompressor& m) { return m.engineSettings(4).adaptiveDetectSpeed; }, 0.25f},
      {"Multiband 2 band 7 transition time",
       [](ProcessingSettings& r) { r.PARAM_Multiband5A_ADAPTIVE_variance_time_sec_band7 = 3.0f; },
       [](MultibandCompressor& m) { return m.engineSettings(7).adaptiveTransitionTime; }, 3.0f,
       multiband2Rows},
      {"Multiband 2 band 1 peak limiter offset",
       [](ProcessingSettings& r) { r.PARAM_Multiband5A_ADAPTIVE_iltellilimit_offset_band1 = 8.0f; },
       [](MultibandCompressor& m) { return m.engineSettings(1).adaptivePeakLimitOffset; }, 8.0f,
       multiband2Rows},
      {"Multiband 2 band 8 progressive release",
       [](ProcessingSettings& r) { r.PARAM_Multiband5A_ADAPTIVE_progressiveRelease_band8 = 1; },
       [](MultibandCompressor& m) { return float(m.engineSettings(8).adaptiveProgressiveRelease); },
       1.0f, multiband2Rows},
      // Move to target on silence: Multiband 1's and the AGC's bands only.
      {"Multiband 1 band 5 move to target speed",
       [](ProcessingSettings& r) {
         // Only the speed is written. This case checks the settings field alone; whether the pull
         // is then switched on in the band's engine is checked by the AGC case that sets both
         // speeds.
         r.PARAM_Multiband4_gate_target_dynamic_speed_part_per_second_band5 = 0.3f;
       },
       [](MultibandCompressor& m) { return m.engineSettings(5).adaptiveRatePerSec; }, 0.3f},
      {"Multiband 1 band 8 move to target limit",
       [](ProcessingSettings& r) {
         r.PARAM_Multiband4_gate_target_max_speed_db_per_second_band8 = 6.0f;
       },
       [](MultibandCompressor& m) { return m.engineSettings(8).adaptiveSpeedDb; }, 6.0f},
      {"Multiband 1 band 0 target level of a record's zero kept at its lowest",
       [](ProcessingSettings& r) { r.PARAM_Multiband4_gate_target_level_band0 = 0.0f; },
       [](MultibandCompressor& m) { return m.engineSettings(0).adaptiveDriftLevel; }, 0.125f},
      {"Multiband 1 band 3 response delay",
       [](ProcessingSettings& r) {
         r.PARAM_Multiband4_gate_move_to_target_hold_speed_seconds_band3 = 2.5f;
       },
       [](MultibandCompressor& m) { return m.engineSettings(3).adaptiveTimeSec; }, 2.5f},
      {"Multiband 2 has no move to target",
       [](ProcessingSettings& r) {
         // Writes Multiband 1's key while the stage is bound to Multiband 2's table. The 0 read
         // back shows that this table does not carry the key across, and that the field stays at 0
         // without it.
         r.PARAM_Multiband4_gate_target_dynamic_speed_part_per_second_band5 = 0.3f;
       },
       [](MultibandCompressor& m) { return m.engineSettings(5).adaptiveRatePerSec; }, 0.0f,
       multiband2Rows},
      // Both speeds switch the pull on in the band's engine at the next block.
      {"AGC adaptive band 1 pull on",
       [](ProcessingSettings& r) {
         // The reader goes through bandEngine(1) without a null check, so this case needs a setup
         // in which band 1 has an engine after one block. Type 3 is what selects the adaptive
         // kernels that this pull belongs to.
         r.PARAM_Agc_Type12 = 3;
         // Two bands are enough for this case: they are bands 0 and 1, and the reader looks at
         // band 1.
         r.PARAM_AGC2_UseTwoBands = 2;
         // Dynamic speed and speed limit are both written because the flag in the engine depends
         // on the pair. The engine is read after a single block, so the flag has to follow within
         // that block.
         r.PARAM_AGC2A_ADAPTIVE_gate_target_dynamic_speed_part_per_second_band1 = 0.5f;
         r.PARAM_AGC2A_ADAPTIVE_gate_target_max_speed_db_per_second_band1 = 3.0f;
       },
       [](MultibandCompressor& m) { return float(m.bandEngine(1)->adaptiveRiseOn); }, 1.0f,
       agcMultibandRows},
      {"AGC adaptive band 1 move to target speed",
       [](ProcessingSettings& r) {
         // The AGC type is left as a new record has it. This row fills its settings field without
         // the case choosing type 3 first, whereas the adaptive input gate cases below set the
         // type because there it decides which key is used.
         r.PARAM_AGC2A_ADAPTIVE_gate_target_dynamic_speed_part_per_second_band1 = 0.5f;
       },
       [](MultibandCompressor& m) { return m.engineSettings(1).adaptiveRatePerSec; }, 0.5f,
       agcMultibandRows},
      {"AGC adaptive band 2 move to target limit",
       [](ProcessingSettings& r) {
         r.PARAM_AGC2A_ADAPTIVE_gate_target_max_speed_db_per_second_band2 = 3.0f;
       },
       [](MultibandCompressor& m) { return m.engineSettings(2).adaptiveSpeedDb; }, 3.0f,
       agcMultibandRows},
      {"AGC adaptive band 3 target level",
       [](ProcessingSettings& r) { r.PARAM_AGC2A_ADAPTIVE_gate_target_level_band3 = 0.5f; },
       [](MultibandCompressor& m) { return m.engineSettings(3).adaptiveDriftLevel; }, 0.5f,
       agcMultibandRows},
      {"AGC adaptive band 0 response delay",
       [](ProcessingSettings& r) {
         r.PARAM_AGC2A_ADAPTIVE_gate_move_to_target_hold_speed_seconds_band0 = 1.0f;
       },
       [](MultibandCompressor& m) { return m.engineSettings(0).adaptiveTimeSec; }, 1.0f,
       agcMultibandRows},
      {"AGC adaptive band 3 window centre speed",
       [](ProcessingSettings& r) { r.PARAM_AGC2A_ADAPTIVE_window_center_speed_band3 = 0.3f; },
       [](MultibandCompressor& m) { return m.engineSettings(3).adaptiveWindowCenterSpeed; }, 0.3f,
       agcMultibandRows},
      // The adaptive AGC's own input gate per band, over the current AGC's
      // wideband gate of band 1; type 2 keeps the latter.
      {"AGC adaptive band 0 input gate slowdown",
       [](ProcessingSettings& r) {
         // The type has to be written along with the gate: for type 3 the band's gate level comes
         // from the adaptive key of that band, here 2000 for band 0.
         r.PARAM_Agc_Type12 = 3;
         r.PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band0 = 2000.0f;
       },
       [](MultibandCompressor& m) { return m.bandSettings(0).gateLevel; }, 2000.0f,
       agcMultibandRows},
      {"AGC adaptive band 1 input gate freeze",
       [](ProcessingSettings& r) {
         // Both freeze keys are given, with different values, so the result shows which one wins.
         // With type 3 band 1 ends at its own 1000 and not at the wideband 500.
         r.PARAM_Agc_Type12 = 3;
         r.PARAM_AGC2_gate_threshold_hard = 500.0f;
         r.PARAM_AGC2A_ADAPTIVE_gate_threshold_hard_band1 = 1000.0f;
       },
       [](MultibandCompressor& m) { return m.engineSettings(1).gateStop; }, 1000.0f,
       agcMultibandRows},
      {"AGC type 2 keeps the wideband gate",
       [](ProcessingSettings& r) {
         // The counterpart of the type 3 cases: again both keys are filled, but with type 2 the
         // wideband 3000 has to win over the adaptive 2000. Together the cases pin the choice to
         // the type and not to which key happens to be non-zero.
         r.PARAM_Agc_Type12 = 2;
         r.PARAM_AGC2_gate = 3000.0f;
         r.PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band1 = 2000.0f;
       },
       [](MultibandCompressor& m) { return m.bandSettings(1).gateLevel; }, 3000.0f,
       agcMultibandRows},
      {"AGC adaptive band 0 peak limiter of a new record is off", [](ProcessingSettings&) {},
       [](MultibandCompressor& m) { return m.engineSettings(0).adaptivePeakLimitOffset; }, 1024.0f,
       agcMultibandRows},
      {"AGC matrix mode reaches band 3", [](ProcessingSettings& r) { r.PARAM_Agc2_matrix = 1; },
       [](MultibandCompressor& m) { return float(m.engineSettings(3).matrixMode); }, 1.0f,
       agcMultibandRows},
      {"AGC side threshold reaches band 0",
       [](ProcessingSettings& r) { r.PARAM_Agc2_matrix_threshold = 0.5f; },
       [](MultibandCompressor& m) { return m.engineSettings(0).matrixSideThreshold; }, 0.5f,
       agcMultibandRows},
      {"AGC side boost of a record's zero kept at 1",
       [](ProcessingSettings& r) { r.PARAM_Agc2_matrix_lminr_boost = 0.0f; },
       [](MultibandCompressor& m) { return m.engineSettings(2).matrixSideBoost; }, 1.0f,
       agcMultibandRows},
      {"AGC never reduce the side",
       [](ProcessingSettings& r) { r.PARAM_Agc2_matrix_never_reduce = 1; },
       [](MultibandCompressor& m) { return float(m.engineSettings(1).matrixNeverReduceSide); },
       1.0f, agcMultibandRows},
      // The two Auto EQ stages: same stems, their own keys.
      {"phase equaliser Auto EQ band 4 threshold",
       [](ProcessingSettings& r) { r.PARAM_NCME_threshold_band4 = 2500.0f; },
       [](MultibandCompressor& m) { return m.bandSettings(4).threshold; }, 2500.0f,
       phaseEqualiserAutoEqRows},
      {"phase equaliser Auto EQ RMS size reaches band 6",
       [](ProcessingSettings& r) { r.PARAM_NCME_rms_size = 30; },
       [](MultibandCompressor& m) { return float(m.engineSettings(6).rmsSizeMs); }, 30.0f,
       phaseEqualiserAutoEqRows},
      {"bass equaliser Auto EQ band 1 channel linking",
       [](ProcessingSettings& r) { r.PARAM_NCME_BASS_channel_linking_band1 = 0.25f; },
       [](MultibandCompressor& m) { return m.engineSettings(1).channelLinking; }, 0.25f,
       bassEqualiserAutoEqRows},
      // The wideband release gate: the keyed envelope's levels and speed.
      {"Multiband 1 gate freeze",
       [](ProcessingSettings& r) { r.PARAM_Multiband4_gate_threshold_hard = 1036.0f; },
       [](MultibandCompressor& m) { return m.settings().keyLow; }, 1036.0f},
      {"Multiband 1 gate slowdown",
       [](ProcessingSettings& r) { r.PARAM_Multiband4_gate = 3277.0f; },
       [](MultibandCompressor& m) { return m.settings().keyHigh; }, 3277.0f},
      {"Multiband 1 gate speed",
       [](ProcessingSettings& r) { r.PARAM_Multiband4_gate_speed = 7.0f; },
       [](MultibandCompressor& m) { return m.settings().keyExponent; }, 7.0f},
      {"Multiband 2 gate freeze",
       [](ProcessingSettings& r) { r.PARAM_Multiband5_gate_threshold_hard = 515.0f; },
       [](MultibandCompressor& m) { return m.settings().keyLow; }, 515.0f, multiband2Rows},
      {"Multiband 2 gate slowdown",
       [](ProcessingSettings& r) { r.PARAM_Multiband5_gate = 2000.0f; },
       [](MultibandCompressor& m) { return m.settings().keyHigh; }, 2000.0f, multiband2Rows},
      {"Multiband 2 gate speed",
       [](ProcessingSettings& r) { r.PARAM_Multiband5_gate_speed = 3.0f; },
       [](MultibandCompressor& m) { return m.settings().keyExponent; }, 3.0f, multiband2Rows},
      {"bass equaliser Auto EQ band 2 frequency",
       [](ProcessingSettings& r) { r.PARAM_NCME_BASS_Freq_band2 = 180.0f; },
       [](MultibandCompressor& m) { return m.settings().bandFrequency[2]; }, 180.0f,
       bassEqualiserAutoEqRows},
  };
  // A fixture held across the rows keeps the FFT set-ups made once for
  // their fixtures, not once each.
  const StageFixture held;
  // Every case gets its own fixture, record and stage, so nothing written by one case can reach
  // the next. Cases can be added, removed or reordered freely.
  for (const Row& r : rows) {
    StageFixture f;
    auto record = std::make_unique<ProcessingSettings>();
    auto m = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 3);
    // Binding comes before the setter on purpose. If the values were copied only while binding,
    // the change made on the next line would be missed and the case would fail; this order proves
    // that the block itself picks it up.
    m->bindSettings(record.get(), &r.table());
    r.set(*record);
    // A single block is run, so a field that needed a second one to follow its parameter would
    // fail here.
    m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    // Compared for exact equality, without a tolerance: the fields are expected to hold the
    // record's value or the exact limit. EXPECT rather than ASSERT lets the remaining cases run
    // after a failure.
    EXPECT_EQ(r.read(*m), r.expect) << r.what;
  }
  // Multiband 2 reads its own keys, not Multiband 1's.
  StageFixture f;
  auto record = std::make_unique<ProcessingSettings>();
  auto m = std::make_unique<MultibandCompressor>(0, 60, 0, 0, 0, 3);
  m->bindSettings(record.get(), &multiband2Rows());
  // The same field's key is set for both multibands, 9 here and 3 below. A table that pointed at
  // the wrong key would give a ratio of 9, which cannot be mistaken for the expected 3.
  record->PARAM_Multiband3_ratio_band1 = 9.0f;
  record->PARAM_Multiband5_ratio_band1 = 3.0f;
  m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  EXPECT_EQ(m->bandSettings(1).ratio, 3.0f);
}

// The AGC multiband as the chain builds it (short engine chunks): its type
// picks the kernels of every band's engine, the adaptive ones for type 3
// alone, and its one RMS size reaches each band, the bass band too.
TEST(MultibandSettingsRows, AgcTypeAndRmsSizeReachEveryBandsEngine) {
  // One combination of AGC type and RMS size, with the state expected in the engine of every band.
  struct Case {
    int32_t type, rmsMs;
    // Compared with the engine's familyA: 1 when the adaptive kernels are in use, 0 otherwise.
    uint8_t adaptive;
    int32_t engineRmsMs;  // the adaptive kernels keep a window of at least 1 ms
  };
  // Each type is tried with an RMS size of 0 and with a real one. Size 0 stays 0 for type 2 but
  // becomes 1 for type 3, while 25 and 40 pass through unchanged, so the lower limit must apply to
  // the adaptive kernels only.
  const Case cases[] = {{2, 0, 0, 0}, {2, 25, 0, 25}, {3, 0, 1, 1}, {3, 40, 1, 40}};
  for (const Case& c : cases) {
    // Adds the case to the message of any failure in this pass of the loop, including the ones
    // inside the band loop.
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", RMS size " << c.rmsMs);
    StageFixture f;
    auto record = std::make_unique<ProcessingSettings>();
    record->PARAM_Agc_Type12 = c.type;
    // Four bands are asked for because the loop below visits the engines of bands 0 to 3.
    record->PARAM_AGC2_UseTwoBands = 4;
    record->PARAM_AGC2_rms_size = c.rmsMs;
    auto m = std::make_unique<MultibandCompressor>(0, 110, 0, 0, 1);
    // The record is already filled when it is bound here, while the parameter table test changes
    // it after binding. Both orders work, since the values are taken over by the block that
    // follows.
    m->bindSettings(record.get(), &agcMultibandRows());
    m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    // Type and RMS size are single keys for the whole AGC, so the same two expectations hold for
    // each band, with band 0 as the bass band.
    for (int32_t b = 0; b < 4; ++b) {
      SCOPED_TRACE(testing::Message() << "band " << b);
      // ASSERT ends the test on a null engine, because the next two lines dereference the pointer.
      ASSERT_NE(m->bandEngine(b), nullptr);
      EXPECT_EQ(m->bandEngine(b)->familyA, c.adaptive);
      EXPECT_EQ(m->bandEngine(b)->rmsMs, c.engineRmsMs);
    }
  }
}

// What a stage writes back for the settings side: its band density and
// output factors (the frequency weights), and a coupling matrix it reset or
// computed, handed over once by the request byte.
TEST(MultibandSettingsRows, StageWritesItsReadingsBack) {
  constexpr double kPi = 3.14159265358979323846;
  StageFixture f;
  auto record = std::make_unique<ProcessingSettings>();
  auto m = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 3);
  // With Multiband 1's rows the readings come back in element 0 of the record's multiband array;
  // element 1 belongs to Multiband 2.
  m->bindSettings(record.get(), &multiband1Rows());
  record->PARAM_Multiband34_Type12 = 1;
  record->PARAM_Multiband3_Bands = 2;
  // The two frequencies, 100 and 400, serve two checks: they enter the weight formulas below, and
  // being two octaves apart they set the size of the automatic coupling.
  record->PARAM_Multiband3_Freq_band0 = 100.0f;
  record->PARAM_Multiband3_Freq_band1 = 400.0f;
  // The weights are written straight into the stage's settings and not through the record. They
  // have to survive the block, in which the rows refresh other fields, or the factors below would
  // not come out.
  m->settings().weightA.low = 2.0f;
  m->settings().weightB.high = 3.0f;
  // The settings side takes the request as it does, reading and clearing.
  auto takeRequest = [&] { return std::exchange(record->multiband[0].couplingReset, 0) != 0; };
  m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  // The low weight's share in band 0 follows a raised cosine: with 35 over the band's 100 it is (1
  // - cos(0.35 pi)) / 2, about 0.273.
  const double low = (1.0 - std::cos(kPi * 35.0 / 100.0)) / 2.0;
  // The high weight's share in band 1 uses that band's 400: (1 - cos(0.04 pi)) / 2, about 0.0039.
  // It is small because the curve has barely begun to rise at this frequency.
  const double high = (1.0 - std::cos(kPi * 400.0 / 10000.0)) / 2.0;
  // A weight acts as 1 + (weight - 1) * share, so a weight of 1 changes nothing. For the low
  // weight of 2 that is 1 + 1 * 0.273, about 1.273.
  EXPECT_NEAR(record->multiband[0].densityFactor[0], 1.0 + low, 1e-6);
  // The same rule with a weight of 3, which is where the factor 2 comes from: 1 + (3 - 1) *
  // 0.0039, about 1.0079. The density uses weightA and the output weightB, so each check covers
  // one of the two.
  EXPECT_NEAR(record->multiband[0].outputFactor[1], 1.0 + 2.0 * high, 1e-6);
  EXPECT_EQ(record->multiband[1].densityFactor[0], 1.0f) << "Multiband 2's are its own";
  // The manual identity rows of a new record: the first block's rows are
  // handed over once.
  EXPECT_TRUE(takeRequest());
  // A second block with an untouched record. The request was cleared by the call above, so if it
  // were set again now, the stage would be handing over rows that had not changed.
  m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  EXPECT_FALSE(takeRequest()) << "nothing changed";
  // Identity rows mean no coupling between different bands, so the weight from one band to the
  // other is 0. The indices here start at 0, while the matrix keys of the record start at 1.
  EXPECT_EQ(m->couplingWeight(0, 1), 0.0f);
  // Automatic rows two octaves apart at a link of 0.5: 0.25 into the cells.
  record->PARAM_Multiband3_band_coupling = 0.5f;
  // Each row has its own automatic flag, and both are set so that both cells off the diagonal are
  // computed. Rows 1 and 2 are bands 0 and 1.
  record->PARAM_Multiband3_BandCouplingMatrix_Auto_1 = 1;
  record->PARAM_Multiband3_BandCouplingMatrix_Auto_2 = 1;
  m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  EXPECT_TRUE(takeRequest());
  // The link is applied once per octave: 400 / 100 = 4 is two octaves, and 0.5 * 0.5 = 0.25. The
  // computed value is written into the record's own cell, the same key that holds a manual weight.
  EXPECT_NEAR(record->PARAM_Multiband3_BandCouplingMatrix_1_2, 0.25, 1e-6);
  // The distance between the bands is the same in both directions, so the mirrored cell gets the
  // same 0.25.
  EXPECT_NEAR(record->PARAM_Multiband3_BandCouplingMatrix_2_1, 0.25, 1e-6);
  // A band's weight on itself stays exactly 1, whatever the link is.
  EXPECT_EQ(record->PARAM_Multiband3_BandCouplingMatrix_1_1, 1.0f);

  // The phase equaliser's Auto EQ: the output factor is its display step.
  auto eq = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 3);
  // Bound to the same record as the stage above but through a different table, so it uses other
  // keys and writes its reading to another place.
  eq->bindSettings(record.get(), &phaseEqualiserAutoEqRows());
  record->PARAM_NCME_Bands = 1;
  // 12000 lies beyond the 10000 at which the high weight's curve is complete, so the share has to
  // stay at 1. If the cosine simply ran on, it would give about 0.905 and a factor of about 1.905
  // instead of 2.
  record->PARAM_NCME_Freq_band0 = 12000.0f;
  eq->settings().weightB.high = 2.0f;
  eq->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  // With the full share the factor is the weight itself: 1 + (2 - 1) * 1 = 2.
  EXPECT_FLOAT_EQ(record->ncmeOutputStep[0], 2.0f);
}

// The natural dynamics stage's record values for band 0: one band over the
// whole range, peak detection, and the expander's start values (effect
// strength 1, punch filter on with x1.00 and -0.50 over 16.6 ms spread x2,
// rise 1 dB/ms, fall 0.05 dB/ms, initial boost x0.40 -0.10 at most +100 %,
// follow speed 0.00001, big spikes reduced above x1.0).
void naturalDynamicsRecord(ProcessingSettings& r) {
  r.PARAM_NATURALDYNAMICS_Bands = 1;
  r.PARAM_NATURALDYNAMICS_Freq_band0 = 1000.0f;
  r.PARAM_NATURALDYNAMICS_RMS_block_size_band0 = 10.0f;
  r.PARAM_NATURALDYNAMICS_PEAK_base_value_band0 = 1.0f;
  r.PARAM_NATURALDYNAMICS_PEAK_bass_sensitivity_band0 = 100.0f;
  // The strength is the product of this global multiplier and the band's own. Both start at 1, so
  // a test can change either one and see its effect alone.
  r.PARAM_Expander_Multiplier_total = 1.0f;
  r.PARAM_Expander_Multiplier_band0 = 1.0f;
  r.PARAM_Expander_PunchOn_band0 = 1;
  r.PARAM_Expander_PunchMultiply_band0 = 1.0f;
  // Stored as a positive amount that is taken off, so 0.5 here is the -0.50 named above. The same
  // holds for the subtraction of the initial boost further down.
  r.PARAM_Expander_PunchSubtract_band0 = 0.5f;
  // In seconds, so 0.0166 is 16.6 ms. The spread on the next line is a factor and not a time.
  r.PARAM_Expander_PunchRiseTime_band0 = 0.0166f;
  r.PARAM_Expander_PunchSpreadTime_band0 = 2.0f;
  r.PARAM_Expander_SmoothLeft_band0 = 1.0f;
  r.PARAM_Expander_SmoothRight_band0 = 0.05f;
  r.PARAM_Expander_NewMul_band0 = 0.4f;
  r.PARAM_Expander_NewSub_band0 = 0.1f;
  // A share on top of unity gain: 1.0 allows +100 %, a gain of 2, and 0.1 would allow +10 %, a
  // gain of 1.1.
  r.PARAM_Expander_NewMax_band0 = 1.0f;
  r.PARAM_Expander_FollowSpeed_band0 = 0.00001f;
  r.PARAM_Expander_BigSpikeRemoval_band0 = 1.0f;
}

// Every row of a family reaches its band, and the stage's gain computers
// become the expander.
TEST(MultibandSettingsRows, NaturalDynamicsRowsReachTheirBands) {
  StageFixture f;
  auto record = std::make_unique<ProcessingSettings>();
  auto m = std::make_unique<MultibandCompressor>(1, 20, 0, 0, 0, 3);
  m->bindSettings(record.get(), &naturalDynamicsRows());
  // Nine bands make index 8 the highest one in use. The keys below are spread over low, middle and
  // high indices, so a family of rows that stops early or is shifted by one band shows up.
  record->PARAM_NATURALDYNAMICS_Bands = 9;
  record->PARAM_NATURALDYNAMICS_Freq_band3 = 1700.0f;
  record->PARAM_NATURALDYNAMICS_steepness_left_band8 = 12.0f;
  record->PARAM_NATURALDYNAMICS_steepness_right_band0 = 9.0f;
  record->PARAM_NATURALDYNAMICS_wavessquaredvalue_band2 = 0.75f;
  // Out of range on purpose. The stage has to hold the value at the top of the range, so 9 in the
  // record is read back as 5 below.
  record->PARAM_NATURALDYNAMICS_PEAK_bass_pow_band5 = 9;  // beyond 0..5
  // A value for the whole stage: it is read from the stage's settings, while the other expander
  // keys are read from the gain settings of their band.
  record->PARAM_Expander_Multiplier_total = 0.5f;
  record->PARAM_Expander_PunchRiseTime_band4 = 0.02f;
  record->PARAM_Expander_NewMax_band8 = 0.3f;
  // Switched off for band 1 only. Band 0 is checked as well and has to stay on, which shows that
  // the flag is applied per band.
  record->PARAM_Expander_PunchOn_band1 = 0;  // a new record has punch detection on
  m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  EXPECT_EQ(m->settings().bandCount, 9);
  EXPECT_EQ(m->settings().bandFrequency[3], 1700.0f);
  EXPECT_EQ(m->settings().steepLeft[8], 12.0f);
  EXPECT_EQ(m->settings().steepRight[0], 9.0f);
  EXPECT_EQ(m->settings().bandCap[2], 0.75f);
  EXPECT_EQ(m->settings().gainLevelScale, 0.5f);
  EXPECT_EQ(m->gainSettings(5).bassPowerSmoothing, 5);
  EXPECT_EQ(m->gainSettings(4).expander.punchRiseTime, 0.02f);
  EXPECT_EQ(m->gainSettings(8).expander.newMax, 0.3f);
  EXPECT_EQ(m->gainSettings(1).expander.punchOn, 0);
  EXPECT_EQ(m->gainSettings(0).expander.punchOn, 1);
  // Walks all kMaxBands entries, since every gain computer of this stage has to be in expander
  // mode, including those whose bands have no value written above.
  for (int32_t b = 0; b < kMaxBands; ++b) EXPECT_EQ(m->gainSettings(b).expanderMode, 1) << b;
  // Multiband 1's rows leave its gain computers compressors.
  auto mb1 = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 3);
  // The same record is used again, with the expander values still in it, so the mode read below
  // cannot come from what the record contains.
  mb1->bindSettings(record.get(), &multiband1Rows());
  mb1->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  EXPECT_EQ(mb1->gainSettings(0).expanderMode, 0);
}

// A tone that steps from quiet to 20 dB louder, frame by frame through the
// stage; returns the largest gain the stage applied on the loud tone
// (output over input amplitude, per frame) over the frames after the step.
// `voice` is the chain's voice activity handed to the stage.
double largestBoost(void (*set)(ProcessingSettings&), float voice = 0.0f) {
  StageFixture f;
  auto record = std::make_unique<ProcessingSettings>();
  // The start values go in first and the caller's setter runs afterwards, so a setter needs to
  // write only what it wants to differ.
  naturalDynamicsRecord(*record);
  set(*record);
  auto m = std::make_unique<MultibandCompressor>(1, 20, 0, 0, 0, 3);
  m->bindSettings(record.get(), &naturalDynamicsRows());
  // Frames advance by half their length, so every sample after the first half frame is fed in
  // twice, as the end of one frame and the start of the next.
  const int32_t n = f.size(), hop = n / 2;
  // 1000 Hz at 48000 samples per second gives a cycle of 48 samples. Sample 12 of each cycle falls
  // exactly on the crest, so the peak search below can read the true amplitude.
  const double w = 2.0 * M_PI * 1000.0 / 48000.0;
  // The step is a position in samples, at the start of frame 24. The frames before it give the
  // stage a quiet average to rise from; of the 40 frames, 24 to 39 lie wholly in the loud part.
  const int32_t step = 24 * hop;
  double largest = 0.0;
  for (int32_t frame = 0; frame < 40; ++frame) {
    const int32_t start = frame * hop;
    // Both channels get the same tone, so it is enough to measure one of them afterwards.
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < n; ++i) {
        // The position counts on across frames, so the tone keeps its phase where frames overlap.
        const int32_t t = start + i;
        // Amplitude 300 before the step and 3000 after it, a ratio of 10 or 20 dB. The rows are
        // filled anew for every frame because the stage overwrites them with its output.
        f.rows[c * kBandRow + i] =
            static_cast<float>((t < step ? 300.0 : 3000.0) * std::sin(w * t));
      }
    // Set before each block, so the whole run is heard with the same voice activity.
    m->chainWord = voice;
    m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    // Frame 23 is left out too: it starts before the step, so only its second half is loud and the
    // division by 3000 would not fit it.
    if (start < step) continue;
    // The middle of the frame (away from the split's edges), amplitude of a
    // 3,000 tone.
    double peak = 0.0;
    // Reads the first channel's output from the buffer that held the input. The middle half has to
    // span at least 24 samples, half a cycle, to be sure of containing a crest.
    for (int32_t i = n / 4; i < 3 * n / 4; ++i) peak = std::max(peak, std::fabs(double(f.rows[i])));
    // Output over input amplitude, keeping the highest frame: a peak of 3300 counts as a gain of
    // 1.1. The maximum is kept because the boost follows the step and need not last through all
    // the loud frames.
    largest = std::max(largest, peak / 3000.0);
  }
  return largest;
}

// A changed expander setting changes the boost the stage gives a sound that
// rises above its average: strength 0 (by band or by the global multiplier)
// gives none, the band and global multipliers multiply, the punch filter
// holds part of it back, the maximum boost caps it.
TEST(MultibandSettingsRows, ExpanderSettingsChangeTheBoost) {
  // A fixture held across the runs keeps the FFT set-ups made once for
  // their fixtures, not once each.
  const StageFixture held;
  // The boost with the start values alone. It has to be measured before the table below, whose
  // limits are computed from it, and it is the reference for the later comparisons.
  const double plain = largestBoost([](ProcessingSettings&) {});
  // Guards the rest of the test: if the step were not boosted at all, the cases that expect no
  // boost would pass without showing anything.
  EXPECT_GT(plain, 1.01) << "the step is boosted";
  struct Row {
    const char* what;
    void (*set)(ProcessingSettings&);
    // Both ends are included. Around a gain of 1 the range allows half a percent either way, and
    // an upper end of 100 only means that no maximum is being tested.
    double low, high;  // the boost's range
  } rows[] = {
      {"band strength 0", [](ProcessingSettings& r) { r.PARAM_Expander_Multiplier_band0 = 0.0f; },
       0.995, 1.005},
      {"global strength 0", [](ProcessingSettings& r) { r.PARAM_Expander_Multiplier_total = 0.0f; },
       0.995, 1.005},
      {"punch filter off", [](ProcessingSettings& r) { r.PARAM_Expander_PunchOn_band0 = 0; },
       plain * 1.05, 100.0},
      // Without the punch filter the initial boost comes through whole, so
      // its maximum is what limits it.
      {"punch filter off, at most +10 %",
       [](ProcessingSettings& r) {
         // The punch filter is off so that the cap and not the filter decides the result. The cap
         // is 1 + 0.1 = 1.1, with half a percent allowed above it, about 1.1055; the lower end of
         // 1.03 makes sure that some boost is left to be capped.
         r.PARAM_Expander_PunchOn_band0 = 0;
         r.PARAM_Expander_NewMax_band0 = 0.1f;
       },
       1.03, 1.1 * 1.005},
  };
  for (const Row& r : rows) {
    // Each call builds its own stage, so the average that one case has built up does not carry
    // over into the next.
    const double boost = largestBoost(r.set);
    EXPECT_GE(boost, r.low) << r.what;
    EXPECT_LE(boost, r.high) << r.what;
  }
  // Band strength 2 with global 1 and band 1 with global 2 give the same
  // gains; both boost more than strength 1.
  const double band2 =
      largestBoost([](ProcessingSettings& r) { r.PARAM_Expander_Multiplier_band0 = 2.0f; });
  // The same factor of 2 as in the run before, put on the global multiplier while the band's stays
  // at 1.
  const double global2 =
      largestBoost([](ProcessingSettings& r) { r.PARAM_Expander_Multiplier_total = 2.0f; });
  // Exact equality is meant: 2 * 1 and 1 * 2 are the same float, so two identical runs have to
  // give identical gains.
  EXPECT_EQ(band2, global2);
  // Compares only the part above unity. With a plain boost of 1.10, for example, strength 2 would
  // have to exceed 1.15; the factor 1.5 asks for clearly more without demanding exactly twice as
  // much.
  EXPECT_GT(band2 - 1.0, 1.5 * (plain - 1.0));
  // "Reduce on speech": while the chain hears speech the boost shrinks by
  // the depth; at full depth none is left, at depth 0 speech changes nothing.
  const auto depth1 = [](ProcessingSettings& r) {
    // Full depth for all bands. The setter alone does nothing audible; the voice activity passed
    // next to it decides whether the reduction applies.
    r.PARAM_NATURALDYNAMICS_voice_effect_allbands = 1.0f;
  };
  // Full depth together with full voice activity, so the boost has to vanish and the gain has to
  // lie within half a percent of 1.
  const double speech = largestBoost(depth1, 1.0f);
  EXPECT_GE(speech, 0.995);
  EXPECT_LE(speech, 1.005);
  // Depth without speech has to leave the gain exactly as in the plain run, so the reduction must
  // multiply by precisely 1 here. The next line checks the opposite half, speech without depth.
  EXPECT_EQ(largestBoost(depth1, 0.0f), plain) << "no speech, no reduction";
  EXPECT_EQ(largestBoost([](ProcessingSettings&) {}, 1.0f), plain) << "speech at depth 0";
}

}  // namespace

}  // namespace quillon
