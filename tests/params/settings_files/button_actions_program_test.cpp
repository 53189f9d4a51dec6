// The buttons and question answers of the running program, pressed as a
// remote user presses them: buttons through "/json", answers through the
// widget records the browser sends ("/update").
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "params/tree/param_ids.h"
#include "running_program.h"

namespace quillon {

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The answer `code` to question `id`, as the browser sends it.
std::string answer(const RunningProgram& program, int32_t id, int32_t code) {
  char path[64];
  std::snprintf(path, sizeof path, "/update-1/%X,%d/", static_cast<unsigned>(id), code);
  return program.get(path);
}

std::string press(const RunningProgram& program, int32_t id) { return program.set(id, "1"); }

// The stream key the station's decoders expect for a password: Argon2i 1.3
// over 32 MiB in 4 passes, 16 bytes, with the program's salt, in hex.
std::string expectedStreamKey(const char* password) {
  const unsigned char salt[16] = {'Q', 'u', 'i', 'l', 'l', 'o', 'n', 'T',
                                  'e', 's', 's', 'e', 'l', 'K', 'e', 'y'};
  unsigned char key[16];
  if (sodium_init() < 0 || crypto_pwhash(key, sizeof key, password, std::strlen(password), salt, 4,
                                         32u << 20, crypto_pwhash_ALG_ARGON2I13) != 0)
    return "";
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, key, sizeof key);
  return hex;
}

