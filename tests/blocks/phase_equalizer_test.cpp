/*
 * Runs a PhaseEqualizer over windowed, half-overlapped frames and compares what comes out with
 * what went in. One test follows noise sample by sample, one reads group delays off pairs of
 * tones, and one sets two equalizers side by side that differ only in settings.direct. Settings
 * and curve points are in place before the first frame, and lookahead() is read after the run.
 */
#include "blocks/phase/phase_equalizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "overlap_fixture.h"

namespace quillon {
namespace {

// The rows are changed in place and the toggle carries on from frame to frame, so a fixture used
// again would start with the toggle as the last run left it.
std::vector<std::vector<float>> equalized(OverlapFixture& f, PhaseEqualizer& eq,
                                          const std::vector<std::vector<float>>& in) {
  return f.run(in, [&](float* rows, int32_t channels) {
    eq.run(f.geometry, &f.workspace, f.pool.get(), rows, channels, &f.toggle);
  });
}

std::complex<double> hannComponentAt(const std::vector<float>& x, double hz, double rate,
                                     int32_t from, int32_t to) {
  // Hann-weighted, so that the neighbouring tones do not leak in.
  std::complex<double> sum = 0.0;
  for (int32_t i = from; i < to; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i - from) / (to - from));
    sum += w * double(x[i]) * std::polar(1.0, -2.0 * M_PI * hz * i / rate);
  }
  // Left unscaled: groupDelay takes the angle of a ratio of two such sums over the same range, so
  // scale and start phase cancel.
  return sum;
}

// Group delay in seconds between hz and hz + 50 Hz, from the phase turns of
// the output against the input.
double groupDelay(const std::vector<float>& in, const std::vector<float>& out, double hz,
                  double rate, int32_t from, int32_t to) {
  auto phase = [&](double f) {
    return std::arg(hannComponentAt(out, f, rate, from, to) /
                    hannComponentAt(in, f, rate, from, to));
  };
  // A phase is known only up to whole turns, so the step is folded into (-pi, pi]. Over 50 Hz that
  // reads delays below 10 ms: 5 ms plus 16 samples at 48 kHz is 5.33 ms, a step of about -1.68
  // rad.
  double d = phase(hz + 50.0) - phase(hz);
  while (d > M_PI) d -= 2 * M_PI;
  while (d <= -M_PI) d += 2 * M_PI;
  return -d / (2 * M_PI * 50.0);
}

// Adds one sine per entry of hz. groupDelay needs tones at both hz and hz + 50, so the bump test
// lists such pairs.
std::vector<float> twoTonesEach(int32_t length, double rate, const std::vector<double>& hz) {
  std::vector<float> x(length, 0.0f);
  for (double f : hz) {
    const auto s = sine(length, f, rate, 2000.0, f * 0.001);
    for (int32_t i = 0; i < length; ++i) x[i] += s[i];
  }
  return x;
}

TEST(PhaseEqualizer, FlatCurveIsADelayOfTheLookAhead) {
  for (float quality : {0.0f, 1.0f, 2.0f}) {
    OverlapFixture f;
    auto eq = std::make_unique<PhaseEqualizer>();
    eq->settings.lookaheadQuality = quality;
    const int32_t length = 16 * f.size();
    std::mt19937 random(11);
    std::normal_distribution<float> n(0.0f, 2000.0f);
    std::vector<float> x(length);
    for (float& v : x) v = n(random);
    const auto out = equalized(f, *eq, {x});
    // The cast drops the fraction: 0.5, 16.5 and 32.5 give 0, 16 and 32 samples.
    const int32_t delay = static_cast<int32_t>(0.5f + 16.0f * quality);
    EXPECT_EQ(eq->lookahead(), delay);
    // The last frame is left out because a single window covers its second half, so the overlap
    // sum falls short there.
    for (int32_t i = 8 * f.size(); i < length - f.size(); ++i)
      ASSERT_NEAR(out[0][i], x[i - delay], 0.0015f * 8000.0f) << quality << " at " << i;
  }
}

TEST(PhaseEqualizer, FiveMillisecondBumpDelaysItsBand) {
  OverlapFixture f;
  auto eq = std::make_unique<PhaseEqualizer>();
  eq->settings.lookaheadQuality = 1.0f;
  // 5 ms from 1 kHz to 8 kHz (points at 10 x 2400^(i / 256) Hz), 0 elsewhere.
  for (int32_t i = 0; i < FilterDesign::kPoints; ++i) {
    const double hz = 10.0 * std::pow(2400.0, i / 256.0);
    // Points 152 (about 1,016 Hz) to 219 (about 7,792 Hz) get the 5 ms.
    eq->curve.points[i] = hz >= 1000.0 && hz <= 8000.0 ? 5.0f : 0.0f;
  }
  ++eq->curve.changeCounter;
  const int32_t length = 40 * f.size();
  const auto x = twoTonesEach(length, f.rate(), {200.0, 250.0, 3000.0, 3050.0});
  const auto out = equalized(f, *eq, {x});
  const int32_t from = 20 * f.size(), to = length - 2 * f.size();
  const double lookahead = eq->lookahead() / double(f.rate());
  // Within two samples: the cut and faded kernel bends the ideal delays a little.
  const double tolerance = 2.0 / f.rate();
  const double low = groupDelay(x, out[0], 200.0, f.rate(), from, to);
  const double band = groupDelay(x, out[0], 3000.0, f.rate(), from, to);
  EXPECT_NEAR(low, lookahead, tolerance);
  // The look-ahead is in both readings and drops out of the difference.
  EXPECT_NEAR(band - low, 5 * 0.99974e-3, tolerance);
}

TEST(PhaseEqualizer, DirectPathGivesTheFftPathsOutput) {
  OverlapFixture f1, f2;
  auto a = std::make_unique<PhaseEqualizer>();
  auto b = std::make_unique<PhaseEqualizer>();
  for (PhaseEqualizer* eq : {a.get(), b.get()}) {
    for (int32_t i = 0; i < FilterDesign::kPoints; ++i)
      eq->curve.points[i] = i > 128 && i < 200 ? 2.0f : 0.0f;
    ++eq->curve.changeCounter;
  }
  b->settings.direct = 1;
  const int32_t length = 16 * f1.size();
  const auto x = twoTonesEach(length, f1.rate(), {440.0, 5000.0});
  const auto ya = equalized(f1, *a, {x});
  const auto yb = equalized(f2, *b, {x});
  for (int32_t i = 8 * f1.size(); i < length - f1.size(); ++i)
    ASSERT_NEAR(ya[0][i], yb[0][i], 0.5f) << i;
}

}  // namespace
}  // namespace quillon
