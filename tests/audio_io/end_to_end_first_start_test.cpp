#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_io/io_configuration.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "plugin_host.h"
#include "program_fixture.h"

namespace quillon {

namespace {

double rmsDb(const std::vector<float>& x, size_t from, size_t to) {
  double e = 0.0;
  for (size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(e / static_cast<double>(to - from) + 1e-30);
}

}  // namespace

// A first start (no settings file) loads the built-in presets, which hold
// every setting at its factory default: the instance then passes the
// programme at about its level, not silence.
TEST(EndToEnd, FirstStartPassesTheProgramme) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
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
  ASSERT_TRUE(program.start(true));
  PluginHost host;
  ASSERT_TRUE(host.connect(program, kNormalOutput)) << host.error;
  // 1 kHz at -20 dBFS in both channels for 16 s: the outputs fade in first.
  const int64_t frames = 16 * PluginHost::kRate;
  std::vector<float> in(2 * frames);
  for (int64_t i = 0; i < frames; ++i)
    in[2 * i] = in[2 * i + 1] = static_cast<float>(0.1 * std::sin(2 * M_PI * 1000.0 * i / 48000.0));
  ASSERT_TRUE(host.exchange(in, 300.0)) << "the instance kept up";
  program.stop();
  programBuiltInPresets = nullptr;
  // The last two seconds that came back.
  const size_t end = host.taken.size();
  ASSERT_GT(end, static_cast<size_t>(2 * 4 * PluginHost::kRate));
  const double out = rmsDb(host.taken, end - 2 * 2 * PluginHost::kRate, end);
  const double want = 20.0 * std::log10(0.1 / std::sqrt(2.0));
  EXPECT_NEAR(out, want, 6.0);
}

}  // namespace quillon