// One run of the program: each button and answer a browser or a remote
// client reaches, with what it changes; the close question's "Yes" ends the
// program the way SIGTERM does (status 0, settings saved).
TEST(ButtonActionsProgram, ButtonsAndAnswersDoWhatTheySay) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  // A desktop opener that notes what it was asked to open.
  TempFolder tools;
  writeFile(tools.file("xdg-open"),
            "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + tools.file("opened") + "'\n");
  chmod(tools.file("xdg-open").c_str(), 0700);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (tools.path + ":" + path).c_str(), 1);
  RunningProgram program(home.path);
  const bool started = program.start();
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(started);

  {
    SCOPED_TRACE("the web site and the About box are the window's, not a remote view's");
    press(program, NOSAVEPARAM_BUTTON_VISITWEBSITE);
    EXPECT_EQ(
        RunningProgram::field(press(program, ID_ENUMACTION_ABOUT), ID_ENUMACTION_ABOUT, "enabled"),
        "?");
    usleep(300000);
    EXPECT_FALSE(fileExists(tools.file("opened")));
  }

  {
    SCOPED_TRACE("simulated error: reported and logged, the program goes on");
    press(program, NOSAVEPARAM_HACK_EXCEPTION_ERROR);
    const std::string log = home.file("Quillon_Exceptions_Log.txt");
    EXPECT_TRUE(
        RunningProgram::waitUntil([&] { return contains(readFile(log), "Simulated error"); }, 60));
    EXPECT_TRUE(contains(readFile(log), "SIGSEGV"));
    EXPECT_EQ(program.read(PARAM_equalizer_on, "type"), "bool");
  }
  {
    SCOPED_TRACE("language export into the home folder");
    press(program, NOSAVEPARAM_EXPORT_LANGUAGE);
    const std::string exported = readFile(home.file("Export.qll"));
    EXPECT_TRUE(contains(exported, "\nOverview ")) << exported.substr(0, 200);
    EXPECT_TRUE(contains(exported, "Simulate error (causes crash!)"));
  }
  {
    SCOPED_TRACE("multiband 1 copied to multiband 2");
    program.set(PARAM_Multiband3_Drive, "3");
    const std::string drive = program.read(PARAM_Multiband3_Drive, "value");
    ASSERT_NE(drive, program.read(PARAM_Multiband5_Drive, "value"));
    press(program, ID_MULTIBAND5_COPY_FROM);
    EXPECT_EQ(program.read(PARAM_Multiband5_Drive, "value"), drive);
  }

  // Buttons whose work is a request to a part of the processing, pressed in
  // this view, each with what the program shows of it afterwards. No sound
  // card plays here: the dehummers hold no learned filter, so their "Clear
  // training data" is disabled and a press leaves the training running (a
  // clear of a learned filter is ButtonEffectsProgram's, with programme
  // through the FFmpeg input); the RDS group counters are display texts,
  // which "/json" does not serve.
  const struct {
    const char* name;
    int32_t button;
    std::function<void()> before;
    std::function<void(const std::string& reply)> shows;
  } requests[] = {
      {"dehummer without filter data: clearing is refused, training goes on", PARAM_PNR_RESET,
       [&] {
         program.set(PARAM_pnr_on, "1");
         program.set(PARAM_analysis_collect_data, "1");
       },
       [&](const std::string& reply) {
         EXPECT_EQ(RunningProgram::field(reply, PARAM_PNR_RESET, "enabled"), "0");
         EXPECT_EQ(program.read(PARAM_analysis_collect_data, "value"), "1");
         EXPECT_EQ(program.read(NOSAVEPARAM_dehummer_status, "value"), "Training...");
       }},
      {"microphone dehummer without the microphone input: clearing is refused", PARAM_PNR_RESET_MIC,
       [&] { program.set(PARAM_pnr_on_MIC, "1"); },
       [&](const std::string& reply) {
         EXPECT_EQ(RunningProgram::field(reply, PARAM_PNR_RESET_MIC, "enabled"), "0");
         EXPECT_EQ(program.read(NOSAVEPARAM_dehummer_status_MIC, "value"), "Off.");
       }},
      {"medians reset: the band histories, not the settings", PARAM_ALL_RESETMEDIAN, [] {},
       [&](const std::string& reply) {
         EXPECT_EQ(RunningProgram::field(reply, PARAM_ALL_RESETMEDIAN, "enabled"), "1");
         EXPECT_EQ(program.read(PARAM_Multiband3_Drive, "value"),
                   program.read(PARAM_Multiband5_Drive, "value"));
       }},
      {"window reopening is the local window's alone", ID_ResizePlugin, [] {},
       [&](const std::string& reply) {
         EXPECT_TRUE(contains(
             reply, "\"" + std::to_string(ID_ResizePlugin) + "\": \"parameter not visible\""))
             << reply;
       }},
      {"MPX-over-IP measurements start again: both rates wait for data",
       NOSAVEPARAM_TSLX_STATS_RESET, [] {},
       [&](const std::string& reply) {
         EXPECT_EQ(RunningProgram::field(reply, NOSAVEPARAM_TSLX_STATS_RESET, "enabled"), "1");
         for (int32_t rate :
              {NOSAVEPARAM_TSLX_STATS_AVG_BITRATE, NOSAVEPARAM_TSLX_STATS_TTL_BITRATE})
           EXPECT_EQ(program.read(rate, "value"), "Waiting for sufficient data") << rate;
       }},
      {"RDS counters reset: pressed and taken", PARAM_RDS_RESET_COUNTERS, [] {},
       [&](const std::string& reply) {
         EXPECT_EQ(RunningProgram::field(reply, PARAM_RDS_RESET_COUNTERS, "enabled"), "1");
       }},
  };
  for (const auto& r : requests) {
    SCOPED_TRACE(r.name);
    r.before();
    r.shows(press(program, r.button));
    EXPECT_EQ(program.read(PARAM_equalizer_on, "type"), "bool") << "the program goes on";
  }

  // Questions: each shown in this view the way the program shows it there
  // (a changed output device asks about its stereo treatment in the view
  // that changed it), then answered: the answer sets its settings back.
  const struct {
    const char* name;
    int32_t question;
    int32_t device;
    int32_t turnedOn;
  } answers[] = {
      {"output device changed: understood", PARAM_RESET_NORMALOUTPUT_FORCEDSTEREO,
       NOSAVEPARAM_NORMALOUTPUT_Device, ID_NORMALOUTPUT_TREAT_AS_STEREO},
      {"FM output device changed: understood", PARAM_RESET_FMOUTPUT_FORCEDSTEREO,
       NOSAVEPARAM_DSO_Device, ID_FMOUTPUT_TREAT_AS_STEREO},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.name);
    program.set(a.turnedOn, "1");
    ASSERT_EQ(program.read(a.turnedOn, "value"), "1");
    answer(program, a.question, 3);
    EXPECT_EQ(program.read(a.turnedOn, "value"), "1") << "answered before it was asked";
    program.set(a.device, "Stream or file (via FFmpeg)");
    ASSERT_EQ(program.read(a.device, "value"), "Stream or file (via FFmpeg)");
    answer(program, a.question, 3);
    EXPECT_EQ(program.read(a.turnedOn, "value"), "0");
  }
  {
    SCOPED_TRACE("a question this view was never shown presses nothing");
    program.set(PARAM_PreCompBass_on, "1");
    answer(program, PARAM_WARNING_AGCBASS, 3);
    EXPECT_EQ(program.read(PARAM_PreCompBass_on, "value"), "1");
    program.set(ID_LQLLOUTPUT_TREAT_AS_STEREO, "1");
    answer(program, PARAM_RESET_LQLLOUTPUT_FORCEDSTEREO, 3);
    EXPECT_EQ(program.read(ID_LQLLOUTPUT_TREAT_AS_STEREO, "value"), "1");
  }
  {
    SCOPED_TRACE("stream key from a password; then a typed key");
    program.set(NOSAVEPARAM_TSLX_Password, "correct horse");
    press(program, NOSAVEPARAM_TSLX_Password_Apply);
    // The password is not kept: the button waits for a new one.
    EXPECT_EQ(program.read(NOSAVEPARAM_TSLX_Password_Apply, "enabled"), "0");
    // A text that is no key (31 digits) is not taken and stays typed.
    program.set(NOSAVEPARAM_TSLX_Hash, "00112233445566778899aabbccddeef");
    press(program, NOSAVEPARAM_TSLX_Hash_Apply);
    EXPECT_EQ(program.read(NOSAVEPARAM_TSLX_Hash_Apply, "enabled"), "1");
  }
  const std::string derived = expectedStreamKey("correct horse");
  ASSERT_EQ(derived.size(), 32u);

  {
    // The window asks it (tests/gui/close_test.py answers it there); a
    // browser is never shown it, so its "Yes" stops nothing.
    SCOPED_TRACE("close question not shown in this view");
    answer(program, PARAM_WARNING_CLOSE, 3);
    EXPECT_FALSE(program.waitForExit(2));
    EXPECT_EQ(program.read(PARAM_equalizer_on, "type"), "bool");
  }
  ASSERT_TRUE(program.stop());
  // The stop saved the settings: the derived key, never the password.
  const std::string saved = readFile(home.file(".quillon.rc"));
  EXPECT_TRUE(contains(saved, "\nStream hash key=" + derived + "\r\n") ||
              contains(saved, "\nStream hash key=" + derived + "\n"));
  EXPECT_FALSE(contains(saved, "correct horse"));
}

