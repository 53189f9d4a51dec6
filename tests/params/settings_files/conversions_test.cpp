#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "params/displays/peq_param.h"
#include "params/lists/pages.h"
#include "params/objects/text_params.h"
#include "params/services/device_services.h"
#include "settings_files_fixture.h"

namespace quillon {

namespace {

SettingsMap parsedText(const std::string& text) {
  SettingsMap map;
  parseSettingsBuffer(text, false, map);
  return map;
}

// The item saved under a section and key, found by its names.
Parameter* itemNamed(Model& model, const std::string& section, const std::string& key) {
  for (int32_t i = 0; i < model.count(); ++i) {
    Parameter* p = model.at(i);
    if (p->valueCount() < 1 || p->sectionPair() == nullptr) continue;
    if (p->sectionName() == section && std::string(p->entryName(0)) == key) return p;
  }
  return nullptr;
}

// The text line pair that sets an item's first value.
std::string keyLines(Parameter* p, const std::string& value) {
  return "[" + std::string(p->sectionName()) + "]\n" + p->entryName(0) + "=" + value + "\n";
}

double numberAt(InstanceFixture& f, int32_t id) { return std::atof(f.text(id).c_str()); }

}  // namespace

// Older RDS, I/O and microphone settings convert as they load: each row is a
// text and the value an item holds afterwards.
TEST(RoundTrip, ConversionsOfOlderDeviceAndRdsTexts) {
  struct Case {
    const char* what;
    std::string text;
    int32_t id;
    std::string expected;
  };
  const std::string afB =
      "[FM Transmitter]\nAF method=B\nRDS AF method B tuning frequency=98.5\nAF same "
      "87.6=1\nAF same 99.0=1\nAF same 99.1=0\nAF local 101.1=1\nAF same 107.9=1\n";
  const std::string mono = "[Soundcard - Input]\nNumber of active input channels=2\n";
  const std::vector<Case> cases = {
      {"AF method B main list", afB, NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_MAIN_0, "98.5"},
      {"AF method B same list", afB, NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_SAME_0, "87.6 99.0 107.9"},
      {"AF method B regional list", afB, NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_REGIONAL_0, "101.1"},
      {"AF method B later lists emptied", afB, NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_SAME_0 + 2, ""},
      {"diversity delay implied", "[Direct soundcard access]\nExtra delay of FM output=0.25\n",
       PARAM_fm_sampleReadPosOffset_on, "1"},
      {"diversity delay said off",
       "[Direct soundcard access]\nExtra delay of FM output=0.25\nUse FM diversity delay=0\n",
       PARAM_fm_sampleReadPosOffset_on, "0"},
      {"sample-rate follow of a stream input",
       "[FM Transmitter]\nFM transmitter synchronization enabled=1\n[Soundcard - Input]\nDevice "
       "ID=Stream (via VLC)\n",
       PARAM_sample_rate_follow_enabled, "1"},
      {"old file without FM output plays the stream",
       "[Preset info]\nSoftware version=10.5\n[FM Transmitter]\nEnabled=0\n",
       PARAM_DSO_WinampOutput, "6"},
      {"old AM-only file plays the AM signal",
       "[Preset info]\nSoftware version=10.5\n[FM Transmitter]\nEnabled=0\n[AM "
       "Transmitter]\nAM Enabled=1\n[Direct soundcard access]\nEnabled=0\n[Soundcard - Normal "
       "output]\nEnabled=1\n",
       PARAM_DSO_WinampOutput, "7"},
      {"input channels swapped",
       mono + "ASIO Override channel 1=3\nASIO Override channel 2=5\nChannel selection=Swap\n",
       PARAM_AsioInput1_1, "5"},
      {"input channels swapped (second)",
       mono + "ASIO Override channel 1=3\nASIO Override channel 2=5\nChannel selection=Swap\n",
       PARAM_AsioInput1_2, "3"},
      {"input left on both",
       mono + "ASIO Override channel 1=3\nASIO Override channel 2=5\nChannel selection=Left\n",
       PARAM_AsioInput1_2, "3"},
      {"input right on both",
       mono + "ASIO Override channel 1=3\nASIO Override channel 2=5\nChannel selection=Right\n",
       PARAM_AsioInput1_1, "5"},
  };
  for (const Case& c : cases) {
    TempFolder home;
    InstanceFixture f(home.path, false);
    SettingsMap map = parsedText(c.text);
    applySettings(f.model(), false, map, ID_SAVE_TOTALINI, false, "x", -1, SettingsSource::OwnFile);
    const double number = std::strtod(c.expected.c_str(), nullptr);
    if (c.expected.empty() || std::isalpha(static_cast<unsigned char>(c.expected[0])) ||
        c.expected.find(' ') != std::string::npos) {
      EXPECT_EQ(f.text(c.id), c.expected) << c.what;
    } else {
      EXPECT_EQ(numberAt(f, c.id), number) << c.what << ": " << f.text(c.id);
    }
  }
}

// An old file naming ASIO output channels by position moves the pair to
// the per-channel overrides; a device that is not ASIO gets the first pair.
TEST(RoundTrip, OlderAsioChannelListsMoveToOverrides) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  const char* section = "Soundcard - Normal output";
  Parameter* third = itemNamed(f.model(), section, "ASIO Override channel 3");
  Parameter* fourth = itemNamed(f.model(), section, "ASIO Override channel 4");
  Parameter* first = itemNamed(f.model(), section, "ASIO Override channel 1");
  if (third == nullptr || fourth == nullptr || first == nullptr)
    GTEST_SKIP() << "the normal output has no channel overrides";
  SettingsMap map = parsedText(
      "[Preset info]\nSoftware version=10.2\n[Soundcard - Normal output]\nDevice ID=ASIO\nASIO "
      "Override channel 1=2\nASIO Override channel 2=3\n");
  applySettings(f.model(), false, map, ID_SAVE_TOTALINI, false, "x", -1, SettingsSource::OwnFile);
  EXPECT_EQ(std::atoi(third->settingText(0, 0).c_str()), 0);
  EXPECT_EQ(std::atoi(fourth->settingText(0, 0).c_str()), 1);
  EXPECT_EQ(std::atoi(first->settingText(0, 0).c_str()), -1);
}

