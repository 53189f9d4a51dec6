// The whole program with the KORB equaliser switched on as a user sets it,
// through a plug-in host: its curve drawn flat at +6 dB (the raw boost is
// the programme itself), its compressor's page settings typed in. A steady
// low tone over the compressor's threshold shows on the compressor's bar
// as the reduction the compressor applies; a quiet one brings the bar back
// to no reduction.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "params/peq_param.h"
#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "processing/display/meter_store.h"
#include "processing/display/meter_tick.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"
#include "support/hosted_program.h"

namespace quillon {

namespace {

constexpr int64_t kRate = PluginHost::kRate;
constexpr double kFullScale = 32768.0;

// Seconds of a 60 Hz tone at `amplitude` (of full scale) in both channels.
std::vector<float> lowTone(double amplitude, double seconds) {
  std::vector<float> x(2 * static_cast<size_t>(seconds * kRate), 0.0f);
  for (size_t i = 0; i < x.size() / 2; ++i)
    x[2 * i] = x[2 * i + 1] = float(amplitude * std::sin(2.0 * M_PI * 60.0 * double(i) / kRate));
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
  program.setValue(PARAM_korb_Singleband_downspeed, 0.5);
  program.setValue(PARAM_korb_Singleband_upspeed, 2000.0);
  const ProcessingSettings& r = *program.common()->settings;
  EXPECT_EQ(loadSetting(r.PARAM_korb_on), 1);
  EXPECT_EQ(loadSetting(r.PARAM_korb_equalizer_on), 1);
  const double threshold = loadSetting(r.PARAM_korb_Singleband_threshold);
  EXPECT_NEAR(threshold, kFullScale * std::pow(10.0, -1.5), 1.0);
  EXPECT_EQ(loadSetting(r.PARAM_korb_Singleband_ratio), 4.0f);
  EXPECT_EQ(loadSetting(r.PARAM_korb_Singleband_downspeed), 0.5f);
  EXPECT_EQ(loadSetting(r.PARAM_korb_Singleband_upspeed), 2000.0f);
  MeterStore* store = program.common()->meters;
  ASSERT_NE(store, nullptr);

  PluginHost host;
  ASSERT_TRUE(host.connect(program, kNormalOutput)) << host.error;
  // -12 dBFS: the boost 18 dB over the threshold, held 13.5 dB down at
  // ratio 4 (the engine reads a sine's peak up to about 0.7 dB low).
  const double loud = 0.25;
  ASSERT_TRUE(host.exchange(lowTone(loud, 6.0), 300.0)) << host.error;
  const double held = 20.0 * std::log10(std::pow(threshold / (loud * kFullScale), 0.75));
  const double loudDb = barDb(*store);
  EXPECT_GE(loudDb, held - 0.1) << "the compressor's reduction, static curve " << held << " dB";
  EXPECT_LE(loudDb, held + 0.8) << "the compressor's reduction, static curve " << held << " dB";
  // -46 dBFS: its boost under the threshold.
  ASSERT_TRUE(host.exchange(lowTone(0.005, 6.0), 300.0)) << host.error;
  EXPECT_NEAR(barDb(*store), 0.0, 0.1) << "no reduction";
  hosted.stop();
}

}  // namespace quillon
