// The gain computer's own steps: static gain and curve tables, the level
// stage, the band gain limiting and the channel linking.
#include <gtest/gtest.h>

#include <cmath>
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
