#include "blocks/restoration/dehummer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "restoration_fixture.h"

namespace quillon {
namespace {

constexpr float kRate = 48000.0f;
constexpr double kFullScale = 32768.0;
const double kHumAmplitude = kFullScale * std::pow(10.0, -30.0 / 20.0);
const double kToneAmplitude = kFullScale * std::pow(10.0, -10.0 / 20.0);
constexpr double kHumHz[] = {50.0, 100.0, 150.0, 250.0};
constexpr double kToneHz[] = {1234.5, 3456.7};

double hum(int32_t c, int64_t i) {
  double v = 0.0;
  for (int32_t k = 0; k < 4; ++k)
    v += kHumAmplitude / (k + 1) * std::sin(2.0 * M_PI * kHumHz[k] * i / kRate + 0.3 * k + c);
  return v;
}

double humAndTones(int32_t c, int64_t i) {
  double v = hum(c, i);
  for (double hz : kToneHz) v += kToneAmplitude * std::sin(2.0 * M_PI * hz * i / kRate + c);
  return v;
}

DehummerSettings filterSettings() {
  DehummerSettings s;
  s.on = 1;
  s.minMedianPosition = 0.5f;
  s.minMultiplier = 1.5f;
  s.avgMultiplier = 1.5f;
  s.sigmaMultiplier = 1.0f;
  s.sigmaSteepness = 0.5f;
  return s;
}

// Trains on hum alone until the block ends training itself, then runs
// frames until the statistics are in force.
int32_t train(RestorationFixture& fx, Dehummer& block, int32_t& frame) {
  block.setTraining(true);
  int32_t trained = 0;
  while (block.training() && trained < 3000) {
    fx.loadFrame(frame++, hum);
    StageCall call = fx.call();
    block.process(call);
    ++trained;
  }
  for (int32_t k = 0; k < 1500 && !block.profileValid(); ++k) {
    fx.loadFrame(frame++, hum);
    StageCall call = fx.call();
    block.process(call);
  }
  return trained;
}

TEST(Dehummer, LearnsHumAndRemovesItWhileTonesPass) {
  RestorationFixture fx(12, 2048, kRate);
  Dehummer block(false, false);
  block.setSettings(filterSettings());
  int32_t frame = 0;
  const int32_t trained = train(fx, block, frame);
  EXPECT_EQ(trained, Dehummer::kCapacity - 1);  // training ends by itself
  ASSERT_TRUE(block.profileValid());
  EXPECT_TRUE(block.profileMatches());

  for (int32_t k = 0; k < 4; ++k) {
    fx.loadFrame(frame++, humAndTones);
    std::vector<float> in(fx.rows.begin(), fx.rows.begin() + 2 * kChannelRowStride);
    StageCall call = fx.call();
    block.process(call);
    for (int32_t c = 0; c < 2; ++c) {
      const float* x = in.data() + c * kChannelRowStride;
      const float* y = fx.rows.data() + c * kChannelRowStride;
      for (double hz : {50.0, 100.0, 150.0}) {
        const double drop =
            dB(toneAmplitude(y, fx.size(), hz, kRate) / toneAmplitude(x, fx.size(), hz, kRate));
        EXPECT_LT(drop, -20.0) << hz << " Hz, channel " << c;
      }
      for (double hz : kToneHz) {
        const double change =
            dB(toneAmplitude(y, fx.size(), hz, kRate) / toneAmplitude(x, fx.size(), hz, kRate));
        EXPECT_NEAR(change, 0.0, 1.0) << hz << " Hz, channel " << c;
      }
    }
  }
  EXPECT_EQ(fx.freeBuffers(), kScratchCount);
}

TEST(Dehummer, RateChangeStopsFilteringAndKeepsTheProfile) {
  RestorationFixture fx(12, 2048, kRate);
  Dehummer block(false, false);
  block.setSettings(filterSettings());
  int32_t frame = 0;
  train(fx, block, frame);
  ASSERT_TRUE(block.profileValid());

  auto runFrame = [&](float rate) {
    fx.geometry.update(fx.size(), fx.geometry.overlap, fx.geometry.order, rate);
    fx.loadFrame(frame++, humAndTones);
    std::vector<float> in(fx.rows.begin(), fx.rows.begin() + fx.size());
    StageCall call = fx.call();
    block.process(call);
    for (int32_t i = 0; i < fx.size(); ++i)
      if (in[i] != fx.rows[i]) return true;  // the frame was filtered
    return false;
  };
  EXPECT_FALSE(runFrame(44100.0f));
  EXPECT_FALSE(block.profileMatches());
  block.reset();  // a reset does not lose the profile either
  EXPECT_TRUE(runFrame(kRate));
  EXPECT_TRUE(block.profileMatches());
}

TEST(Dehummer, UntrainedAndTrainingFramesPassUnchanged) {
  RestorationFixture fx(12, 2048, kRate);
  Dehummer block(false, false);
  block.setSettings(filterSettings());
  for (int32_t f = 0; f < 3; ++f) {
    if (f == 1) block.setTraining(true);
    fx.loadFrame(f, humAndTones);
    std::vector<float> in(fx.rows);
    StageCall call = fx.call();
    block.process(call);
    EXPECT_EQ(in, fx.rows) << "frame " << f;
  }
  EXPECT_EQ(block.framesCollected(), 2);
}

TEST(Dehummer, NothingLeftBetweenIgnoredEndsGivesNoProfile) {
  RestorationFixture fx(10, 512, kRate);
  Dehummer block(true, false);
  DehummerSettings s = filterSettings();
  s.ignoreLowest = 0.5f;
  s.ignoreHighest = 0.5f;
  block.setSettings(s);
  block.setTraining(true);
  int32_t frame = 0;
  for (; frame < 20; ++frame) {
    fx.loadFrame(frame, hum);
    StageCall call = fx.call();
    block.process(call);
  }
  EXPECT_TRUE(block.training());  // the low-latency store wraps; training goes on
  block.setTraining(false);
  for (int32_t k = 0; k < 5; ++k, ++frame) {
    fx.loadFrame(frame, hum);
    std::vector<float> in(fx.rows);
    StageCall call = fx.call();
    block.process(call);
    EXPECT_EQ(in, fx.rows);
  }
  EXPECT_FALSE(block.profileValid());
}

}  // namespace
}  // namespace quillon
