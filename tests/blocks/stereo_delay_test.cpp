#include "blocks/stereo/stereo_delay.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "overlap_fixture.h"

namespace quillon {
namespace {

StereoDelaySettings widening() {
  StereoDelaySettings s;
  s.level = 1.0f;
  s.delayMs = 10.0f;
  s.widthLimit = 0.5f;
  s.widthZero = 1.0f;
  s.widthMinimum = 0.02f;
  s.highpassStart = 100.0f;
  s.highpassEnd = 300.0f;
  s.lowpassStart = 8000.0f;
  s.lowpassEnd = 12000.0f;
  s.lowpassEndLevel = 0.0f;
  return s;
}

// A mid tone with a little uncorrelated side noise, side/mid about 0.1.
std::vector<std::vector<float>> narrowStereo(int32_t length, double rate, double sideLevel) {
  std::vector<float> mid = sine(length, 440.0, rate, 8000.0);
  std::vector<float> l(length), r(length);
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, static_cast<float>(sideLevel));
  for (int32_t i = 0; i < length; ++i) {
    const float s = noise(random);
    l[i] = mid[i] + s;
    r[i] = mid[i] - s;
  }
  return {l, r};
}

double sideOverMid(const std::vector<std::vector<float>>& x, int32_t from, int32_t to) {
  double side = 0.0, mid = 0.0;
  for (int32_t i = from; i < to; ++i) {
    const double m = 0.5 * (double(x[0][i]) + x[1][i]);
    const double s = 0.5 * (double(x[0][i]) - x[1][i]);
    mid += m * m;
    side += s * s;
  }
  return std::sqrt(side / mid);
}

TEST(StereoDelay, WidensAModeratelyNarrowSignal) {
  OverlapFixture f;
  StereoDelay delay;
  delay.settings = widening();
  const int32_t length = 24 * f.size();
  const auto in = narrowStereo(length, f.rate(), 500.0);
  auto out = f.run(
      in, [&](float* rows, int32_t) { delay.run(f.geometry, &f.workspace, f.pool.get(), rows); });
  const int32_t from = 12 * f.size(), to = length - 2 * f.size();
  const double before = sideOverMid(in, from, to), after = sideOverMid(out, from, to);
  // Half the band-limited side (100 Hz to 12 kHz of 24 kHz) added: about +1.4 dB.
  EXPECT_GT(dB(after / before), 1.0);
  // The limit "below 0.5" is not passed.
  EXPECT_LT(after, 0.5);
  EXPECT_GT(delay.effectLevel.load(), 0.5f);
  // The mid is untouched: only the side gets the delayed copy.
  for (int32_t i = from; i < to; i += 97)
    ASSERT_NEAR(out[0][i] + out[1][i], in[0][i] + in[1][i], 0.05) << i;
}

TEST(StereoDelay, MonoAndZeroBoostPassUnchanged) {
  for (int32_t variant = 0; variant < 2; ++variant) {
    OverlapFixture f;
    StereoDelay delay;
    delay.settings = widening();
    const int32_t length = 12 * f.size();
    auto in = narrowStereo(length, f.rate(), 500.0);
    if (variant == 0) {
      in[1] = in[0];  // mono
    } else {
      delay.settings.level = 0.0f;
    }
    auto out = f.run(
        in, [&](float* rows, int32_t) { delay.run(f.geometry, &f.workspace, f.pool.get(), rows); });
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = f.size(); i < length - f.size(); ++i)
        ASSERT_NEAR(out[c][i], in[c][i], 0.05) << "variant " << variant << " at " << i;
  }
}

TEST(StereoDelay, NearMonoProgrammeGetsNoEffect) {
  OverlapFixture f;
  StereoDelay delay;
  delay.settings = widening();
  const int32_t length = 24 * f.size();
  // Side at 1/1000 of the mid: below "do nothing if smaller than" 0.02.
  const auto in = narrowStereo(length, f.rate(), 4.0);
  auto out = f.run(
      in, [&](float* rows, int32_t) { delay.run(f.geometry, &f.workspace, f.pool.get(), rows); });
  const int32_t from = 16 * f.size(), to = length - 2 * f.size();
  EXPECT_NEAR(dB(sideOverMid(out, from, to) / sideOverMid(in, from, to)), 0.0, 0.2);
  EXPECT_LT(delay.effectLevel.load(), 0.05f);
}

}  // namespace
}  // namespace quillon
