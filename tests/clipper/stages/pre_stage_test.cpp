// The final clipper's look-ahead pre-stage on bursts over the ceiling and on
// quiet programme.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "../clip_signals.h"
#include "blocks/simple_clipper_block.h"
#include "clipper/stages/pre_stage.h"
#include "dsp/chain_stage.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace clip_test {
namespace {

constexpr int32_t kBlock = 2048;
constexpr int32_t kPreOrder = 12;

FrameGeometry geometryOf() {
  FrameGeometry g{};
  g.size = kBlock;
  g.order = kPreOrder;
  g.sampleRate = 48000.0f;
  return g;
}

struct PreStage {
  PreStage() : block(nullptr) { block.preStage = &settings; }
  SimpleClipperBlock block;
  PreStageSettings settings;
  uint8_t toggle = 0;
  std::vector<float> rows = std::vector<float>(2 * kChannelRowStride, 0.0f);

  // Both channels of x (left = x, right = -0.5 x) block by block; returns
  // the left output.
  std::vector<double> run(const std::vector<double>& x) {
    const FrameGeometry g = geometryOf();
    std::vector<double> out(x.size());
    for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
      for (int32_t i = 0; i < kBlock; ++i) {
        rows[i] = float(x[at + i]);
        rows[kChannelRowStride + i] = float(-0.5 * x[at + i]);
      }
      block.prepareStage(&g, kBlock, rows.data(), 2, &toggle);
      for (int32_t i = 0; i < kBlock; ++i) out[at + i] = rows[i];
    }
    return out;
  }
};

PreStageSettings limiterOn(float drive, float level) {
  PreStageSettings s;
  s.enable = s.limiter = s.mode = s.lookAheadLink = s.engage = 1;
  s.drive = drive;
  s.level = level;
  return s;
}

// Tone bursts 6 dB over the limiter's range come out at most 0.1 dB over
// 32767 times the output gain (drive, or drive / level with unity output;
// a level under 0.01 counts as 0.01), for every block, both channel orders.
TEST(PreStage, BurstsSixDbOverStayUnderTheOutputCeiling) {
  struct Case {
    float drive, level;
    uint8_t unity;
    double outputGain;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 0, 1.0},     {0.8f, 1.5f, 0, 0.8},       {1.2f, 2.0f, 1, 0.6},
      {1.0f, 0.005f, 1, 100.0}, {0.5f, 3.0f, 1, 0.5 / 3.0},
  };
  for (const Case& c : cases) {
    PreStage p;
    p.settings = limiterOn(c.drive, c.level);
    p.block.unityOutput = c.unity;
    const double inputGain = std::max<double>(c.level, 0.01) / c.drive;
    std::vector<double> x = toneBursts(16 * kBlock, 1000.0, 40.0, 60.0);
    for (double& v : x) v *= 2.0 * 32767.0 / inputGain;
    const std::vector<double> y = p.run(x);
    const double ceiling = 32767.0 * c.outputGain;
    const double peak = peakOf(y, kBlock, y.size());
    EXPECT_LE(peak, ceiling * std::pow(10.0, 0.1 / 20.0)) << c.drive << " " << c.level;
    // The bursts are limited, not removed.
    EXPECT_GE(peak, 0.8 * ceiling) << c.drive << " " << c.level;
  }
}

// Under the ceiling the pre-stage is the level gain with no delay: the
// block is treated as circular, so its first and last half windows line up
// with the input too.
TEST(PreStage, QuietProgrammeKeepsItsTimingAndTakesTheLevel) {
  PreStage p;
  p.settings = limiterOn(1.0f, 1.5f);
  std::vector<double> x = sine(4 * kBlock, 4000.0 * 48000.0 / 4096.0 / 40.0);
  for (double& v : x) v *= 8000.0;
  const std::vector<double> y = p.run(x);
  double worst = 0.0;
  for (size_t i = kBlock; i < x.size(); ++i) worst = std::max(worst, std::fabs(y[i] - 1.5 * x[i]));
  EXPECT_LT(worst, 0.02);
  EXPECT_EQ(p.block.flag, 1);
  EXPECT_FLOAT_EQ(p.block.gain, 1.5f);
}

// Switched off, the block is untouched and nothing is recorded; the bypass
// byte forces the plain path (the level over the FFT size) even with the
// limiter on; each call flips the channel order.
TEST(PreStage, OffBypassAndChannelOrder) {
  PreStage off;
  off.settings = limiterOn(1.0f, 2.0f);
  off.settings.enable = 0;
  std::vector<double> x = toneBursts(2 * kBlock, 1000.0, 10.0, 10.0);
  for (double& v : x) v *= 90000.0;
  std::vector<double> y = off.run(x);
  for (double& v : x) v = float(v);
  EXPECT_EQ(y, x);
  EXPECT_EQ(off.toggle, 0);
  EXPECT_FLOAT_EQ(off.block.levels[0], 1.0f);

  PreStage bypassed;
  bypassed.settings = limiterOn(1.0f, 2.0f);
  bypassed.block.bypass = 1;
  const FrameGeometry g = geometryOf();
  std::fill(bypassed.rows.begin(), bypassed.rows.end(), 3.0f);
  bypassed.block.prepareStage(&g, kBlock, bypassed.rows.data(), 2, &bypassed.toggle);
  EXPECT_EQ(bypassed.toggle, 1);
  EXPECT_FLOAT_EQ(bypassed.rows[0], 6.0f);
  EXPECT_FLOAT_EQ(bypassed.rows[kChannelRowStride + (1 << kPreOrder) - 1], 6.0f);
  EXPECT_FLOAT_EQ(bypassed.rows[kChannelRowStride + (1 << kPreOrder)], 3.0f);
  bypassed.block.prepareStage(&g, kBlock, bypassed.rows.data(), 2, &bypassed.toggle);
  EXPECT_EQ(bypassed.toggle, 0);
}

