// The bass protection stage on bass tones: the clipped low band, and no bin
// of the result louder than the input's.

#include "blocks/bass_protection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "blocks_helpers.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"

namespace quillon {
namespace {

constexpr int32_t kN = 2048;

class BassProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    createFftSetups();
    ws.block = nullptr;
    ws.work = allocWorkBuffer();
    pool = std::make_unique<ScratchPool>();
    g.update(kN, 0, 11, 48000.0f);
    g.pool = pool.get();
  }
  void TearDown() override {
    alignedFree(ws.work);
    releaseFftSetups();
  }
  FftWorkspace ws{};
  std::unique_ptr<ScratchPool> pool;
  FrameGeometry g{};
};

// Interleaved pairs: a bass tone (bin-centred) plus a mid tone.
std::vector<float> pairs(double bass, double mid) {
  std::vector<float> x(2 * kN);
  for (int32_t i = 0; i < kN; ++i) {
    const double v = bass * std::sin(2 * kPi * 3 * i / kN) + mid * std::sin(2 * kPi * 40 * i / kN);
    x[2 * i] = float(v);
    x[2 * i + 1] = float(0.8 * v);
  }
  return x;
}

double binAmplitude(const std::vector<float>& x, int32_t channel, int32_t bin) {
  double re = 0.0, im = 0.0;
  for (int32_t i = 0; i < kN; ++i) {
    re += x[2 * i + channel] * std::cos(2 * kPi * bin * i / kN);
    im += x[2 * i + channel] * std::sin(2 * kPi * bin * i / kN);
  }
  return 2.0 * std::hypot(re, im) / kN;
}

TEST_F(BassProtectionTest, LowBandInsideTheLevelPassesUnchanged) {
  BassProtectionSettings s;
  s.clipLevel = 100.0f;
  auto stage = std::make_unique<BassProtectionStage>(&s);
  // Left and right carry different tones at phases off the sine and cosine
  // axes, so a limiter that mixed up the real and imaginary parts or the
  // channels of a bin would move the waveform.
  std::vector<float> in(2 * kN);
  for (int32_t i = 0; i < kN; ++i) {
    const double t = 2 * kPi * i / kN;
    in[2 * i] = float(10000.0 * std::sin(3 * t + 0.7) + 5000.0 * std::sin(40 * t + 2.1));
    in[2 * i + 1] = float(7000.0 * std::sin(4 * t - 1.2) + 3000.0 * std::sin(57 * t + 0.4));
  }
  std::vector<float> out(2 * kN);
  ASSERT_TRUE(stage->processPairs(&ws, g, nullptr, in.data(), out.data()));
  double err = 0.0;
  for (int32_t i = 0; i < 2 * kN; ++i) err = std::max(err, std::fabs(double(out[i]) - in[i]));
  EXPECT_LT(err, 15000.0 * 1e-3);
}

TEST_F(BassProtectionTest, LoudBassIsClippedAndNoBinGrows) {
  struct Case {
    const char* name;
    uint8_t twoSteps;
    float boost;
  };
  const Case cases[] = {{"one step", 0, 0.0f}, {"two steps", 1, 0.0f}, {"deep boost", 0, 100.0f}};
  for (const Case& c : cases) {
    BassProtectionSettings s;
    s.clipLevel = 30.0f;  // T = 9,830
    s.twoSteps = c.twoSteps;
    s.deepBassBoost = c.boost;
    auto stage = std::make_unique<BassProtectionStage>(&s);
    const auto in = pairs(20000.0, 3000.0);
    std::vector<float> out(2 * kN);
    ASSERT_TRUE(stage->processPairs(&ws, g, nullptr, in.data(), out.data())) << c.name;
    for (float v : out) ASSERT_TRUE(std::isfinite(v)) << c.name;
    if (c.boost > 0.0f) {
      // The sine soft clip of the deep band runs after the limiter: it adds
      // the clipped tone's third harmonic and leaves the mid tone alone.
      for (int32_t ch = 0; ch < 2; ++ch) {
        EXPECT_GT(binAmplitude(out, ch, 9), 20.0 + binAmplitude(in, ch, 9)) << ch;
        EXPECT_NEAR(binAmplitude(out, ch, 40), binAmplitude(in, ch, 40),
                    0.05 * binAmplitude(in, ch, 40));
      }
      continue;
    }
    for (int32_t ch = 0; ch < 2; ++ch) {
      const double bassIn = binAmplitude(in, ch, 3), bassOut = binAmplitude(out, ch, 3);
      EXPECT_LT(bassOut, 0.8 * bassIn) << c.name << ch;
      // The limiter keeps every bin at or below its reference.
      for (int32_t k = 1; k < 200; ++k)
        EXPECT_LE(binAmplitude(out, ch, k), binAmplitude(in, ch, k) * 1.01 + 2.0)
            << c.name << " " << ch << " " << k;
      // The mid tone is left alone.
      EXPECT_NEAR(binAmplitude(out, ch, 40), binAmplitude(in, ch, 40),
                  0.05 * binAmplitude(in, ch, 40))
          << c.name;
    }
  }
}

