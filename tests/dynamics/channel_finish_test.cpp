// Channel finishing of the engine: output gain, the three peak limiters, the
// low-cut side chain, the gain histogram with its cached median, and the
// band step's moving average.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dynamics/channel_finish.h"
#include "engine_fixture.h"

namespace quillon {
namespace {

struct Finish : EngineFixture {
  std::vector<float> x = std::vector<float>(2 * kChannelStride, 0.0f);
  explicit Finish(int n) {
    DynamicsEngine& e = *engine;
    e.blockSize = n;
    e.sampleRate = 48000.0f;
    e.makeupGain = 1.0f;
    band.outputLevel = 1.0f;
    for (int i = 0; i < 2 * kMaxFrame; ++i) e.smoothedGain[i] = 1.0f;
  }
};

// The readout's least gain against the running std::min from 1, bit for
// bit: lengths around the eight-lane step, the least in the lanes or the
// tail, NaNs of both signs, infinities, subnormals, negative gains and
// zeros of both signs (the running form keeps the first).
TEST(ChannelFinish, SmallestGainIsTheRunningMinimumsBits) {
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> g;
  } cases[] = {
      {"empty", {}},
      {"all above one", {1.5f, 2.0f, 3.0f, 1.25f, 9.0f, 1.0f, 4.0f, 7.0f, 1.1f}},
      {"least in a lane", {0.9f, 0.8f, 0.7f, 0.3f, 0.6f, 0.5f, 0.4f, 0.35f, 0.95f, 0.99f}},
      {"least in the tail", {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.5f, 0.5f, 0.5f, 0.2f, 0.1f, 0.7f}},
      {"nan everywhere but one", {nan, nan, nan, 0.25f, nan, nan, nan, nan, nan}},
      {"only nan", {nan, nan, nan, nan, nan, nan, nan, nan}},
      {"plus zero first", {0.5f, 0.0f, 0.5f, 0.5f, 0.5f, -0.0f, 0.5f, 0.5f, -0.0f}},
      {"minus zero first", {0.5f, 0.5f, -0.0f, 0.5f, 0.0f, 0.5f, 0.5f, 0.0f, 0.5f, 0.0f}},
      {"minus zero ahead of a plus zero in an earlier lane",
       {0.5f, 0.5f, -0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
        0.5f}},
      {"zero in the tail", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -0.0f, 0.0f}},
      {"negative", {0.5f, -0.25f, 0.5f, 0.5f, -0.25f, 0.5f, 0.5f, 0.5f}},
      {"two negatives", {0.5f, -0.25f, 0.5f, 0.5f, 0.5f, -0.5f, 0.5f, 0.5f, 0.5f}},
      {"negative nan", {0.5f, -nan, 0.5f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -nan}},
      {"subnormal least", {0.5f, 0.5f, 3e-39f, 0.5f, 1e-40f, 0.5f, 0.5f, 0.5f, 2e-40f}},
      {"infinity and nan above the rest", {inf, nan, 2.0f, inf, 0.75f, 0.5f, nan, 0.6f, inf}},
  };
  for (const Case& c : cases) {
    float expected = 1.0f;
    for (float v : c.g) expected = std::min(expected, v);
    const float got = smallestGain(c.g.data(), static_cast<int32_t>(c.g.size()));
    uint32_t want = 0, have = 0;
    std::memcpy(&want, &expected, sizeof want);
    std::memcpy(&have, &got, sizeof have);
    EXPECT_EQ(have, want) << c.name;
  }
  // Long rows of random gains, the least anywhere.
  uint32_t seed = 12345;
  for (int32_t n = 1; n < 300; n += 7) {
    std::vector<float> g(static_cast<size_t>(n));
    for (float& v : g) {
      seed = seed * 1664525u + 1013904223u;
      v = 0.05f + static_cast<float>(seed >> 8) * (1.0f / 16777216.0f);
    }
    float expected = 1.0f;
    for (float v : g) expected = std::min(expected, v);
    EXPECT_EQ(smallestGain(g.data(), n), expected) << n;
  }
}

