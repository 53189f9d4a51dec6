// What a new user meets in the running program: the program started as a
// user starts it, set through its JSON interface, stopped and started again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../audio_io/e2e_tone_fit.h"
#include "params/settings_files/builtin_presets.h"
#include "params/tree/param_ids.h"
#include "running_program.h"
#include "settings/settings_text.h"

namespace quillon {

namespace {

constexpr const char kFfmpegDeviceText[] = "Stream or file (via FFmpeg)";

// `seconds` of a 1 kHz tone at -20 dBFS, stereo WAV at `rate`.
bool writeTone(const std::string& path, int rate, int seconds) {
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
      "'aevalsrc=0.1*sin(2*PI*1000*t)|0.1*sin(2*PI*1000*t):s=" +
      std::to_string(rate) + ":d=" + std::to_string(seconds) + "' -c:a pcm_s16le '" + path + "'";
  return std::system(command.c_str()) == 0;
}

// True once the file exists and has grown over half a second (within two
// minutes: FFmpeg and the sanitizer's build of the program start slowly on a
// loaded machine).
bool fileGrows(const std::string& path) {
  return RunningProgram::waitUntil(
      [&] {
        const long before = fileSize(path);
        usleep(500000);
        return before > 0 && fileSize(path) > before;
      },
      120);
}

// The entries two settings texts hold differently, one line each.
std::vector<std::string> differences(const SettingsMap& first, const SettingsMap& second) {
  std::vector<std::string> found;
  for (const auto& [section, entries] : first.sections) {
    for (const auto& [key, value] : entries) {
      const std::string* other = second.findKey(section, key);
      if (other == nullptr || *other != value)
        found.push_back("[" + section + "] " + key + ": \"" + value + "\" then " +
                        (other != nullptr ? "\"" + *other + "\"" : "missing"));
    }
  }
  for (const auto& [section, entries] : second.sections) {
    for (const auto& [key, value] : entries) {
      if (first.findKey(section, key) == nullptr)
        found.push_back("[" + section + "] " + key + ": missing then \"" + value + "\"");
    }
  }
  return found;
}

// What a user sets to run a WAV file through the program into another: the
// FFmpeg input reading `in`, the HD output writing `out` as 16-bit PCM. Each
// value must be taken as written.
void playFileToHdOutput(RunningProgram& program, const std::string& in, const std::string& out) {
  const struct {
    int32_t id;
    std::string value;
  } items[] = {{NOSAVEPARAM_INPUT1_Device, kFfmpegDeviceText},
               {PARAM_INPUT1_URL, in},
               {NOSAVEPARAM_NORMALOUTPUT_Device, kFfmpegDeviceText},
               {PARAM_NORMALOUTPUT_URL, out},
               {PARAM_NORMALOUTPUT_CODEC, "pcm_s16le"},
               {PARAM_NORMALOUTPUT_Enabled, "1"}};
  for (const auto& item : items) {
    const std::string reply = program.set(item.id, item.value);
    EXPECT_EQ(RunningProgram::field(reply, item.id, "value"), item.value) << reply;
  }
}

}  // namespace

// A file the program saved itself starts the same devices on the next start
// and loads back to the same state: the FFmpeg input and the HD output set
// up in a first run play again in the second, and the second run saves what
// the first saved, entry for entry.
TEST(NewUser, SavedSettingsStartTheSameDevices) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  const std::string in = home.file("in.wav");
  const std::string out = home.file("out.wav");
  ASSERT_TRUE(writeTone(in, 48000, 60));
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start()) << program.errors();
  playFileToHdOutput(program, in, out);
  EXPECT_TRUE(fileGrows(out)) << "first run";
  EXPECT_EQ(program.read(ID_Sc_Normal, "error"), "");
  ASSERT_TRUE(program.stop());
  SettingsMap first;
  ASSERT_TRUE(parseSettingsFile(home.file(".quillon.rc").c_str(), first));

  std::remove(out.c_str());
  ASSERT_TRUE(program.start()) << program.errors();
  EXPECT_EQ(program.read(NOSAVEPARAM_NORMALOUTPUT_Device, "value_text"), kFfmpegDeviceText);
  EXPECT_TRUE(fileGrows(out)) << "second run";
  EXPECT_EQ(program.read(ID_Sc_Normal, "error"), "");
  EXPECT_EQ(program.read(ID_Sc_Input, "error"), "");
  ASSERT_TRUE(program.stop());
  SettingsMap second;
  ASSERT_TRUE(parseSettingsFile(home.file(".quillon.rc").c_str(), second));
  const std::vector<std::string> changed = differences(first, second);
  std::string listed;
  for (const std::string& line : changed) listed += line + "\n";
  EXPECT_TRUE(changed.empty()) << changed.size() << " entries differ:\n" << listed;
}

