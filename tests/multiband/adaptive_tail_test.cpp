// A steady tone through the adaptive bands, frame by frame as the chain
// runs them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stage_fixture.h"

namespace quillon {

namespace {

// Past the frame's advance the detector reads the samples only through the
// falling window, and the adaptive gain follows its level at once: each
// frame's gain bent the same way over its last samples, and the
// overlap-add turned that into a pair of sidebands at the tone +- the frame
// rate. The AGC's two bands (50 and 400 Hz) compress a steady tone inside
// band 1 at the AGC's slow speeds and at faster ones; the pair stays at
// least 80 dB under the tone.
TEST(AdaptiveTail, ASteadyToneKeepsNoPairAtTheFrameRate) {
  struct Row {
    double hz;
    float attackMs, releaseMs;
  } rows[] = {{1000.0, 1000.0f, 16000.0f}, {3000.0, 1000.0f, 16000.0f}, {1000.0, 100.0f, 1500.0f}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.hz << " Hz, attack " << r.attackMs << " ms, release "
                                      << r.releaseMs << " ms");
    StageFixture f(12);
    auto m = twoBandStage(3, 50.0f, 400.0f);
    for (int32_t b = 0; b < 2; ++b) {
      DynamicsBandSettings& band = m->bandSettings(b);
      band.threshold = 1000.0f;
      band.ratio = 4.0f;
      band.attackMs = r.attackMs;
      band.releaseMs = r.releaseMs;
      m->engineSettings(b).ratioMax = 40.0f;
    }
    const int32_t frames = 120, hop = f.size() / 2;
    const double amplitude = 10000.0;
    const std::vector<double> out = overlapAddedTone(*m, f, r.hz, amplitude, frames);
    const FrameRatePair p = frameRatePair(out, frames, hop, r.hz);
    EXPECT_LT(p.carrier, 0.5 * amplitude) << "the band compresses the tone";
    EXPECT_LT(p.pairDb, -80.0);
  }
}

// A steady tone at the low edge of the AGC's band 1 (bands at 50 and
// 600 Hz), 20 dB over both bands' thresholds at ratio 3, attack 100 ms and
// release 1,500 ms. The adaptive gain follows the tone within its cycle
// (about 1 % at twice the tone, from its per-sample peak attack and
// release): held over the frame's tail at one sample of that ripple, which
// the next frame's start does not continue, it put a pair at the tone +-
// the frame rate (-51.8 dB at 93.75 Hz). 93.75 Hz is a whole number of
// cycles a hop, so every frame sees the same signal; 100 Hz is not, and
// there the band frame's fold, read by the detector and left between the
// bands' different gains, bent each frame the same way (-62 dB). The pair
// stays 80 dB under the tone.
TEST(AdaptiveTail, AToneAtTheLowEdgeKeepsNoPairAtTheFrameRate) {
  const double amplitude = 10000.0;
  const float threshold = static_cast<float>(amplitude * std::pow(10.0, -20.0 / 20.0));
  for (double hz : {93.75, 100.0}) {
    SCOPED_TRACE(::testing::Message() << hz << " Hz");
    StageFixture f(12);
    auto m = twoBandStage(3, 50.0f, 600.0f);
    for (int32_t b = 0; b < 2; ++b) {
      DynamicsBandSettings& band = m->bandSettings(b);
      band.threshold = threshold;
      band.ratio = 3.0f;
      band.attackMs = 100.0f;
      band.releaseMs = 1500.0f;
      m->engineSettings(b).ratioMax = 3.0f;
    }
    const int32_t frames = 120, hop = f.size() / 2;
    const FrameRatePair p =
        frameRatePair(overlapAddedTone(*m, f, hz, amplitude, frames), frames, hop, hz);
    EXPECT_LT(p.carrier, 0.5 * amplitude) << "the bands compress the tone";
    EXPECT_LT(p.pairDb, -80.0);
  }
}

}  // namespace

}  // namespace quillon
