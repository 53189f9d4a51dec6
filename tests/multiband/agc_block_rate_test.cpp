// The AGC multiband alone with the settings a built-in sound gives it: a
// steady -20 dBFS tone through the stage frame by frame as the chain runs
// it, and the sidebands at the block rate (48000 / 2048 = 23.4 Hz) that a
// gain moving once a block puts beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "multiband/stage/settings_rows.h"
#include "settings/processing_settings.h"
#include "stage_fixture.h"

namespace quillon {

namespace {

// Every number field of the record: its name, place and kind.
struct FieldPlace {
  const char* name;
  size_t offset;
  char kind;  // 'f' float, 'i' int32_t, 'b' uint8_t, 0 anything else
};
template <class T>
constexpr char kindOf() {
  return std::is_same_v<T, float>     ? 'f'
         : std::is_same_v<T, int32_t> ? 'i'
         : std::is_same_v<T, uint8_t> ? 'b'
                                      : 0;
}
const FieldPlace kFieldPlaces[] = {
#define FIELD(type, fname) {#fname, offsetof(ProcessingSettings, fname), kindOf<type>()},
#include "settings/settings_fields.inc"
#undef FIELD
};

// Sets the record's field of that name; false for no such number field.
bool setField(ProcessingSettings& r, std::string_view name, double value) {
  for (const FieldPlace& f : kFieldPlaces) {
    if (name != f.name) continue;
    char* at = reinterpret_cast<char*>(&r) + f.offset;
    if (f.kind == 'f') *reinterpret_cast<float*>(at) = static_cast<float>(value);
    if (f.kind == 'i') *reinterpret_cast<int32_t*>(at) = static_cast<int32_t>(value);
    if (f.kind == 'b') *reinterpret_cast<uint8_t*>(at) = static_cast<uint8_t>(value);
    return f.kind != 0;
  }
  return false;
}

// "NAME=VALUE" words into the record.
void setFields(ProcessingSettings& r, const char* words) {
  std::istringstream in(words);
  std::string word;
  while (in >> word) {
    const size_t eq = word.find('=');
    ASSERT_NE(eq, std::string::npos) << word;
    EXPECT_TRUE(setField(r, std::string_view(word).substr(0, eq), std::stod(word.substr(eq + 1))))
        << word;
  }
}

// The fields the AGC multiband's rows read, as FM - Loud sets them: the
// adaptive AGC of two bands at 50 and 400 Hz, drive 14, ratio 40, attack
// 1,000 ms, release 16,000 ms.
constexpr const char* kFmLoudAgc = R"(
PARAM_AGC2A_ADAPTIVE_dynamic_control_band0=5 PARAM_AGC2A_ADAPTIVE_dynamic_control_band1=5
PARAM_AGC2A_ADAPTIVE_dynamic_control_band2=5 PARAM_AGC2A_ADAPTIVE_dynamic_control_band3=5
PARAM_AGC2A_ADAPTIVE_dynamic_release_speed_band0=0
PARAM_AGC2A_ADAPTIVE_dynamic_release_speed_band1=0
PARAM_AGC2A_ADAPTIVE_dynamic_release_speed_band2=0
PARAM_AGC2A_ADAPTIVE_dynamic_release_speed_band3=0
PARAM_AGC2A_ADAPTIVE_dynamic_threshold_max_boost_band0=1
PARAM_AGC2A_ADAPTIVE_dynamic_threshold_max_boost_band1=1
PARAM_AGC2A_ADAPTIVE_dynamic_threshold_max_boost_band2=1
PARAM_AGC2A_ADAPTIVE_dynamic_threshold_max_boost_band3=1
PARAM_AGC2A_ADAPTIVE_gate_move_to_target_hold_speed_seconds_band0=0.200000003
PARAM_AGC2A_ADAPTIVE_gate_move_to_target_hold_speed_seconds_band1=0.200000003
PARAM_AGC2A_ADAPTIVE_gate_move_to_target_hold_speed_seconds_band2=0.200000003
PARAM_AGC2A_ADAPTIVE_gate_move_to_target_hold_speed_seconds_band3=0.200000003
PARAM_AGC2A_ADAPTIVE_gate_target_dynamic_speed_part_per_second_band0=1
PARAM_AGC2A_ADAPTIVE_gate_target_dynamic_speed_part_per_second_band1=1
PARAM_AGC2A_ADAPTIVE_gate_target_dynamic_speed_part_per_second_band2=1
PARAM_AGC2A_ADAPTIVE_gate_target_dynamic_speed_part_per_second_band3=1
PARAM_AGC2A_ADAPTIVE_gate_target_level_band0=0.125
PARAM_AGC2A_ADAPTIVE_gate_target_level_band1=0.125
PARAM_AGC2A_ADAPTIVE_gate_target_level_band2=0.125
PARAM_AGC2A_ADAPTIVE_gate_target_level_band3=0.125
PARAM_AGC2A_ADAPTIVE_gate_target_max_speed_db_per_second_band0=12
PARAM_AGC2A_ADAPTIVE_gate_target_max_speed_db_per_second_band1=12
PARAM_AGC2A_ADAPTIVE_gate_target_max_speed_db_per_second_band2=12
PARAM_AGC2A_ADAPTIVE_gate_target_max_speed_db_per_second_band3=12
PARAM_AGC2A_ADAPTIVE_gate_threshold_hard_band0=8000
PARAM_AGC2A_ADAPTIVE_gate_threshold_hard_band1=8000
PARAM_AGC2A_ADAPTIVE_gate_threshold_hard_band2=8000
PARAM_AGC2A_ADAPTIVE_gate_threshold_hard_band3=8000
PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band0=8000
PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band1=8000
PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band2=8000
PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band3=8000
PARAM_AGC2A_ADAPTIVE_green_line_gate_band0=9.99999975e-06
PARAM_AGC2A_ADAPTIVE_green_line_gate_band1=9.99999975e-06
PARAM_AGC2A_ADAPTIVE_green_line_gate_band2=9.99999975e-06
PARAM_AGC2A_ADAPTIVE_green_line_gate_band3=9.99999975e-06
PARAM_AGC2A_ADAPTIVE_green_line_hard_gate_band0=0
PARAM_AGC2A_ADAPTIVE_green_line_hard_gate_band1=0
PARAM_AGC2A_ADAPTIVE_green_line_hard_gate_band2=0
PARAM_AGC2A_ADAPTIVE_green_line_hard_gate_band3=0
PARAM_AGC2A_ADAPTIVE_green_line_s_gap_protection_booster_band0=0
PARAM_AGC2A_ADAPTIVE_green_line_s_gap_protection_booster_band1=0
PARAM_AGC2A_ADAPTIVE_green_line_s_gap_protection_booster_band2=0
PARAM_AGC2A_ADAPTIVE_green_line_s_gap_protection_booster_band3=0
PARAM_AGC2A_ADAPTIVE_green_line_soft_gate_band0=0
PARAM_AGC2A_ADAPTIVE_green_line_soft_gate_band1=0
PARAM_AGC2A_ADAPTIVE_green_line_soft_gate_band2=0
PARAM_AGC2A_ADAPTIVE_green_line_soft_gate_band3=0
PARAM_AGC2A_ADAPTIVE_iltellilimit_offset_band0=1024
PARAM_AGC2A_ADAPTIVE_iltellilimit_offset_band1=1024
PARAM_AGC2A_ADAPTIVE_iltellilimit_offset_band2=1024
PARAM_AGC2A_ADAPTIVE_iltellilimit_offset_band3=1024
PARAM_AGC2A_ADAPTIVE_iltellilimit_speedup_band0=0
PARAM_AGC2A_ADAPTIVE_iltellilimit_speedup_band1=0
PARAM_AGC2A_ADAPTIVE_iltellilimit_speedup_band2=0
PARAM_AGC2A_ADAPTIVE_iltellilimit_speedup_band3=0 PARAM_AGC2A_ADAPTIVE_square_window_band0=0
PARAM_AGC2A_ADAPTIVE_square_window_band1=0 PARAM_AGC2A_ADAPTIVE_square_window_band2=0
PARAM_AGC2A_ADAPTIVE_square_window_band3=0 PARAM_AGC2A_ADAPTIVE_window_center_speed_band0=0
PARAM_AGC2A_ADAPTIVE_window_center_speed_band1=0
PARAM_AGC2A_ADAPTIVE_window_center_speed_band2=0
PARAM_AGC2A_ADAPTIVE_window_center_speed_band3=0 PARAM_AGC2BASS_DualbandVol0=2
PARAM_AGC2BASS_DualbandVol1=1.85000002 PARAM_AGC2BASS_Dualband_Window=0
PARAM_AGC2BASS_attackSpeedThreshold=49 PARAM_AGC2BASS_channel_linking=0
PARAM_AGC2BASS_downspeed=1000 PARAM_AGC2BASS_matrix_threshold_relative_band0=1
PARAM_AGC2BASS_matrix_threshold_relative_band1=1
PARAM_AGC2BASS_matrix_threshold_relative_band2=1
PARAM_AGC2BASS_matrix_threshold_relative_band3=1 PARAM_AGC2BASS_releaseSpeedThreshold=49
PARAM_AGC2BASS_upspeed=16000 PARAM_AGC2BASS_window_inside_halflife=1
PARAM_AGC2BASS_window_inside_maxdown=1 PARAM_AGC2BASS_window_inside_maxup=1
PARAM_AGC2_DualbandVol2=1 PARAM_AGC2_DualbandVol3=1 PARAM_AGC2_Freq_band0=50
PARAM_AGC2_Freq_band1=400 PARAM_AGC2_Freq_band2=4000 PARAM_AGC2_Freq_band3=15000
PARAM_AGC2_StartupLevel=1 PARAM_AGC2_UseTwoBands=2 PARAM_AGC2_attackSpeedThreshold2=49
PARAM_AGC2_attackSpeedThreshold3=49 PARAM_AGC2_attackSpeedThreshold=49
PARAM_AGC2_channel_linking=0 PARAM_AGC2_channel_linking_band2=0
PARAM_AGC2_channel_linking_band3=0 PARAM_AGC2_downspeed2=1000 PARAM_AGC2_downspeed3=1000
PARAM_AGC2_downspeed=1000 PARAM_AGC2_gate=0.300000012 PARAM_AGC2_gate_speed=1
PARAM_AGC2_gate_threshold_hard=0.300000012 PARAM_AGC2_monitor_band0=0
PARAM_AGC2_monitor_band1=0 PARAM_AGC2_monitor_band2=0 PARAM_AGC2_monitor_band3=0
PARAM_AGC2_ratio_progressive=0 PARAM_AGC2_releaseHold_On=0
PARAM_AGC2_releaseSpeedThreshold2=49 PARAM_AGC2_releaseSpeedThreshold3=49
PARAM_AGC2_releaseSpeedThreshold=49 PARAM_AGC2_release_hold=0 PARAM_AGC2_rms_size=0
PARAM_AGC2_sdp_speedup_band0=1 PARAM_AGC2_sdp_speedup_band1=1 PARAM_AGC2_sdp_speedup_band2=1
PARAM_AGC2_sdp_speedup_band3=1 PARAM_AGC2_sdp_threshold_band0=0.5
PARAM_AGC2_sdp_threshold_band1=0.5 PARAM_AGC2_sdp_threshold_band2=0.5
PARAM_AGC2_sdp_threshold_band3=0.5 PARAM_AGC2_sdp_threshold_end_band0=0.03125
PARAM_AGC2_sdp_threshold_end_band1=0.03125 PARAM_AGC2_sdp_threshold_end_band2=0.03125
PARAM_AGC2_sdp_threshold_end_band3=0.03125 PARAM_AGC2_steepness_left_band1=24
PARAM_AGC2_steepness_left_band2=24 PARAM_AGC2_steepness_left_band3=24
PARAM_AGC2_steepness_right_band0=24 PARAM_AGC2_steepness_right_band1=24
PARAM_AGC2_steepness_right_band2=24 PARAM_AGC2_sudden_drop_protection_band0=0
PARAM_AGC2_sudden_drop_protection_band1=0 PARAM_AGC2_sudden_drop_protection_band2=0
PARAM_AGC2_sudden_drop_protection_band3=0 PARAM_AGC2_sudden_jump_full_detection_threshold=0
PARAM_AGC2_sudden_jump_level_boost=0 PARAM_AGC2_sudden_jump_minimum_detection_threshold=0
PARAM_AGC2_sudden_jump_protection_on=0 PARAM_AGC2_upspeed2=5000 PARAM_AGC2_upspeed3=5000
PARAM_AGC2_upspeed=16000 PARAM_AGC2_wavessquared=0 PARAM_AGC2_wavessquaredvalue_band0=1
PARAM_AGC2_wavessquaredvalue_band1=1 PARAM_AGC2_wavessquaredvalue_band2=1
PARAM_AGC2_wavessquaredvalue_band3=1 PARAM_AGC2_window_inside_halflife=1
PARAM_AGC2_window_inside_halflife_band2=1 PARAM_AGC2_window_inside_halflife_band3=1
PARAM_AGC2_window_inside_maxdown=1 PARAM_AGC2_window_inside_maxdown_band2=1
PARAM_AGC2_window_inside_maxdown_band3=1 PARAM_AGC2_window_inside_maxup=1
PARAM_AGC2_window_inside_maxup_band2=1 PARAM_AGC2_window_inside_maxup_band3=1
PARAM_Agc2_matrix=0 PARAM_Agc2_matrix_lminr_boost=1 PARAM_Agc2_matrix_never_reduce=0
PARAM_Agc2_matrix_ratio=1 PARAM_Agc2_matrix_reducestereo_channelmix=0.125
PARAM_Agc2_matrix_threshold=1 PARAM_Agc_Type12=3 PARAM_DualbandDrive=14
PARAM_Dualband_ITU1770=0 PARAM_Dualband_ITU1770Bass=0 PARAM_Dualband_Ratio=40
PARAM_Dualband_Window=0 PARAM_Dualband_Window_band2=0 PARAM_Dualband_Window_band3=0)";

// The other sounds with an AGC multiband: where their fields differ from
// FM - Loud's.
struct AgcSound {
  const char* name;
  const char* fields;
} constexpr kAgcSounds[] = {
    {"FM - Loud", ""},
    {"Speech and talk",
     "PARAM_AGC2A_ADAPTIVE_gate_move_to_target_hold_speed_seconds_band0=0.5 "
     "PARAM_AGC2A_ADAPTIVE_gate_move_to_target_hold_speed_seconds_band1=0.5 "
     "PARAM_AGC2A_ADAPTIVE_gate_move_to_target_hold_speed_seconds_band2=0.5 "
     "PARAM_AGC2A_ADAPTIVE_gate_move_to_target_hold_speed_seconds_band3=0.5 "
     "PARAM_AGC2BASS_DualbandVol1=2"},
    {"Factory audio defaults",
     "PARAM_AGC2BASS_DualbandVol0=2.03 PARAM_AGC2BASS_DualbandVol1=2 PARAM_AGC2_Freq_band1=600"},
    {"FM - Full modulation",
     "PARAM_AGC2A_ADAPTIVE_gate_threshold_hard_band0=4600 "
     "PARAM_AGC2A_ADAPTIVE_gate_threshold_hard_band1=4600 "
     "PARAM_AGC2A_ADAPTIVE_gate_threshold_hard_band2=4600 "
     "PARAM_AGC2A_ADAPTIVE_gate_threshold_hard_band3=4600 "
     "PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band0=4600 "
     "PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band1=4600 "
     "PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band2=4600 "
     "PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band3=4600 "
     "PARAM_AGC2BASS_DualbandVol1=2 PARAM_DualbandDrive=8"},
};

// The chain's block rate at 48 kHz: an advance of 2,048 samples.
constexpr double kBlockRate = kRate / 2048.0;

struct BlockRatePair {
  double carrier, lowerDb, upperDb;
};

// A -20 dBFS tone of `hz` (both channels) through the AGC multiband built as
// the chain builds it, on the sound's fields, for 20 s, and with `after`
// through that stage next; the pair at the tone +- the block rate over
// seconds 15 to 19 of the overlap-added output, in dB under the tone
// (four-term Blackman-Harris, in double).
BlockRatePair agcPair(const AgcSound& sound, double hz, MultibandCompressor* after = nullptr) {
  StageFixture f(12);
  auto record = std::make_unique<ProcessingSettings>();
  setFields(*record, kFmLoudAgc);
  setFields(*record, sound.fields);
  auto m = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 1);
  m->bindSettings(record.get(), &agcMultibandRows());
  const int32_t hop = f.size() / 2;
  const int32_t frames = static_cast<int32_t>(20.0 * kRate / hop);
  const std::vector<double> out = overlapAddedTone(*m, f, hz, 3276.8, frames, after);
  const size_t from = static_cast<size_t>(15.0 * kRate), to = static_cast<size_t>(19.0 * kRate);
  BlockRatePair p{blackmanHarrisAmplitude(out, from, to, hz), 0.0, 0.0};
  auto db = [&](double side) {
    return 20.0 * std::log10(blackmanHarrisAmplitude(out, from, to, side) / p.carrier);
  };
  p.lowerDb = db(hz - kBlockRate);
  p.upperDb = db(hz + kBlockRate);
  return p;
}