// A drive of zero or NaN (a record that never set it) does not make the
// output infinite or NaN.
TEST(PreStage, ZeroOrNanDriveStaysFinite) {
  for (float drive : {0.0f, std::nanf("")}) {
    PreStage p;
    p.settings = limiterOn(drive, 1.0f);
    std::vector<double> x = sine(2 * kBlock, 997.0);
    for (double& v : x) v *= 30000.0;
    const std::vector<double> y = p.run(x);
    for (double v : y) ASSERT_TRUE(std::isfinite(v)) << drive;
  }
}

// The limiter path records the lowest gain it used and, with the peak
// history on, the output peaks per channel and per 2048-sample segment.
TEST(PreStage, LevelStatisticsAndPeakRing) {
  PreStage p;
  p.settings = limiterOn(1.0f, 1.0f);
  p.block.peakHistory = 1;
  std::vector<double> x = sine(8 * kBlock, 997.0);
  for (double& v : x) v *= 2.0 * 32767.0;
  const std::vector<double> y = p.run(x);
  EXPECT_NEAR(p.block.levels[0], 0.5, 0.02);
  EXPECT_FLOAT_EQ(p.block.levels[1], p.block.levels[0]);
  // The right channel (-0.5 x, at the ceiling) shares the limiter's state,
  // whose slow release still holds some of the left's reduction.
  EXPECT_GT(p.block.levels[2], 0.85);
  EXPECT_LE(p.block.levels[2], 1.0);
  const double leftPeak = peakOf(y, 0, y.size());
  EXPECT_NEAR(p.block.values[0], leftPeak, 1e-3 * leftPeak);
  EXPECT_NEAR(p.block.history[p.block.words[1] == 0 ? 63 : p.block.words[1] - 1], leftPeak,
              0.02 * leftPeak);
}

// The "Simple clipper" keys fill the pre-stage record: drive and level
// within their keys' ranges, the relative volume only with the pre-limiter.
TEST(PreStage, SimpleClipperKeysFillTheRecord) {
  struct Case {
    uint8_t enabled, preLimit, lowCpu;
    float preAmp, volume;
    PreStageSettings expected;
  };
  const Case cases[] = {
      {1, 1, 0, 0.8f, 2.0f, {1, 1, 1, 1, 1, 0.8f, 2.0f}},
      {1, 1, 1, 1.2f, 1.5f, {1, 1, 0, 1, 1, 1.2f, 1.5f}},
      {1, 0, 0, 1.0f, 2.5f, {1, 0, 1, 1, 1, 1.0f, 1.0f}},
      {0, 1, 0, 0.0f, 9.0f, {0, 1, 1, 1, 1, 0.1f, 3.0f}},
  };
  auto record = std::make_unique<ProcessingSettings>();
  for (const Case& c : cases) {
    record->PARAM_FinalLimiterEnabled = c.enabled;
    record->PARAM_FinalLimiterPreLimit = c.preLimit;
    record->PARAM_FinalLimiterLowCpu = c.lowCpu;
    record->PARAM_FinalLimiterPreAmp = c.preAmp;
    record->PARAM_FinalLimiterPreLimitVolume = c.volume;
    const PreStageSettings s = preStageSettingsOf(*record);
    EXPECT_EQ(s.enable, c.expected.enable);
    EXPECT_EQ(s.limiter, c.expected.limiter);
    EXPECT_EQ(s.mode, c.expected.mode);
    EXPECT_EQ(s.lookAheadLink, c.expected.lookAheadLink);
    EXPECT_EQ(s.engage, c.expected.engage);
    EXPECT_FLOAT_EQ(s.drive, c.expected.drive);
    EXPECT_FLOAT_EQ(s.level, c.expected.level);
  }
}

// The chain's stage runs the pre-stage on its rows from the bound record:
// bursts 6 dB over come out under 32767 times the pre-amp.
TEST(PreStage, ChainStageLimitsFromTheBoundRecord) {
  auto record = std::make_unique<ProcessingSettings>();
  record->PARAM_FinalLimiterEnabled = 1;
  record->PARAM_FinalLimiterPreLimit = 1;
  record->PARAM_FinalLimiterPreAmp = 0.9f;
  record->PARAM_FinalLimiterPreLimitVolume = 1.0f;
  PreClipStage stage;
  stage.bindRecord(record.get());
  const FrameGeometry g = geometryOf();
  std::vector<double> x = toneBursts(8 * kBlock, 2000.0, 30.0, 30.0);
  std::vector<float> rows(2 * kChannelRowStride);
  uint8_t toggle = 0;
  double peak = 0.0;
  for (int32_t b = 0; b < 8; ++b) {
    for (int32_t i = 0; i < kBlock; ++i)
      rows[i] = rows[kChannelRowStride + i] = float(2.0 * 0.9 * 32767.0 * x[b * kBlock + i]);
    StageCall call{};
    call.geometry = &g;
    call.in = call.out = rows.data();
    call.n = kBlock;
    call.channels = 2;
    call.toggle = &toggle;
    stage.process(call);
    for (int32_t i = 0; b > 0 && i < kBlock; ++i) peak = std::max(peak, double(std::fabs(rows[i])));
  }
  EXPECT_LE(peak, 0.9 * 32767.0 * std::pow(10.0, 0.1 / 20.0));
  EXPECT_GE(peak, 0.8 * 0.9 * 32767.0);
  EXPECT_FLOAT_EQ(stage.makeupGain, 1.0f);
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
