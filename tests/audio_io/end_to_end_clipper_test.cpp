// The whole program with the "Transparent" preset over its first start
// (the final limiter only; composite clipping off, so engine F clips at
// stage FC in simple mode, ceiling 0.98 of full scale; no level stage in
// front to take the drive away) on programme driven 10 dB over full scale:
// what leaves the Normal output peaks at most at that ceiling, is louder
// than the programme turned down to it by more than 2.5 dB and keeps the clipping's products inside
// the audio band (energy above 16 kHz at least 45 dB under the total; a hard clip of the same
// programme puts far more there).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "audio_io/io_configuration.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "program_fixture.h"

namespace quillon {

namespace {

// Pink-like programme: 240 tones spaced evenly in log frequency from 40 Hz
// to 15 kHz, amplitude falling as 1/sqrt(f), random phases, stereo with
// different phases; scaled to the given sample peak.
std::vector<float> programme(int64_t frames, double peak) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * M_PI);
  std::vector<double> x(2 * frames, 0.0);
  for (int32_t k = 0; k < 240; ++k) {
    const double f = 40.0 * std::pow(15000.0 / 40.0, k / 239.0);
    const double a = 1.0 / std::sqrt(f);
    const double p0 = phase(random), p1 = phase(random);
    const double w = 2.0 * M_PI * f / PluginHost::kRate;
    for (int64_t i = 0; i < frames; ++i) {
      x[2 * i] += a * std::sin(w * double(i) + p0);
      x[2 * i + 1] += a * std::sin(w * double(i) + p1);
    }
  }
  double top = 0.0;
  for (double v : x) top = std::max(top, std::fabs(v));
  std::vector<float> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = float(peak * x[i] / top);
  return out;
}

// Energy above `hz` against the total, in dB, of channel 0 of an
// interleaved stretch: Hann-windowed 4,096-point DFTs (in double) of eight
// blocks.
double splatterDb(const std::vector<float>& x, size_t from, double hz) {
  constexpr int32_t kN = 4096;
  std::vector<double> block(kN), c(kN), s(kN);
  for (int32_t i = 0; i < kN; ++i) {
    c[i] = std::cos(2.0 * M_PI * i / kN);
    s[i] = std::sin(2.0 * M_PI * i / kN);
  }
  double above = 1e-30, total = 1e-30;
  for (int32_t b = 0; b < 8; ++b) {
    for (int32_t i = 0; i < kN; ++i)
      block[i] = x[from + 2 * (size_t(b) * kN + i)] * (0.5 - 0.5 * c[i]);
    for (int32_t k = 1; k <= kN / 2; ++k) {
      double re = 0.0, im = 0.0;
      for (int32_t i = 0, j = 0; i < kN; ++i, j = (j + k) & (kN - 1)) {
        re += block[i] * c[j];
        im -= block[i] * s[j];
      }
      const double e = re * re + im * im;
      total += e;
      if (k * double(PluginHost::kRate) / kN > hz) above += e;
    }
  }
  return 10.0 * std::log10(above / total);
}

double rms(const std::vector<float>& x, size_t from, size_t to) {
  double e = 0.0;
  for (size_t i = from; i < to; ++i) e += double(x[i]) * x[i];
  return std::sqrt(e / double(to - from));
}

}  // namespace

TEST(EndToEnd, ProgrammeTenDecibelsHotLeavesAtTheClipperCeiling) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  programBuiltInPresets = &builtInPresetTable;
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  program.beforeLoop = [](InstanceIo& io) { routeThroughPluginHost(io); };
  ASSERT_TRUE(program.start(true));
  ASSERT_TRUE(loadSettings(*program.model(), true, "00150_Quillon_-_Transparent.qls", ID_SAVE_AUDIO,
                           false, -1));
  program.setValue(PARAM_composite_clipper_on, 0);
  PluginHost host;
  ASSERT_TRUE(host.connect(program, kNormalOutput)) << host.error;
  const double drive = std::pow(10.0, 10.0 / 20.0);
  const int64_t frames = 12 * PluginHost::kRate;
  const std::vector<float> in = programme(frames, drive);
  const bool kept = host.exchange(in, 300.0);
  program.stop();
  programBuiltInPresets = nullptr;
  ASSERT_TRUE(kept);
  const size_t end = host.taken.size();
  ASSERT_GT(end, size_t(2 * 6 * PluginHost::kRate));
  // The last four seconds (the outputs fade in first).
  const size_t from = end - 2 * 4 * PluginHost::kRate;
  float peak = 0.0f;
  for (size_t i = from; i < end; ++i) peak = std::max(peak, std::fabs(host.taken[i]));
  const double ceiling = 0.98;
  const double peakDb = 20.0 * std::log10(peak / ceiling);
  // The programme turned down to the ceiling by its peak.
  const double scaledDb = 20.0 * std::log10(rms(in, 0, in.size()) * ceiling / drive);
  const double outDb = 20.0 * std::log10(rms(host.taken, from, end));
  RecordProperty("peak_over_ceiling_db", std::to_string(peakDb));
  RecordProperty("gain_over_scaled_db", std::to_string(outDb - scaledDb));
  const double splatter = splatterDb(host.taken, from, 16000.0);
  RecordProperty("splatter_db", std::to_string(splatter));
  // A hard clip of the same programme at the ceiling, for comparison.
  std::vector<float> hard(in);
  for (float& v : hard) v = std::clamp(v, -float(ceiling), float(ceiling));
  const double hardSplatter = splatterDb(hard, 0, 16000.0);
  RecordProperty("hard_clip_splatter_db", std::to_string(hardSplatter));
  // Within 1 dB of the ceiling: the clipper's overlapping frames can add up
  // over it, which the device's clamp at full scale then holds.
  EXPECT_NEAR(peakDb, 0.0, 1.0);
  EXPECT_GT(outDb - scaledDb, 3.0);
  EXPECT_LT(splatter, -45.0);
  EXPECT_GT(hardSplatter, splatter + 20.0);
}

}  // namespace quillon