TEST(ChannelFinish, UnityCurveAndGainLeaveSamplesInModesWithoutLimiting) {
  for (int32_t mode : {0, 1, 2, 3}) {
    Finish f(1024);
    f.engine->peakLimiter.mode = mode;
    f.engine->peakLimiter.on = mode == 2;  // mode 2 never limits, even when on
    for (int i = 0; i < 1024; ++i) f.x[i] = 30000.0f * std::sin(0.05f * i);
    const std::vector<float> before = f.x;
    f.engine->computeBandGains(f.x.data(), 0, false, false);
    EXPECT_EQ(f.x, before) << mode;
  }
  Finish g(256);
  g.band.outputLevel = 0.5f;
  g.x[10] = 100.0f;
  g.engine->smoothedGain[10] = 0.25f;
  g.engine->computeBandGains(g.x.data(), 0, false, false);
  EXPECT_EQ(g.x[10], 100.0f * 0.5f * 0.25f);
  EXPECT_EQ(g.engine->outputGain, 0.5f);
}

// Without a limiter every sample becomes x G g, the two products in that
// order, bit for bit: samples and gains of every kind (zeros of both signs,
// subnormals, either side of the sizes 2^-40 and 2^40, infinities, NaN)
// side by side in four-sample blocks and the tail, and output gains in
// range, at its ends and beyond them.
TEST(ChannelFinish, OutputGainAndCurveGiveEverySampleTheProductsBits) {
  const float inf = std::numeric_limits<float>::infinity();
  const float samples[] = {0.0f,
                           -0.0f,
                           1e-40f,
                           -3e-42f,
                           0x1p-41f,
                           0x1p-40f,
                           -0x1p-40f,
                           1e-6f,
                           0.5f,
                           -2.0f,
                           30000.0f,
                           0x1p40f,
                           -0x1p41f,
                           1e30f,
                           inf,
                           -inf,
                           std::numeric_limits<float>::quiet_NaN(),
                           7.0f,
                           -0.125f};
  const float gains[] = {1.0f,    0.5f,    0x1p-40f, 0x1p-41f, 1e-40f, 0.0f,  2.0f,
                         0x1p40f, 0x1p41f, 0.0625f,  0.99f,    1.5f,   0.25f, 0.75f};
  constexpr int kSamples = static_cast<int>(std::size(samples));
  constexpr int kGains = static_cast<int>(std::size(gains));
  for (const float G : {1.0f, 0.7f, -1.5f, 0x1p-40f, 0x1p-41f, 0x1p41f}) {
    // Every sample against every gain, in an order that mixes kinds within
    // each block of four; 266 points end in a tail of two.
    const int n = kSamples * kGains;
    Finish f(n);
    f.band.outputLevel = G;
    std::vector<float> want(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const float x = samples[i % kSamples], g = gains[(i / kSamples + 3 * i) % kGains];
      f.x[i] = x;
      f.engine->smoothedGain[i] = g;
      want[static_cast<size_t>(i)] = x * G * g;
    }
    f.engine->computeBandGains(f.x.data(), 0, false, false);
    for (int i = 0; i < n; ++i) {
      const float w = want[static_cast<size_t>(i)];
      if (std::isnan(w)) {
        EXPECT_TRUE(std::isnan(f.x[i])) << "G " << G << " point " << i;
        continue;
      }
      uint32_t a, b;
      std::memcpy(&a, &f.x[i], 4);
      std::memcpy(&b, &w, 4);
      EXPECT_EQ(a, b) << "G " << G << " point " << i << ": " << f.x[i] << " against " << w;
    }
  }
}

