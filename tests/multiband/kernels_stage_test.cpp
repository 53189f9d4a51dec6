// The kernels inside their stages: the wideband gain computer (the post-AGC
// and second single-band compressors) loses level on a loud tone as the
// ratio asks, and tone bursts through a Multiband stage in gain-computer
// mode show the attack and release times the settings ask for.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kernels_rig.h"
#include "stage_fixture.h"

namespace quillon {

namespace {

// Level change in dB of a tone of `amplitude` over the first half of the
// last of eight frames (the part before the hop point, which the next frame
// does not process again).
double toneChangeDb(float ratio, float amplitude) {
  StageFixture f;
  auto gc = std::make_unique<WidebandGain>(0);
  gc->ownBand.ratio = ratio;
  gc->ownBand.knee = 0.0f;
  gc->ownBand.threshold = 3000.0f;
  gc->ownBand.attackMs = 1.0f;
  gc->ownBand.releaseMs = 200.0f;
  const int32_t n = f.size();
  double in = 0.0, out = 0.0;
  uint8_t direction = 0;
  for (int32_t frame = 0; frame < 8; ++frame) {
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < n; ++i)
        f.rows[static_cast<size_t>(c * kBandRow + i)] =
            amplitude * std::sin(0.05f * static_cast<float>(i + frame * n / 2));
    if (frame == 7)
      for (int32_t i = 0; i < n / 2; ++i) in += std::pow(f.rows[static_cast<size_t>(i)], 2.0f);
    gc->run(nullptr, f.geometry, f.rows.data(), 2, &direction);
    if (frame == 7) {
      for (int32_t i = 0; i < n / 2; ++i) out += std::pow(f.rows[static_cast<size_t>(i)], 2.0f);
    }
  }
  EXPECT_EQ(f.freeBuffers(), kScratchCount);
  return 10.0 * std::log10(out / in);
}

TEST(MultibandKernels, WidebandCompressorFollowsItsRatio) {
  const double unity = toneChangeDb(1.0f, 30000.0f);
  const double two = toneChangeDb(2.0f, 30000.0f);
  const double eight = toneChangeDb(8.0f, 30000.0f);
  const double quiet = toneChangeDb(8.0f, 1000.0f);
  EXPECT_NEAR(unity, 0.0, 1e-4) << "ratio 1 changes nothing";
  EXPECT_NEAR(quiet, 0.0, 1e-4) << "below the threshold nothing changes";
  EXPECT_LT(two, -3.0) << "ratio 2 on a tone 20 dB over the threshold";
  EXPECT_LT(eight, two - 3.0) << "ratio 8 reduces more than ratio 2";
  RecordProperty("ratio_2_db", std::to_string(two));
  RecordProperty("ratio_8_db", std::to_string(eight));
}

// A tone whose every sample has the same magnitude (12 kHz at a quarter of
// the rate, phase 45 degrees), stepping from `before` to `after` at sample
// `step`, through a one-band Multiband stage in gain-computer mode, frame
// by frame as the chain runs it (frames of 4,096 weighted by the output
// window, hop 2,048, overlap-added); returns the gain the stage applied at
// each sample, output over input.
struct StageBurst {
  int32_t member;
  float attackMs, releaseMs;
  float feedback, continuousRelease, lookAheadMs;
  uint8_t fast, limitFirst;
  float dynamicSpeed;
};

std::vector<double> burstGains(const StageBurst& b, float before, float after, int32_t step,
                               int32_t frames) {
  StageFixture f;
  auto m = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 3);
  m->settings().mode = 1;
  m->settings().bandCount = 1;
  DynamicsBandSettings& band = m->bandSettings(0);
  band.threshold = 3000.0f;
  band.ratio = 1.0e30f;  // gain = threshold / level above the threshold
  band.knee = 0.0f;
  band.attackMs = b.attackMs;
  band.releaseMs = b.releaseMs;
  band.feedback = b.feedback;
  band.detectionType = 0;  // peak: the magnitude itself for this tone
  band.limitBeforeCompress = b.limitFirst;
  CompressorSettings& h = m->gainSettings(0);
  h.attackGamma = 1.0f;
  h.continuousRelease = b.continuousRelease;
  h.lookAheadTime = b.lookAheadMs;
  h.fastAttackEnabled = b.fast;
  h.fastAttackTime = b.attackMs;
  h.burstMinimumDrop = 1.0e6f;  // the fast follower never takes over
  h.dynamicReleaseSpeed = b.dynamicSpeed;
  const int32_t n = f.size(), hop = n / 2;
  const float* window = f.geometry.windows->Wo;
  auto x = [&](int32_t t) { return (t < step ? before : after) * ((t & 2) ? -1.0f : 1.0f); };
  // Frames weighted by the output window in, overlap-added out: the
  // frames covering a sample add up to it.
  std::vector<double> out(static_cast<size_t>((frames + 1) * hop), 0.0);
  for (int32_t frame = 0; frame < frames; ++frame) {
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < n; ++i)
        f.rows[static_cast<size_t>(c * kBandRow + i)] = window[i] * x(frame * hop + i);
    m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    EXPECT_EQ(kernelCell(kernelFeatures(h, 0)), cellOfMember(b.member)) << b.member;
    EXPECT_EQ(m->bandGain(0)->lastMember(), b.member);
    for (int32_t i = 0; i < n; ++i)
      out[static_cast<size_t>(frame * hop + i)] += f.rows[static_cast<size_t>(i)];
  }
  // Samples both covering frames have reached; before the first of them
  // the gain is 1.
  std::vector<double> gains(static_cast<size_t>(frames * hop), 1.0);
  for (int32_t t = hop; t < frames * hop; ++t)
    gains[static_cast<size_t>(t)] = out[static_cast<size_t>(t)] / x(t);
  return gains;
}

