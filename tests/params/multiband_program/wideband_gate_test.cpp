// The whole program with Multiband 1 alone in its engine kind, through a
// plug-in host: the wideband release gate, set as a user sets it, holds the
// bands' gains through a passage under its freeze level, where without it
// they recover; over the slowdown level the gate leaves the release alone,
// and between the two levels it slows the release by the input's place
// between them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"
#include "support/hosted_program.h"

namespace quillon {

namespace {

constexpr int64_t kRate = PluginHost::kRate;
// The programme's full scale in the chain's own units, which the gate's
// levels are given in.
constexpr double kFullScale = 32768.0;

// Stereo 1 kHz after 11 s of silence (the first start fades the outputs
// in): 3 s at -6 dBFS, which the band compresses, then 5 s at -46 dBFS,
// under the band's threshold and under a -30 dB gate.
constexpr double kLoud = 0.5, kQuiet = 0.005;
constexpr int64_t kSilence = 11 * kRate, kLoudFrames = 3 * kRate, kQuietFrames = 5 * kRate;

std::vector<float> programme() {
  const int64_t frames = kSilence + kLoudFrames + kQuietFrames + 2 * kRate;
  std::vector<float> x(2 * frames, 0.0f);
  for (int64_t i = kSilence; i < kSilence + kLoudFrames + kQuietFrames; ++i) {
    const double a = i < kSilence + kLoudFrames ? kLoud : kQuiet;
    const float v = float(a * std::sin(2.0 * M_PI * 1000.0 * double(i) / kRate));
    x[2 * i] = x[2 * i + 1] = v;
  }
  return x;
}

// RMS of channel 0 over frames [from, to) of an interleaved stretch, in dB.
double levelDb(const std::vector<float>& x, int64_t from, int64_t to) {
  double e = 0.0;
  for (int64_t i = from; i < to; ++i) e += double(x[2 * i]) * x[2 * i];
  return 10.0 * std::log10(e / double(to - from) + 1e-30);
}

struct GateRun {
  std::vector<float> out;
  int64_t quietStart = -1;  // the output frame where the quiet passage begins
};

// The Normal output of the programme with "Transparent" loaded over the
// first start and Multiband 1 switched on in its engine kind ("New") with
// one band: threshold -24 dB, ratio 10, 10 ms attack, release 3 s for
// 10 dB; the gate's freeze and slowdown levels given in dB as the page
// shows them (-200: off), its speed x20 (the key follows the input about
// 20 times as fast as the band releases: within a tenth of a second).
GateRun throughMultiband1(const char* freezeDb, const char* slowdownDb) {
  HostedProgram hosted;
  ProgramFixture& program = hosted.program;
  GateRun run;
  const std::vector<float> in = programme();
  if (hosted.start()) {
    // A value already in place leaves its item unchanged (no edit to
    // report): what counts is what the processing record holds after.
    program.setValue(PARAM_multiband3_on, 1);
    program.setValue(PARAM_Multiband34_Type12, 2);
    program.setValue(PARAM_Multiband3_Bands, 1);
    program.setText(PARAM_Multiband3_threshold_band0, "-24");
    program.setText(PARAM_Multiband3_ratio_band0, "10");
    program.setText(PARAM_Multiband3_downspeed_band0, "10");
    program.setText(PARAM_Multiband3_upspeed_band0, "3000");
    program.setText(PARAM_Multiband4_gate_threshold_hard, freezeDb);
    program.setText(PARAM_Multiband4_gate, slowdownDb);
    program.setText(PARAM_Multiband4_gate_speed, "20");
    const ProcessingSettings& r = *program.common()->settings;
    EXPECT_EQ(loadSetting(r.PARAM_multiband3_on), 1);
    EXPECT_EQ(loadSetting(r.PARAM_Multiband34_Type12), 2);
    EXPECT_EQ(loadSetting(r.PARAM_Multiband3_Bands), 1);
    EXPECT_NEAR(loadSetting(r.PARAM_Multiband3_threshold_band0), kFullScale / std::pow(10.0, 1.2),
                1.0);
    const double freeze = kFullScale * std::pow(10.0, std::atof(freezeDb) / 20.0);
    const double slowdown = kFullScale * std::pow(10.0, std::atof(slowdownDb) / 20.0);
    EXPECT_NEAR(loadSetting(r.PARAM_Multiband4_gate_threshold_hard), freeze, 0.3 + 1e-3 * freeze);
    EXPECT_NEAR(loadSetting(r.PARAM_Multiband4_gate), std::max(slowdown, freeze),
                0.3 + 1e-3 * slowdown);
    EXPECT_EQ(loadSetting(r.PARAM_Multiband4_gate_speed), 20.0f);
    PluginHost host;
    if (!host.connect(program, kNormalOutput)) {
      ADD_FAILURE() << host.error;
    } else if (!host.exchange(in, 300.0)) {
      ADD_FAILURE() << host.error;
    } else {
      run.out = std::move(host.taken);
    }
  }
  hosted.stop();
  if (run.out.empty()) return run;
  // The output's first programme frame marks the latency; the quiet
  // passage starts the loud one's length after it.
  int64_t onset = 0;
  const int64_t frames = int64_t(run.out.size() / 2);
  while (onset < frames && std::fabs(run.out[2 * onset]) < 1e-3f) ++onset;
  if (onset < frames) run.quietStart = onset + kLoudFrames;
  return run;
}

// How far the quiet passage's level rises from its half second after
// 0.2 s (the band's attack and the split's frame) to the half second after
// 4 s: 3.8 s between the two.
double recoveryDb(const GateRun& run) {
  const int64_t q = run.quietStart;
  return levelDb(run.out, q + 4 * kRate, q + 4 * kRate + kRate / 2) -
         levelDb(run.out, q + kRate / 5, q + kRate / 5 + kRate / 2);
}

}  // namespace

TEST(MultibandProgram, WidebandGateHoldsTheBandGainsUnderItsFreezeLevel) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  struct Case {
    const char* what;
    const char *freezeDb, *slowdownDb;
  };
  // Off is the items' lowest positions (0.3 and under: no gate).
  const Case cases[] = {{"gate off", "-200", "-200"},
                        {"freeze and slowdown at -30 dB", "-30", "-30"},
                        {"both at -70 dB, under the quiet passage", "-70", "-70"},
                        {"freeze -70 dB, slowdown -30 dB", "-70", "-30"}};
  double recovery[std::size(cases)] = {};
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].what);
    const GateRun run = throughMultiband1(cases[k].freezeDb, cases[k].slowdownDb);
    ASSERT_FALSE(run.out.empty());
    ASSERT_GE(run.quietStart, 0) << "no programme came back";
    ASSERT_LE(2 * (run.quietStart + 5 * kRate), int64_t(run.out.size()));
    recovery[k] = recoveryDb(run);
    RecordProperty(std::string("recovery_db_") + std::to_string(k), std::to_string(recovery[k]));
  }
  // Without the gate the compressed band recovers through the quiet
  // passage; frozen, its gain (so the level of a steady tone) stays where
  // the loud passage left it; a gate under the passage's level gives the
  // release its full speed again.
  EXPECT_GT(recovery[0], 3.0);
  EXPECT_LT(std::fabs(recovery[1]), 0.5);
  EXPECT_NEAR(recovery[2], recovery[0], 0.5);
  // Between the two levels the key is the envelope's place between them:
  // the tone's mean magnitude (2/pi of its peak) against -70 and -30 dB,
  // and the release runs at that share of its speed (10 dB in 3 s) over
  // the 3.8 s between the two measurements, while the band is still short
  // of its full gain.
  const double envelope = 2.0 / M_PI * kQuiet * kFullScale;
  const double low = kFullScale * std::pow(10.0, -70.0 / 20.0);
  const double high = kFullScale * std::pow(10.0, -30.0 / 20.0);
  const double key = (envelope - low) / (high - low);
  EXPECT_NEAR(recovery[3], key * 10.0 / 3.0 * 3.8, 0.3);
  EXPECT_LT(recovery[3], recovery[0] - 3.0);
}

}  // namespace quillon