// A channel whose byte is set takes its gain from the alternate curve; the
// other channel keeps its own.
TEST(ChannelFinish, ChannelByteSelectsTheAlternateCurve) {
  Finish f(256);
  std::vector<float> alternate(2 * kChannelStride, 0.5f);
  DynamicsEngine& e = *f.engine;
  e.altSmoothedGain = alternate.data();
  e.altGainActive[0] = 0;
  e.altGainActive[1] = 1;
  for (int i = 0; i < 256; ++i) f.x[i] = f.x[kChannelStride + i] = 1000.0f;
  e.computeBandGains(f.x.data(), 0, false, false);
  e.computeBandGains(f.x.data(), 1, false, false);
  EXPECT_EQ(f.x[100], 1000.0f);
  EXPECT_EQ(f.x[kChannelStride + 100], 500.0f);
  e.altSmoothedGain = nullptr;
}

// A steady 1,000 with one sample of 4,000 at 500 against a ceiling of 2,000.
Finish& withPeak(Finish& f) {
  for (int i = 0; i < 1024; ++i) f.x[i] = 1000.0f;
  f.x[500] = 4000.0f;
  f.engine->peakLimiter.on = 1;
  f.engine->peakLimiter.ceiling = 2000.0f;
  return f;
}

TEST(ChannelFinish, LookAheadLimiterRampsDownAndUpOverTheLookAhead) {
  Finish f(1024);
  f.engine->peakLimiter.mode = kLimitLookAhead;
  f.engine->peakLimiter.lookAheadMs = 1.34f;  // 64.3 samples: L = 64
  withPeak(f).engine->computeBandGains(f.x.data(), 0, false, false);
  EXPECT_FLOAT_EQ(f.x[500], 2000.0f);
  // The sample next to the peak still holds its gain (the release starts at
  // table position 0), then the gain moves linearly over L = 64 samples.
  for (int j = 1; j <= 70; ++j) {
    const double gain = 0.5 + 0.5 * std::min(j - 1, 64) / 64.0;
    ASSERT_NEAR(f.x[500 - j], 1000.0 * gain, 1e-3) << -j;
    ASSERT_NEAR(f.x[500 + j], 1000.0 * gain, 1e-3) << j;
  }
  EXPECT_EQ(f.x[0], 1000.0f);
}

// The four-at-a-time passes against the plain ones: the same gains and
// samples bit for bit, for peaks in every lane of a group, dense limiting
// (the table position off the four-sample grid), a ceiling array, a frame
// length that leaves a remainder, and a release that runs off the table's
// end. Each pair starts from the same stored gains.
TEST(ChannelFinish, VectorLimiterPassesGiveThePlainPassesBits) {
  const struct {
    int n, L, position;
    bool withLimit;
    int peakEvery;  // a peak every so many samples (0: one at 501)
  } cases[] = {{1024, 64, 64, false, 0},   {1024, 64, 64, false, 7}, {1024, 8, 8, true, 3},
               {1021, 128, 128, true, 13}, {512, 0, 0, false, 5},    {64, 64, 64, false, 0},
               {256, 16, 16, true, 1},     {8, 64, 2000, false, 3}};
  for (const auto& c : cases) {
    std::vector<float> table(PeakLimiter::kTableFloats + 2048, 1.0f);
    buildReleaseTable(table.data(), c.L, c.n);
    std::vector<float> d(c.n), limit(c.n);
    uint32_t seed = 12345;
    for (int i = 0; i < c.n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      d[i] = 9000.0f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
      const bool peak = c.peakEvery ? i % c.peakEvery == 0 : i == 501;
      if (peak) d[i] *= 5.0f;
      limit[i] = 0.6f + 0.4f * static_cast<float>((i * 37) % 11) / 10.0f;
    }
    const float* lim = c.withLimit ? limit.data() : nullptr;
    std::vector<float> gainPlain(c.n), gainVec(c.n, -1.0f);
    const int32_t kb =
        limitBackward(c.n, c.position, lim, d.data(), 3000.0f, table.data(), gainPlain.data());
    const int32_t kbv =
        limitBackwardVec(c.n, c.position, lim, d.data(), 3000.0f, table.data(), gainVec.data());
    EXPECT_EQ(kb, kbv) << c.n << " " << c.peakEvery;
    EXPECT_EQ(gainPlain, gainVec) << c.n << " " << c.peakEvery;
    std::vector<float> xPlain = d, xVec = d;
    const int32_t kf = limitForward(c.n, c.position, lim, d.data(), 3000.0f, table.data(),
                                    gainPlain.data(), xPlain.data());
    const int32_t kfv = limitForwardVec(c.n, c.position, lim, d.data(), 3000.0f, table.data(),
                                        gainVec.data(), xVec.data());
    EXPECT_EQ(kf, kfv) << c.n << " " << c.peakEvery;
    EXPECT_EQ(gainPlain, gainVec) << c.n << " " << c.peakEvery;
    EXPECT_EQ(xPlain, xVec) << c.n << " " << c.peakEvery;
    // The pair limits: no sample above the ceiling times its limit.
    for (int i = 0; i < c.n; ++i)
      ASSERT_LE(std::fabs(xVec[i]), 3000.0f * (lim ? lim[i] : 1.0f) * 1.0001f) << i;
  }
}