// A typed key of 32 digits becomes the stream key (and is what the saved
// settings hold). The legacy-clipper question is asked when settings with
// both legacy modes on are applied, not when a view switches them on: its
// "Yes" from a view it was not shown in turns nothing off.
TEST(ButtonActionsProgram, TypedKeyIsTakenAndAnUnaskedQuestionPressesNothing) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start());
  const std::string key = "00112233445566778899aabbccddeeff";
  program.set(NOSAVEPARAM_TSLX_Hash, key);
  press(program, NOSAVEPARAM_TSLX_Hash_Apply);
  EXPECT_EQ(program.read(NOSAVEPARAM_TSLX_Hash_Apply, "enabled"), "0");
  const int32_t legacy[] = {PARAM_loudHighsGapProtection_high_frequency_priority_legacy_on,
                            PARAM_clipper_bass_high_imd_reduction_legacy};
  for (int32_t id : legacy) program.set(id, "1");
  answer(program, PARAM_WARNING_LEGACYCLIPPER, 3);
  for (int32_t id : legacy) EXPECT_EQ(program.read(id, "value"), "1") << "not asked yet";
  ASSERT_TRUE(program.stop());
  EXPECT_TRUE(contains(readFile(home.file(".quillon.rc")), "\nStream hash key=" + key));
}

