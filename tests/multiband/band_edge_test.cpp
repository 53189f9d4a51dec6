// A steady tone at the edge between two bands held at different gains.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stage_fixture.h"

namespace quillon {

namespace {

// Two engine bands at 50 and 400 Hz (their edge at about 141 Hz), neither
// compressing, one held 17 dB under the other by its output level. A band
// weight as steep as the split spreads a frame's windowed tone round the
// frame; the two bands' spread parts cancel only at equal gains, so every
// frame's ends came out changed alike and the overlap-add put a pair at
// the tone +- the frame rate (-70 to -77 dB on these tones). The pair
// stays at least 80 dB under the tone, and the tone comes out between the
// two bands' gains.
TEST(BandEdge, ToneAtTheEdgeOfBandsApartKeepsNoPairAtTheFrameRate) {
  struct Row {
    double hz;
    int32_t quietBand;  // the band held 17 dB under the other
  } rows[] = {{100.0, 0}, {141.0, 0}, {141.0, 1}, {70.0, 0}, {250.0, 1}};
  const float gap = std::pow(10.0f, -17.0f / 20.0f);
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.hz << " Hz, band " << r.quietBand << " 17 dB under");
    StageFixture f(12);
    auto m = twoBandStage(2, 50.0f, 400.0f);
    for (int32_t b = 0; b < 2; ++b) {
      m->settings().steepLeft[b] = m->settings().steepRight[b] = 24.0f;
      DynamicsBandSettings& band = m->bandSettings(b);
      band.threshold = 30000.0f;
      band.ratio = 1.0f;
      band.outputLevel = b == r.quietBand ? gap : 1.0f;
    }
    const int32_t frames = 60, hop = f.size() / 2;
    const double amplitude = 10000.0;
    const std::vector<double> out = overlapAddedTone(*m, f, r.hz, amplitude, frames);
    const FrameRatePair p = frameRatePair(out, frames, hop, r.hz);
    EXPECT_GT(p.carrier, 0.99 * gap * amplitude);
    EXPECT_LT(p.carrier, 1.01 * amplitude);
    EXPECT_LT(p.pairDb, -80.0);
  }
}

}  // namespace

}  // namespace quillon
