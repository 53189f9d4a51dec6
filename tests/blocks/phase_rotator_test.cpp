#include "blocks/phase/phase_rotator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "overlap_fixture.h"

namespace quillon {
namespace {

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
  EXPECT_NEAR(dB(rms(out[0], from, to) / rms(s, from, to)), 0.0, 0.05);
}

TEST(PhaseRotator, ZeroRotationsAtSmallOrdersLeaveTheFrameAlone) {
  OverlapFixture f(10);
  PhaseRotator rotator;
  rotator.settings = typical();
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