// Advanced RDS of older texts sets the model's flag; the smooth slope of
// the bass protection follows its four switches when the text predates it.
TEST(RoundTrip, OlderRdsAndBassFlags) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  SettingsMap map = parsedText("[FM Transmitter]\nAdvanced RDS=1\n");
  applySettings(f.model(), false, map, ID_SAVE_TOTALINI, false, "x", -1, SettingsSource::OwnFile);
  EXPECT_TRUE(f.model().advancedRds);
  map = parsedText("[FM Transmitter]\nAdvanced RDS=0\n");
  applySettings(f.model(), false, map, ID_SAVE_TOTALINI, false, "x", -1, SettingsSource::OwnFile);
  EXPECT_FALSE(f.model().advancedRds);
  map = parsedText("[FM Transmitter]\nAdvanced RDS=1\nAdvanced RDS UECP=0\n");
  applySettings(f.model(), false, map, ID_SAVE_TOTALINI, false, "x", -1, SettingsSource::OwnFile);
  EXPECT_FALSE(f.model().advancedRds);

  struct Case {
    bool smoothSlopeKey;
    int expected;
  };
  for (const Case& c : {Case{false, 1}, Case{true, 0}}) {
    std::string text = "[Common]\nExtra loudness=1\nExtra loudness - Enabled=1\n";
    // The smooth-slope switch is on in the model, but the text does not name
    // it: naming it ("Smooth Slope", the switch's own key) is what marks a
    // text that knows the switch.
    Parameter* slope = f.param(PARAM_bass_clipping_smooth_slope);
    ASSERT_NE(slope, nullptr);
    slope->loadSetting(0, "1");
    Parameter* clip = f.param(PARAM_bass_clip_enabled);
    ASSERT_NE(clip, nullptr);
    text += keyLines(clip, "1");
    Parameter* fm = f.param(PARAM_FM_Enabled);
    ASSERT_NE(fm, nullptr);
    text += keyLines(fm, "1");
    if (c.smoothSlopeKey)
      text += "[Common]\nExtra loudness - New Bass Protection - Smooth Slope=1\n";
    f.model().smoothSlope = 0;
    map = parsedText(text);
    applySettings(f.model(), false, map, ID_SAVE_TOTALINI, false, "x", -1, SettingsSource::OwnFile);
    if (!c.smoothSlopeKey && !fm->enabled) continue;  // the switch needs the FM output usable
    EXPECT_EQ(f.model().smoothSlope, c.expected) << c.smoothSlopeKey;
  }
}

