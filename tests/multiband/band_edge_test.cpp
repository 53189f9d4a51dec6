// A steady tone at the edge between two bands whose gains differ, frame by
// frame as the chain runs the stage.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stage_fixture.h"

namespace quillon {

namespace {

// Two plain engine bands at 50 Hz and the row's upper band, skirts of the
// row's steepness, neither compressing, one held 17 dB under the other by
// its output level. A band frame is the split weights applied circularly
// to the windowed frame: the steep edge's response runs past the frame's
// ends and folds back, and where the two bands' gains differ the folded
// parts no longer cancel; every frame came out changed alike and the
// overlap-add put a pair at the tone +- the frame rate (-40 to -73 dB on
// these rows). The pair stays at least 80 dB under the tone, and the tone
// comes out between the two bands' gains.
TEST(BandEdge, ToneAtTheEdgeOfBandsApartKeepsNoPairAtTheFrameRate) {
  struct Row {
    float upper, steep;
    double hz;
    int32_t quietBand;  // the band held 17 dB under the other
  } rows[] = {{208.0f, 24.0f, 100.0, 0}, {208.0f, 24.0f, 70.0, 0},  {208.0f, 24.0f, 141.0, 1},
              {208.0f, 48.0f, 100.0, 0}, {400.0f, 24.0f, 100.0, 0}, {400.0f, 48.0f, 141.0, 1},
              {600.0f, 24.0f, 100.0, 0}};
  const float gap = std::pow(10.0f, -17.0f / 20.0f);
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message()
                 << "bands at 50 and " << r.upper << " Hz, " << r.steep << " dB/octave, " << r.hz
                 << " Hz, band " << r.quietBand << " 17 dB under");
    StageFixture f(12);
    auto m = twoBandStage(2, 50.0f, r.upper);
    for (int32_t b = 0; b < 2; ++b) {
      m->settings().steepLeft[b] = m->settings().steepRight[b] = r.steep;
      DynamicsBandSettings& band = m->bandSettings(b);
      band.threshold = 30000.0f;
      band.ratio = 1.0f;
      band.outputLevel = b == r.quietBand ? gap : 1.0f;
    }
    const int32_t frames = 60, hop = f.size() / 2;
    const double amplitude = 10000.0;
    const FrameRatePair p =
        frameRatePair(overlapAddedTone(*m, f, r.hz, amplitude, frames), frames, hop, r.hz);
    EXPECT_GT(p.carrier, 0.99 * gap * amplitude);
    EXPECT_LT(p.carrier, 1.01 * amplitude);
    EXPECT_LT(p.pairDb, -80.0);
  }
}

// The same edge with both bands compressing a loud tone at ratio 10: each
// band's detector read its frame with the fold in it, through the frame's
// blend window, so the level it took moved with the tone's phase against
// the frame (a pair at -66 dB at 100 Hz between bands at 50 and 208 Hz).
// The detectors read the band's response to the signal over the frame's
// window; the pair stays 80 dB under the compressed tone.
TEST(BandEdge, CompressedToneAtABandEdgeKeepsNoPairAtTheFrameRate) {
  const float centres[] = {50.0f, 208.0f};
  for (double hz : {100.0, 141.0}) {
    SCOPED_TRACE(::testing::Message() << hz << " Hz");
    StageFixture f(12);
    auto m = engineBands(2, centres);
    const int32_t frames = 60, hop = f.size() / 2;
    const double amplitude = 10000.0;
    const FrameRatePair p =
        frameRatePair(overlapAddedTone(*m, f, hz, amplitude, frames), frames, hop, hz);
    EXPECT_LT(p.carrier, 0.5 * amplitude) << "the bands compress the tone";
    EXPECT_LT(p.pairDb, -80.0);
  }
}

}  // namespace

}  // namespace quillon
