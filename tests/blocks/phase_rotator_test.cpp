/*
 * Checks the phase rotator by what it does to overlap-added signals and by the tables it designs.
 * The signal tests share one helper that sets rate and order, runs the design and then rotates
 * frame by frame, so level, phase and peak can be compared with the input. They measure away from
 * the ends of the signal, where it starts and stops. The last two tests call the rotator directly
 * and look at its change flag, its tables and the channel toggle.
 */
#include "blocks/phase/phase_rotator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "overlap_fixture.h"

namespace quillon {
namespace {

// With these values the turn starts from nothing: at m = 150 it is 2 (2 + 600 / (150 - 300 - 150))
// = 0, and it nears 4 as m grows.
RotatorSettings typical() {
  RotatorSettings s;
  s.startHz = 150.0f;
  s.startSpeed = 300.0f;
  s.smoothness = 0.99f;
  s.rotations = 2.0f;
  return s;
}

std::vector<std::vector<float>> rotated(OverlapFixture& f, PhaseRotator& rotator,
                                        const std::vector<std::vector<float>>& in) {
  rotator.sampleRate = f.rate();
  rotator.setOrder(f.geometry.order);
  rotator.design();
  return f.run(in, [&](float* rows, int32_t channels) {
    rotator.rotate(&f.workspace, rows, channels, &f.toggle);
  });
}

TEST(PhaseRotator, KeepsTheLevelOfBinCentredTones) {
  OverlapFixture f;
  PhaseRotator rotator;
  rotator.settings = typical();
  const int32_t length = 16 * f.size();
  const double spacing = f.rate() / f.size();
  for (int32_t bin : {5, 40, 200, 900, 1600}) {
    const std::vector<float> s = sine(length, bin * spacing, f.rate(), 10000.0);
    auto out = rotated(f, rotator, {s, s});
    const int32_t from = 2 * f.size(), to = length - 2 * f.size();
    EXPECT_NEAR(dB(rms(out[0], from, to) / rms(s, from, to)), 0.0, 0.01) << "bin " << bin;
    EXPECT_NEAR(dB(rms(out[1], from, to) / rms(s, from, to)), 0.0, 0.01) << "bin " << bin;
  }
}

// The phase a bin-centred tone is turned by, measured on the output, is
// pi theta_k of the response: theta from the smoothed frequency's turn
// p = R (2 + 2V / (F0 - V - m)) and, at order 12, the ripple, worked here in
// double bin by bin. One sign for all bins (the turn's direction).
TEST(PhaseRotator, TurnsEachBinCentredToneByItsResponse) {
  OverlapFixture f;
  PhaseRotator rotator;
  rotator.settings = typical();
  const int32_t M = f.size(), H = M / 2;
  const double fs = f.rate(), d = fs / 2.0 / H;
  const double F0 = 150.0, V = 300.0, alpha = 0.99, R = 2.0;
  std::vector<double> theta(H);
  double m = F0, a = 0.0;
  for (int32_t k = 0; k < H; ++k) {
    const double hz = k * d;
    // m takes in the current bin before theta uses it, and the max holds it at F0 until hz passes
    // 150. Once m reaches 450, the first term of theta is 2 (2 + 600 / -600) = 2, one full turn.
    m = alpha * m + (1.0 - alpha) * std::max(hz, F0);
    const double x = std::max(0.0, hz - 200.0);
    // a counts ripple cycles from bin 0 up, so each bin depends on the ones below it. With M =
    // 4096 the step is 0.05 cycles a bin up to 200 Hz and shrinks above.
    a += 40.96 / (M * (0.2 + 0.0005 * x));
    theta[k] = R * (2.0 + 2.0 * V / (F0 - V - m)) +
               std::min(1.0, 0.0000875 * x) * std::sin(2.0 * M_PI * a);
  }
  const int32_t length = 16 * M, from = 4 * M, to = length - 4 * M;
  // Input and output are correlated over the same absolute indices, so the source's own phase
  // cancels in the difference. The span of 8 M samples holds whole periods of each tone.
  auto phaseAt = [&](const std::vector<float>& y, double w) {
    double re = 0.0, im = 0.0;
    for (int32_t i = from; i < to; ++i) {
      re += y[i] * std::cos(w * i);
      im -= y[i] * std::sin(w * i);
    }
    return std::atan2(im, re);
  };
  auto wrapped = [](double x) { return std::remainder(x, 2.0 * M_PI); };
  double worst[2] = {0.0, 0.0};  // turned one way, the other
  for (int32_t bin : {3, 40, 200, 700, 1300, 1900}) {
    const std::vector<float> s = sine(length, bin * d, fs, 10000.0);
    auto out = rotated(f, rotator, {s, s});
    const double w = 2.0 * M_PI * bin * d / fs;
    const double turn = wrapped(phaseAt(out[0], w) - phaseAt(s, w));
    // Both signs are followed over all bins before the smaller error is taken, so a direction that
    // changed between bins would fail.
    worst[0] = std::max(worst[0], std::fabs(wrapped(turn - M_PI * theta[bin])));
    worst[1] = std::max(worst[1], std::fabs(wrapped(turn + M_PI * theta[bin])));
  }
  EXPECT_LT(std::min(worst[0], worst[1]), 0.01);
}

TEST(PhaseRotator, LowersTheCrestFactorOfAPulseTrain) {
  OverlapFixture f;
  PhaseRotator rotator;
  rotator.settings = typical();
  const int32_t length = 16 * f.size();
  // Narrow pulses at 100 Hz: all harmonics in phase.
  std::vector<float> s(length, 0.0f);
  for (int32_t i = 0; i < length; i += 480) {
    s[i] = 20000.0f;
    if (i + 1 < length) s[i + 1] = 10000.0f;
  }
  auto out = rotated(f, rotator, {s});
  const int32_t from = 2 * f.size(), to = length - 2 * f.size();
  auto crest = [&](const std::vector<float>& x) {
    double peak = 0.0;
    for (int32_t i = from; i < to; ++i) peak = std::max(peak, std::abs(double(x[i])));
    return dB(peak / rms(x, from, to));
  };
  EXPECT_LT(crest(out[0]), crest(s) - 2.0);
  // The level has to hold as well, so that the lower crest factor comes from a lower peak.
  EXPECT_NEAR(dB(rms(out[0], from, to) / rms(s, from, to)), 0.0, 0.05);
}

TEST(PhaseRotator, ZeroRotationsAtSmallOrdersLeaveTheFrameAlone) {
  OverlapFixture f(10);
  PhaseRotator rotator;
  rotator.settings = typical();
  // This cancels only the smoothed-frequency turn. The ripple is not scaled by the rotations,
  // hence the small order.
  rotator.settings.rotations = 0.0f;
  const std::vector<float> s = sine(8 * f.size(), 1234.5, f.rate(), 8000.0);
  auto out = rotated(f, rotator, {s});
  for (int32_t i = f.size(); i < 7 * f.size(); ++i) ASSERT_NEAR(out[0][i], s[i], 0.05) << i;
}

TEST(PhaseRotator, DesignRunsOnlyWhenAnInputChanged) {
  PhaseRotator rotator;
  rotator.settings = typical();
  rotator.sampleRate = 48000.0f;
  rotator.setOrder(12);
  rotator.design();
  // exchange() also clears the flag, so the next check sees only what the second design() did.
  EXPECT_EQ(rotator.changed.exchange(0), 1);
  rotator.design();
  EXPECT_EQ(rotator.changed.load(), 0);
  // Bins at or below the start frequency are not turned.
  EXPECT_FLOAT_EQ(rotator.cosine[0], 1.0f);
  EXPECT_FLOAT_EQ(rotator.sine[0], 0.0f);
  EXPECT_EQ(rotator.displayBins, static_cast<int32_t>(4096 * 10000.0 / 48000.0));
  // Smoothness 1 keeps m at the start frequency: no turn anywhere but the ripple.
  rotator.settings.smoothness = 1.0f;
  rotator.setOrder(10);
  rotator.design();
  EXPECT_EQ(rotator.changed.load(), 1);
  for (int32_t k = 0; k < rotator.half; ++k) ASSERT_FLOAT_EQ(rotator.cosine[k], 1.0f) << k;
  // A zero rate designs as 44.1 kHz.
  rotator.sampleRate = 0.0f;
  rotator.design();
  EXPECT_EQ(rotator.displayBins, static_cast<int32_t>(1024 * 10000.0 / 44100.0));
}

TEST(PhaseRotator, AlternatesTheChannelOrder) {
  OverlapFixture f;
  PhaseRotator rotator;
  uint8_t toggle = 0;
  rotator.sampleRate = f.rate();
  rotator.setOrder(12);
  rotator.design();
  rotator.rotate(&f.workspace, f.rows.data(), 2, &toggle);
  EXPECT_EQ(toggle, 1);
  rotator.rotate(&f.workspace, f.rows.data(), 2, &toggle);
  EXPECT_EQ(toggle, 0);
}

}  // namespace
}  // namespace quillon