// A browser page's view: the session "/objects.js" gives it, and what the
// page's polls show of a notice and send as its answer.
class BrowserView {
 public:
  explicit BrowserView(const RunningProgram& program) : program_(program) {
    const std::string script = program.get("/objects.js");
    const std::string mark = "GUI_INDEX = \"";
    const size_t at = script.find(mark);
    if (at != std::string::npos)
      session_ =
          script.substr(at + mark.size(), script.find('"', at + mark.size()) - at - mark.size());
  }
  bool opened() const { return !session_.empty() && session_ != "-1"; }
  // The notice's full record, as the page asks for a pop-up it has not
  // drawn yet: its state word says available (bit 0) and shown (bit 2).
  bool shows(int32_t id) const {
    char record[16];
    std::snprintf(record, sizeof record, "%X", static_cast<unsigned>(id) | 0x100000u);
    const std::string body = program_.get("/update" + session_ + "/" + record + "/");
    if (body.size() < 12) return false;
    auto word = [&](size_t i) {
      return static_cast<uint16_t>(static_cast<uint8_t>(body[2 * i]) |
                                   (static_cast<uint8_t>(body[2 * i + 1]) << 8));
    };
    const uint32_t recordId = word(3) | (static_cast<uint32_t>(word(4)) << 16);
    return recordId == static_cast<uint32_t>(id) && (word(5) & 5) == 5;
  }
  // The button `code` of the notice, clicked on the page.
  void answer(int32_t id, int32_t code) const {
    char record[32];
    std::snprintf(record, sizeof record, "%X,%d", static_cast<unsigned>(id), code);
    program_.get("/update" + session_ + "/" + record + "/");
  }

 private:
  const RunningProgram& program_;
  std::string session_;
};

