#include <cstring>

#include "params/choice_item.h"
#include "params/enum_param.h"
#include "params/float_params.h"
#include "params/int_params.h"
#include "params/switches.h"
#include "params/text_params.h"
#include "params/tree/param_ids.h"
#include "passes_values_fixture.h"
#include "runtime/version.h"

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
  ChoiceItem options[] = {{0, "English", "English"}, {1, "Deutsch", "Deutsch"}, {2, "Nederlands", "Nederlands"}};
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
  for (const auto& c : cases) {
    fake.translations.clear();
    in.settings->PARAM_Language = c.value;
    passA();
    EXPECT_EQ(fake.translations, c.requested) << c.value;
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
    EXPECT_EQ(item<PEnum>(PARAM_CPU_PREFERENCES)->getValue(5), c.expected) << c.preference << c.latency;
    EXPECT_EQ(fake.preferences, std::vector<bool>(c.applied ? 1 : 0, true)) << c.preference << c.latency;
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

}  // namespace