// Tone bursts through the stage, one member of each kind per row: with
// "Attack Gamma" 1 a small step (10 % over the threshold) leaves an excess
// gain / target - 1 that falls to 0.17 of itself in the attack time; with
// continuous release 1 the gain rises 10 dB in the release time. The
// measured times are within 10 % of the settings.
TEST(MultibandKernels, ToneBurstsThroughTheStage) {
  const int32_t step = 5 * 2048 + 700;
  const StageBurst attacks[] = {
      {15, 5.0f, 100.0f, 0.0f, 0.0f, 0.0f, 0, 0, 1.0f},
      {15, 20.0f, 100.0f, 0.0f, 0.0f, 0.0f, 0, 0, 1.0f},
      {7, 10.0f, 100.0f, 0.0f, 0.0f, 1.0f, 0, 0, 1.0f},   // look-ahead stage
      {13, 10.0f, 100.0f, 0.0f, 0.0f, 0.0f, 0, 0, 0.5f},  // dynamic release
      {14, 10.0f, 100.0f, 0.0f, 0.0f, 0.0f, 0, 1, 1.0f},  // ceiling-limited input
      {11, 10.0f, 100.0f, 0.0f, 0.0f, 0.0f, 1, 0, 1.0f},  // fast follower
  };
  for (const StageBurst& b : attacks) {
    const std::vector<double> g = burstGains(b, 1500.0f, 3300.0f, step, 16);
    const double target = g.back();
    EXPECT_NEAR(target, 3000.0 / 3300.0, 0.002) << b.member << ": the gain settles on the curve";
    const double excess = 1.0 / target - 1.0;
    // A look-ahead member lowers the gain N samples before the step.
    const int32_t onset = step - static_cast<int32_t>(std::trunc(b.lookAheadMs * 48.0f + 0.5f));
    int32_t reached = -1;
    for (size_t i = static_cast<size_t>(onset); i < g.size() && reached < 0; ++i)
      if (g[i] / target - 1.0 <= 0.17 * excess) reached = static_cast<int32_t>(i) - onset;
    const double expected = b.attackMs * 48.0;
    EXPECT_NEAR(reached, expected, 0.1 * expected) << b.member << ", attack " << b.attackMs;
  }
  const StageBurst releases[] = {
      {23, 1.0f, 30.0f, 0.0f, 1.0f, 0.0f, 0, 0, 1.0f},
      {23, 1.0f, 100.0f, 0.0f, 1.0f, 0.0f, 0, 0, 1.0f},
      {21, 1.0f, 60.0f, 0.0f, 1.0f, 0.0f, 1, 0, 1.0f},  // fast follower
      {64, 1.0f, 60.0f, 1.0f, 1.0f, 0.0f, 0, 0, 1.0f},  // feedback detection
      {105, 1.0f, 60.0f, 0.5f, 1.0f, 0.0f, 0, 0, 1.0f},
      {19, 1.0f, 60.0f, 0.0f, 1.0f, 1.0f, 0, 0, 1.0f},  // look-ahead stage
  };
  for (const StageBurst& b : releases) {
    const std::vector<double> g = burstGains(b, 60000.0f, 300.0f, step, 16);
    const double start = g[static_cast<size_t>(step - 1)];
    EXPECT_LT(start, std::pow(10.0, -0.6)) << b.member << ": more than 12 dB down before the step";
    int32_t reached = -1;
    for (size_t i = static_cast<size_t>(step); i < g.size() && reached < 0; ++i)
      if (g[i] >= start * std::pow(10.0, 0.5)) reached = static_cast<int32_t>(i) - step;
    const double expected = b.releaseMs * 48.0;
    EXPECT_NEAR(reached, expected, 0.1 * expected) << b.member << ", release " << b.releaseMs;
  }
}

}  // namespace

}  // namespace quillon