// The legacy-clipper question asks about the two legacy modes the applied
// settings put in use (extra loudness on in a legacy clipper mode, the bass
// protection on, a gap method that is not the legacy one), at a start or when a preset is
// loaded: a browser's "Yes" turns both off. Modes stored but out of use
// (extra loudness off) are not asked about and stay as stored; a
// remembered "Yes, and don't ask again" turns them off at the start
// without asking.
TEST(ButtonActionsProgram, LegacyClipperQuestionAsksAboutTheModesInUse) {
  SKIP_WITHOUT_PROGRAM();
  const std::string modes =
      "Extra loudness - Legacy bass killer=1\n"
      "Extra loudness - New highs gap protection - Highest highs vs lowest highs priority "
      "legacy method=1\n";
  const std::string inUse =
      "Extra loudness - Enabled=1\nExtra loudness - Legacy mode from hell=Safe\n"
      "Extra loudness - Advanced Bass Protection=1\n"
      "Tavrel's protection Varnik/Emrod method=Moving slopes\n";
  const std::string outOfUse = "Extra loudness - Enabled=0\n";
  const std::string remembered =
      "[Quillon Configuration]\n"
      "Don't ask if we want to update from using Legacy clipper mode=7\n";
  const int32_t legacy[] = {PARAM_loudHighsGapProtection_high_frequency_priority_legacy_on,
                            PARAM_clipper_bass_high_imd_reduction_legacy};
  const struct {
    const char* name;
    std::string settings;
    std::string preset;  // loaded through "/json" after the start, or none
    bool asked;
    const char* after;  // both modes' value after the answer, or without one
  } cases[] = {
      {"a start with both in use", "[Common]\n" + modes + inUse, "", true, "0"},
      {"a start with both out of use", "[Common]\n" + modes + outOfUse, "", false, "1"},
      {"a preset that puts both in use", "[Common]\n" + outOfUse, "[Common]\n" + modes + inUse,
       true, "0"},
      {"a start with Yes remembered", "[Common]\n" + modes + inUse + remembered, "", false, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder home;
    writeFile(home.file(".quillon.rc"), c.settings);
    if (!c.preset.empty()) {
      mkdir(home.file(".quillon.presets").c_str(), 0700);
      writeFile(home.file(".quillon.presets/Old legacy.qls"), c.preset);
    }
    RunningProgram program(home.path);
    ASSERT_TRUE(program.start());
    BrowserView page(program);
    ASSERT_TRUE(page.opened());
    if (!c.preset.empty()) {
      const std::string reply = program.json("{\"21060\":{\"load\":\"Old legacy.qls\"}}");
      ASSERT_EQ(reply.find("PRESET_ERROR"), std::string::npos) << reply;
    }
    // Until the answer the modes are as stored; unasked, they are already
    // what they stay.
    const std::string before = c.asked ? "1" : c.after;
    for (int32_t id : legacy) EXPECT_EQ(program.read(id, "value"), before) << id;
    if (c.asked) {
      EXPECT_TRUE(
          RunningProgram::waitUntil([&] { return page.shows(PARAM_WARNING_LEGACYCLIPPER); }, 60));
      page.answer(PARAM_WARNING_LEGACYCLIPPER, 3);
      EXPECT_FALSE(page.shows(PARAM_WARNING_LEGACYCLIPPER)) << "answered";
    } else {
      for (int poll = 0; poll < 5; ++poll) {
        EXPECT_FALSE(page.shows(PARAM_WARNING_LEGACYCLIPPER)) << "poll " << poll;
        usleep(200000);
      }
    }
    for (int32_t id : legacy) EXPECT_EQ(program.read(id, "value"), c.after) << id;
    ASSERT_TRUE(program.stop());
  }
}

// A changed input asks whether its channel map goes back too: "Yes" puts
// the map and the stereo treatment back to their factory values, "No" only
// the stereo treatment. Each is asked in the view that changed the device
// and answered there, for each input with both answers in turn (the second
// change back to the device it started with). (The monitoring output's
// question needs a sound card: its list offers nothing else.)
TEST(ButtonActionsProgram, DeviceChangeQuestionsPutBackWhatTheirAnswerSays) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start());
  const std::string ffmpeg = "Stream or file (via FFmpeg)";
  const struct {
    const char* name;
    int32_t switchOn;  // the device's own switch, or 0
    int32_t device;
    int32_t question;
    int32_t answer;
    int32_t channels[2];
    int32_t stereo;
    bool mapBack;
  } cases[] = {
      {"main input, Yes",
       0,
       NOSAVEPARAM_INPUT1_Device,
       PARAM_RESET_INPUT1CHANNELS,
       3,
       {PARAM_AsioInput1_1, PARAM_AsioInput1_2},
       ID_INPUT_TREAT_AS_STEREO,
       true},
      {"main input, No",
       0,
       NOSAVEPARAM_INPUT1_Device,
       PARAM_RESET_INPUT1CHANNELS,
       2,
       {PARAM_AsioInput1_1, PARAM_AsioInput1_2},
       ID_INPUT_TREAT_AS_STEREO,
       false},
      {"input 2, No",
       PARAM_INPUT2_Enabled,
       NOSAVEPARAM_INPUT2_Device,
       PARAM_RESET_INPUT2CHANNELS,
       2,
       {PARAM_AsioInput2_1, PARAM_AsioInput2_2},
       ID_INPUT2_TREAT_AS_STEREO,
       false},
      {"input 2, Yes",
       PARAM_INPUT2_Enabled,
       NOSAVEPARAM_INPUT2_Device,
       PARAM_RESET_INPUT2CHANNELS,
       3,
       {PARAM_AsioInput2_1, PARAM_AsioInput2_2},
       ID_INPUT2_TREAT_AS_STEREO,
       true},
  };
  std::map<int32_t, std::string> startDevice, factory;
  for (const auto& c : cases) {
    startDevice.emplace(c.device, program.read(c.device, "value"));
    for (int32_t id : {c.channels[0], c.channels[1], c.stereo})
      factory.emplace(id, program.read(id, "value"));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.switchOn != 0) program.set(c.switchOn, "1");
    // A map and a treatment of the operator's own before the change.
    const std::string moved[2] = {factory[c.channels[0]] == "3" ? "4" : "3",
                                  factory[c.channels[1]] == "2" ? "5" : "2"};
    for (int32_t k = 0; k < 2; ++k) program.set(c.channels[k], moved[k]);
    program.set(c.stereo, factory[c.stereo] == "1" ? "0" : "1");
    const std::string stereo = program.read(c.stereo, "value");
    ASSERT_NE(stereo, factory[c.stereo]);
    const std::string to =
        program.read(c.device, "value") == ffmpeg ? startDevice[c.device] : ffmpeg;
    program.set(c.device, to);
    ASSERT_EQ(program.read(c.device, "value"), to);
    answer(program, c.question, c.answer);
    EXPECT_EQ(program.read(c.stereo, "value"), factory[c.stereo]) << "stereo treatment back";
    for (int32_t k = 0; k < 2; ++k)
      EXPECT_EQ(program.read(c.channels[k], "value"), c.mapBack ? factory[c.channels[k]] : moved[k])
          << "channel " << k + 1;
  }
  ASSERT_TRUE(program.stop());
}