// A gain that moves once a block, or a band's fold that differs with the
// frame's position, puts the pair beside a steady tone: at 100 Hz, between
// the AGC's bass band and its main band, and at 1 kHz inside the main band.
// The stage's own pair stays 100 dB under the tone, with the tone
// compressed and raised as the sound's drive asks.
TEST(AgcBlockRate, ASteadyToneKeepsNoPairAtTheBlockRate) {
  for (const AgcSound& sound : kAgcSounds)
    for (double hz : {100.0, 1000.0}) {
      SCOPED_TRACE(::testing::Message() << sound.name << ", " << hz << " Hz");
      const BlockRatePair p = agcPair(sound, hz);
      EXPECT_GT(p.carrier, 3276.8) << "the drive raises the tone";
      EXPECT_LT(p.lowerDb, -100.0);
      EXPECT_LT(p.upperDb, -100.0);
    }
}

// The stage hands the next one each frame apart, and a stage that takes
// each frame its own gains reads only what lies in the frame: what the fold
// mend put into a frame that adds up only once the frames are
// overlap-added (a fifth of a frame's peak) it weights with that frame's
// gains, and the parts no longer cancel. Through a stage of two bands at
// 50 and 208 Hz compressing at ratio 10, a 100 Hz tone's pair at the block
// rate stays 90 dB under the tone.
TEST(AgcBlockRate, ASteadyToneKeepsNoPairThroughAStageAfterIt) {
  const float centres[] = {50.0f, 208.0f};
  for (const AgcSound& sound : kAgcSounds) {
    SCOPED_TRACE(sound.name);
    auto after = engineBands(2, centres);
    const BlockRatePair p = agcPair(sound, 100.0, after.get());
    EXPECT_LT(p.carrier, 3276.8) << "the stage after compresses the tone";
    EXPECT_LT(p.lowerDb, -90.0);
    EXPECT_LT(p.upperDb, -90.0);
  }
}

}  // namespace

}  // namespace quillon