// The "Normal" limiter (once a per-sample linear ramp that followed the
// waveform: a held tone came out clipped at every peak) falls linearly
// ahead of a peak, holds the gain for 25 ms (1,200 samples) after it and
// then rises S times more slowly.
TEST(ChannelFinish, HoldReleaseLimiterFallsAheadHoldsAndRecoversSlower) {
  Finish f(4096);
  PeakLimiter& p = f.engine->peakLimiter;
  p.mode = kLimitHoldRelease;
  p.lookAheadMs = 0.5f;  // M = 48 samples
  p.releaseSlowdown = 2.0f;
  for (int i = 0; i < 4096; ++i) f.x[i] = 1000.0f;
  withPeak(f).engine->computeBandGains(f.x.data(), 0, false, false);
  EXPECT_FLOAT_EQ(f.x[500], 2000.0f);
  EXPECT_NEAR(f.x[490], 1000.0 * (0.5 + 10.0 / 48.0), 0.05);
  EXPECT_NEAR(f.x[440], 1000.0, 1e-3);
  EXPECT_FLOAT_EQ(f.x[501], 500.0f);
  EXPECT_FLOAT_EQ(f.x[500 + 1200], 500.0f);
  EXPECT_NEAR(f.x[500 + 1210], 1000.0 * (0.5 + 10.0 / 96.0), 0.05);
  EXPECT_NEAR(f.x[500 + 1300], 1000.0, 1e-3);
  EXPECT_FLOAT_EQ(f.engine->gainReadout[0], 0.5f);
}

// A tone 2x over the ceiling across frames that overlap by half: its gain
// settles at the exact limiting gain and stays there (no sample's gain
// follows the waveform), every peak sits at the ceiling, and each frame
// resumes from the gain and hold its predecessor reached at the restart
// index, so the half two frames share gets the same gains in both.
TEST(ChannelFinish, HoldReleaseLimiterSettlesOnAToneAcrossFrames) {
  constexpr int kN = 2048, kHop = 1024;
  Finish f(kN);
  DynamicsEngine& e = *f.engine;
  e.frameSize = kN;
  e.frameHop = kN - kHop;  // restart index kHop: the next frame's first sample
  PeakLimiter& p = e.peakLimiter;
  p.on = 1;
  p.mode = kLimitHoldRelease;
  p.ceiling = 2000.0f;
  p.lookAheadMs = 1.0f;
  const double hz = 440.0;
  std::vector<double> lastHalf(kHop, 0.0);
  for (int frame = 0; frame < 6; ++frame) {
    std::vector<float> in(kN);
    for (int i = 0; i < kN; ++i) {
      in[i] = static_cast<float>(
          4000.0 * std::sin(2 * 3.14159265358979 * hz * (frame * kHop + i) / 48000.0));
      f.x[i] = in[i];
    }
    e.computeBandGains(f.x.data(), 0, false, false);
    double peak = 0;
    for (int i = 0; i < kN; ++i) {
      peak = std::max(peak, std::fabs(static_cast<double>(f.x[i])));
      if (frame > 0 && std::fabs(in[i]) > 100.0f) {
        const double gain = f.x[i] / in[i];
        ASSERT_NEAR(gain, 0.5, 1e-6) << "frame " << frame << " sample " << i;
        if (i < kHop) {
          ASSERT_NEAR(gain, lastHalf[i], 1e-9) << "frame " << frame << " " << i;
        }
      }
    }
    for (int i = 0; i < kHop; ++i)
      lastHalf[i] = std::fabs(in[kHop + i]) > 100.0f ? f.x[kHop + i] / in[kHop + i] : 0.0;
    EXPECT_NEAR(peak, 2000.0, 1.0) << frame;
  }
  EXPECT_FLOAT_EQ(p.heldGain[0], 0.5f);
}

