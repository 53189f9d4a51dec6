// Tone-burst checks of the whole engine with its kernels: a step of the
// programme level through the threshold, measured on the final gain curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "processing_fixture.h"

namespace quillon {

namespace {

struct EngineBurst {
  WindowSet windows{};
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  FrameGeometry geometry{};
  ProcessingFixture p{1024, 512, 10};
  static constexpr int N = 1024, T = 512, A = N - T;

  EngineBurst() {
    allocThreadBuffers(&windows, false);
    geometry.windows = &windows;
    geometry.pool = pool.get();
    geometry.update(N, T, 10, 48000.0f);
    p.band.ratio = 1000.0f;
    p.settings.ratioMax = 1000.0f;
    p.band.threshold = 1000.0f;
    p.settings.lookaheadMs = 0.0f;
  }
  ~EngineBurst() { freeWindowSet(&windows); }

  // Runs blocks of a constant level per hop; returns the gain in dB of
  // every sample whose gain is final after its block.
  std::vector<float> run(const std::vector<float>& levelPerHop) {
    std::vector<float> signal((levelPerHop.size() + 2) * A, 0.0f);
    for (size_t h = 0; h < levelPerHop.size(); ++h)
      for (int i = 0; i < A; ++i) signal[h * A + i] = levelPerHop[h];
    std::vector<float> gainDb;
    uint8_t direction = 0;
    for (size_t k = 0; k + 2 < levelPerHop.size(); ++k) {
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < N; ++i)
          p.samples[c * kChannelStride + i] = signal[k * A + i] * windows.Wo[i];
      p.engine->process(nullptr, &geometry, p.samples.data(), 2, &direction);
      for (int i = 0; i < A; ++i) gainDb.push_back(20.0f * std::log10(p.engine->smoothedGain[i]));
    }
    return gainDb;
  }
};

struct Times {
  float beforeDb, settledDb, attackMs, releaseMs, finalDb;
  bool attackMonotonic;
};

constexpr int kBefore = 20, kBurst = 100, kAfter = 100;

// A +40 dB burst, 20 dB above the threshold. Attack: time from the step
// until the gain reduction reaches 86 % of its settled depth. Release: time
// from the burst's end until the gain has risen 10 dB.
Times measure(float attackMs, float releaseMs, int32_t releaseOptions = 0) {
  EngineBurst b;
  b.p.band.attackMs = attackMs;
  b.p.band.releaseMs = releaseMs;
  b.p.settings.releaseOptions = releaseOptions;
  std::vector<float> levels(kBefore + kBurst + kAfter + 2, 100.0f);
  for (int h = kBefore; h < kBefore + kBurst; ++h) levels[h] = 10000.0f;
  std::vector<float> g = b.run(levels);
  const int step = kBefore * EngineBurst::A, end = (kBefore + kBurst) * EngineBurst::A;
  Times t{};
  t.beforeDb = g[step - 1];
  t.settledDb = g[end - 1];
  t.finalDb = g.back();
  t.attackMonotonic = true;
  for (int i = step + 1; i < end; ++i)
    t.attackMonotonic = t.attackMonotonic && g[i] <= g[i - 1] + 1e-4f;
  int k = step;
  while (k < end && g[k] > 0.86f * t.settledDb) ++k;
  t.attackMs = float(k - step) / 48.0f;
  k = end;
  while (k < int(g.size()) && g[k] < t.settledDb + 10.0f) ++k;
  t.releaseMs = float(k - end) / 48.0f;
  return t;
}

TEST(ToneBurst, StaticGainAndTimeOrdering) {
  const Times fast = measure(5.0f, 100.0f);
  const Times slowRelease = measure(5.0f, 400.0f);
  const Times slowAttack = measure(20.0f, 100.0f);
  for (const Times* t : {&fast, &slowRelease}) {
    EXPECT_NEAR(t->beforeDb, 0.0f, 0.01f);    // below the threshold
    EXPECT_NEAR(t->settledDb, -20.0f, 0.5f);  // ratio 1000: back to the threshold
    EXPECT_TRUE(t->attackMonotonic);
    EXPECT_NEAR(t->finalDb, 0.0f, 0.01f);
  }
  EXPECT_GT(slowAttack.attackMs, 2.0f * fast.attackMs);
  EXPECT_GT(slowRelease.releaseMs, 2.0f * fast.releaseMs);
  // "Time to rise 10 dB" within a factor of two of the setting.
  EXPECT_GT(fast.releaseMs, 50.0f);
  EXPECT_LT(fast.releaseMs, 200.0f);
  EXPECT_GT(slowRelease.releaseMs, 200.0f);
  EXPECT_LT(slowRelease.releaseMs, 800.0f);
}

// Release by depth scales a release demand by the square root of one minus
// the gain: from 20 dB of reduction (gain 0.1 to 0.32 while the first 10 dB
// come back) the release runs at about 0.83 to 0.95 of its speed; the attack
// and the depth stay the same.
TEST(ToneBurst, ReleaseByDepthSlowsTheRecoveryOnly) {
  const Times plain = measure(5.0f, 100.0f);
  const Times byDepth = measure(5.0f, 100.0f, 1);
  EXPECT_GT(byDepth.releaseMs, 1.04f * plain.releaseMs);
  EXPECT_LT(byDepth.releaseMs, 1.2f * plain.releaseMs);
  EXPECT_NEAR(byDepth.attackMs, plain.attackMs, 0.05f);
  EXPECT_NEAR(byDepth.settledDb, plain.settledDb, 0.1f);
}

// Runs the +40 dB burst with the given attack, release and release-speed
// settings; returns the attack time to 86 % of the depth (ms) and the fastest
// gain rise after the burst (dB/s over 10 ms).
struct Shape {
  float attackMs, maxRiseDbPerS;
  float attackDecay, releaseSpeed;
};
Shape shape(float attackMs, float releaseMs, bool exactAttack, float maxReleaseSpeed) {
  EngineBurst b;
  b.p.band.attackMs = attackMs;
  b.p.band.releaseMs = releaseMs;
  b.p.settings.exactAttackCurve = exactAttack ? 1 : 0;
  b.p.settings.maxReleaseSpeed = maxReleaseSpeed;
  std::vector<float> levels(kBefore + kBurst + kAfter + 2, 100.0f);
  for (int h = kBefore; h < kBefore + kBurst; ++h) levels[h] = 10000.0f;
  std::vector<float> g = b.run(levels);
  const int step = kBefore * EngineBurst::A, end = (kBefore + kBurst) * EngineBurst::A;
  int k = step;
  while (k < end && g[k] > 0.86f * g[end - 1]) ++k;
  Shape s{};
  s.attackMs = float(k - step) / 48.0f;
  for (int i = end; i + 480 < int(g.size()); ++i)
    s.maxRiseDbPerS = std::max(s.maxRiseDbPerS, (g[i + 480] - g[i]) * 100.0f);
  const DynamicsEngine& e = *b.p.engine;
  s.attackDecay = e.attackDecay[0];
  s.releaseSpeed = e.releaseSpeedFactor;
  return s;
}

// The per-sample coefficients of one band at 48 kHz, from the settings as
// the engine's time-constant rules state them, in double: the attack time
// counts a quarter (A = attack / 4), the release 0.4 of itself, each time t
// in ms gives the coefficient 10^(300 / (t x 48000)) - 1, and with neutral
// shapes the attack and release shape factors are both 2.5.
double attackCoefficient(double attackMs) {
  return std::min(0.999, std::pow(10.0, 300.0 / (0.25 * attackMs * 48000.0)) - 1.0);
}
double releaseCoefficient(double releaseMs) {
  return std::min(0.999, std::pow(10.0, 300.0 / (0.4 * releaseMs * 48000.0)) - 1.0);
}
constexpr double kShapeFactor = 2.5;

// Level steps from 100 to 10000 with a threshold of 1000 and ratio 1000: 86 %
// of the -20 dB depth is reached when the level is 2.8 dB short of 10000,
// 27.8 % of the way left. A level that closes its distance by c per sample
// gets there after -ln(0.278) / c samples.
float onePoleAttackMs(float c) { return 1.2787f / c / 48.0f; }

TEST(ToneBurst, AttackFollowsTheStepFactorAndTheExactCurve) {
  // Without the exact curve the positive carry is not kept: each sample
  // moves the level by alpha x attackStep = alpha^2 x shape of its error,
  // so a 5 ms attack takes tens of milliseconds.
  const double alpha = attackCoefficient(5.0);
  const Shape plain = shape(5.0f, 100.0f, false, 50.0f);
  EXPECT_EQ(plain.attackDecay, 0.0f);
  const float slow = onePoleAttackMs(static_cast<float>(alpha * alpha * kShapeFactor));
  EXPECT_GT(plain.attackMs, 0.85f * slow);
  EXPECT_LT(plain.attackMs, 1.05f * slow);
  EXPECT_GT(plain.attackMs, 60.0f);
  // With it the kept carry (1 - alpha)^shape sums the error so that the
  // level closes alpha of its distance per sample: the attack is then of
  // the order of its setting.
  const Shape exact = shape(5.0f, 100.0f, true, 50.0f);
  EXPECT_NEAR(exact.attackDecay, std::pow(1.0 - alpha, kShapeFactor), 1e-5);
  const float fast = onePoleAttackMs(static_cast<float>(alpha));
  EXPECT_GT(exact.attackMs, 0.85f * fast);
  EXPECT_LT(exact.attackMs, 1.15f * fast);
  EXPECT_LT(exact.attackMs, 5.0f);
}

// The release-speed limit lets the level fall by at most
// (release coefficient) x (10^(speed / 20) - 1) of itself per sample: its
// dB/s bound scales with the band's release coefficient. The gain mirrors the level at ratio 1000.
TEST(ToneBurst, ReleaseSpeedLimitScalesWithTheReleaseCoefficient) {
  const Shape unlimited = shape(5.0f, 100.0f, false, 50.0f);
  struct Row {
    float speed;
    bool bites;
  };
  const Row rows[] = {{1.0f, true}, {3.0f, true}, {10.0f, false}};
  for (const Row& r : rows) {
    const Shape s = shape(5.0f, 100.0f, false, r.speed);
    EXPECT_NEAR(s.releaseSpeed, std::pow(10.0f, r.speed / 20.0f) - 1.0f, 1e-5f);
    const double speedFactor = std::pow(10.0, r.speed / 20.0) - 1.0;
    const float bound = static_cast<float>(
        -20.0 * std::log10(1.0 - releaseCoefficient(100.0) * speedFactor) * 48000.0 * 0.999);
    if (r.bites) {
      EXPECT_NEAR(s.maxRiseDbPerS, bound, 0.05f * bound) << r.speed;
      EXPECT_LT(s.maxRiseDbPerS, 0.5f * unlimited.maxRiseDbPerS) << r.speed;
    } else {
      // 10 dB/s with a 100 ms release allows about 325 dB/s, above
      // the unlimited release: the limit barely acts.
      EXPECT_GT(bound, unlimited.maxRiseDbPerS) << r.speed;
      EXPECT_NEAR(s.maxRiseDbPerS, unlimited.maxRiseDbPerS, 0.03f * unlimited.maxRiseDbPerS);
    }
  }
}

// The band's limiter reaches the finishing step's peak limiter: with a limit
// level set, a sine 8 dB above it at ratio 1 leaves at the limit, cut by the
// peak limiter of the chosen kind; "Follow RMS/Ratio" limits in the gain
// curve only (which at ratio 1 without an RMS window does not act), and with
// the limit off the sine passes whole.
TEST(ToneBurst, BandLimitSwitchesThePeakLimiterOfItsKind) {
  constexpr float kLimit = 8000.0f;
  struct Row {
    float limit;
    int32_t kind;
    bool capped;
    float lowest;  // of the limited peak, relative to the limit
  };
  // The traditional limiter holds the level envelope, not each sample, at
  // the limit: the crests end below it. So does the "Normal" one, which
  // limits the detector's overlap-added level: with this fixture's flat
  // windows the two frames over a sample add up to twice the sine there, so
  // its crests end at about half the limit (0.99 of it while that kind
  // clipped each sample of the frame).
  const Row rows[] = {{3000000.0f, kLimiterNormal, false, 0.0f},
                      {2050000.0f, kLimiterNormal, false, 0.0f},  // the lowest "off"
                      {kLimit, kLimiterNormal, true, 0.49f},
                      {kLimit, kLimiterLegacy, true, 0.99f},
                      {kLimit, kLimiterFollowRatio, false, 0.0f},
                      {kLimit, kLimiterTraditional, true, 0.5f}};
  for (const Row& r : rows) {
    EngineBurst b;
    b.p.band.ratio = 1.0f;
    b.p.settings.ratioMax = 1.0f;
    b.p.band.threshold = 1e6f;
    b.p.band.detectionType = 1;  // RMS
    b.p.band.limit = r.limit;
    b.p.settings.legacyLimiter = r.kind;
    b.p.settings.lookaheadMs = 2.0f;
    b.p.settings.adaptiveLimiterOffset = 10.0f;  // switches the traditional limiter on
    float peak = 0.0f;
    uint8_t direction = 0;
    for (int k = 0; k < 40; ++k) {
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < EngineBurst::N; ++i)
          b.p.samples[c * kChannelStride + i] =
              20000.0f *
              std::sin(2.0f * 3.14159265f * 1000.0f * float(k * EngineBurst::A + i) / 48000.0f);
      b.p.engine->process(nullptr, &b.geometry, b.p.samples.data(), 2, &direction);
      if (k < 30) continue;
      for (int i = 0; i < EngineBurst::N; ++i) peak = std::max(peak, std::fabs(b.p.samples[i]));
    }
    SCOPED_TRACE(testing::Message() << r.limit << " kind " << r.kind);
    EXPECT_EQ(b.p.engine->peakLimiter.on != 0, r.limit < 2050000.0f);
    if (r.capped) {
      EXPECT_LE(peak, kLimit * 1.0001f);
      EXPECT_GT(peak, kLimit * r.lowest);
    } else {
      EXPECT_GT(peak, kLimit * 1.3f);
    }
  }
}

}  // namespace

}  // namespace quillon
