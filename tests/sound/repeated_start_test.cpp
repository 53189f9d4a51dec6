// The program started twice in one process, each time as a first start (a
// fresh home folder: the built-in presets load), passes the programme both
// times: nothing the first run leaves behind keeps the second silent, and
// the same programme comes out with the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "plugin_host.h"
#include "program_fixture.h"
#include "sound_programme.h"
#include "support/music_programme.h"

namespace quillon {
namespace {

struct HostRun {
  std::vector<float> taken;  // the host's output, interleaved
  int32_t start = -1;        // the frames the normal path had taken before `in`
};

// The host's output of `in` (interleaved stereo) through a first start.
HostRun runOnce(const std::vector<float>& in, std::string& error) {
  const TemporaryHome home("quillon-first-start");
  if (home.path().empty()) {
    error = "no home folder";
    return {};
  }
  programBuiltInPresets = &builtInPresetTable;
  ProgramFixture program;
  program.homeFolder = home.path();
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
  return {std::move(host.taken), host.programmeStart};
}

// RMS of `taken` (interleaved) after its first second, dB against full scale.
double levelAfterFirstSecond(const std::vector<float>& taken) {
  double e = 0.0;
  size_t n = 0;
  for (size_t i = 2 * PluginHost::kRate; i < taken.size(); ++i, ++n)
    e += double(taken[i]) * taken[i];
  return 10.0 * std::log10(e / std::max<size_t>(n, 1) + 1e-30);
}

// RMS of the host's output of a 1 kHz tone after its first second, dB
// against full scale.
double toneLevelOnce(std::string& error) {
  constexpr double kPi = 3.14159265358979323846;
  std::vector<float> in(2 * 4 * PluginHost::kRate);
  for (size_t i = 0; i < in.size() / 2; ++i)
    in[2 * i] = in[2 * i + 1] =
        static_cast<float>(0.1 * std::sin(2 * kPi * 1000.0 * i / PluginHost::kRate));
  return levelAfterFirstSecond(runOnce(in, error).taken);
}

TEST(RepeatedStart, ASecondFirstStartPassesTheProgramme) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::string error;
    const double level = toneLevelOnce(error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_GT(level, -40.0);
  }
}

// The factory sound works in overlapping frames and its level stages carry
// their state from frame to frame: a run whose programme met the frame grid
// one host block later gave other bits (and loudness figures 0.2 LU apart)
// from the same input. Two first starts on one programme agree bit for bit.
TEST(RepeatedStart, TheSameProgrammeGivesTheSameBits) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  const std::vector<float> in = musicProgramme(4 * PluginHost::kRate);
  HostRun runs[2];
  for (int run = 0; run < 2; ++run) {
    std::string error;
    runs[run] = runOnce(in, error);
    ASSERT_TRUE(error.empty()) << "run " << run << ": " << error;
  }
  // Two silent outputs would agree too.
  EXPECT_GT(levelAfterFirstSecond(runs[0].taken), -40.0);
  const std::vector<float>&a = runs[0].taken, &b = runs[1].taken;
  ASSERT_EQ(a.size(), b.size());
  size_t first = a.size();
  for (size_t i = 0; i < a.size() && first == a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) first = i;
  EXPECT_EQ(first, a.size()) << "the runs differ from frame " << first / 2 << " of " << a.size() / 2
                             << "; the programme went in after " << runs[0].start << " and "
                             << runs[1].start << " frames of the normal path";
}

}  // namespace
}  // namespace quillon
