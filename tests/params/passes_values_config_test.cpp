#include <cstring>
#include <map>

#include "params/lists/list_manager.h"
#include "params/model/choice_item.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "passes_values_fixture.h"
#include "runtime/version.h"

namespace quillon {

namespace {

// Pass A puts constants into items whatever they hold.
TEST_F(ValuePassTest, ConstantsOfPassA) {
  item<PBool>(PARAM_HACK_LowLatencyDualProcessingHack)->setValue(1);
  item<PBool>(PARAM_PROCESS_PRIORITY_RT)->setValue(1);
  item<PInt>(PARAM_PROCESS_PRIORITY_RT_VALUE)->setValue(42);
  passA();
  EXPECT_EQ(item<PBool>(PARAM_HACK_LowLatencyDualProcessingHack)->getValue(5), 0);
  EXPECT_EQ(item<PBool>(PARAM_PROCESS_PRIORITY_RT)->getValue(5), 0);
  EXPECT_EQ(item<PInt>(PARAM_PROCESS_PRIORITY_RT_VALUE)->getValue(5), 0);
}

TEST_F(ValuePassTest, ProductTexts) {
  const struct {
    int32_t id;
    const char* text;
  } cases[] = {
      {NOSAVEPARAM_SWNAME, "Corvane Quillon"},
      {NOSAVEPARAM_SWVERSION, kVersion},
      {NOSAVEPARAM_SWUPTIME, "day 3, 04:05:06"},
  };
  for (const auto& c : cases) item<PDisplayText>(c.id)->setValue(const_cast<char*>("x"));
  passA();
  for (const auto& c : cases) EXPECT_STREQ(item<PDisplayText>(c.id)->live, c.text) << c.id;
}

// A changed language asks for its translation once; an unchanged one does not.
TEST_F(ValuePassTest, LanguageChangeLoadsItsTranslation) {
  ChoiceItem options[] = {
      {0, "English", "English"}, {1, "Deutsch", "Deutsch"}, {2, "Nederlands", "Nederlands"}};
  ChoiceList list(options, 3);
  auto* language = item<PEnum>(PARAM_Language);
  language->setOptionList(&list);
  const struct {
    int32_t value;
    std::vector<std::string> requested;
  } cases[] = {
      {2, {"Nederlands"}},
      {2, {}},  // unchanged
      {0, {"English"}},
      {7, {}},  // not an option
  };
  Parameter* warning = in.model->getParam(PARAM_WARNING_TRANSLA);
  ASSERT_NE(warning, nullptr);
  for (const auto& c : cases) {
    fake.translations.clear();
    in.settings->PARAM_Language = c.value;
    passA();
    EXPECT_EQ(fake.translations, c.requested) << c.value;
    // Any language but the first raises the warning in every view.
    if (c.value == 2 && !c.requested.empty()) {
      for (int32_t view = 0; view < kViewCount; ++view)
        EXPECT_TRUE(warning->visible.test(view)) << view;
    }
  }
  language->setOptionList(nullptr);
}

// The old-mouse option takes part in the deprecated-settings rule.
TEST_F(ValuePassTest, OldMouseConditionFollowsTheDeprecatedSwitch) {
  for (uint8_t shown : {0, 1}) {
    in.settings->PARAM_Force_show_deprecated_settings = shown;
    passA();
    auto* mouse = item<PBool>(PARAM_GUI_oldmouse);
    EXPECT_EQ(mouse->hasCondition, shown == 0);
    EXPECT_FALSE(mouse->conditionMet);
  }
}

TEST_F(ValuePassTest, NeonSwitchIsTheProcessWideFlag) {
  auto* neon = item<PBool>(PARAM_CPUFEATURES_TARGET_SSE2);
  passA();
  EXPECT_EQ(neon->getValue(5), 1);  // on at start
  neon->setValue(0);
  passB();
  EXPECT_FALSE(fake.neonEnabled());
  neon->setValue(1);
  passA();
  EXPECT_EQ(neon->getValue(5), 0);
}

// A core count of 1 leaves nothing to optimise for: the matching
// preference falls back to none. Any change re-applies the preference.
TEST_F(ValuePassTest, CpuPreferenceFollowsTheCoreCounts) {
  const struct {
    int32_t preference, throughput, latency;
    int32_t expected;
    bool applied;
  } cases[] = {
      {2, 4, 1, 0, true},   // latency on one core
      {1, 1, 4, 0, true},   // throughput on one core
      {1, 4, 1, 1, true},   // the other count is 1: kept
      {1, 4, 1, 1, false},  // nothing changed
      {2, 4, 4, 2, true},
  };
  for (const auto& c : cases) {
    fake.preferences.clear();
    in.settings->PARAM_CPU_PREFERENCES = c.preference;
    in.settings->PARAM_CPU_OPT_THRGHPT = c.throughput;
    in.settings->PARAM_CPU_OPT_LATENCY = c.latency;
    passA();
    EXPECT_EQ(item<PEnum>(PARAM_CPU_PREFERENCES)->getValue(5), c.expected)
        << c.preference << c.latency;
    EXPECT_EQ(fake.preferences, std::vector<bool>(c.applied ? 1 : 0, true))
        << c.preference << c.latency;
  }
}

TEST_F(ValuePassTest, ChosenCpuPresetIsAppliedOnce) {
  ChoiceItem options[] = {{0, "none", "-"}, {3, "four", "Four cores"}};
  ChoiceList list(options, 2);
  auto* preset = item<PEnum>(PARAM_CPU_PRESETS);
  preset->setOptionList(&list);
  in.settings->PARAM_CPU_PRESETS = 3;
  passA();
  passA();
  EXPECT_EQ(fake.presets, 1);
  preset->setOptionList(nullptr);
}

// The GUI's own values: pass A takes what the GUI holds (and leaves an item
// alone while it holds nothing), pass B hands every value back, reporting
// changes of the skin but not of the web sizes or the frame rate.
struct GuiServices : FakeValueServices {
  bool guiValue(int32_t id, double& value) override {
    auto it = held.find(id);
    if (it == held.end()) return false;
    value = it->second;
    return true;
  }
  void setGuiValue(int32_t id, double value, bool changed) override {
    stored[id] = value;
    if (changed) reported.push_back(id);
  }
  std::map<int32_t, double> held, stored;
  std::vector<int32_t> reported;
};

TEST_F(ValuePassTest, GuiValuesTravelBothWays) {
  GuiServices gui;
  in.passes->valueServices = &gui;
  gui.held = {{PARAM_SKIN_MAIN_DARK, 0xF0E0D0},
              {PARAM_SKIN_BLOCKFADE, 0.5},
              {PARAM_FONT_PT_TINY_WEB, 9.0},
              {PARAM_BlocksPerLine_WEB, 4},
              {PARAM_Framerate, 25.0}};
  int64_t background = item<PInt>(PARAM_SKIN_BACKGROUND)->getValue(5);
  passA();
  EXPECT_EQ(item<PInt>(PARAM_SKIN_MAIN_DARK)->getValue(5), 0xF0E0D0);
  EXPECT_FLOAT_EQ(item<PFloat>(PARAM_SKIN_BLOCKFADE)->getValue(5), 0.5f);
  EXPECT_FLOAT_EQ(item<PFloat>(PARAM_FONT_PT_TINY_WEB)->getValue(5), 9.0f);
  EXPECT_EQ(item<PInt>(PARAM_BlocksPerLine_WEB)->getValue(5), 4);
  EXPECT_FLOAT_EQ(item<PFloat>(PARAM_Framerate)->getValue(5), 25.0f);
  EXPECT_EQ(item<PInt>(PARAM_SKIN_BACKGROUND)->getValue(5), background);  // held nothing
  passB();
  EXPECT_EQ(gui.stored[PARAM_SKIN_MAIN_DARK], 0xF0E0D0);
  EXPECT_EQ(gui.stored[PARAM_BlocksPerLine_WEB], 4);
  EXPECT_EQ(gui.stored.count(PARAM_SKIN_BACKGROUND), 1u);
  const std::vector<int32_t> loaded = {PARAM_SKIN_MAIN_DARK, PARAM_SKIN_BLOCKFADE};
  EXPECT_EQ(gui.reported, loaded);  // web sizes and frame rate report nothing
  gui.reported.clear();
  passB();
  EXPECT_TRUE(gui.reported.empty());
  item<PInt>(PARAM_SKIN_BLOCK)->setValue(0x123456);
  passB();
  EXPECT_EQ(gui.reported, std::vector<int32_t>{PARAM_SKIN_BLOCK});
}

// Pass A offers a thread's masks for the threads in use (the second core
// with multicore processing) and turns the preference to manual when an
// affinity arrives changed; the frame rate is no affinity.
TEST_F(ValuePassTest, LoadedAffinitiesMakeThePlacementManual) {
  in.model->getParam(PARAM_ALLOW_MULTICORE_new)->setEnabled(true);
  ProcessingSettings& s = *in.settings;
  s.PARAM_CPU_OPT_THRGHPT = 4;
  s.PARAM_CPU_OPT_LATENCY = 4;
  s.PARAM_cpu_nof_threads = 3;
  s.PARAM_ALLOW_MULTICORE_new = 1;
  passA();
  for (int32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(in.model->getParam(PARAM_CPU_AFFINITY_NORM_1_NEW_0 + i)->available, i < 3) << i;
    EXPECT_EQ(in.model->getParam(PARAM_CPU_AFFINITY_NORM_2_NEW_0 + i)->available, i < 3) << i;
  }
  const struct {
    const char* what;
    void (*change)(ProcessingSettings&);
    int32_t expected;
  } cases[] = {
      {"nothing", [](ProcessingSettings&) {}, 1},
      {"second mask", [](ProcessingSettings& r) { r.PARAM_CPU_AFFINITY_NORM_2_NEW_4 ^= 8; }, 3},
      {"unused thread", [](ProcessingSettings& r) { r.PARAM_CPU_AFFINITY_NORM_1_NEW_6 ^= 16; }, 3},
      {"thread count", [](ProcessingSettings& r) { r.PARAM_cpu_nof_threads = 2; }, 3},
      {"collector", [](ProcessingSettings& r) { r.PARAM_CPU_AFFINITY_COLLECT ^= 1; }, 3},
  };
  for (const auto& c : cases) {
    s.PARAM_CPU_PREFERENCES = 1;
    passA();
    c.change(s);
    passA();
    EXPECT_EQ(item<PEnum>(PARAM_CPU_PREFERENCES)->getValue(5), c.expected) << c.what;
    EXPECT_EQ(in.model->getParam(ID_OPEN_PER_THREAD_SETTINGS_ALWAYS)->available, c.expected == 3)
        << c.what;
    EXPECT_EQ(in.model->getParam(ID_OPEN_PER_THREAD_SETTINGS)->available, c.expected != 3)
        << c.what;
  }
  GuiServices gui;
  gui.held[PARAM_Framerate] = 50.0;
  in.passes->valueServices = &gui;
  s.PARAM_CPU_PREFERENCES = 1;
  passA();
  EXPECT_EQ(item<PEnum>(PARAM_CPU_PREFERENCES)->getValue(5), 1);
  in.passes->valueServices = &fake;
}

// The scheduler: the running row marked while the schedule was on, rows
// that arrive different from what is stored reported.
struct ScheduleServices : FakeValueServices {
  int32_t activeScheduleEntry() override { return active; }
  void parsePresetSchedule() override { ++compiled; }
  int32_t active = -1;
  int32_t compiled = 0;
};

TEST_F(ValuePassTest, ScheduleRows) {
  ScheduleServices schedule;
  in.passes->valueServices = &schedule;
  ProcessingSettings& s = *in.settings;
  auto test = [&](int32_t row) {
    return in.passes->reads.v(NOSAVEPARAM_PollQlsTimeSchedule_Test_0 + row);
  };
  auto marker = [&](int32_t row) {
    return in.passes->reads.v(NOSAVEPARAM_PollQlsTimeSchedule_Active_0 + row);
  };
  in.model->getParam(PARAM_PollQlsTimeSchedule)->setEnabled(true);

  // Switching the schedule on: the markers still read it as off this run.
  s.PARAM_PollQlsTimeSchedule = 1;
  schedule.active = 2;
  passA();
  EXPECT_EQ(marker(2), 0);
  passA();
  EXPECT_EQ(marker(2), 1);
  EXPECT_EQ(marker(1), 0);
  // The running row's marker is written twice each run, so it is marked.
  Parameter* running = in.model->getParam(NOSAVEPARAM_PollQlsTimeSchedule_Active_0 + 2);
  running->takeViewChanged(3);
  passA();
  EXPECT_TRUE(running->takeViewChanged(3));

  // A test that arrives switched on marks the schedule modified and is the
  // only one on: the last row switched on wins.
  in.model->scheduleModified = false;
  s.NOSAVEPARAM_PollQlsTimeSchedule_Test_0 = 1;
  s.NOSAVEPARAM_PollQlsTimeSchedule_Test_5 = 1;
  passA();
  for (int32_t row = 0; row < 12; ++row) EXPECT_EQ(test(row), row == 5) << row;
  EXPECT_TRUE(in.model->scheduleModified);
  // Storing the record compiles the schedule once and clears the mark.
  passB();
  EXPECT_EQ(schedule.compiled, 1);
  EXPECT_FALSE(in.model->scheduleModified);
  passB();
  EXPECT_EQ(schedule.compiled, 1);
  // A later row's test switched on switches the earlier one off.
  s.NOSAVEPARAM_PollQlsTimeSchedule_Test_9 = 1;
  passA();
  for (int32_t row = 0; row < 12; ++row) EXPECT_EQ(test(row), row == 9) << row;
  passB();
  EXPECT_EQ(schedule.compiled, 2);

  // A row that arrives with a time it does not store is reported.
  in.model->scheduleModified = false;
  passA();
  EXPECT_FALSE(in.model->scheduleModified);
  auto* rows = item<PListManager>(PARAM_LISTMANAGER_TIMESCHEDULE);
  ASSERT_NE(rows, nullptr);
  int64_t layoutBefore = rows->layoutRows;
  std::strcpy(s.NOSAVEPARAM_PollQlsTimeScheduleTime_7, "mon 10:30");
  passA();
  EXPECT_TRUE(in.model->scheduleModified);
  // The edited row stays in use in the list.
  EXPECT_TRUE(rows->rowShown[7]);
  EXPECT_GT(rows->layoutRows, layoutBefore);
  in.passes->valueServices = &fake;
}

// Storing re-applies the preference with a weak argument when only the
// multi-instance switch changed; loading always re-applies in full.
TEST_F(ValuePassTest, CpuPreferenceArgumentByPass) {
  auto* multiple = item<PBool>(PARAM_CPU_MULTIPLE);
  ASSERT_NE(multiple, nullptr);
  multiple->setValue(multiple->getValue(5) != 0 ? 0 : 1);
  passB();
  EXPECT_EQ(fake.preferences, std::vector<bool>{false});
  fake.preferences.clear();
  passB();
  EXPECT_TRUE(fake.preferences.empty());
  in.settings->PARAM_CPU_MULTIPLE = multiple->getValue(5) != 0 ? 0 : 1;
  passA();
  EXPECT_EQ(fake.preferences, std::vector<bool>{true});
  // A changed throughput count alone is a change of its own when storing.
  ChoiceItem counts[] = {{2, "2", "2 cores"}, {4, "4", "4 cores"}};
  ChoiceList list(counts, 2);
  auto* throughput = item<PEnum>(PARAM_CPU_OPT_THRGHPT);
  throughput->setOptionList(&list);
  throughput->setValue(2);
  passB();
  fake.preferences.clear();
  EXPECT_TRUE(throughput->setValue(4));
  passB();
  EXPECT_EQ(fake.preferences, std::vector<bool>{true});
  throughput->setOptionList(nullptr);
}

}  // namespace

}  // namespace quillon
