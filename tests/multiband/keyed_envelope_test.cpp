#include "multiband/stage/keyed_envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "dynamics/engine.h"
#include "multiband/stage/multiband_compressor.h"
#include "stage_fixture.h"

namespace quillon {

namespace {

// One frame of the key from the formula, in double: the first t samples add
// the previous frame's faded tail, the rest are weighted by the tail window.
std::vector<double> expectedKey(const std::vector<float>& in, int32_t t, const float* fade,
                                const float* tail, const std::vector<double>& previousTail,
                                double c, double low, double span, double& e) {
  const int32_t n = static_cast<int32_t>(in.size());
  std::vector<double> key(n);
  for (int32_t i = 0; i < n; ++i) {
    const double x = i < t ? std::fabs(previousTail[i] + in[i] * static_cast<double>(fade[i]))
                           : std::fabs(in[i]) * static_cast<double>(tail[i]);
    e = (1.0 - c) * x + c * e;
    key[i] = std::min(std::max(e - low, 0.0) / std::max(span, 1.0), 1.0);
  }
  return key;
}

// A short frame of a falling and rising level through two frames, for hops
// of half and a quarter of the frame: the overlap samples of the second frame
// takes the first frame's last t faded samples, wherever t puts them.
TEST(KeyedEnvelope, FollowsTheFormulaAcrossFramesForEveryShortOverlap) {
  constexpr int32_t n = 16;
  std::vector<float> fade(n), tail(n);
  for (int32_t i = 0; i < n; ++i) {
    fade[i] = 0.25f + 0.03f * static_cast<float>(i);
    tail[i] = 1.0f - 0.02f * static_cast<float>(i);
  }
  const KeyWindows w{fade.data(), tail.data()};
  for (int32_t t : {n / 2, n / 4}) {
    SCOPED_TRACE(t);
    float envelope = 0.0f;
    std::vector<float> overlap(n, 0.0f), key(n);
    double e = 0.0;
    std::vector<double> previous(n, 0.0);
    for (int32_t frame = 0; frame < 2; ++frame) {
      std::vector<float> in(n);
      for (int32_t i = 0; i < n; ++i)
        in[i] = static_cast<float>((frame == 0 ? 40.0 : 4.0) * (1.0 + 0.5 * std::sin(0.7 * i)));
      keyedEnvelope(in.data(), n, t, w, 0.6f, 3.0f, 9.0f, envelope, overlap.data(), key.data());
      const std::vector<double> want =
          expectedKey(in, t, fade.data(), tail.data(), previous, 0.6, 3.0, 9.0, e);
      for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(key[i], want[i], 1e-5) << frame << " " << i;
      EXPECT_NEAR(envelope, e, 1e-3 * e);
      for (int32_t i = 0; i < t; ++i)
        previous[i] = in[n - t + i] * static_cast<double>(fade[n - t + i]);
    }
  }
}

// The key's mapping and the envelope's carry-over.
TEST(KeyedEnvelope, MapsTheLevelBetweenLowAndLowPlusSpan) {
  constexpr int32_t n = 8;
  const std::vector<float> ones(n, 1.0f);
  const KeyWindows w{ones.data(), ones.data()};
  struct Case {
    const char* what;
    float level, low, span, c, envelopeIn;
    float key, envelopeOut;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"at low: 0", 3.0f, 3.0f, 4.0f, 0.0f, 0.0f, 0.0f, 3.0f},
      {"under low: 0", 1.0f, 3.0f, 4.0f, 0.0f, 0.0f, 0.0f, 1.0f},
      {"half way", 5.0f, 3.0f, 4.0f, 0.0f, 0.0f, 0.5f, 5.0f},
      {"at low + span: 1", 7.0f, 3.0f, 4.0f, 0.0f, 0.0f, 1.0f, 7.0f},
      {"over: 1", 70.0f, 3.0f, 4.0f, 0.0f, 0.0f, 1.0f, 70.0f},
      {"span under 1 is 1", 3.5f, 3.0f, 0.25f, 0.0f, 0.0f, 0.5f, 3.5f},
      {"c = 1 holds the envelope", 70.0f, 3.0f, 4.0f, 1.0f, 5.0f, 0.5f, 5.0f},
      {"not a number restarts at 0", 70.0f, 3.0f, 4.0f, 1.0f, nan, 0.0f, 0.0f},
      {"infinite restarts at 0", 70.0f, 3.0f, 4.0f, 1.0f, INFINITY, 0.0f, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<float> in(n, k.level), tail(n, 0.0f), key(n, -1.0f);
    float envelope = k.envelopeIn;
    keyedEnvelope(in.data(), n, 0, w, k.c, k.low, k.span, envelope, tail.data(), key.data());
    for (int32_t i = 0; i < n; ++i) EXPECT_FLOAT_EQ(key[i], k.key) << i;
    EXPECT_FLOAT_EQ(envelope, k.envelopeOut);
  }
}

TEST(KeyedEnvelope, FactorIsOneLessTheMeanRateToTheExponent) {
  const float rates[2] = {0.5f, 0.1f};
  EXPECT_NEAR(keyedEnvelopeFactor(rates, 2, 2.0f), 0.49, 1e-6);
  EXPECT_NEAR(keyedEnvelopeFactor(rates, 1, 1.0f), 0.5, 1e-6);
  EXPECT_EQ(keyedEnvelopeFactor(rates, 0, 3.0f), 1.0f) << "no band counted: the envelope holds";
}

// The stage runs keyed only in its engine mode with a key level of 1.0 or
// more and the chain's level flag clear; keyed, its band kernels take the
// key as their release factors (the output changes), and every buffer goes
// back to the pool.
TEST(KeyedEnvelope, StageRunsKeyedOnlyWhenAskedAndTheKeyReachesTheKernels) {
  struct Case {
    const char* what;
    int32_t mode;
    float keyLow, keyHigh;
    uint8_t chainByte;
    bool keyed;
  };
  const Case cases[] = {
      {"engine mode, key levels", 2, 200.0f, 2000.0f, 0, true},
      {"high level alone", 2, 0.0f, 2000.0f, 0, true},
      {"levels under 1", 2, 0.5f, 0.9f, 0, false},
      {"level flag set", 2, 200.0f, 2000.0f, 1, false},
      {"gain computer mode", 1, 200.0f, 2000.0f, 0, false},
  };
  constexpr double kPi = 3.14159265358979323846;
  auto runBlocks = [&](const Case& k, std::vector<float>& out, bool& keyed, float& keyMax) {
    StageFixture f(10);
    auto stage = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 2);
    MultibandSettings& s = stage->settings();
    s.mode = k.mode;
    s.bandCount = 2;
    s.bandFrequency[0] = 200.0f;
    s.bandFrequency[1] = 3000.0f;
    s.keyLow = k.keyLow;
    s.keyHigh = k.keyHigh;
    s.keyExponent = 1.0f;
    for (int32_t b = 0; b < 2; ++b) {
      stage->bandSettings(b).threshold = 1000.0f;
      stage->bandSettings(b).ratio = 10.0f;
    }
    // The upper band detects by RMS with low CPU: its engine runs one gain
    // point per 16 samples, and takes the key at that rate.
    stage->engineSettings(1).lowCpu = 1;
    stage->bandSettings(1).detectionType = kDetectRms;
    stage->chainByte = k.chainByte;
    const int32_t n = f.size(), hop = n - f.geometry.overlap;
    keyMax = 0.0f;
    for (int32_t block = 0; block < 12; ++block) {
      const double level = block % 4 < 2 ? 10000.0 : 300.0;
      for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < n; ++i)
          f.rows[c * kBandRow + i] =
              f.windows.Wo[i] *
              static_cast<float>(level * std::sin(2 * kPi * 150.0 * (block * hop + i) / 48000.0));
      stage->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
      if (!stage->keyedMode()) continue;
      for (int32_t i = 0; i < n; ++i) keyMax = std::max(keyMax, stage->lastKey(0)[i]);
      // Each point of a reduced-rate band's key is the mean of its samples'.
      const DynamicsEngine* e = stage->bandEngine(1);
      ASSERT_EQ(e->rateShift, 4);
      for (int32_t c = 0; c < 2; ++c) {
        const float* points = stage->lastKeyAtRate(4, c);
        for (int32_t j = 0; j < n / 16; ++j) {
          double sum = 0.0;
          for (int32_t i = 16 * j; i < 16 * j + 16; ++i) sum += stage->lastKey(c)[i];
          ASSERT_NEAR(points[j], sum / 16.0, 1e-6) << block << " " << c << " " << j;
        }
      }
    }
    keyed = stage->keyedMode();
    // Keyed, each band's share of the envelope's speed is its release
    // coefficient per point of its rate, taken per sample.
    for (int32_t b = 0; b < 2 && keyed; ++b) {
      const DynamicsEngine* e = stage->bandEngine(b);
      ASSERT_NE(e, nullptr);
      const double rho = e->bandSpeedScale[(e->bandCountA - 1) / 2];
      EXPECT_GT(rho, 0.0);
      EXPECT_NEAR(e->keyRate, 1.0 - std::pow(1.0 - rho, 1.0 / e->rateFactor), 1e-6 * rho) << b;
    }
    out.assign(f.rows.begin(), f.rows.begin() + n);
    EXPECT_EQ(f.freeBuffers(), kScratchCount);
  };
  std::vector<float> plain;
  bool plainKeyed = false;
  float plainKey = 0.0f;
  runBlocks({"unkeyed", 2, 0.0f, 0.0f, 0, false}, plain, plainKeyed, plainKey);
  EXPECT_FALSE(plainKeyed);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<float> out;
    bool keyed = false;
    float keyMax = 0.0f;
    runBlocks(k, out, keyed, keyMax);
    EXPECT_EQ(keyed, k.keyed);
    if (k.keyed) {
      EXPECT_GT(keyMax, 0.0f) << "the loud blocks raise the key";
      EXPECT_LE(keyMax, 1.0f);
    }
    if (k.keyed && k.mode == 2) {
      EXPECT_NE(out, plain) << "the kernels took the key";
    }
    if (!k.keyed && k.mode == 2 && k.chainByte == 0) {
      EXPECT_EQ(out, plain);
    }
  }
}

}  // namespace

}  // namespace quillon
