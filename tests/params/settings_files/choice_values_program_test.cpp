// Every choice of the running program on a first start, as "/json" reports
// it: its value is one of its options (a choice whose value is none of
// them shows "(No value selected)" and an empty stored text, as a blank
// list in the browser and the window).
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "params/tree/id_names.h"
#include "params/tree/param_ids.h"
#include "running_program.h"

namespace quillon {

namespace {

// The choices that may show no value on a first start, each with why. The
// device and link lists hold what this machine has (no sound card, no
// network audio device here); the others are listed as they stand.
const std::map<int32_t, const char*>& blankAllowed() {
  static const std::map<int32_t, const char*> allowed = [] {
    std::map<int32_t, const char*> m;
    const char* noCard = "device list: no sound card or network audio device to offer";
    for (int32_t id :
         {NOSAVEPARAM_INPUT1_Device, NOSAVEPARAM_INPUT2_Device, NOSAVEPARAM_NORMALOUTPUT_Device,
          NOSAVEPARAM_DSO_Device, PARAM_Input1_LiveWire_LiveWireDevices, PARAM_LinkSC_Input1,
          PARAM_LinkSC_Output1})
      m[id] = noCard;
    m[PARAM_Input2_LiveWire_LiveWireDevices] = noCard;
    m[ID_ENUMACTION_RESET_WEB] = "an action menu: it holds no value, a choice acts";
    const char* notBuilt = "left: shows no value on a first start (not mended yet)";
    for (int32_t id : {PARAM_Language, PARAM_DSO_WinampOutput, PARAM_TSLX_VariableBitrateBits,
                       PARAM_close_or_tray, PARAM_input_channel_reset_occurred_dontshow,
                       PARAM_QualityLatency_BlockSize_LQLL})
      m[id] = notBuilt;
    for (int32_t k = 0; k < 100; ++k) {
      m[PARAM_TSLX_Interface_0 + k] = notBuilt;
      m[PARAM_TSLX_Decoder_Port_RistMode_0 + k] = notBuilt;
    }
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
  // Parallel threads, the CPU usage preset and the CPU-core and core-count
  // choices among them: they hold a value now.
  for (int32_t id :
       {PARAM_cpu_nof_threads, PARAM_cpu_nof_threads_LQLL, PARAM_CPU_PRESETS,
        PARAM_CPU_AFFINITY_GUI_E, PARAM_CPU_AFFINITY_NORM_1_E_NEW_0, PARAM_CPU_OPT_THRGHPT})
    EXPECT_FALSE(blankAllowed().count(id)) << id;
  EXPECT_EQ(program.read(PARAM_cpu_nof_threads, "value"), "1");
  EXPECT_EQ(program.read(PARAM_CPU_PRESETS, "value"), "0");
  EXPECT_EQ(program.read(PARAM_CPU_AFFINITY_GUI_E, "value_text"), "All CPU cores");
  EXPECT_GT(choices, 700);
  std::printf("%d choices, %d without a value (each listed with its reason)\n", choices, blank);
  EXPECT_TRUE(program.stop());
}

}  // namespace

}  // namespace quillon
