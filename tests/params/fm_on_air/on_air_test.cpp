// The FM output of the whole program at 192 kHz as a station runs it (a
// first start, the FM output switched on, BS.412 on as it starts), measured
// here in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "params/model/model.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "program_fixture.h"
#include "runtime/common_base.h"

namespace quillon {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kRate = 192000;

std::complex<double> component(const std::vector<double>& x, double hz, size_t from, size_t to) {
  std::complex<double> sum = 0;
  const double w = 2 * kPi * hz / kRate;
  for (size_t n = from; n < to; ++n) sum += x[n] * std::polar(1.0, -w * static_cast<double>(n));
  return 2.0 * sum / static_cast<double>(to - from);
}

struct AirRun {
  std::vector<double> mpx, normalLeft, normalRight;
  std::string error;
};

AirRun runOnAir(const std::vector<float>& in, const std::function<void(ProgramFixture&)>& adjust,
                bool firstStartFade, int32_t rate = kRate, bool fm = true) {
  AirRun run;
  programBuiltInPresets = &builtInPresetTable;
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  char home[] = "/tmp/quillon-on-air-XXXXXX";
  if (mkdtemp(home) != nullptr) program.homeFolder = home;
  program.beforeLoop = [firstStartFade, rate, fm](InstanceIo& io) {
    routeThroughPluginHost(io, kPluginNormalOutputRecord, rate);
    if (fm) routeCompositeThroughPluginHost(io, rate);
    if (!firstStartFade) io.settingsLoadFailed = false;
  };
  if (!program.start(true)) {
    run.error = "the program did not start";
  } else if (fm && !program.setValue(PARAM_FM_Enabled, 1)) {
    run.error = "the FM output could not be switched on";
  } else {
    adjust(program);
    PluginHost host;
    host.rate = rate;
    host.taken.reserve(in.size());
    host.compositeTaken.reserve(in.size() / 2);
    if (!host.connect(program, kNormalOutput, fm)) {
      run.error = host.error;
    } else if (!host.exchange(in, 40.0 * in.size() / 2 / rate)) {
      run.error = "the instance did not keep up: " + host.error;
    }
    run.mpx.assign(host.compositeTaken.begin(), host.compositeTaken.end());
    for (size_t i = 0; i < host.taken.size() / 2; ++i) {
      run.normalLeft.push_back(host.taken[2 * i]);
      run.normalRight.push_back(host.taken[2 * i + 1]);
    }
  }
  program.stop();
  programBuiltInPresets = nullptr;
  return run;
}

// A low-level multitone, mono, as a sweep's points measured at once: each
// tone's complex amplitude over the same stretch. At -70 dBFS a tone each
// lies under the AGC's gate, where the stages are linear; at -50 dBFS the
// AGC brings the tones up to programme level, where the clippers shape the
// highs of the one pass both outputs share, harder with the transmitter's
// emphasis on.
// The top tone inside the FM low-pass's 15 kHz band edge (a first start has
// it on), which takes 15 kHz itself out of the composite.
const double kTones[] = {100.0, 1000.0, 3000.0, 5000.0, 7000.0, 10000.0, 12000.0, 14500.0};

std::vector<float> lowLevelTones(double seconds) {
  std::vector<float> in(2 * static_cast<size_t>(seconds * kRate), 0.0f);
  for (size_t i = 0; i < in.size() / 2; ++i) {
    double v = 0;
    int k = 0;
    for (double f : kTones) v += std::sin(2 * kPi * f * static_cast<double>(i) / kRate + 0.7 * k++);
    in[2 * i] = in[2 * i + 1] = static_cast<float>(0.0003 * v);
  }
  return in;
}

// Each tone's level in dB against the 100 Hz tone's, over the last two
// seconds before the chain's delay.
std::vector<double> responseDb(const std::vector<double>& x) {
  const size_t to = x.size() - kRate / 4, from = to - 2 * kRate;
  const double reference = std::abs(component(x, kTones[0], from, to));
  std::vector<double> db;
  for (double f : kTones)
    db.push_back(20.0 * std::log10(std::abs(component(x, f, from, to)) / reference));
  return db;
}

// A first-order pre-emphasis of time constant tau at f against 100 Hz.
double emphasisDb(double tau, double f) {
  auto power = [tau](double hz) { return 1.0 + std::pow(2.0 * kPi * hz * tau, 2.0); };
  return 10.0 * std::log10(power(f) / power(100.0));
}

// "Pre-emphasize" puts the chosen curve on the transmitter's signal: the
// composite's sum signal against the Normal output (the same programme as
// the processing left it) rises as the time constant says, and stays flat
// with it off; the Normal output keeps its balance either way.
TEST(OnAir, PreEmphasisShapesTheCompositeAndLeavesTheNormalOutputFlat) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  const std::vector<float> in = lowLevelTones(6.0);
  struct Case {
    const char* name;
    int32_t on, time;  // "Pre-emphasize", "Pre-emphasis time" (0: 50 us, 1: 75 us)
    double tau;
  };
  const Case cases[] = {{"off", 0, 0, 0.0}, {"50 us", 1, 0, 50e-6}, {"75 us", 1, 1, 75e-6}};
  std::vector<double> normalOff;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AirRun run = runOnAir(
        in,
        [&](ProgramFixture& p) {
          // A first start sends it at 50 us: that case changes nothing.
          if (c.time != 0) {
            EXPECT_TRUE(p.setValue(PARAM_FM_PreemphasisTime, c.time));
          }
          if (c.on == 0) {
            EXPECT_TRUE(p.setValue(PARAM_FM_PreemphasisEnabled, 0));
          }
        },
        false);
    ASSERT_TRUE(run.error.empty()) << run.error;
    ASSERT_GT(run.mpx.size(), static_cast<size_t>(3 * kRate));
    const std::vector<double> mpx = responseDb(run.mpx), normal = responseDb(run.normalLeft);
    for (size_t k = 1; k < mpx.size(); ++k) {
      const double f = kTones[k];
      EXPECT_NEAR(mpx[k] - normal[k], emphasisDb(c.tau, f), 1.0) << f << " Hz";
      if (!normalOff.empty()) {
        EXPECT_NEAR(normal[k], normalOff[k], 1.0) << f << " Hz, Normal output";
      }
    }
    if (normalOff.empty()) normalOff = normal;
  }
}