// With the processing path at 192 kHz a 48 kHz file read through FFmpeg is
// decoded at the path's rate: its 1 kHz tone comes out at 1 kHz in a 192 kHz
// file, not four times as high.
TEST(NewUser, FileInputPlaysAtItsOwnSpeedAt192kHz) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  const std::string in = home.file("in.wav");
  const std::string out = home.file("out.wav");
  ASSERT_TRUE(writeTone(in, 48000, 60));
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start()) << program.errors();
  const struct {
    int32_t id;
    std::string value;
  } items[] = {{PARAM_Bypass, "1"},
               {PARAM_INPUT_SampleRate, "192000"},
               {NOSAVEPARAM_INPUT1_Device, kFfmpegDeviceText},
               {PARAM_INPUT1_URL, in},
               {NOSAVEPARAM_NORMALOUTPUT_Device, kFfmpegDeviceText},
               {PARAM_NORMALOUTPUT_URL, out},
               {PARAM_NORMALOUTPUT_CODEC, "pcm_s16le"},
               {PARAM_NORMALOUTPUT_Enabled, "1"}};
  for (const auto& item : items) {
    const std::string reply = program.set(item.id, item.value);
    EXPECT_EQ(RunningProgram::field(reply, item.id, "value"), item.value) << reply;
  }
  ASSERT_TRUE(fileGrows(out));
  // Five seconds of output, as many as the clock gives an unloaded machine
  // from the file's first growth and four seconds more: the tone has settled
  // in the last of them.
  constexpr long kBytesPerSecond = 192000 * 2 * 2;
  EXPECT_TRUE(RunningProgram::waitUntil([&] { return fileSize(out) > 5 * kBytesPerSecond; }, 300))
      << fileSize(out) << " bytes written";
  ASSERT_TRUE(program.stop());
  tone_fit::Wav wav;
  ASSERT_TRUE(tone_fit::readWav(out, wav)) << out;
  EXPECT_EQ(wav.rate, 192000);
  ASSERT_EQ(wav.channels, 2);
  // A tenth of a second from the last second of the file, where the tone
  // runs at its settled level.
  const std::vector<double>& left = wav.samples[0];
  const int32_t window = wav.rate / 10;
  ASSERT_GT(static_cast<int32_t>(left.size()), 2 * wav.rate);
  const tone_fit::SineFit fit =
      tone_fit::fitSine(left.data() + left.size() - wav.rate, window, wav.rate, 1000.0);
  EXPECT_NEAR(fit.frequency, 1000.0, 0.5);
  EXPECT_LT(fit.residualDb, -30.0) << "amplitude " << fit.amplitude;
}

// FM generation is offered in the running program: its switch is available,
// and once on it takes the AM switch's place.
TEST(NewUser, FmGenerationCanBeSwitchedOn) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start()) << program.errors();
  EXPECT_EQ(program.read(PARAM_FM_Enabled, "enabled"), "1");
  EXPECT_EQ(program.read(PARAM_AM_Enabled, "enabled"), "1");
  EXPECT_EQ(RunningProgram::field(program.set(PARAM_FM_Enabled, "1"), PARAM_FM_Enabled, "value"),
            "1");
  EXPECT_TRUE(RunningProgram::waitUntil(
      [&] { return program.read(PARAM_AM_Enabled, "enabled") == "0"; }, 60));
  EXPECT_TRUE(program.stop());
}

// "RDS PI" is shown in hexadecimal and read back the same way; a text that is
// no code of its four digits changes nothing, and the code a user typed is
// the one the next start shows.
TEST(NewUser, RdsPiIsReadAsItIsShown) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start()) << program.errors();
  const struct {
    const char* typed;
    const char* shown;
  } cases[] = {{"C0DE", "C0DE"},  {"0x1234", "1234"}, {"c0de", "C0DE"},
               {"C0DEX", "C0DE"}, {"12345", "C0DE"},  {"", "C0DE"},
               {"0x", "C0DE"},    {"00FF", "00FF"},   {"D3C1", "D3C1"}};
  for (const auto& c : cases) {
    EXPECT_EQ(
        RunningProgram::field(program.set(PARAM_FM_RDS_PI, c.typed), PARAM_FM_RDS_PI, "value"),
        c.shown)
        << "typed \"" << c.typed << "\"";
  }
  ASSERT_TRUE(program.stop());
  ASSERT_TRUE(program.start()) << program.errors();
  EXPECT_EQ(program.read(PARAM_FM_RDS_PI, "value"), "D3C1");
  EXPECT_TRUE(program.stop());
}