TEST(ChannelFinish, ProgramDependentLimiterRecoversLinearlyBelowTheLimit) {
  Finish f(512);
  PeakLimiter& p = f.engine->peakLimiter;
  p.mode = kLimitProgramDependent;
  p.on = 1;
  p.limitLevel = 30000.0f;
  p.releaseMs = 50.0f;
  p.runningGain[0] = 0.5f;
  for (int i = 0; i < 512; ++i) f.x[i] = 100.0f;
  f.engine->computeBandGains(f.x.data(), 0, false, false);
  const double B = std::min(std::pow(10.0, 300.0 / (50.0 * 48000.0)) - 1.0, 0.999);
  for (int i = 0; i < 512; i += 37)
    ASSERT_NEAR(f.x[i], 100.0 * std::min(1.0, 0.5 + (i + 1) * B), 1e-4 * f.x[i]) << i;
  // A level far above the limit holds the output at the limit.
  Finish g(512);
  g.engine->peakLimiter = p;
  g.engine->peakLimiter.runningGain[0] = 1.0f;
  g.engine->peakLimiter.attackMs = 0.01f;
  for (int i = 0; i < 512; ++i) g.x[i] = 90000.0f;
  g.engine->computeBandGains(g.x.data(), 0, false, false);
  // The first sample is three times over the limit: its fall factor is
  // capped at 1 + 1, so the gain halves (above the exact gain, 1/3).
  EXPECT_FLOAT_EQ(g.x[0], 45000.0f);
  // (one release step B above the exact limiting gain at most)
  for (int i = 64; i < 512; ++i) ASSERT_LE(g.x[i], 30000.0 + 90000.0 * B + 0.5) << i;
  EXPECT_LT(g.engine->gainReadout[0], 0.34f);
}

TEST(ChannelFinish, LowCutSideChainIgnoresBassPeaks) {
  createFftSetups();
  float* work = allocWorkBuffer();
  for (float cut : {0.0f, 400.0f}) {
    Finish f(1024);
    f.engine->fftWork = work;
    PeakLimiter& p = f.engine->peakLimiter;
    p.mode = kLimitLookAhead;
    p.on = 1;
    p.ceiling = 10000.0f;
    p.lookAheadMs = 1.0f;
    p.sideChainHz = cut;
    for (int i = 0; i < 1024; ++i)
      f.x[i] = 20000.0f * std::sin(2.0f * 3.14159265f * 46.875f * i / 48000.0f);
    const std::vector<float> before = f.x;
    f.engine->computeBandGains(f.x.data(), 0, false, false);
    double peak = 0.0;
    for (int i = 0; i < 1024; ++i) peak = std::max(peak, double(std::fabs(f.x[i])));
    if (cut > 0.0f) {
      EXPECT_GT(peak, 19000.0);  // the detector does not see the bass
    } else {
      EXPECT_LE(peak, 10000.5);
    }
  }
  alignedFree(work);
  releaseFftSetups();
}

