#include "blocks/stereo/stereo_delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The width detector and effect gain in double, frame by frame as the block
// runs them (detector input blended from the last frame's tail, the state
// saved at the hop point), from the formulas: peak followers, transient
// factor, width, limit, fades, then the per-frame smoothing of the gain.
struct DetectorModel {
  double A = 1, B = 1, C = 1, D = 1, E = 1, F = 1, G = 1, O = 1, P = 1, U = 0, K = 1, Q = 1, R = 1,
         T = 2, X = 1;
  std::vector<double> midTail, sideTail;
  // Per frame: effect level, width ratio, added width (the meters) and the
  // smoothed gain of the frame's first hop of samples, averaged.
  struct Frame {
    double effect, ratio, added, gain;
  };

  static double follow(double y, double a, double b, double v) {
    return a * y + b * std::max(0.0, v * v - a * y);
  }

  Frame frame(const StereoDelaySettings& p, const OverlapFixture& fx,
              const std::vector<std::vector<float>>& in, int32_t start) {
    const int32_t n = fx.size(), h = fx.hop(), v = n - h;
    const WindowSet& w = fx.windows;
    midTail.resize(n, 0.0);
    sideTail.resize(n, 0.0);
    const double a1 = 1.0 - p.followRelease, sp = p.secondarySpeedup;
    const double a3 = std::pow(1.0 - p.followRelease, sp);
    const double b2 = 1.0 - std::pow(1.0 - double(p.followAttack), sp);
    const double a2 = 1.0 - p.detectionRelease;
    const double a4 = 1.0 - double(p.detectionRelease) * p.detectionReleaseSlow;
    const double a5 = 1.0 - p.method1Release, a6 = 1.0 - p.detectionDrop;
    const double c1 = 1.0 / std::max(double(p.widthMinimum), 0.01);
    const double c2 = 1.0 / std::max(double(p.widthMinimum), 0.001);
    const double c3 = 1.0 / std::max(0.1, double(p.widthZero) - p.widthLimit);
    const double lvl = p.level;
    DetectorModel saved = *this;
    std::vector<double> g(n);
    for (int32_t k = 0; k < n; ++k) {
      if (k == h) saved = *this;
      const double wo = w.Wo[k];
      const double x0 = wo * (double(in[0][start + k]) + in[1][start + k]);
      const double x1 = wo * (double(in[0][start + k]) - in[1][start + k]);
      double m, s;
      if (k < v) {
        m = midTail[k] + w.Wc[k] * x0;
        s = sideTail[k] + w.Wc[k] * x1;
      } else {
        m = x0;
        s = x1;
        midTail[k - h] = w.Wc[k] * x0;
        sideTail[k - h] = w.Wc[k] * x1;
      }
      A = follow(A, a1, p.followAttack, m);
      B = follow(B, a1, p.followAttack, s);
      C = follow(C, a3, b2, m);
      D = follow(D, a3, b2, s);
      const double eOld = E, fOld = F, gOld = G;
      E = follow(E, a2, p.detectionAttack, m);
      F = follow(F, a4, p.detectionAttack, s);
      G = follow(G, a4, p.detectionAttack, m);
      U = std::max(0.0, (E + 1) / (eOld + 1) - 1) + a6 * U;
      O = std::max(1e-9, std::max(0.0, G - gOld) + std::max(G / 2, a2 * O));
      P = std::max(1e-9, std::max(0.0, F - fOld) + std::max(F / 2, a2 * P));
      const double xm = 2 * std::min(1.0, O / std::max(G, 0.1)) - 1;
      const double xs = 2 * std::min(1.0, P / std::max(F, 0.1)) - 1;
      K = std::max(a5 * K, std::min({1.0, p.contrastMid * xm, p.contrastSide * xs}));
      const double width = std::min((std::sqrt(B) + 1) / (c1 + std::sqrt(A)),
                                    (std::sqrt(D) + 1) / (c1 + std::sqrt(C)));
      const double boosted = std::min((1 + lvl * std::sqrt(B)) / (c1 + std::sqrt(A)),
                                      (1 + lvl * std::sqrt(D)) / (c1 + std::sqrt(C)));
      const double lim = p.widthLimit / std::max(boosted, double(p.widthLimit));
      const double z = 1 + c3 * (p.widthLimit - width);
      const double x = std::trunc(0.5 + 10 * std::min(20.0, 1 + p.speedupMultiplier * U)) * 0.1;
      const double t1 = std::pow(1 + double(p.attenuationRelease), x);
      const double t2 = 1 - std::pow(1 - double(p.attenuationAttack), x);
      const double t3 = 1 - std::pow(1 - double(p.switchOffSpeed), x);
      Q = std::clamp(Q + t3 * (z - Q), 0.0, 1.0);
      R = std::min(1.0, R * t1);
      R = R - t2 * std::max(0.0, R - lim);
      T = std::min(3.0, T + t3 * (std::min(24.0, c2 * width) - T));
      X = 1 + p.effectStrength * (std::min(1.0, K) - 1);
      g[k] = lvl / 2 * R * Q * std::clamp(T - 1, 0.0, 1.0) * X;
    }
    const std::vector<double> keptMid = midTail, keptSide = sideTail;
    *this = saved;
    midTail = keptMid;
    sideTail = keptSide;
    Frame out{};
    out.effect = std::clamp(T - 1, 0.0, 1.0) * R * Q;
    out.ratio = (std::sqrt(B) + 1) / (std::sqrt(A) + 1);
    out.added = lvl * X * out.effect * out.ratio;
    double y = g[0], speed = 0, sum = 0;
    for (int32_t k = 0; k < n; ++k) {
      speed = 0.95 * speed + 0.05 * (0.025 * g[k] - 0.02499997615814209 * y);
      y += speed;
      if (k < h) sum += y;
    }
    out.gain = sum / h;
    return out;
  }
};

