// The program started twice in one process, each time as a first start (a
// fresh home folder: the built-in presets load), passes the programme both
// times: nothing the first run leaves behind keeps the second silent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "plugin_host.h"
#include "program_fixture.h"

namespace quillon {
namespace {

// RMS of the host's output after its first second, dB against full scale.
double runOnce(std::string& error) {
  constexpr double kPi = 3.14159265358979323846;
  std::vector<float> in(2 * 4 * PluginHost::kRate);
  for (size_t i = 0; i < in.size() / 2; ++i)
    in[2 * i] = in[2 * i + 1] =
        static_cast<float>(0.1 * std::sin(2 * kPi * 1000.0 * i / PluginHost::kRate));
  char home[] = "/tmp/quillon-first-start-XXXXXX";
  if (mkdtemp(home) == nullptr) return -999.0;
  programBuiltInPresets = &builtInPresetTable;
  ProgramFixture program;
  program.homeFolder = home;
  program.loadSettingsAtStart = true;
  program.beforeLoop = [](InstanceIo& io) { routeThroughPluginHost(io); };
  PluginHost host;
  if (!program.start(true)) {
    error = "the program did not start";
  } else if (!host.connect(program, kNormalOutput)) {
    error = host.error;
  } else if (!host.exchange(in, 120.0)) {
    error = host.error;
  }
  program.stop();
  programBuiltInPresets = nullptr;
  double e = 0.0;
  size_t n = 0;
  for (size_t i = 2 * PluginHost::kRate; i < host.taken.size(); ++i, ++n)
    e += double(host.taken[i]) * host.taken[i];
  return 10.0 * std::log10(e / std::max<size_t>(n, 1) + 1e-30);
}

TEST(RepeatedStart, ASecondFirstStartPassesTheProgramme) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::string error;
    const double level = runOnce(error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_GT(level, -40.0);
  }
}

}  // namespace
}  // namespace quillon