// A curve point some files name "6299 Hz" loads, and the item keeps that
// name for its next save; a text without the point renames nothing.
TEST(RoundTrip, CurvePointKeyRename) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  PPeq* curve = nullptr;
  for (int32_t i = 0; i < f.model().count() && curve == nullptr; ++i) {
    Parameter* p = f.model().at(i);
    if (p->kind == TYPE_PEQ && p->valueCount() == 256 && p->isSaved() && p->loadsFrom(true))
      curve = static_cast<PPeq*>(p);
  }
  ASSERT_NE(curve, nullptr);
  std::string oldKey = curve->entryName(PPeq::kRenamedPoint);
  ASSERT_NE(oldKey.find("6298"), std::string::npos);
  std::string newKey = oldKey;
  newKey[newKey.find("6298") + 3] = '9';
  const std::string section = curve->sectionName();

  SettingsMap without = parsedText("[" + section + "]\n" + curve->entryName(0) + "=0\n");
  applySettings(f.model(), false, without, ID_SAVE_TOTALINI, false, "x", -1,
                SettingsSource::OwnFile);
  EXPECT_EQ(std::string(curve->entryName(PPeq::kRenamedPoint)), oldKey);

  SettingsMap with = parsedText("[" + section + "]\n" + newKey + "=3.5\n");
  applySettings(f.model(), false, with, ID_SAVE_TOTALINI, false, "x", -1, SettingsSource::OwnFile);
  EXPECT_DOUBLE_EQ(std::atof(curve->settingText(PPeq::kRenamedPoint, 0).c_str()), 3.5);
  std::string saved;
  buildSettingsText(f.model(), saved, ID_SAVE_TOTALINI, false, -1, false);
  SettingsMap again = parsedText(saved);
  EXPECT_TRUE(again.hasKey(section, newKey));
  EXPECT_FALSE(again.hasKey(section, oldKey));
}

// The contents test a preset's page list falls back to: a page with a
// section of its own by that section, a page sharing its section by its
// telltale key, group pages by their group key.
TEST(PresetStore, ContentsOfPagesWithoutTheirKey) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  auto sectionOf = [&](int32_t id) {
    Parameter* p = f.param(id);
    return p ? std::string(pairFileText(p->sectionPair())) : std::string();
  };
  const std::string agc = sectionOf(ID_SUBLEVEL_AGC);
  const std::string boost = sectionOf(ID_SUBLEVEL_STEREO_BOOST);
  const std::string signal = sectionOf(ID_SUBLEVEL_SIGNAL);
  ASSERT_FALSE(agc.empty());
  ASSERT_FALSE(boost.empty());
  struct Case {
    const char* what;
    std::string text;
    int32_t page;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"own section present", "[" + agc + "]\nx=1\n", ID_SUBLEVEL_AGC, 1},
      {"own section missing", "[Other]\nx=1\n", ID_SUBLEVEL_AGC, -1},
      {"shared section without the page's key", "[" + boost + "]\nx=1\n", ID_SUBLEVEL_STEREO_BOOST,
       -1},
      {"shared section with the page's key", "[" + boost + "]\nStereo Boost Enabled=0\n",
       ID_SUBLEVEL_STEREO_BOOST, 1},
      {"key in a named section", "[Common]\nCPU usage - Quality (new style)=2\n",
       ID_SUBLEVEL_GLOBAL_CPU, 1},
      {"page in neither list", "[" + signal + "]\nx=1\n", ID_SUBLEVEL_SIGNAL, -1},
      {"group key says no", "[Preset info]\nContains Processing=0\n[" + agc + "]\nx=1\n",
       ID_SUBLEVEL_TOP2, 0},
      {"group key says yes", "[Preset info]\nContains FM=1\n", ID_SUBLEVEL_AM, 1},
      {"page-contents keys present",
       "[Preset info]\nContains Processing settings=1\n[" + agc + "]\nx=1\n", ID_SUBLEVEL_AGC, -1},
  };
  for (const Case& c : cases) {
    PageNode node;
    node.id = c.page;
    node.page = dynamic_cast<PSubLevel*>(f.param(c.page));
    ASSERT_NE(node.page, nullptr) << c.what;
    EXPECT_EQ(settingsContainPage(parsedText(c.text), f.model(), node), c.expected) << c.what;
  }
}