// Mono, then wide, then narrow programme: off in mono; while wide the
// boosted width passes the limit (the gain backs off) and the width itself
// passes it too (the upper fade closes, over its least span); the mid's
// rises speed the fades up, and mid and side swelling together drive the
// transient factor. The meters follow the detector frame by frame,
// and where the gain has settled the added side is the smoothed gain times
// the delayed side.
TEST(StereoDelay, DetectorFollowsWidthStepsFrameByFrame) {
  OverlapFixture f;
  StereoDelay delay;
  StereoDelaySettings& p = delay.settings;
  p = widening();
  p.level = 2.0f;
  p.widthZero = 0.58f;                     // the upper fade over its least span, 0.1
  p.highpassStart = p.highpassEnd = 0.0f;  // no band limit: the detector sees L+R, L-R
  p.lowpassStart = p.lowpassEnd = 24000.0f;
  p.lowpassEndLevel = 1.0f;
  p.followAttack = 1e-3f;
  p.followRelease = 2e-5f;
  p.secondarySpeedup = 20.0f;
  p.detectionAttack = 1e-3f;
  p.detectionRelease = 1e-4f;
  p.detectionReleaseSlow = 0.5f;
  p.detectionDrop = 1e-3f;
  p.speedupMultiplier = 2.0f;
  p.effectStrength = 0.5f;
  p.contrastMid = 1.2f;
  p.contrastSide = 2.0f;
  p.method1Release = 1e-4f;
  p.attenuationAttack = 3e-4f;
  p.attenuationRelease = 5e-5f;
  p.switchOffSpeed = 5e-5f;
  const int32_t hop = f.hop(), n = f.size();
  const int32_t monoEnd = 10 * hop, wideEnd = 36 * hop, length = 52 * hop + n;
  const std::vector<float> mid = sine(length, 440.0, f.rate(), 6000.0);
  std::vector<std::vector<float>> in(2, std::vector<float>(length));
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  for (int32_t i = 0; i < length; ++i) {
    // Past the mono part mid and side rise and fall together every 3,000
    // samples (the transient factor's case).
    const float swell = i < monoEnd || (i / 3000) % 2 ? 1.0f : 0.5f;
    const float side = i < monoEnd ? 0.0f : noise(random) * (i < wideEnd ? 1800.0f : 400.0f);
    in[0][i] = swell * (mid[i] + side);
    in[1][i] = swell * (mid[i] - side);
  }
  DetectorModel model;
  std::vector<DetectorModel::Frame> expected, seen;
  auto out = f.run(in, [&](float* rows, int32_t) {
    const int32_t start = static_cast<int32_t>(seen.size()) * hop;
    expected.push_back(model.frame(p, f, in, start));
    delay.run(f.geometry, &f.workspace, f.pool.get(), rows);
    seen.push_back({delay.effectLevel.load(), delay.widthRatio.load(), delay.addedWidth.load(), 0});
  });
  ASSERT_EQ(seen.size(), 53u);
  double lowestR = 1.0;
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(seen[i].effect, expected[i].effect, 2e-3 + 2e-3 * expected[i].effect);
    EXPECT_NEAR(seen[i].ratio, expected[i].ratio, 1e-3 * expected[i].ratio);
    EXPECT_NEAR(seen[i].added, expected[i].added, 2e-3 + 3e-3 * expected[i].added);
    lowestR = std::min(lowestR, expected[i].effect);
  }
  // The programme makes the detector work: off in mono, backed off from the
  // limit while wide, recovering when narrow.
  EXPECT_LT(expected[8].effect, 0.01);
  EXPECT_LT(lowestR, 0.9);
  EXPECT_GT(expected.back().effect, expected[35].effect + 0.02);

  // Where the gain has settled the added side is the gain times the side
  // 10 ms (480 samples) earlier.
  const int32_t d = 480;
  for (int32_t frame : {44, 50}) {
    double zs = 0.0, ss = 0.0;
    const int32_t from = frame * hop, to = from + hop;
    for (int32_t t = from; t < to; ++t) {
      const double z = double(out[0][t]) - in[0][t];
      const double s = double(in[0][t - d]) - in[1][t - d];
      zs += z * s;
      ss += s * s;
    }
    EXPECT_NEAR(zs / ss, expected[frame].gain, 0.01 * expected[frame].gain) << "frame " << frame;
  }
}

}  // namespace
}  // namespace quillon
