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

}  // namespace

}  // namespace quillon