// A bass tone far over the clip level: the clipped and smoothed low band
// keeps the fundamental c1 and third harmonic c3 of the clipped sine; the
// limiter raises the fundamental towards G/2 of the input's (the
// reference), r = a / c1, gain min(3, max(1, G r / 2)), with the level
// guard G = 1 - m / (6144 N), m = |X3| / 16 + |X9| / 100 (|Xk| = ck N / 2;
// the octave bands above bin 20 are empty), and removes the harmonic the
// input does not have.
TEST_F(BassProtectionTest, ClippedBassIsRaisedTowardsItsReference) {
  BassProtectionSettings s;
  s.clipLevel = 30.0f;
  const double t = 30.0 * 327.68;
  auto stage = std::make_unique<BassProtectionStage>(&s);
  const double amplitudes[2] = {40000.0, 25000.0};
  std::vector<float> in(2 * kN);
  for (int32_t i = 0; i < kN; ++i)
    for (int32_t ch = 0; ch < 2; ++ch)
      in[2 * i + ch] = float(amplitudes[ch] * std::sin(2 * kPi * 3 * i / kN));
  std::vector<float> out(2 * kN);
  ASSERT_TRUE(stage->processPairs(&ws, g, nullptr, in.data(), out.data()));
  for (int32_t ch = 0; ch < 2; ++ch) {
    const double a = amplitudes[ch];
    std::vector<float> clipped(2 * kN, 0.0f);
    for (int32_t i = 0; i < kN; ++i)
      clipped[2 * i] = float(std::clamp(a * std::sin(2 * kPi * 3 * i / kN), -t, t));
    const double c1 = binAmplitude(clipped, 0, 3), c3 = binAmplitude(clipped, 0, 9);
    const double m = (c1 / 16.0 + c3 / 100.0) * kN / 2.0;
    const double guard = 1.0 - m / (6144.0 * kN);
    const double expected = c1 * std::min(3.0, std::max(1.0, guard * (a / c1) / 2.0));
    EXPECT_NEAR(binAmplitude(out, ch, 3), expected, 0.005 * expected) << ch;
    EXPECT_LT(binAmplitude(out, ch, 9), 1e-3 * c3) << ch;
  }
}

// The deep bass soft clip on a constant inside the clip level (the deep
// band passes it whole and the limiter leaves bin 0 alone), so the output is
// the curve itself: G sin(k d), with m = sqrt(boost / 100),
// k = m (pi / 2) / T, G = T / sin(m pi / 2).
TEST_F(BassProtectionTest, DeepBassBoostFollowsTheSineCurve) {
  const double t = 30.0 * 327.68;
  for (float boost : {100.0f, 25.0f, 4.0f}) {
    BassProtectionSettings s;
    s.clipLevel = 30.0f;
    s.deepBassBoost = boost;
    auto stage = std::make_unique<BassProtectionStage>(&s);
    const double levels[2] = {6000.0, -4800.0};
    std::vector<float> in(2 * kN);
    for (int32_t i = 0; i < kN; ++i)
      for (int32_t ch = 0; ch < 2; ++ch) in[2 * i + ch] = float(levels[ch]);
    std::vector<float> out(2 * kN);
    ASSERT_TRUE(stage->processPairs(&ws, g, nullptr, in.data(), out.data()));
    const double m = std::sqrt(boost / 100.0);
    const double k = m * (kPi / 2.0) / t, gain = t / std::sin(m * kPi / 2.0);
    for (int32_t ch = 0; ch < 2; ++ch) {
      const double expected = gain * std::sin(k * levels[ch]);
      double worst = 0.0;
      for (int32_t i = 0; i < kN; ++i)
        worst = std::max(worst, std::fabs(out[2 * i + ch] - expected));
      EXPECT_LT(worst, 1e-3 * std::fabs(expected)) << boost << " " << ch;
    }
  }
}

// A block the stage cannot filter is refused, so the chain passes it on
// unchanged: no sample rate (every bin frequency would divide by zero), a
// size that is not the order's, or an order beyond the scratch buffers.
TEST_F(BassProtectionTest, UnusableGeometryIsRefused) {
  struct Case {
    const char* what;
    float sampleRate;
    int32_t size, order;
  };
  const Case cases[] = {{"no sample rate", 0.0f, kN, 11},
                        {"negative sample rate", -48000.0f, kN, 11},
                        {"size not the order's", 48000.0f, kN / 2, 11},
                        {"order too large", 48000.0f, 8192, 13}};
  BassProtectionSettings s;
  s.clipLevel = 30.0f;
  auto stage = std::make_unique<BassProtectionStage>(&s);
  const auto in = pairs(20000.0, 3000.0);
  for (const Case& c : cases) {
    FrameGeometry broken = g;
    broken.sampleRate = c.sampleRate;
    broken.size = c.size;
    broken.order = c.order;
    std::vector<float> out(2 * kN, 1.0f);
    EXPECT_FALSE(stage->processPairs(&ws, broken, nullptr, in.data(), out.data())) << c.what;
    for (float v : out) ASSERT_EQ(v, 1.0f) << c.what;
  }
}

TEST(BassProtectionSubBlock, ResetClearsTheEnableFlagAgain) {
  auto sb = std::make_unique<BassProtectionSubBlock>();
  sb->enableFlag = 1;
  sb->weightMarkers[0] = 5;
  sb->reset();
  EXPECT_EQ(sb->enableFlag, 0);
  EXPECT_EQ(sb->weightMarkers[0], -1);
  EXPECT_EQ(sb->floorFactor, 2.0f);
  // The built stage's sub-blocks are enabled.
  BassProtectionSettings s;
  auto stage = std::make_unique<BassProtectionStage>(&s);
  EXPECT_EQ(stage->subBlocks[0]->enableFlag, 1);
  EXPECT_EQ(stage->bands[7]->band.upperEdge, 125.0f);
}

}  // namespace
}  // namespace quillon
