// The gain computer's own steps: static gain and curve tables, the level
// stage, the band gain limiting and the channel linking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "stage_fixture.h"

namespace quillon {

namespace {

struct Computer {
  StageFixture f;
  DynamicsBandSettings band{};
  CompressorSettings h;
  std::unique_ptr<MultibandGain> gain;
  std::vector<float> rows = std::vector<float>(2 * kBandRow, 0.0f);

  explicit Computer(int32_t order = 10, int32_t overlap = -1) : f(order) {
    const int32_t n = 1 << order;
    f.geometry.update(n, overlap < 0 ? n / 2 : overlap, order, 48000.0f);
    band.density = band.drive = band.outputLevel = band.outputTrim = 1.0f;
    band.aggressiveness = band.attackScale = band.releaseScale = 1.0f;
    band.ratio = 4.0f;
    band.threshold = 1000.0f;
    band.limit = 1.0e30f;
    band.channelSeparation = 1.0f;
    h.bandSettings = &band;
    gain = std::make_unique<MultibandGain>(&h, 0);
  }
  bool setUp() { return gain->setupBlock(nullptr, f.geometry, rows.data(), 2); }
  int32_t n() const { return f.size(); }
};

// The static gain takes back the density's lift, by the ratio and, with
// feedback, by the ratio term; the curve tables follow knee and ratio.
TEST(MultibandGainSetup, StaticGainAndCurveTables) {
  struct Row {
    float density, ratio, feedback, knee;
  } rows[] = {{2.0f, 4.0f, 0.0f, 0.0f},
              {2.0f, 4.0f, 1.0f, 6.0f},
              {0.5f, 1.0f, 0.5f, 0.0f},
              {4.0f, 10.0f, 0.5f, 3.0f},
              {1.0f, 0.5f, 0.0f, 0.0f}};
  for (const Row& r : rows) {
    Computer c;
    c.band.density = r.density;
    c.band.ratio = r.ratio;
    c.band.feedback = r.feedback;
    c.band.knee = r.knee;
    ASSERT_TRUE(c.setUp());
    const double R = r.ratio, raised = std::max(R, 1.0);
    const double q = R < 2   ? (R - 1) / 6
                     : R < 4 ? (1 + 0.5 * (R - 2)) / 6
                     : R < 8 ? 1.0 / 3 + 0.025 * (R - 4)
                             : 0.5 - 0.5 / R;
    const double dB = 20 * std::log10(std::max(r.density, 0.01f));
    const double e = dB / raised + dB * r.feedback * r.feedback * q;
    EXPECT_NEAR(c.gain->densityFactor, std::pow(10.0, -e / 20), 1e-5)
        << r.density << " " << r.ratio;
    EXPECT_NEAR(c.gain->staticMakeupGain, r.density * std::pow(10.0, -e / 20), 1e-5);
    const double slope = 1 - 1 / raised;
    for (int32_t i = 1; i < 130; ++i) {
      const double x = i / 128.0;
      EXPECT_NEAR(c.gain->ratioCurve[i], std::pow(x, slope), 1e-5) << i;
      if (r.knee == 0.0f && i != 128) {  // a hard knee
        EXPECT_NEAR(c.gain->kneeCurve[i], x < 1 ? 1.0 : std::pow(1 / x, slope), 1e-5) << i;
      }
    }
  }
}

// limitBandGain over a block of unity kernel gain: the table of its edges.
TEST(MultibandGainLimit, EdgeCases) {
  struct Row {
    const char* what;
    int32_t overlap;    // t; the restart point is N - t
    int32_t lookahead;  // points
    float level;        // kernel level and envelope of every point
    float limit;
    float startGain;    // the gain reached at the last restart point
    float dipAt;        // a kernel gain of 0.5 at point 20 when set
    float kernelLevel;  // when the kernel's level differs from the envelope
    double expectFirst, expectLast, expectHop;
  };
  // The largest rise per point: 10 dB in the default 50 ms at 48 kHz.
  const double r = std::pow(10.0, 0.5 / 50.0 * 1000.0 / 48000.0);
  const Row rows[] = {
      {"zero level", 512, 0, 0.0f, 100.0f, 1.0f, 0, -1, 1.0, 1.0, 1.0},
      {"level at twice the ceiling", 512, 0, 200.0f, 100.0f, 1.0f, 0, -1, 0.5, 0.5, 0.5},
      {"rise capped from 0.5", 512, 0, 400.0f, 100.0f, 0.5f, 0, 0.0f, 0.5 * r,
       0.5 * std::pow(r, 1024), 0.5 * std::pow(r, 512)},
      {"t = N keeps the hop gain", 1024, 0, 200.0f, 100.0f, 0.7f, 0, -1, 0.5, 0.5, 0.7},
      {"t = 0 ends at the last gain", 0, 0, 200.0f, 100.0f, 1.0f, 0, -1, 0.5, 0.5, 0.5},
      {"negative look-ahead", 512, -5, 0.0f, 100.0f, 1.0f, 1, -1, 1.0, 1.0, 1.0},
      {"look-ahead past the end", 512, 5000, 0.0f, 100.0f, 1.0f, 0, -1, 1.0, 1.0, 1.0},
  };
  for (const Row& row : rows) {
    const Row& r = row;
    Computer c;
    c.band.limit = r.limit;
    ASSERT_TRUE(c.setUp()) << r.what;
    MultibandGain& g = *c.gain;
    g.overlap = r.overlap;
    g.hopGain[0] = r.startGain;
    const int32_t n = c.n();
    for (int32_t i = 0; i < n; ++i) {
      g.kernelGain[0][i] = r.dipAt != 0 && i == 20 ? 0.5f : 1.0f;
      g.levelEnvelope[i] = r.level;
      g.kernelLevel[i] = r.kernelLevel < 0 ? r.level : r.kernelLevel;
      c.rows[i] = 1.0f;
    }
    g.limitBandGain(0, r.lookahead, 1.0f);
    EXPECT_NEAR(c.rows[0], r.expectFirst, 1e-4 * r.expectFirst) << r.what;
    EXPECT_NEAR(c.rows[n - 1], r.expectLast, 1e-4 * r.expectLast) << r.what;
    EXPECT_NEAR(g.hopGain[0], r.expectHop, 1e-4 * r.expectHop) << r.what;
    if (r.dipAt != 0) {  // a negative look-ahead looks at the point itself only
      EXPECT_FLOAT_EQ(c.rows[19], 1.0f) << r.what;
      EXPECT_FLOAT_EQ(c.rows[20], 0.5f) << r.what;
    }
    EXPECT_EQ(g.minGainRestart[0].load(), 0) << "the restart request is taken";
    g.releaseBlockBuffers();
  }
}

// RMS detection: the centred window divides as the block's edges demand;
// a constant frame gives |v| sqrt((2h - 1) / 2h) in the middle.
TEST(MultibandGainLevel, RmsWindowEdges) {
  struct Row {
    float blockMs;
    int32_t h;
  } rows[] = {{0.001f, 8}, {1.0f, 24}, {1000.0f, 1024}};
  for (const Row& r : rows) {
    Computer c(11, 256);  // N = 2,048, t = 256: the frame is plain from 256 to 1,792
    c.band.detectionType = 4;
    c.h.rmsBlockMs = r.blockMs;
    ASSERT_TRUE(c.setUp());
    for (int32_t i = 0; i < c.n(); ++i) c.rows[i] = 100.0f;
    c.gain->levelStage(0);
    const int32_t j = c.n() / 2;
    if (r.h < 256) {
      EXPECT_NEAR(c.gain->levelSignal[j], 100.0 * std::sqrt((2.0 * r.h - 1) / (2.0 * r.h)), 1e-3)
          << r.blockMs;
    }
    // Half a window at the start: the last of the first h values divides
    // by 2h - 1 the h ... 2h - 1 samples it holds.
    EXPECT_GT(c.gain->levelSignal[0], 0.0f);
    c.gain->releaseBlockBuffers();
  }
}

// The peak envelope runs backwards: it rises before a step in the signal.
TEST(MultibandGainLevel, PeakEnvelopeRisesAheadOfAStep) {
  Computer c(11, 256);
  c.h.peakSmoothingMs = 5.0f;
  c.h.perSamplePeak = 1;
  ASSERT_TRUE(c.setUp());
  // A burst inside the frame's plain part, silence elsewhere.
  for (int32_t i = 0; i < c.n(); ++i) c.rows[i] = i >= 600 && i < 1024 ? 1000.0f : 0.0f;
  c.gain->levelStage(0);
  const float* env = c.gain->levelEnvelope;
  EXPECT_GT(env[590], 0.0f) << "ahead of the step";
  EXPECT_GT(env[598], env[590]);
  EXPECT_FLOAT_EQ(env[700], 1000.0f);
  EXPECT_EQ(env[1500], 0.0f) << "no envelope after the burst in a backward run";
  c.gain->releaseBlockBuffers();
}

// The level laws written out in double from the stage's own frame Y: the
// moving RMS with its edge divisors, and the three peak variants run
// backwards with the release ramp and the bass-power rule (signed and
// magnitude sums, d = 1 - |s| / q, target beta d^m). Past the point where
// the frame is read un-windowed by at most 2, the stage holds its level at
// least at the level of the quarter frame before (the peak, or the RMS).
struct LevelLaw {
  const char* name;
  int32_t detectionType;  // 4: RMS
  float rmsBlockMs;
  uint8_t perSample, reducedRate;
  int32_t bassPower;
  float smoothingMs;  // short enough that the grouped retention's cap does not bind
};

std::vector<double> rmsLaw(const float* Y, int32_t N, double blockMs) {
  int32_t h = static_cast<int32_t>(blockMs * kRate * 0.0005);
  h = std::max(h, 1);
  h = std::min((h + 7) / 8 * 8, N / 2);
  auto sum = [&](int32_t from, int32_t to) {  // squares over [from, to]
    double e = 0.0;
    for (int32_t k = from; k <= to; ++k) e += static_cast<double>(Y[k]) * Y[k];
    return e;
  };
  std::vector<double> r(N);
  for (int32_t j = 0; j < N; ++j) {
    if (j < h)
      r[j] = std::sqrt(sum(0, h + j) / (h + j));
    else if (j < N - h)
      r[j] = std::sqrt(sum(j - h + 1, j + h - 1) / (2.0 * h));
    else
      r[j] = std::sqrt(sum(j - h + 1, N - 1) / (N + h - j));
  }
  return r;
}

// The peak envelope; `level` gets |Y| where the variant writes it.
std::vector<double> peakLaw(const float* Y, int32_t S, const CompressorSettings& h,
                            std::vector<double>& level) {
  const double a = std::pow(0.70710677, 999.99994 / (kRate * h.peakSmoothingMs));
  const double beta = 1.0 - a, rho = 0.005 * beta;
  const double b = std::pow(0.70710677, 4.0 * h.peakBassHz / kRate);
  const double b8 = std::pow(0.062499985, 4.0 * h.peakBassHz / kRate);
  const int32_t m = h.bassPowerSmoothing;
  double s = 1.0, q = 1.0, w = 0.0;
  auto target = [&]() { return m == 0 ? beta : beta * std::pow(1.0 - std::fabs(s) / q, m); };
  std::vector<double> env(S, 0.0);
  level.assign(S, 0.0);
  if (h.perSamplePeak && !h.expanderMode) {
    double e = 0.0;
    for (int32_t j = S - 1; j >= 0; --j) {
      const double x = std::fabs(Y[j]);
      level[j] = x;
      if (m >= 1) {
        s = Y[j] + b * s;
        q = x + b * q;
      }
      w = std::min(w + rho, target());
      e = std::max(w * x + (1.0 - w) * e, x);
      env[j] = e;
    }
    return env;
  }
  const int32_t G = S / 8;
  std::vector<double> gm(G), gs(G), gq(G);
  for (int32_t g = 0; g < G; ++g) {
    for (int32_t k = 0; k < 8; ++k) {
      const double v = Y[8 * g + k];
      gm[g] = std::max(gm[g], std::fabs(v));
      gs[g] += v;
      gq[g] += std::fabs(v);
    }
  }
  auto step = [&](int32_t g) {
    if (m >= 1) {
      s = gs[g] + b8 * s;
      q = gq[g] + b8 * q;
    }
    w = std::min(w + 8.0 * rho, target());
  };
  double e = 0.0;
  for (int32_t g = G - 1; g >= 0; --g) {
    step(g);
    const double r = h.expanderMode ? std::pow(1.0 - w, 8) : std::min(1.0 - w, 0.99675);
    e = std::max((1.0 - r) * gm[g] + r * e, gm[g]);
    env[h.expanderMode ? g : 8 * g] = e;
  }
  if (h.expanderMode) {
    double f = 0.0;
    for (int32_t g = 0; g < G; ++g) {
      step(g);
      const double r = std::pow(1.0 - w, 8);
      f = std::max((1.0 - r) * env[g] + r * f, gm[g]);
      env[g] = std::max(env[g], f);
    }
    env.resize(G);
    level.clear();
    return env;
  }
  for (int32_t g = 0; g < G; ++g) {
    const double e0 = env[8 * g], e1 = g + 1 < G ? env[8 * g + 8] : e0;
    for (int32_t k = 0; k < 8; ++k) {
      level[8 * g + k] = std::fabs(Y[8 * g + k]);
      if (k > 0) env[8 * g + k] = (1.0 - k / 8.0) * e0 + (k / 8.0) * e1;
    }
  }
  return env;
}

// Every detection variant and bass-power mode against the laws above, on a
// frame that holds a low tone (a span of one sign: d near 0), noise (d
// near 1), a burst, silence and a rising tone, so that the ramp, the
// release and the bass rule all shape the envelope.
TEST(MultibandGainLevel, EveryVariantFollowsItsLaw) {
  const LevelLaw laws[] = {
      {"RMS, smallest window", 4, 0.001f, 0, 0, 0, 3.0f},
      {"RMS, 1.3 ms", 4, 1.3f, 0, 0, 0, 3.0f},
      {"RMS, half the frame", 4, 1000.0f, 0, 1, 0, 3.0f},
      {"per sample, m 0", 0, 0, 1, 0, 0, 3.0f},
      {"per sample, m 1", 0, 0, 1, 0, 1, 3.0f},
      {"per sample, m 3", 0, 0, 1, 0, 3, 0.5f},
      {"per sample, m 5", 0, 0, 1, 0, 5, 3.0f},
      {"grouped, m 0", 0, 0, 0, 0, 0, 0.5f},
      {"grouped, m 2", 0, 0, 0, 0, 2, 0.5f},
      {"grouped, m 5", 0, 0, 0, 0, 5, 0.3f},
      {"grouped, slow release (the cap binds)", 0, 0, 0, 0, 1, 20.0f},
      {"reduced rate, m 0", 0, 0, 1, 1, 0, 0.5f},
      {"reduced rate, m 1", 0, 0, 0, 1, 1, 0.5f},
      {"reduced rate, m 4", 0, 0, 0, 1, 4, 2.0f},
  };
  for (const LevelLaw& law : laws) {
    SCOPED_TRACE(law.name);
    Computer c(11, 256);
    const int32_t N = c.n();
    c.band.detectionType = law.detectionType;
    c.h.rmsBlockMs = law.rmsBlockMs;
    c.h.perSamplePeak = law.perSample;
    c.h.expanderMode = law.reducedRate;
    c.h.bassPowerSmoothing = law.bassPower;
    c.h.peakSmoothingMs = law.smoothingMs;
    c.h.peakBassHz = 150.0f;
    ASSERT_TRUE(c.setUp());
    std::mt19937 random(17);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int32_t i = 0; i < N; ++i) {
      const double t = i / kRate;
      float v = 0.0f;
      if (i < 700)
        v = static_cast<float>(800.0 * std::sin(kTwoPi * 40.0 * t));
      else if (i < 1100)
        v = 300.0f * u(random);
      else if (i >= 1300 && i < 1340)
        v = 1000.0f;
      // Rising to the frame's end: the envelope there stands over the
      // held level, so the last groups' own values show.
      else if (i >= 1600)
        v = static_cast<float>(500.0 * (i - 1500) / 548.0 * std::sin(kTwoPi * 70.0 * t));
      c.rows[i] = v;
    }
    c.gain->levelStage(0);
    const float* Y = c.gain->sidechainFrame[0];
    std::vector<double> level;
    std::vector<double> env;
    if (law.detectionType == 4) {
      env = level = rmsLaw(Y, N, law.rmsBlockMs);
    } else {
      env = peakLaw(Y, N, c.h, level);
    }
    // The held tail: from where the frame's reading is bounded, at least
    // the level of the quarter frame before (none in the reduced rate).
    if (!law.reducedRate || law.detectionType == 4) {
      int32_t from = N;
      while (from > N - 256 && c.gain->tailWindow[from - 1] > 2.0f) --from;
      const int32_t start = std::max(N - 256, from - N / 4);
      double peak = 0.0, square = 0.0;
      for (int32_t i = start; i < from; ++i) {
        peak = std::max(peak, std::fabs(static_cast<double>(Y[i])));
        square += static_cast<double>(Y[i]) * Y[i];
      }
      const double hold = law.detectionType != 4 ? peak
                          : from > start         ? std::sqrt(square / (from - start))
                                                 : 0.0;
      for (int32_t j = from; j < N; ++j) {
        level[j] = std::max(level[j], hold);
        env[j] = std::max(env[j], hold);
      }
    }
    // Float running sums against double: a thousandth of a dB of the
    // frame's peak.
    const double tolerance = 1e-4 * 2.0 * 1000.0;
    int32_t bad = 0;
    for (size_t j = 0; j < env.size() && bad < 3; ++j)
      if (std::fabs(c.gain->levelEnvelope[j] - env[j]) > tolerance) {
        ADD_FAILURE() << "envelope at " << j << ": " << c.gain->levelEnvelope[j] << " against "
                      << env[j];
        ++bad;
      }
    for (size_t j = 0; j < level.size() && bad < 3; ++j)
      if (std::fabs(c.gain->levelSignal[j] - level[j]) > tolerance) {
        ADD_FAILURE() << "level at " << j << ": " << c.gain->levelSignal[j] << " against "
                      << level[j];
        ++bad;
      }
    c.gain->releaseBlockBuffers();
  }
}

// Channel linking by "Channel separation" and detection type.
TEST(MultibandGainLink, LevelsAndGains) {
  struct Row {
    int32_t type;
    float separation;
    float expect0, expect1;  // levels 3 and 4 after linking
  } rows[] = {{0, 0.0f, 4.0f, 4.0f},
              {0, 1.0f, 3.0f, 4.0f},
              {4, 0.0f, 3.5355339f, 3.5355339f},
              {0, 0.5f, 3.5f, 4.0f}};
  for (const Row& r : rows) {
    Computer c;
    c.band.detectionType = r.type;
    c.band.channelSeparation = r.separation;
    ASSERT_TRUE(c.setUp());
    for (int32_t i = 0; i < c.n(); ++i) {
      c.gain->levelSignal[i] = c.gain->levelEnvelope[i] = 3.0f;
      c.gain->levelSignal[kBandRow + i] = c.gain->levelEnvelope[kBandRow + i] = 4.0f;
    }
    c.gain->linkChannelLevels();
    EXPECT_NEAR(c.gain->levelSignal[7], r.expect0, 1e-5) << r.type << " " << r.separation;
    EXPECT_NEAR(c.gain->levelEnvelope[kBandRow + 7], r.expect1, 1e-5) << r.type;
    c.gain->releaseBlockBuffers();
  }
  // The gain hold: 0.1 ms at 48 kHz is 5 points, held over 8; 0.05 ms none.
  for (float ms : {0.1f, 0.05f}) {
    Computer c;
    c.h.lookAheadTime = ms;
    ASSERT_TRUE(c.setUp());
    for (int32_t i = 0; i < c.n(); ++i) c.gain->gainCurve[0][i] = i >= 50 ? 1.0f : 0.5f;
    c.gain->holdAndLinkGains();
    // Each gain becomes the larger of itself and the one m points later.
    EXPECT_FLOAT_EQ(c.gain->gainCurve[0][45], ms == 0.1f ? 1.0f : 0.5f) << ms;
    EXPECT_FLOAT_EQ(c.gain->gainCurve[0][41], 0.5f) << ms;
    c.gain->releaseBlockBuffers();
  }
}

}  // namespace

}  // namespace quillon