// A whole-settings load puts the loaded accounts in force: with protection
// on, a web view without a log-in keeps only its log-in form; a preset
// carries no accounts and changes nothing.
TEST(Protected, LoadedAccountsAreCommitted) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  Parameter* protection = f.param(PARAM_PASSWORD_PROTECTIONON_ANY);
  ASSERT_NE(protection, nullptr);
  protection->loadSetting(0, "1");
  f.param(PARAM_PASSWORD_STRING_0)->loadSetting(0, std::string(64, 'a').c_str());
  SettingsMap preset = parsedText("[Common]\nx=1\n");
  applySettings(f.model(), false, preset, ID_SAVE_AUDIO, false, "x", -1);
  EXPECT_EQ(f.model().viewEditMask[1], 0xFFFFFFFFu);

  SettingsMap own = parsedText("[Common]\nx=1\n");
  applySettings(f.model(), false, own, ID_SAVE_TOTALINI, false, "x", -1, SettingsSource::OwnFile);
  EXPECT_EQ(f.text(PARAM_PASSWORD_PROTECTIONON_ANY), "1");
  EXPECT_EQ(f.model().viewEditMask[1], 2u);
  EXPECT_EQ(f.model().loggedIn[1], 0);
}

// The value passes reach the scheduler through the device services: the
// line it runs, and a compile of edited lines at its next round.
TEST(Schedule, ValuePassesReachTheScheduler) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  DeviceServices services(noDeviceLayer(), &f.model());
  PresetScheduler* scheduler = f.session().scheduler;
  ASSERT_NE(scheduler, nullptr);
  EXPECT_EQ(services.activeScheduleEntry(), -1);
  f.param(PARAM_PollQlsTimeSchedule)->loadSetting(0, "1");
  f.param(NOSAVEPARAM_PollQlsTimeScheduleTime_0 + 4)->loadSetting(0, "0:00");
  f.param(NOSAVEPARAM_PollQlsTimeScheduleFile_0 + 4)->loadSetting(0, "missing.qls");
  scheduler->round(std::time(nullptr));
  EXPECT_EQ(services.activeScheduleEntry(), 4);
  services.parsePresetSchedule();
  EXPECT_TRUE(scheduler->recompileRequested.load());
  scheduler->round(std::time(nullptr));
  EXPECT_FALSE(scheduler->recompileRequested.load());
}

// The session's own services: a text parameter's whole object, the GUI
// state released through the GUI's release, and a stop still owed at exit
// writing the pending save.
TEST(SafeSave, SessionTeardownSavesWhatIsPending) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  InstanceSession& session = f.session();
  Parameter* text = nullptr;
  for (int32_t i = 0; i < f.model().count() && text == nullptr; ++i)
    if (f.model().at(i)->kind == TYPE_STRING) text = f.model().at(i);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(static_cast<Parameter*>(session.getParamOwner(text->id)), text);
  EXPECT_EQ(session.getParamOwner(-12345), nullptr);

  static int released = 0;
  released = 0;
  session.guiState = &released;
  session.releaseGuiState = [](void* state) { ++*static_cast<int*>(state); };
  session.clearState();
  EXPECT_EQ(released, 1);
  EXPECT_EQ(session.guiState, nullptr);
  session.clearState();
  EXPECT_EQ(released, 1);

  // The instance is torn down without its stop: destroying the model
  // stops it first, so the pending change reaches the file.
  const std::string path = f.processing.settingsPath;
  ASSERT_FALSE(fileExists(path));
  session.markModifiedByUser();
  destroyInstanceModel(f.instance);
  EXPECT_TRUE(fileExists(path));
}

}  // namespace quillon
