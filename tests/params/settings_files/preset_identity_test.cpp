#include <gtest/gtest.h>

#include <string>

#include "params/tree/param_ids.h"
#include "running_program.h"
#include "settings_files_fixture.h"

namespace quillon {

namespace {

// What makes the station itself: its RDS identity, its input and its
// remote access. A sound preset must leave every one as the station set it.
struct StationValue {
  const char *section, *key, *value;
};
constexpr StationValue kStation[] = {
    {"FM Transmitter", "RDS PI", "54321"},
    {"FM Transmitter", "RDS PS text", "KISS FM"},
    {"FM Transmitter", "RDS RadioText text", "The morning show with Ann"},
    {"FM Transmitter", "RDS ClockTime Enabled", "0"},
    {"FM Transmitter", "RDS Alternative frequency 1", "98.7"},
    {"FM Transmitter", "RDS Alternative frequency 2", "101.2"},
    {"FM Transmitter", "RDS PTY", "10"},
    {"Soundcard - Input", "Stream URI", "/srv/studio/feed.wav"},
};

// A preset of each scope the program carries: sound only, and sound with
// the broadcast side.
constexpr const char* kPresets[] = {
    "00140_Quillon_-_Streaming_-_Music.qls",
    "00130_Quillon_-_FM_-_Loud.qls",
    "00121_Quillon_-_Factory_audio_defaults.qls",
};

}  // namespace

// A station's settings file, a built-in preset loaded through "/json" as the
// browser's preset list does, then a stop: the saved file still holds the
// station's identity, and the preset did load (its name is the active
// processing preset).
TEST(PresetScope, LoadingAPresetThroughJsonKeepsTheStationsIdentity) {
  SKIP_WITHOUT_PROGRAM();
  for (const char* preset : kPresets) {
    TempFolder home;
    {
      RunningProgram first(home.path);
      ASSERT_TRUE(first.start());
      ASSERT_TRUE(first.stop());
    }
    SettingsMap map;
    ASSERT_TRUE(parseSettingsFile(home.file(".quillon.rc").c_str(), map));
    for (const StationValue& v : kStation) {
      ASSERT_NE(map.findKey(v.section, v.key), nullptr) << v.key;
      map.set(v.section, v.key, v.value, true);
    }
    std::string text;
    writeIniText(map, text);
    writeFile(home.file(".quillon.rc"), text);

    RunningProgram program(home.path);
    ASSERT_TRUE(program.start());
    const std::string reply = program.set(ID_ENUMACTION_PRESETBREVIK, preset);
    EXPECT_EQ(reply.find("PRESET_ERROR"), std::string::npos) << preset << ": " << reply;
    ASSERT_TRUE(program.stop()) << preset;

    SettingsMap saved;
    ASSERT_TRUE(parseSettingsFile(home.file(".quillon.rc").c_str(), saved));
    EXPECT_STREQ(saved.get("Preset info", "Processing source", "-"), preset);
    for (const StationValue& v : kStation)
      EXPECT_STREQ(saved.get(v.section, v.key, "-"), v.value) << preset << ": " << v.key;
  }
}

}  // namespace quillon
