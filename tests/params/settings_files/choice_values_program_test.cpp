// Every choice of the running program on a first start, as "/json" reports
// it: its value is one of its options (a choice whose value is none of
// them shows "(No value selected)" and an empty stored text, as a blank
// list in the browser and the window).
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "params/tree/id_names.h"
#include "params/tree/param_ids.h"
#include "running_program.h"

namespace quillon {

namespace {

// Whether ALSA lists a sound card on this machine (no sound system at all
// lists none).
bool machineHasSoundCard() {
  std::ifstream cards("/proc/asound/cards");
  std::string line;
  while (std::getline(cards, line)) {
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && std::isdigit(static_cast<unsigned char>(line[first])))
      return true;
  }
  return false;
}

// The device choices and the linked input: a first start selects none
// (-1), no device opened.
constexpr int32_t kNoneSelectedChoices[] = {NOSAVEPARAM_INPUT1_Device, NOSAVEPARAM_INPUT2_Device,
                                            NOSAVEPARAM_NORMALOUTPUT_Device, NOSAVEPARAM_DSO_Device,
                                            PARAM_LinkSC_Input1};

// The choices that may show no value on a first start, each with why.
const std::map<int32_t, const char*>& blankAllowed() {
  static const std::map<int32_t, const char*> allowed = [] {
    std::map<int32_t, const char*> m;
    // Where cards are listed, the lists offer them and no "No sound cards
    // found", and none of them is chosen before the user chooses.
    if (machineHasSoundCard()) {
      for (int32_t id : kNoneSelectedChoices)
        m[id] = "sound cards listed: a first start chooses none of them";
    }
    const char* noStream =
        "AES67 device: it offers the streams the network announces, and none announces the "
        "port's stream on a first start";
    m[PARAM_Input1_LiveWire_LiveWireDevices] = noStream;
    m[PARAM_Input2_LiveWire_LiveWireDevices] = noStream;
    m[ID_ENUMACTION_RESET_WEB] = "an action menu: it holds no value, a choice acts";
    return m;
  }();
  return allowed;
}

TEST(ChoiceValuesProgram, EveryChoiceOnAFirstStartHoldsOneOfItsOptions) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start());
  int32_t choices = 0, blank = 0;
  constexpr int32_t kBatch = 400;
  for (int32_t first = 0; first <= 100800; first += kBatch) {
    std::string body = "{";
    for (int32_t id = first; id < first + kBatch; ++id)
      body += (id > first ? ",\"" : "\"") + std::to_string(id) + "\"";
    body += "}";
    const nlohmann::json reply = nlohmann::json::parse(program.json(body), nullptr, false);
    ASSERT_TRUE(reply.is_object()) << "ids from " << first;
    for (const auto& [key, item] : reply.items()) {
      if (!item.is_object() || item.value("type", "") != "enum") continue;
      ++choices;
      const bool shown =
          item.value("value", "") != "" && item.value("value_text", "") != "(No value selected)";
      if (shown) continue;
      ++blank;
      const int32_t id = std::stoi(key);
      EXPECT_TRUE(blankAllowed().count(id)) << id << " " << paramIdNameNoNone(id) << " (\""
                                            << item.value("text", "") << "\") shows no value";
    }
  }
  // The CPU page, the languages, the HD output's signal selection, the
  // MPX-over-IP encoder's noise threshold and destinations, the monitoring
  // latency and the two switches no warning fills: each holds a value.
  struct Start {
    int32_t id;
    const char* field;
    const char* expected;
  };
  // The thread count starts at the processors the program may use, at
  // least one and at most two (the program inherits this CPU set): two
  // from two processors on.
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  const std::string threads = std::to_string(std::clamp(CPU_COUNT(&cpus), 1, 2));
  const Start starts[] = {
      {PARAM_cpu_nof_threads, "value", threads.c_str()},
      {PARAM_cpu_nof_threads_LQLL, "value", "1"},
      {PARAM_CPU_PRESETS, "value", "0"},
      {PARAM_CPU_AFFINITY_GUI_E, "value_text", "All CPU cores"},
      {PARAM_CPU_AFFINITY_NORM_1_E_NEW_0, "value_text", "All CPU cores"},
      {PARAM_CPU_OPT_THRGHPT, "value", "0"},
      {PARAM_Language, "value_text", "English"},
      {PARAM_DSO_WinampOutput, "value", "6"},
      {PARAM_DSO_WinampOutput, "value_text", "Separately processed streaming / HD / DAB+ output"},
      {PARAM_TSLX_VariableBitrateBits, "value_text", "-72 dB (12 bits)"},
      {PARAM_TSLX_Decoder_Port_RistMode_0, "value", "Simple"},
      {PARAM_TSLX_Decoder_Port_RistMode_0 + 99, "value", "Simple"},
      {PARAM_TSLX_Interface_0, "value_text", "Automatic"},
      {PARAM_TSLX_Interface_0 + 99, "value_text", "Automatic"},
      {PARAM_QualityLatency_BlockSize_LQLL, "value_text", "128 samples"},
      {PARAM_close_or_tray, "value", "0"},
      {PARAM_input_channel_reset_occurred_dontshow, "value", "0"},
  };
  for (const Start& s : starts) {
    EXPECT_FALSE(blankAllowed().count(s.id)) << s.id;
    EXPECT_EQ(program.read(s.id, s.field), s.expected) << paramIdNameNoNone(s.id);
  }
  // Without a card, the device choices and the linked input show the
  // selection that opens nothing by its option.
  if (!machineHasSoundCard()) {
    for (int32_t id : kNoneSelectedChoices) {
      EXPECT_EQ(program.read(id, "value_text"), "No sound cards found") << paramIdNameNoNone(id);
      EXPECT_EQ(program.read(id, "value"), "No sound cards found") << paramIdNameNoNone(id);
    }
  }
  EXPECT_GT(choices, 700);
  std::printf("%d choices, %d without a value (each listed with its reason)\n", choices, blank);
  EXPECT_TRUE(program.stop());
}

