// A steady tone at the edge between two bands that hold different gains,
// through the stage frame by frame as the chain runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stage_fixture.h"

namespace quillon {

namespace {

// With static gains the stage is one fixed filter, so a steady tone comes
// out steady. A band edge steeper than the frame can carry wraps round the
// frame; the wrapped parts of neighbouring bands cancel only while their
// gains are equal, and otherwise every frame's ends carry the same error,
// which the overlap-add turns into a pair of sidebands at the tone +- the
// frame rate. Through the AGC's stage, each row: the two band centres, the
// gain of band 1 against band 0's (no band compresses), and the tone
// between them; the pair stays at least 80 dB under the tone.
TEST(BandEdgeTone, BandsOfDifferentGainsKeepASteadyToneSteady) {
  struct Row {
    float low, high;
    float gain;
    double hz;
  } rows[] = {
      // The AGC's two bands of the factory sound and their gains on a
      // steady 100 Hz tone: band 1 about 7.3 times band 0.
      {50.0f, 400.0f, 7.3f, 100.0},
      // Neighbours two octaves apart, 6 dB between them.
      {50.0f, 208.0f, 0.5f, 100.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "bands " << r.low << " / "
                                      << r.high << " Hz, gain " << r.gain << ", " << r.hz
                                      << " Hz");
    StageFixture f(12);
    // The AGC's object (short engine chunks), its bands engines.
    auto m = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 1, 3);
    MultibandSettings& s = m->settings();
    s.mode = 2;
    s.bandCount = 2;
    s.bandFrequency[0] = r.low;
    s.bandFrequency[1] = r.high;
    for (int32_t b = 0; b < 2; ++b) m->bandSettings(b).threshold = 1e6f;
    m->bandSettings(1).outputLevel *= r.gain;
    const int32_t hop = f.size() / 2;
    const std::vector<double> out = overlapAddedTone(*m, f, r.hz, 10000.0, 40);
    // Over frames 8 .. 38 (every sample covered by two frames).
    const size_t from = 8 * static_cast<size_t>(hop), to = 38 * static_cast<size_t>(hop);
    const double frameRate = kRate / hop;
    const double carrier = blackmanHarrisAmplitude(out, from, to, r.hz);
    ASSERT_GT(carrier, 1000.0);
    for (double side : {r.hz - frameRate, r.hz + frameRate})
      EXPECT_LT(20.0 * std::log10(blackmanHarrisAmplitude(out, from, to, side) / carrier), -80.0)
          << side << " Hz";
  }
}

}  // namespace

}  // namespace quillon