// A first start sends the FM signal through the transmitter low-pass, and
// an engineer who ticks it off and on again leaving its frequency alone
// gets it back: in the composite, against the same run with it off, the
// highs up to 15 kHz keep their level (10 kHz within 1 dB) and a 17 kHz
// tone, between the cut-off and the 19 kHz pilot, is stopped. At a cut-off
// of 0 Hz the switch took the whole programme off the air.
TEST(OnAir, FmLowpassTickedOnPassesTheHighsAndStopsBelowThePilot) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  const double tones[] = {1000.0, 10000.0, 17000.0};
  std::vector<float> in(2 * static_cast<size_t>(6.0 * kRate), 0.0f);
  for (size_t i = 0; i < in.size() / 2; ++i) {
    double v = 0;
    int k = 0;
    for (double f : tones) v += std::sin(2 * kPi * f * static_cast<double>(i) / kRate + 0.7 * k++);
    in[2 * i] = in[2 * i + 1] = static_cast<float>(0.0003 * v);
  }
  std::vector<double> levels[2];
  for (int on = 0; on < 2; ++on) {
    SCOPED_TRACE(on ? "low-pass on" : "low-pass off");
    const AirRun run = runOnAir(
        in,
        [&](ProgramFixture& p) {
          // On as a first start has it; off ticked by hand.
          if (!on) {
            EXPECT_TRUE(p.setValue(PARAM_FM_LowpassFilterFrequency_Enabled, 0));
          }
        },
        false);
    ASSERT_TRUE(run.error.empty()) << run.error;
    ASSERT_GT(run.mpx.size(), static_cast<size_t>(3 * kRate));
    const size_t to = run.mpx.size() - kRate / 4, from = to - 2 * kRate;
    for (double f : tones)
      levels[on].push_back(20.0 * std::log10(std::abs(component(run.mpx, f, from, to)) + 1e-30));
  }
  RecordProperty("at_1k_db", std::to_string(levels[1][0] - levels[0][0]));
  RecordProperty("at_10k_db", std::to_string(levels[1][1] - levels[0][1]));
  RecordProperty("at_17k_db", std::to_string(levels[1][2] - levels[0][2]));
  EXPECT_NEAR(levels[1][0], levels[0][0], 1.0) << "1 kHz";
  EXPECT_NEAR(levels[1][1], levels[0][1], 1.0) << "10 kHz";
  EXPECT_LT(levels[1][2], levels[0][2] - 30.0) << "17 kHz";
}

}  // namespace
}  // namespace quillon