// A settings file that names a card this machine does not have keeps the
// name: the choice shows it as not detected (the device layer opens the
// card when it comes), not the "No sound cards found" a first start shows.
TEST(ChoiceValuesProgram, ADeviceTheSettingsNameKeepsItsName) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  {
    std::ofstream settings(home.path + "/.quillon.rc");
    settings << "[Soundcard - Input]\nDevice ID=Studio Desk: Line (hw:7,0)\n"
                "[Soundcard - Normal output]\nDevice ID=Studio Desk: Line (hw:7,0)\n";
  }
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start());
  for (int32_t id : {NOSAVEPARAM_INPUT1_Device, NOSAVEPARAM_NORMALOUTPUT_Device}) {
    EXPECT_EQ(program.read(id, "value"), "Studio Desk: Line (hw:7,0)") << paramIdNameNoNone(id);
    EXPECT_EQ(program.read(id, "value_text"), "Studio Desk: Line (hw:7,0) (not detected)")
        << paramIdNameNoNone(id);
  }
  EXPECT_TRUE(program.stop());
}

// The browser's reset menu, chosen as the browser chooses it (by its
// option's text): the audio settings go back to their defaults and the FM
// settings stay, until the audio and FM reset.
TEST(ChoiceValuesProgram, TheBrowsersResetMenuResetsWhatItNames) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start());
  const std::string equalizer = program.read(PARAM_equalizer_on, "value");
  const std::string pilot = program.read(PARAM_FM_PilotVolume, "value");
  ASSERT_TRUE(equalizer == "0" || equalizer == "1") << equalizer;
  program.set(PARAM_equalizer_on, equalizer == "1" ? "0" : "1");
  program.set(PARAM_FM_PilotVolume, pilot == "12" ? "3" : "12");
  const std::string movedPilot = program.read(PARAM_FM_PilotVolume, "value");
  ASSERT_NE(movedPilot, pilot);
  ASSERT_NE(program.read(PARAM_equalizer_on, "value"), equalizer);
  program.set(ID_ENUMACTION_RESET_WEB, "Reset all audio settings");
  EXPECT_EQ(program.read(PARAM_equalizer_on, "value"), equalizer);
  EXPECT_EQ(program.read(PARAM_FM_PilotVolume, "value"), movedPilot);
  program.set(ID_ENUMACTION_RESET_WEB, "Reset all audio and FM settings");
  EXPECT_EQ(program.read(PARAM_FM_PilotVolume, "value"), pilot);
  EXPECT_TRUE(program.stop());
}

// A translation file in the home folder is offered as a language, and
// choosing it translates the pages; English takes the texts back.
TEST(ChoiceValuesProgram, ALanguageFileIsOfferedAndChoosingItTranslates) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  {
    std::ofstream file(home.path + "/Deutsch.qll");
    file << "Language = Sprache\nSignal selection = Signalauswahl\n";
    std::ofstream exported(home.path + "/Export.qll");
    exported << "Language = Export\n";
  }
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start());
  EXPECT_EQ(program.read(PARAM_Language, "value_text"), "English");
  EXPECT_EQ(program.read(PARAM_Language, "text"), "Language");
  // The translators' export is no language.
  program.set(PARAM_Language, "Export");
  EXPECT_EQ(program.read(PARAM_Language, "value_text"), "English");
  program.set(PARAM_Language, "Deutsch");
  EXPECT_EQ(program.read(PARAM_Language, "value_text"), "Deutsch");
  EXPECT_EQ(program.read(PARAM_Language, "text"), "Sprache");
  EXPECT_EQ(program.read(PARAM_DSO_WinampOutput, "text"), "Signalauswahl");
  program.set(PARAM_Language, "English");
  EXPECT_EQ(program.read(PARAM_Language, "text"), "Language");
  EXPECT_TRUE(program.stop());
}

}  // namespace

}  // namespace quillon