// The "_Activated" numbers of the saved settings' recent presets, by the
// preset file named beside them.
std::map<std::string, std::string> recentActivations(const std::string& settings) {
  std::map<std::string, std::string> names, numbers, out;
  bool inside = false;
  size_t from = 0;
  while (from < settings.size()) {
    size_t end = settings.find('\n', from);
    if (end == std::string::npos) end = settings.size();
    std::string line = settings.substr(from, end - from);
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inside = line == "[Recent presets]";
      continue;
    }
    const size_t equals = line.find('=');
    const size_t under = line.find('_');
    if (!inside || equals == std::string::npos || under == std::string::npos || under > equals)
      continue;
    const std::string number = line.substr(0, under);
    const std::string key = line.substr(under + 1, equals - under - 1);
    if (key == "Name") names[number] = line.substr(equals + 1);
    if (key == "Activated") numbers[number] = line.substr(equals + 1);
  }
  for (const auto& [number, activated] : numbers)
    out[names.count(number) ? names[number] : number] = activated;
  return out;
}

// "Clear recent presets" pressed through "/json": the list a start reads
// back from the settings file is empty afterwards (every entry's
// activation -1), not only the one the running program holds.
TEST(ButtonActionsProgram, ClearRecentPresetsEmptiesTheSavedList) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  const std::string loaded = "00130_Quillon_-_FM_-_Loud.qls";
  {
    RunningProgram program(home.path);
    ASSERT_TRUE(program.start());
    const std::string reply = program.json("{\"21060\":{\"load\":\"" + loaded + "\"}}");
    EXPECT_EQ(RunningProgram::field(reply, ID_ENUMACTION_PRESETBREVIK, "value"), "FM - Loud")
        << reply;
    ASSERT_TRUE(program.stop());
  }
  const auto before = recentActivations(readFile(home.file(".quillon.rc")));
  ASSERT_TRUE(before.count(loaded)) << "the loaded preset is among the recent ones";
  EXPECT_NE(before.at(loaded), "-1");
  {
    RunningProgram program(home.path);
    ASSERT_TRUE(program.start());
    const std::string reply = press(program, ID_PRESETBREVIK_CLEAR_RECENT);
    EXPECT_EQ(RunningProgram::field(reply, ID_PRESETBREVIK_CLEAR_RECENT, "enabled"), "1") << reply;
    ASSERT_TRUE(program.stop());
  }
  const auto after = recentActivations(readFile(home.file(".quillon.rc")));
  EXPECT_EQ(after.size(), before.size()) << "the entries stay, unranked";
  for (const auto& [name, activated] : after) EXPECT_EQ(activated, "-1") << name;
}

}  // namespace

}  // namespace quillon
