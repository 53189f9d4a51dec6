#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio_io/io_configuration.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "program_fixture.h"

namespace quillon {

namespace {

double rmsDb(const std::vector<float>& x, size_t from, size_t to) {
  double e = 0.0;
  for (size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(e / static_cast<double>(to - from) + 1e-30);
}

// The level of the last two seconds of the Normal output, in dBFS, after a
// first start (no settings file: the built-in presets load, which hold every
// setting at its factory default) with the switch `stage` (-1: none) turned
// on, for 16 s of 1 kHz at -20 dBFS peak in both channels (the outputs fade
// in first). NaN when the program did not run the programme through.
double firstStartLevel(int32_t stage) {
  programBuiltInPresets = &builtInPresetTable;
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  program.beforeLoop = [&](InstanceIo& io) {
    for (int32_t index : {2, 4}) {  // the main input and the first Normal output
      DeviceConfig& record = io.configuration->records[index];
      record.deviceSelection = {kSelectPlugin, kSelectPlugin};
      record.sampleRate = {PluginHost::kRate, PluginHost::kRate};
      record.ioEnabled = record.secondEnable = 1;
    }
  };
  const double failed = std::nan("");
  if (!program.start(true)) return failed;
  if (stage >= 0 && !program.setValue(stage, 1)) {
    ADD_FAILURE() << "switch " << stage << " refused";
    return failed;
  }
  PluginHost host;
  if (!host.connect(program, kNormalOutput)) {
    ADD_FAILURE() << host.error;
    return failed;
  }
  const int64_t frames = 16 * PluginHost::kRate;
  std::vector<float> in(2 * frames);
  for (int64_t i = 0; i < frames; ++i)
    in[2 * i] = in[2 * i + 1] = static_cast<float>(0.1 * std::sin(2 * M_PI * 1000.0 * i / 48000.0));
  const bool kept = host.exchange(in, 300.0);
  program.stop();
  programBuiltInPresets = nullptr;
  const size_t end = host.taken.size();
  if (!kept || end <= static_cast<size_t>(2 * 4 * PluginHost::kRate)) return failed;
  return rmsDb(host.taken, end - 2 * 2 * PluginHost::kRate, end);
}

// The level of the tone that went in.
const double kToneDb = 20.0 * std::log10(0.1 / std::sqrt(2.0));

}  // namespace

// The first start passes the programme at about its level, not silence.
TEST(EndToEnd, FirstStartPassesTheProgramme) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  EXPECT_NEAR(firstStartLevel(-1), kToneDb, 6.0);
}

// A station switching on one main dynamics stage from the factory defaults
// still hears its programme: each stage, at its start values, holds the
// tone near its level (with their settings at the record's zero they gave
// silence or -90 dBFS). One program start per case: each case runs in a
// process of its own.
struct StageSwitch {
  int32_t id;
  const char* name;
};

class FirstStartWithStage : public testing::TestWithParam<StageSwitch> {};

TEST_P(FirstStartWithStage, PassesTheProgramme) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  EXPECT_NEAR(firstStartLevel(GetParam().id), kToneDb, 6.0);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, FirstStartWithStage,
                         testing::Values(StageSwitch{PARAM_DualbandEnabled, "Agc"},
                                         StageSwitch{PARAM_BassClipper_Enabled, "BassClipper"}),
                         [](const testing::TestParamInfo<StageSwitch>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace quillon