// A choice set through the JSON interface takes one of its options' stored
// texts; its shown text or a value it does not offer is refused with an
// error member, and the choice keeps its value.
TEST(NewUser, ChoiceRefusesTextsItDoesNotOffer) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start()) << program.errors();
  ASSERT_EQ(RunningProgram::field(program.set(PARAM_INPUT_SampleRate, "48000"),
                                  PARAM_INPUT_SampleRate, "value"),
            "48000");
  const struct {
    const char* sent;
    bool refused;
    const char* value;
  } cases[] = {{"96 kHz", true, "48000"},
               {"12345", true, "48000"},
               {"", true, "48000"},
               {"96000", false, "96000"},
               {"44.1 kHz", true, "96000"}};
  for (const auto& c : cases) {
    const std::string reply = program.set(PARAM_INPUT_SampleRate, c.sent);
    EXPECT_EQ(RunningProgram::field(reply, PARAM_INPUT_SampleRate, "value"), c.value) << reply;
    const std::string error = std::string("\"error 0\": {\"UNKNOWN_CHOICE_VALUE\": \"") + c.sent;
    EXPECT_EQ(reply.find(error) != std::string::npos, c.refused) << reply;
  }
  EXPECT_TRUE(program.stop());
}

// Without a sound card the program says so once, for the input that would
// use one, and the sound-card and JACK libraries add nothing of their own.
TEST(NewUser, NoSoundCardGivesOneLinePerDevice) {
  SKIP_WITHOUT_PROGRAM();
  const std::string cards = readFile("/proc/asound/cards");
  if (cards.find('[') != std::string::npos) GTEST_SKIP() << "this machine has a sound card";
  TempFolder home;
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start()) << program.errors();
  // The input's report (which a loaded machine brings late), then three
  // seconds for anything the libraries would add after it.
  EXPECT_TRUE(RunningProgram::waitUntil(
      [&] { return program.errors().find("Input: Sound card not detected") != std::string::npos; },
      60));
  sleep(3);
  EXPECT_TRUE(program.stop());
  const std::string errors = program.errors();
  std::vector<std::string> lines;
  for (size_t from = 0; from < errors.size();) {
    const size_t end = std::min(errors.find('\n', from), errors.size());
    const std::string line = errors.substr(from, end - from);
    from = end + 1;
    // Not the program's words nor its libraries' about this machine: the
    // test build's leak checker ends with its list of suppressed leaks, and
    // CI runs the ARM build's programs under the emulator beside this one as
    // the same user, so JACK's metadata store in /dev/shm may have been made
    // by the other architecture's database library, which then says so.
    if (line == "Suppressions used:") break;
    if (line.rfind("BDB", 0) == 0 && line.find("Build signature doesn't match") != line.npos)
      continue;
    lines.push_back(line);
  }
  if (!lines.empty() && lines.back().find_first_not_of('-') == std::string::npos) lines.pop_back();
  int notDetected = 0;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("ALSA lib", 0), std::string::npos) << line;
    EXPECT_EQ(line.find("server"), std::string::npos) << line;  // JACK's own reports
    if (line == "Input: Sound card not detected") ++notDetected;
  }
  EXPECT_EQ(notDetected, 1) << errors;
  EXPECT_LE(lines.size(), 6u) << errors;
}