// A tone on the cut bin, the cut half a bin above its centre: the side chain
// passes it at 1.1 + 0.5 (r - 1), and the look-ahead limiter lets its crests
// rise to the ceiling over that factor. The Nyquist bin passes whole.
TEST(ChannelFinish, LowCutSideChainWeighsTheCutBinByItsFraction) {
  createFftSetups();
  float* work = allocWorkBuffer();
  Finish f(1024);
  DynamicsEngine& e = *f.engine;
  e.fftWork = work;
  PeakLimiter& p = e.peakLimiter;
  p.mode = kLimitLookAhead;
  p.on = 1;
  p.ceiling = 10000.0f;
  p.lookAheadMs = 1.0f;
  const double binHz = 48000.0 / 1024.0;
  p.sideChainHz = static_cast<float>(11.0 * binHz);  // position 10.5: bin 10, fraction 0.5
  for (int i = 0; i < 1024; ++i)
    f.x[i] = static_cast<float>(20000.0 * std::sin(2.0 * M_PI * 10.0 * i / 1024.0));
  e.computeBandGains(f.x.data(), 0, false, false);
  const double r = std::min(102.4 / e.hop, 0.5);
  const double weight = std::min(1.1 + 0.5 * (r - 1.0), 1.0);
  double peak = 0.0;
  for (int i = 0; i < 1024; ++i) peak = std::max(peak, double(std::fabs(f.x[i])));
  EXPECT_NEAR(peak, 10000.0 / weight, 0.002 * 10000.0 / weight);
  // The Nyquist bin lies far above the cut: an alternating signal reaches
  // the detector whole and is held at the ceiling.
  Finish g(1024);
  g.engine->fftWork = work;
  g.engine->peakLimiter = p;
  for (int i = 0; i < 1024; ++i) g.x[i] = i % 2 ? -20000.0f : 20000.0f;
  g.engine->computeBandGains(g.x.data(), 0, false, false);
  double nyquistPeak = 0.0;
  for (int i = 0; i < 1024; ++i) nyquistPeak = std::max(nyquistPeak, double(std::fabs(g.x[i])));
  EXPECT_NEAR(nyquistPeak, 10000.0, 1.0);
  alignedFree(work);
  releaseFftSetups();
}

TEST(ChannelFinish, HistogramMedianCachedOverNineRequests) {
  Finish f(256);
  DynamicsEngine& e = *f.engine;
  e.clearHistory();
  for (int call = 1; call <= 8; ++call) EXPECT_EQ(e.gainMedian(0), 0.0f) << call;
  EXPECT_EQ(e.gainMedian(0), -1.0f / 512.0f);  // ninth: recomputed, fewer than two entries
  // Every entry in bin 128 (gain 0.5 at the middle of the frame).
  e.smoothedGain[128] = 0.5f;
  const int entries = 101;
  for (int k = 0; k < entries; ++k) e.computeBandGains(f.x.data(), 0, true, false);
  for (int call = 1; call <= 8; ++call) e.gainMedian(0);
  const double want = (129 - 0.5 - double(entries - entries / 2) / entries) / 256.0;
  EXPECT_NEAR(e.gainMedian(0), want, 1e-6);
  // A mono frame fed channel 1 as well.
  EXPECT_EQ(e.gainHistogram.total[1], uint64_t(entries));
  EXPECT_EQ(e.gainHistogram.counts[1][128], uint64_t(entries));
  e.clearHistory();
  EXPECT_EQ(e.gainHistogram.total[0], 0u);
  EXPECT_EQ(e.gainMedian(0), 0.0f);
}

TEST(ChannelFinish, BandStepIsACentredMovingAverage) {
  Finish f(5);
  std::vector<float> p(kChannelStride, 0.0f), q(kChannelStride, 0.0f);
  const float values[] = {0, 3, 0, 3, 0};
  for (int i = 0; i < 5; ++i) p[i] = values[i];
  f.engine->rateShift = 0;
  f.engine->applyBandStep(p.data(), q.data(), 0, 1);
  const float want[] = {1.5f, 1.0f, 2.0f, 1.0f, 1.5f};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(q[i], want[i]) << i;
}

}  // namespace
}  // namespace quillon
