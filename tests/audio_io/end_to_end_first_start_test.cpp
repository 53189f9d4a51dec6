#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "support/hosted_program.h"

namespace quillon {

namespace {

double rmsDb(const std::vector<float>& x, size_t from, size_t to) {
  double e = 0.0;
  for (size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(e / static_cast<double>(to - from) + 1e-30);
}

// The level of the last two seconds of the Normal output, in dBFS, after a
// first start (no settings file: the built-in presets load, the factory
// sound) with the settings `changes` made (each an item and its value, in
// order), for 16 s of 1 kHz at -20 dBFS peak in both channels (the outputs
// fade in first). With `neutral` the "Transparent" preset is loaded first,
// which leaves every stage but the final limiter at its factory default
// (off). NaN when the program did not run the programme through.
double firstStartLevel(const std::vector<std::pair<int32_t, double>>& changes, bool neutral) {
  HostedProgram hosted;
  ProgramFixture& program = hosted.program;
  const double failed = std::nan("");
  if (!hosted.start(neutral)) return failed;
  for (const auto& [id, value] : changes) {
    if (!program.setValue(id, value)) {
      ADD_FAILURE() << "item " << id << " refused " << value;
      return failed;
    }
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
  hosted.stop();
  const size_t end = host.taken.size();
  if (!kept || end <= static_cast<size_t>(2 * 4 * PluginHost::kRate)) return failed;
  return rmsDb(host.taken, end - 2 * 2 * PluginHost::kRate, end);
}

// The level of the tone that went in.
const double kToneDb = 20.0 * std::log10(0.1 / std::sqrt(2.0));
// The dynamics stages' start threshold (dB under full scale) and ratio.
const double kThresholdDb = -10.0;
const double kRatio = 3.0;

}  // namespace

// The first start passes the programme, levelled by the factory sound:
// the AGC raises the quiet tone (-20 dBFS peak) by about 14 dB (-6.2 dBFS
// with the later stages off), the multiband's +6 dB drive goes into
// compression in the tone's band and its output level (0.3) takes 10.5 dB
// off, so the tone leaves above its own level and under the multiband's
// input, -17.5 dBFS within 3 dB; the clipper is not driven.
TEST(EndToEnd, FirstStartPassesTheProgramme) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  const double peakDb = firstStartLevel({}, false) + 10.0 * std::log10(2.0);
  EXPECT_NEAR(peakDb, -7.0 + 20.0 * std::log10(0.3), 3.0);
}

// A station switching on one dynamics stage from the neutral chain still
// hears its programme (with their settings at the record's zero they gave
// silence or -90 dBFS). The start values put every level at 0 dB and every
// threshold 10 dB under full scale at 3:1, so the tone (-20 dBFS peak)
// passes at the level it went in; driven by `driveDb` (through the stage's
// drive, typed as its display shows it), the tone's peak stands above the
// threshold and the stage keeps a third of the excess. One program start
// per case: each case runs in a process of its own.
struct StageSwitch {
  const char* name;
  // The switch, and for stages that a choice selects, the choice first.
  int32_t choice;
  double choiceValue;
  int32_t id;
  // The stage's drive item (-1: none) and its value in dB.
  int32_t drive;
  double driveDb;
};

// Test names stay the same from build to build (not the case's bytes).
void PrintTo(const StageSwitch& s, std::ostream* os) { *os << s.name; }

class FirstStartWithStage : public testing::TestWithParam<StageSwitch> {};

TEST_P(FirstStartWithStage, PassesTheProgramme) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  const StageSwitch& s = GetParam();
  // The MPX power limit (on at start) holds a driven tone's multiplex
  // power at its target: off, so the level is the stage's alone.
  std::vector<std::pair<int32_t, double>> changes{{PARAM_bs412_on, 0.0}};
  if (s.choice >= 0) changes.emplace_back(s.choice, s.choiceValue);
  changes.emplace_back(s.id, 1.0);
  if (s.drive >= 0) changes.emplace_back(s.drive, s.driveDb);
  const double level = firstStartLevel(changes, true);
  const double peakDb = 20.0 * std::log10(0.1) + s.driveDb;
  const double overDb = std::max(0.0, peakDb - kThresholdDb);
  const double want = kToneDb + s.driveDb - overDb * (1.0 - 1.0 / kRatio);
  EXPECT_NEAR(level, want, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, FirstStartWithStage,
    testing::Values(
        StageSwitch{"Agc", -1, 0.0, PARAM_DualbandEnabled, -1, 0.0},
        StageSwitch{"BassClipper", -1, 0.0, PARAM_BassClipper_Enabled, -1, 0.0},
        StageSwitch{"Multiband1", -1, 0.0, PARAM_multiband3_on, -1, 0.0},
        StageSwitch{"Multiband1Driven", -1, 0.0, PARAM_multiband3_on, PARAM_Multiband3_Drive, 20.0},
        StageSwitch{"Multiband2", -1, 0.0, PARAM_multiband5_on, -1, 0.0},
        StageSwitch{"Multiband2Driven", -1, 0.0, PARAM_multiband5_on, PARAM_Multiband5_Drive, 20.0},
        StageSwitch{"NaturalDynamics", -1, 0.0, PARAM_NATURALDYNAMICS_On, -1, 0.0},
        StageSwitch{"AutoEq", -1, 0.0, PARAM_NCME_on, -1, 0.0},
        StageSwitch{"BassEq", -1, 0.0, PARAM_NCME_BASS_on, -1, 0.0},
        StageSwitch{"AgcMultiband", PARAM_Agc_Type12, 2.0, PARAM_DualbandEnabled, -1, 0.0},
        StageSwitch{"PostAgcCompressor", PARAM_Singleband1_on, 1.0, PARAM_DualbandEnabled, -1, 0.0},
        StageSwitch{"WidebandCompressor", -1, 0.0, PARAM_Singleband2_on, -1, 0.0}),
    [](const testing::TestParamInfo<StageSwitch>& info) { return std::string(info.param.name); });

}  // namespace quillon