// A change to one output's settings restarts that output only: the FFmpeg
// process that reads the input file goes on (it would start the file again),
// while the HD output's own process restarts with the new codec.
TEST(NewUser, OutputChangeRestartsThatOutputOnly) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  const std::string in = home.file("in.wav");
  const std::string out = home.file("out.wav");
  ASSERT_TRUE(writeTone(in, 48000, 60));
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start()) << program.errors();
  playFileToHdOutput(program, in, out);
  ASSERT_TRUE(fileGrows(out));
  sleep(2);
  // The FFmpeg commands the program logged that name `word`.
  auto commands = [&](const std::string& word) {
    const std::string log = program.errors();
    int count = 0;
    for (size_t at = 0; (at = log.find("FFmpeg command: ", at)) != std::string::npos; ++at) {
      const std::string line = log.substr(at, log.find('\n', at) - at);
      if (line.find(word) != std::string::npos) ++count;
    }
    return count;
  };
  const int inputStarts = commands("-i " + in);
  ASSERT_GE(inputStarts, 1);
  EXPECT_EQ(RunningProgram::field(program.set(PARAM_NORMALOUTPUT_CODEC, "pcm_s24le"),
                                  PARAM_NORMALOUTPUT_CODEC, "value"),
            "pcm_s24le");
  EXPECT_TRUE(RunningProgram::waitUntil([&] { return commands("pcm_s24le") >= 1; }, 60));
  sleep(3);
  EXPECT_EQ(commands("-i " + in), inputStarts) << program.errors();
  EXPECT_TRUE(program.stop());
}

// A preset load changes only what the preset holds: from a first start
// (the factory sound and the standard declipping), each preset the program
// carries is loaded by its name over the JSON interface, and the file saved
// at stop differs from the first start's only in entries the preset's own
// text holds, and a sound preset leaves the first start's declipping as it
// was (the transparent one, with which only the final limiter runs, holds
// the repair pages too). (Every sound preset once switched the declipper off, its text
// holding the cleanup pages at their factory values, and the MPX-over-IP
// destination count, saved by the first start under its least value, came
// back from the next start raised to it.)
TEST(NewUser, PresetLoadChangesOnlyWhatThePresetHolds) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start()) << program.errors();
  ASSERT_TRUE(program.stop());
  const std::string rc = home.file(".quillon.rc");
  const std::string firstText = readFile(rc);
  SettingsMap first;
  parseSettingsBuffer(firstText, false, first);
  ASSERT_FALSE(first.empty());
  const BuiltInPresets& table = builtInPresetTable;
  ASSERT_GT(table.count, 0);
  for (int32_t i = 0; i < table.count; ++i) {
    const std::string name = table.names[i];
    SCOPED_TRACE(name);
    SettingsMap held;
    ASSERT_TRUE(parseSettingsText(true, name.c_str(), held, false, &table));
    writeFile(rc, firstText);
    ASSERT_TRUE(program.start()) << program.errors();
    const std::string reply = program.set(ID_ENUMACTION_PRESETBREVIK, name);
    EXPECT_EQ(reply.find("PRESET_ERROR"), std::string::npos) << reply;
    EXPECT_EQ(RunningProgram::field(reply, ID_ENUMACTION_PRESETBREVIK, "value"),
              held.get("Preset info", "Name", "?"))
        << reply;
    ASSERT_TRUE(program.stop());
    SettingsMap loaded;
    ASSERT_TRUE(parseSettingsFile(rc.c_str(), loaded));
    // Every entry either file holds, outside the preset's own record (which
    // presets are active and were loaded) and outside its text.
    std::string outside;
    auto compare = [&](const SettingsMap& one, const SettingsMap& other) {
      for (const auto& [section, entries] : one.sections) {
        if (section == "Preset info" || section == "Recent presets") continue;
        for (const auto& [key, value] : entries) {
          const std::string* before = first.findKey(section, key);
          const std::string* after = loaded.findKey(section, key);
          if (held.findKey(section, key) != nullptr || (&one == &loaded && before != nullptr))
            continue;
          if (before == nullptr || after == nullptr || *before != *after)
            outside += "[" + section + "] " + key + ": " + (before ? *before : "missing") + " -> " +
                       (after ? *after : "missing") + "\n";
        }
      }
    };
    compare(first, loaded);
    compare(loaded, first);
    EXPECT_EQ(outside, "") << "changed, not held by the preset:\n" << outside;
    // A sound preset carries no repair: the first start's declipping stays.
    // The repair preset is one, and so is the transparent sound, with
    // which only the final limiter runs.
    if (name == kFirstStartRepairPreset || name == "00150_Quillon_-_Transparent.qls") {
      EXPECT_STREQ(loaded.get("Declipper", "Enabled", "?"),
                   name == kFirstStartRepairPreset ? "1" : "0");
      continue;
    }
    const SettingsMap::Section* declipper = first.findSection("Declipper");
    ASSERT_NE(declipper, nullptr);
    EXPECT_STREQ(first.get("Declipper", "Enabled", "?"), "1");
    for (const auto& [key, value] : *declipper)
      EXPECT_STREQ(loaded.get("Declipper", key, "missing"), value.c_str()) << key;
  }
}

}  // namespace quillon
