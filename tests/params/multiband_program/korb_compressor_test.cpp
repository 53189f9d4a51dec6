// The whole program with the KORB equaliser switched on as a user sets it,
// through a plug-in host: its curve drawn flat at +6 dB (the raw boost is
// the programme itself), its compressor's page settings typed in. A steady
// low tone over the compressor's threshold shows on the compressor's bar
// as the reduction the compressor applies; a quiet one brings the bar back
// to no reduction.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "params/displays/peq_param.h"
#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "processing/display/meter_store.h"
#include "processing/display/meter_tick.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"
#include "support/hosted_program.h"

namespace quillon {

namespace {

constexpr int64_t kHostRate = PluginHost::kRate;
constexpr double kChainFullScale = 32768.0;

// A 60 Hz tone in both channels: `loudSeconds` at `loud` (of full scale),
// then `quietSeconds` at `quiet`.
std::vector<float> lowTone(double loud, double loudSeconds, double quiet, double quietSeconds) {
  const size_t split = static_cast<size_t>(loudSeconds * kHostRate);
  std::vector<float> x(2 * (split + static_cast<size_t>(quietSeconds * kHostRate)), 0.0f);
  for (size_t i = 0; i < x.size() / 2; ++i) {
    const double a = i < split ? loud : quiet;
    x[2 * i] = x[2 * i + 1] = float(a * std::sin(2.0 * M_PI * 60.0 * double(i) / kHostRate));
  }
  return x;
}

// The compressor bar's newest reading of channel 0 in dB (NaN before any).
double barDb(const MeterStore& store) {
  const MeterTrace* t = store.sets[kSetKorbCompressor].traces[0].load();
  if (!t) return NAN;
  const int32_t p = t->writePos.load();
  if (p == 0) return NAN;
  return 20.0 * std::log10(t->meter[p - 1]);
}

}  // namespace

TEST(KorbProgram, CompressorBarShowsTheReductionOfTheBoost) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  HostedProgram hosted;
  ProgramFixture& program = hosted.program;
  ASSERT_TRUE(hosted.start());
  // The curve as a user draws it: every point at +6.02 dB.
  auto* curve = dynamic_cast<PPeq*>(program.model()->getParam(PARAM_korb_equalizer_peq));
  ASSERT_NE(curve, nullptr);
  for (int32_t i = 0; i < curve->pointCount; ++i) curve->setFloatAt(i, 20.0f * std::log10(2.0f));
  program.setValue(PARAM_korb_on, 1);
  program.setValue(PARAM_korb_equalizer_on, 1);
  program.setValue(PARAM_korb_before_mb, 0);
  program.setText(PARAM_korb_Singleband_threshold, "-30");
  program.setText(PARAM_korb_Singleband_ratio, "4");
  // The attack and release as the page shows them: a quarter and 0.4 of
  // what the compressor is given.
  program.setText(PARAM_korb_Singleband_downspeed, "0.125");
  program.setText(PARAM_korb_Singleband_upspeed, "800");
  const ProcessingSettings& r = *program.common()->settings;
  EXPECT_EQ(loadSetting(r.PARAM_korb_on), 1);
  EXPECT_EQ(loadSetting(r.PARAM_korb_equalizer_on), 1);
  const double threshold = loadSetting(r.PARAM_korb_Singleband_threshold);
  EXPECT_NEAR(threshold, kChainFullScale * std::pow(10.0, -1.5), 1.0);
  EXPECT_EQ(loadSetting(r.PARAM_korb_Singleband_ratio), 4.0f);
  EXPECT_EQ(loadSetting(r.PARAM_korb_Singleband_downspeed), 0.5f);
  EXPECT_EQ(loadSetting(r.PARAM_korb_Singleband_upspeed), 2000.0f);
  MeterStore* store = program.common()->meters;
  ASSERT_NE(store, nullptr);

  PluginHost host;
  ASSERT_TRUE(host.connect(program, kNormalOutput)) << host.error;
  // At the wall clock's pace, so that the meter tick reads the compressor
  // as the programme goes: 6 s at -12 dBFS, whose boost lies 18 dB over the
  // threshold, then 6 s at -46 dBFS, whose boost lies under it. The bar is
  // read as the output of each part's last half second comes back (the
  // processing is then further on in the same part).
  const double loud = 0.25, quiet = 0.005;
  host.realTimeChunk = 1024;
  double loudDb = NAN, quietDb = NAN;
  int64_t taken = 0;
  host.onTaken = [&](const float*, const float*, int32_t frames) {
    taken += frames;
    const double at = double(taken) / double(kHostRate);
    if (at > 5.0 && at < 5.5) loudDb = barDb(*store);
    if (at > 11.0 && at < 11.5) quietDb = barDb(*store);
  };
  ASSERT_TRUE(host.exchange(lowTone(loud, 6.0, quiet, 6.0), 300.0)) << host.error;
  ASSERT_GT(taken, 11 * kHostRate) << "the output did not come back";
  // Held 13.5 dB down at ratio 4 by the static curve (the engine reads a
  // sine's peak up to about 0.7 dB low, so up to 0.6 dB less).
  const double held = 20.0 * std::log10(std::pow(threshold / (loud * kChainFullScale), 0.75));
  EXPECT_GE(loudDb, held - 0.1) << "the compressor's reduction, static curve " << held << " dB";
  EXPECT_LE(loudDb, held + 0.8) << "the compressor's reduction, static curve " << held << " dB";
  EXPECT_NEAR(quietDb, 0.0, 0.1) << "no reduction";
  RecordProperty("loud_bar_db", std::to_string(loudDb));
  RecordProperty("quiet_bar_db", std::to_string(quietDb));
  hosted.stop();
}

}  // namespace quillon
