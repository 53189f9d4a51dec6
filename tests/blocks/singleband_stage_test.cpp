/*
 * Checks a level-riding gain stage two ways: through overlapped frames, where the fixture's runner
 * invokes `level()` from a lambda, and directly on interleaved pairs, where `processPairs()` is
 * compared with a reference model. Frame tests bind the stage to the fixture's settings and store
 * the four parameters before running. Gain persists inside the stage from one call to the next, so
 * tests that need a fresh start construct a new one.
 */
#include "blocks/dynamics/singleband_stage.h"

#include <gtest/gtest.h>

#include "block_fixture.h"

namespace quillon {
namespace {

void setLeveller(ProcessingSettings& s, float maxVolume, float up, float down, float limiter) {
  storeSetting(s.PARAM_Singleband_compr_maxvol, maxVolume);
  storeSetting(s.PARAM_Singleband_compr_upspeed, up);
  storeSetting(s.PARAM_Singleband_compr_downspeed, down);
  storeSetting(s.PARAM_Singleband_compr_limiter, limiter);
}

// The fixture's frame runner itself: a stage that changes nothing gives the
// input back wherever whole frames cover it.
TEST(BlockFixture, OutputWindowJoinsFramesBackToTheInput) {
  for (int32_t overlap : {1024, 2048, 3072}) {
    BlockFixture f(12, overlap);
    const Stereo in = tone(8 * 4096, 997.0, 1000.0, 48000.0);
    const Stereo out = f.run(in, [] {});
    for (size_t i = 4096; i < 6 * 4096; ++i) ASSERT_NEAR(out.l[i], in.l[i], 0.05) << overlap;
  }
}

TEST(SinglebandStage, NeutralSettingsLeaveTheSignalAlone) {
  for (int32_t overlap : {1024, 3072}) {
    BlockFixture f(12, overlap);
    SinglebandStage sb;
    sb.bindSettings(f.settings.get());
    // With limiter 0 the detector sees at most 8000, below 32767, so no drop occurs; zero speeds
    // then hold the gain at 1.
    setLeveller(*f.settings, 1.0f, 0.0f, 0.0f, 0.0f);
    const Stereo in = tone(8 * 4096, 440.0, 8000.0, 48000.0);
    StageCall c = f.call();
    const Stereo out = f.run(in, [&] { sb.level(c, false); });
    for (size_t i = 4096; i < 6 * 4096; ++i) ASSERT_NEAR(out.l[i], in.l[i], 0.05);
    // Fails if `level()` keeps a scratch buffer after returning.
    EXPECT_EQ(f.freeBuffers(), kScratchCount);
  }
}

// A tone at twice the target: after the drop the output peaks sit at K,
// whatever the overlap.
TEST(SinglebandStage, LoudTonePeaksSettleAtTheTarget) {
  for (int32_t overlap : {1024, 2048, 3072}) {
    BlockFixture f(12, overlap);
    SinglebandStage sb;
    sb.bindSettings(f.settings.get());
    // The rise speed is tiny, so the pull toward 1.5 between peaks cannot visibly lift the gain
    // off 32767 / 65534 = 0.5.
    setLeveller(*f.settings, 1.5f, 1e-6f, 0.02f, 0.0f);
    const Stereo in = tone(40 * 4096, 1000.0, 2.0 * 32767.0, 48000.0);
    StageCall c = f.call();
    const Stereo out = f.run(in, [&] { sb.level(c, false); });
    const double p = peak(out.l, 30 * 4096, 36 * 4096);
    EXPECT_NEAR(dB(p / 32767.0), 0.0, 0.2) << overlap;
    EXPECT_NEAR(sb.gain(), 0.5, 0.01);
  }
}

// The gain law sample by sample, against a double-precision model of the
// same rule (no overlap: every sample detected as it is).
TEST(SinglebandStage, GainFollowsTheDropAndRiseLaw) {
  BlockFixture f(12, 0);
  struct Case {
    float amplitude, maxVolume, up, down, limiter;
  };
  // In order: rise alone, an instant drop without recovery, both speeds together, and a limiter
  // offset that makes even a quiet tone trigger drops.
  const Case cases[] = {{0.0f, 1.5f, 0.001f, 0.1f, 0.0f},
                        {50000.0f, 1.0f, 0.0f, 1.0f, 0.0f},
                        {40000.0f, 1.2f, 0.0005f, 0.05f, 0.3f},
                        {1000.0f, 1.0f, 0.0f, 0.5f, 1.0f}};
  for (const Case& k : cases) {
    SinglebandStage sb;
    std::vector<float> pairs(2 * 4096);
    for (int32_t i = 0; i < 4096; ++i)
      pairs[2 * i] = pairs[2 * i + 1] = k.amplitude * float(std::sin(0.01 * i));
    // `processPairs()` overwrites its buffer, so the model needs its own copy of the input.
    const std::vector<float> in = pairs;
    sb.processPairs({k.maxVolume, k.up, k.down, k.limiter}, false, f.windows, pairs.data(), 4096,
                    0);
    double g = 1.0, h = 0.0;
    const double K = 32767.0, T = k.limiter, B = std::sqrt(T + 1.0);
    // Left and right samples run through one gain in turn, so it updates twice per pair.
    for (int32_t i = 0; i < 2 * 4096; ++i) {
      const double s = in[i];
      const double e = std::fabs(s) + K * T;
      if (e * g > K) {
        // With down = 1 the gain lands on K / e at once: 50000 gives 0.655, an output of exactly
        // 32767.
        g = (1.0 - k.down) * g + k.down * (K / e);
        h = 0.0;
      }
      // A drop restarts this ramp, so recovery begins slowly. With up = 0.001 it gains 0.002 per
      // sample and reaches 1 after 500.
      h = std::min(h + 2.0 * k.up, 1.0);
      const double r = h * k.up;
      g = r * k.maxVolume + (1.0 - r) * g;
      ASSERT_NEAR(pairs[i], s * B * g, 1e-3 * (1.0 + std::fabs(s))) << i;
    }
  }
}

TEST(SinglebandStage, SilenceRisesTowardTheMaximumAndStaysSilent) {
  BlockFixture f(12, 2048);
  SinglebandStage sb;
  sb.bindSettings(f.settings.get());
  setLeveller(*f.settings, 1.5f, 0.001f, 0.1f, 0.0f);
  const Stereo in(10 * 4096);
  StageCall c = f.call();
  const Stereo out = f.run(in, [&] { sb.level(c, false); });
  EXPECT_EQ(peak(out.l, 0, out.size()), 0.0);
  // About 40,000 samples at a rise of 0.001 leave practically nothing of the initial 0.5 distance.
  EXPECT_NEAR(sb.gain(), 1.5, 1e-3);
}

TEST(SinglebandStage, MonoOutputIsTheMeanOfTheProcessedPair) {
  BlockFixture f(12, 2048);
  SinglebandStage sb;
  sb.bindSettings(f.settings.get());
  setLeveller(*f.settings, 1.0f, 0.0f, 0.0f, 1.0f);
  for (int32_t i = 0; i < 4096; ++i) f.rows[i] = 100.0f;
  StageCall c = f.call(1);
  sb.level(c, false);
  // Limiter 1: the output is boosted by sqrt 2 and, with no speed, the gain
  // stays 1.
  EXPECT_NEAR(f.rows[3000], 100.0f * std::sqrt(2.0f), 1e-3f);
}

}  // namespace
}  // namespace quillon
