/*
 * Feeds sines through a PhaseImpulseStage and checks level and phase against the input, then reads
 * the correction gains after a single run. Rotation, lookAhead and lookBack are set before the
 * stage first runs.
 */
#include "blocks/phase/phase_impulse_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "overlap_fixture.h"

namespace quillon {
namespace {

std::complex<double> componentAt(const std::vector<float>& x, double hz, double rate, int32_t from,
                                 int32_t to) {
  std::complex<double> sum = 0.0;
  for (int32_t i = from; i < to; ++i)
    sum += double(x[i]) * std::polar(1.0, -2.0 * M_PI * hz * i / rate);
  // The scale turns the sum into the sine's amplitude; in a ratio of two components it cancels, as
  // does the start phase.
  return 2.0 * sum / double(to - from);
}

TEST(PhaseImpulseStage, WithoutRotationBelowTheRippleItIsADelayOfTheLookAhead) {
  // Long enough cuts that the ripple's truncation hardly colours 150 Hz.
  for (int32_t lookAhead : {300, 700}) {
    OverlapFixture f;
    PhaseImpulseStage stage;
    stage.rotation = {200.0f, 400.0f, 1.0f, 0.0f};
    stage.lookAhead = lookAhead;
    stage.lookBack = 1000;
    const int32_t length = 12 * f.size();
    const double hz = 150.0;  // below the ripple, which starts at 200 Hz
    const auto s = sine(length, hz, f.rate(), 10000.0);
    // Both rows get the same sine and the second is measured, which covers the row one stride on.
    auto out = f.run({s, s}, [&](float* rows, int32_t channels) {
      stage.run(f.geometry, &f.workspace, rows, channels, &f.toggle);
    });
    const int32_t from = 2 * f.size(), to = length - 2 * f.size();
    const auto ratio =
        componentAt(out[1], hz, f.rate(), from, to) / componentAt(s, hz, f.rate(), from, to);
    EXPECT_NEAR(dB(std::abs(ratio)), 0.0, 0.2) << lookAhead;
    // At 150 Hz, 300 samples are 0.9375 of a turn and 700 are 2.1875. Turning the ratio back by
    // that much leaves an angle near 0, clear of the wrap at pi; the 0.01 rad allowed is about
    // half a sample.
    const double expected = -2.0 * M_PI * hz * lookAhead / f.rate();
    EXPECT_NEAR(std::arg(ratio * std::polar(1.0, -expected)), 0.0, 0.01) << lookAhead;
  }
}

TEST(PhaseImpulseStage, KeepsToneLevelsWhileItRotates) {
  OverlapFixture f;
  PhaseImpulseStage stage;
  stage.rotation = {150.0f, 300.0f, 0.99f, 2.0f};
  stage.lookAhead = 100;
  stage.lookBack = 400;
  const int32_t length = 12 * f.size();
  for (double hz : {1000.0, 5000.0}) {
    const auto s = sine(length, hz, f.rate(), 10000.0);
    auto out = f.run({s}, [&](float* rows, int32_t channels) {
      stage.run(f.geometry, &f.workspace, rows, channels, &f.toggle);
    });
    const int32_t from = 2 * f.size(), to = length - 2 * f.size();
    // RMS ignores phase, so the rotation itself does not count as an error; 1 dB is about 12 % in
    // level.
    EXPECT_NEAR(dB(rms(out[0], from, to) / rms(s, from, to)), 0.0, 1.0) << hz;
  }
}

TEST(PhaseImpulseStage, CorrectionGainsStayInTheirRangeAndTheDcBinIsKept) {
  OverlapFixture f;
  PhaseImpulseStage stage;
  stage.rotation = {150.0f, 300.0f, 0.99f, 4.0f};
  stage.lookAhead = 0;
  stage.lookBack = 0;  // a single tap: the centre of the impulse
  // The rows are still zero here, as the gains are judged and not the audio.
  stage.run(f.geometry, &f.workspace, f.rows.data(), 2, &f.toggle);
  EXPECT_EQ(stage.gains()[0], 1.0f);
  for (int32_t k = 1; k <= f.size() / 2; ++k) {
    ASSERT_GE(stage.gains()[k], 0.5f) << k;
    ASSERT_LE(stage.gains()[k], 2.0f) << k;
  }
  EXPECT_EQ(f.toggle, 0);  // the FIR pass and the correction each flip it
}

}  // namespace
}  // namespace quillon
