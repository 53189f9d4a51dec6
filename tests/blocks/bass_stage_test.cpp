#include "blocks/restoration/bass_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "blocks_helpers.h"
#include "restoration_fixture.h"

namespace quillon {
namespace {

BassBandSettings band() {
  BassBandSettings s;
  s.volume = 1.0f;
  s.steepness = 1.0f;
  s.peakHz = 60.0f;
  s.upperSlope = 24.0f;
  s.lookAt = 3.0f;
  s.preringLevel = 1.0f;
  s.voiceHz = 150.0f;
  s.voiceRumble = 1.0f;
  s.outputFactor = 1.0f;
  return s;
}

double bassInput(int32_t c, int64_t i) {
  return 6000.0 * std::sin(2.0 * M_PI * 45.0 * i / kRate + c) +
         3000.0 * std::sin(2.0 * M_PI * 1000.0 * i / kRate);
}

// Runs frames of `signal` through band 1 and answers the largest output
// sample of the last frame's middle.
double runBassStage(RestorationFixture& fx, BassStage& stage,
                    const std::function<double(int32_t, int64_t)>& signal, float reduction,
                    float likelihood, int32_t frames = 4) {
  double peak = 0.0;
  for (int32_t f = 0; f < frames; ++f) {
    fx.loadFrame(f, signal);
    StageCall call = fx.call(true);
    stage.generate(call, 1, reduction, likelihood);
    peak = 0.0;
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 1024; i < 3072; ++i)
        peak = std::max(peak, std::fabs(double{fx.output[c * kChannelRowStride + i]}));
  }
  return peak;
}

TEST(BassStage, SilentWhenItsGainIsZero) {
  struct Case {
    const char* name;
    float volume;
    float reduction;
    float likelihood;
  };
  const Case cases[] = {
      {"volume 0", 0.0f, 0.0f, 0.0f},
      {"full speech reduction on speech", 1.0f, 1.0f, 1.0f},
  };
  for (const Case& k : cases) {
    RestorationFixture fx(12, 1024, kRate);
    BassStage stage;
    BassBandSettings s = band();
    s.volume = k.volume;
    stage.setBandSettings(1, s);
    EXPECT_EQ(runBassStage(fx, stage, bassInput, k.reduction, k.likelihood), 0.0) << k.name;
    EXPECT_EQ(fx.freeBuffers(), kScratchCount) << k.name;
  }
}

TEST(BassStage, GeneratesBassFromTheLowsOnly) {
  RestorationFixture fx(12, 1024, kRate);
  BassStage stage;
  stage.setBandSettings(1, band());
  const double peak = runBassStage(fx, stage, bassInput, 0.0f, 0.0f);
  EXPECT_GT(peak, 1.0);
  // The added signal lies in the lows: its 1 kHz content is far below its bass.
  const float* out = fx.output.data() + 1024;
  const double low = toneAmplitude(out, 2048, 90.0, kRate) + toneAmplitude(out, 2048, 45.0, kRate);
  const double high = toneAmplitude(out, 2048, 1000.0, kRate);
  EXPECT_GT(dB(low / std::max(high, 1e-9)), 30.0);
  // Silence in, silence out; and nothing below the voices gives nothing.
  EXPECT_EQ(runBassStage(
                fx, stage, [](int32_t, int64_t) { return 0.0; }, 0.0f, 0.0f),
            0.0);
  BassStage other;
  other.setBandSettings(1, band());
  RestorationFixture fx2(12, 1024, kRate);
  const double voiceOnly = runBassStage(
      fx2, other,
      [](int32_t, int64_t i) { return 6000.0 * std::sin(2.0 * M_PI * 1500.0 * i / kRate); }, 0.0f,
      0.0f, 8);
  EXPECT_LT(voiceOnly, 0.05 * peak);
}

TEST(BassStage, HalfTheSpeechLikelihoodHalvesTheOutput) {
  RestorationFixture a(12, 1024, kRate), b(12, 1024, kRate);
  BassStage one, two;
  one.setBandSettings(1, band());
  two.setBandSettings(1, band());
  const double full = runBassStage(a, one, bassInput, 1.0f, 0.0f);
  const double half = runBassStage(b, two, bassInput, 1.0f, 0.5f);
  EXPECT_NEAR(half / full, 0.5, 1e-4);
}

// The band's meter, which the KORB place's generated bass bars show: per
// channel and frame k / 32768 x sqrt((1 + the sum of D^2) / the sum of Wo^2),
// D the frame's added signal and Wo the output window (the frames the band
// gets carry Wo, so this is the added signal's RMS as the frame holds it,
// relative to full scale); the meter keeps the largest since a restart.
// Without the spectral limit the band writes k D, so the level is computed
// here in double from what it wrote.
TEST(BassStage, MeterIsTheAddedLevelOverTheOutputWindowsEnergy) {
  RestorationFixture fx(12, 2048, kRate);
  BassStage stage;
  BassBandSettings s = band();
  s.steepness = 0.0f;  // no spectral limit: the output is k D
  s.volume = 0.5f;
  stage.setBandSettings(1, s);
  const double k = 0.5;
  double windowEnergy = 0.0;
  for (int32_t i = 0; i < fx.size(); ++i)
    windowEnergy += double{fx.windows.Wo[i]} * fx.windows.Wo[i];
  double largest[2] = {0.0, 0.0};
  for (int32_t f = 0; f < 6; ++f) {
    fx.loadFrame(f, bassInput);
    StageCall call = fx.call(true);
    stage.generate(call, 1, 0.0f, 0.0f);
    for (int32_t c = 0; c < 2; ++c) {
      double added = 1.0;
      for (int32_t i = 0; i < fx.size(); ++i) {
        const double d = fx.output[c * kChannelRowStride + i] / k;
        added += d * d;
      }
      largest[c] = std::max(largest[c], k / 32768.0 * std::sqrt(added / windowEnergy));
    }
    if (f == 2) {
      // Read and restarted: the next frame starts the meter again.
      for (int32_t c = 0; c < 2; ++c) {
        EXPECT_NEAR(stage.band(1).meter(c), largest[c], 1e-5 * largest[c]) << c;
        stage.band(1).requestMeterRestart(c);
        largest[c] = 0.0;
      }
    }
  }
  for (int32_t c = 0; c < 2; ++c) {
    EXPECT_GT(largest[c], 1e-3) << c;
    EXPECT_NEAR(stage.band(1).meter(c), largest[c], 1e-5 * largest[c]) << c;
  }
}

// The place's display: the chain hands the rows before and after the
// generated bass; channel 0's lowest 65 bins of the crossfade-weighted frame
// go into one row's "before" and "after" halves.
TEST(BassStage, DisplayRowsHoldTheLowestBinsBeforeAndAfter) {
  for (int32_t overlap : {2048, 3072}) {
    RestorationFixture fx(12, overlap, 48000.0f);
    BassStage stage;
    SpectrumHistory* d = stage.display();
    ASSERT_NE(d, nullptr);
    fx.loadFrame(0, [](int32_t c, int64_t i) {
      return (c + 1) * 3000.0 * std::sin(2.0 * M_PI * 70.0 * i / 48000.0) +
             500.0 * std::sin(2.0 * M_PI * 180.0 * i / 48000.0);
    });
    auto expected = [&](int32_t k) {
      std::vector<float> x(fx.rows.begin(), fx.rows.begin() + 4096);
      if (!fx.geometry.longOverlap)
        for (int32_t i = 0; i < 4096; ++i) x[i] *= fx.windows.Wc[i];
      double re = 0.0, im = 0.0;
      for (int32_t i = 0; i < 4096; ++i) {
        re += x[i] * std::cos(2.0 * M_PI * k * i / 4096.0);
        im -= x[i] * std::sin(2.0 * M_PI * k * i / 4096.0);
      }
      return std::sqrt(re * re + im * im);
    };
    StageCall call = fx.call();
    stage.recordInput(call, 64);
    const int32_t row = d->updateCount.load() % SpectrumHistory::kRows;
    ASSERT_EQ(d->updateCount.load(), 1);
    std::vector<double> before(65);
    for (int32_t k = 0; k <= 64; ++k) before[k] = expected(k);
    for (float& v : fx.rows) v *= 2.0f;  // the stage doubled the programme
    stage.recordOutput(call, 64);
    EXPECT_EQ(d->updateCount.load(), 1);  // the output shares the input's row
    double largest = 0.0;
    for (int32_t k = 0; k <= 64; ++k) {
      EXPECT_NEAR(d->beforeRow(0, row)[k], before[k], 1e-4 * before[k] + 0.05) << k;
      EXPECT_NEAR(d->afterRow(0, row)[k], 2.0 * before[k], 2e-4 * before[k] + 0.1) << k;
      largest = std::max(largest, 2.0 * before[k]);
    }
    EXPECT_EQ(d->beforeRow(0, row)[SpectrumHistory::kCountSlot], 64.0f);
    EXPECT_EQ(d->afterRow(0, row)[SpectrumHistory::kCountSlot], 64.0f);
    EXPECT_NEAR(d->rowMax[0][row], largest, 2e-4 * largest);
  }
}

}  // namespace
}  // namespace quillon
