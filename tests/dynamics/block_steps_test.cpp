#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/fft.h"
#include "dynamics/numeric.h"
#include "processing_fixture.h"

namespace quillon {

namespace {

float* channel(float* area, int c) { return area + c * kChannelStride; }

TEST(DetectorPreparation, TimeDomainPathOverlapAddsAndRectifies) {
  ProcessingFixture f(16, 8, 4);
  f.band.drive = 2.0f;
  f.update();
  DynamicsEngine& e = *f.engine;
  for (int i = 0; i < 16; ++i) f.samples[i] = (i % 2 ? -1.0f : 1.0f) * float(i);
  f.samples[16] = 5.0f;  // past the frame: not driven
  e.preBandStage(f.samples.data(), e.detector, 0);
  EXPECT_EQ(f.samples[16], 5.0f);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(f.samples[i], (i % 2 ? -2.0f : 2.0f) * float(i));  // drive in place
    EXPECT_EQ(e.detector[i], 2.0f * float(i)) << i;              // first frame: no overlap
  }
  // Second frame: the first half adds the previous frame's tail.
  for (int i = 0; i < 16; ++i) f.samples[i] = 1.0f;
  e.preBandStage(f.samples.data(), e.detector, 0);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(e.detector[i], std::fabs(2.0f * float(8 + i) * (i % 2 ? -1.0f : 1.0f) + 2.0f));
  f.finish();
}

// With a hop over half the frame, each of the next frame's first t points
// adds the previous frame's point N - t further on.
TEST(DetectorPreparation, HopOverHalfAddsThePreviousFramesTail) {
  ProcessingFixture f(16, 12, 4);
  f.update();
  DynamicsEngine& e = *f.engine;
  ASSERT_TRUE(e.hopOverHalf);
  for (int i = 0; i < 16; ++i) f.samples[i] = float(i);
  e.preBandStage(f.samples.data(), e.detector, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(e.detector[i], float(i)) << i;
  for (int i = 0; i < 16; ++i) f.samples[i] = -1.0f;
  e.preBandStage(f.samples.data(), e.detector, 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(e.detector[i], float(4 + i) - 1.0f) << i;
  for (int i = 12; i < 16; ++i) EXPECT_EQ(e.detector[i], 1.0f) << i;
  f.finish();
}

TEST(DetectorPreparation, PeakExcessIsCappedAndCarried) {
  ProcessingFixture f(16, 8, 4);
  f.settings.thresholdStop = 2.0f;  // Ls = 2 with density 1
  f.update();
  DynamicsEngine& e = *f.engine;
  ASSERT_EQ(e.peakExcessLimit, 2.0f);
  const float in[6] = {5.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  for (int i = 0; i < 6; ++i) f.samples[i] = in[i];
  e.preBandStage(f.samples.data(), e.detector, 0);
  // 5 is cut to 2 with an excess of 3; each later 0.5 is raised by the
  // held excess (to the limit) and uses up 1.5 of it.
  EXPECT_EQ(e.detector[0], 2.0f);
  EXPECT_EQ(e.detector[1], 2.0f);
  EXPECT_EQ(e.detector[2], 2.0f);
  EXPECT_EQ(e.detector[3], 0.5f);
  f.finish();
}

TEST(DetectorPreparation, SpectralPathWithFlatWeightsEqualsTimePath) {
  createFftSetups();
  ProcessingFixture spectral(1024, 512, 10), plain(1024, 512, 10);
  std::vector<float> work(4096, 0.0f);
  FftWorkspace ws[2] = {{nullptr, work.data()}, {nullptr, work.data()}};
  spectral.band.bs1770Head = 1;  // head weights are 1.0 below 500 Hz
  spectral.engine->updateSettings(ws, spectral.frame);
  plain.update();
  for (int i = 0; i < 1024; ++i)
    spectral.samples[i] = plain.samples[i] =
        1000.0f * std::sin(2.0f * 3.14159265f * 2.0f * float(i) / 1024.0f);  // bin 2
  spectral.engine->preBandStage(spectral.samples.data(), spectral.engine->detector, 0);
  plain.engine->preBandStage(plain.samples.data(), plain.engine->detector, 0);
  for (int i = 0; i < 1024; ++i)
    ASSERT_NEAR(spectral.engine->detector[i], plain.engine->detector[i], 0.05f) << i;
  spectral.finish();
  plain.finish();
  releaseFftSetups();
}

TEST(DetectorPreparation, ControlStepReductionByMode) {
  struct Case {
    int mode;
    float want;
  };
  // Mean for the averaging types, RMS for the RMS types, peak for the rest;
  // the values lie below 0.5 so that a peak must start from silence.
  const float mean = 0.25f, rms = std::sqrt(0.075f), peak = 0.4f;
  // Types 0, 2, 3 and 10 run at the reduced rate only in an AGC with an RMS
  // window.
  const Case cases[] = {{1, mean}, {2, mean}, {3, mean}, {4, mean}, {8, mean}, {5, rms},
                        {6, rms},  {9, rms},  {0, peak}, {7, peak}, {10, peak}};
  for (const Case& c : cases) {
    ProcessingFixture f(16, 8, 4);
    f.band.detectionType = c.mode;
    f.settings.lowCpu = 1;
    if (c.mode == 0 || c.mode == 2 || c.mode == 3 || c.mode == 10) {
      f.settings.agcStage = 1;
      f.settings.rmsSizeMs = 10;
    }
    f.update();
    DynamicsEngine& e = *f.engine;
    ASSERT_EQ(e.mode, c.mode);
    ASSERT_EQ(e.rateShift, 4) << c.mode;
    // Frame values 0.1 to 0.4 repeated: with hop 8 the first half holds them.
    for (int i = 0; i < 16; ++i) f.samples[i] = 0.1f * float(i % 4 + 1);
    e.rmsOn = 0;
    e.preBandStage(f.samples.data(), e.detector, 0);
    EXPECT_FLOAT_EQ(e.detector[0], c.want) << c.mode;
    f.finish();
  }
}

TEST(BandTracking, ParameterJumpsScaleTheLevelReference) {
  ProcessingFixture f;
  f.update();
  f.finish();
  DynamicsEngine& e = *f.engine;
  const int k = bandChannelIndex(0, 0);
  e.bandLevelParamSeen[k] = 0.0f;
  e.bandLevelParam[0] = 2.0f;
  e.bandLevelRef[k] = 100.0f;
  e.bandSettle[k] = 0.5f;
  e.trackBandParameters(0);
  EXPECT_EQ(e.bandLevelRef[k], 100.0f);  // first value only recorded
  e.bandLevelParam[0] = 2.1f;
  e.trackBandParameters(0);
  EXPECT_FLOAT_EQ(e.bandLevelRef[k], 105.0f);
  EXPECT_EQ(e.bandSettle[k], 0.5f);
  e.bandLevelParam[0] = 2.52f;
  e.trackBandParameters(0);
  EXPECT_FLOAT_EQ(e.bandLevelRef[k], 126.0f);
  EXPECT_FLOAT_EQ(e.bandSettle[k], 0.005f);
  EXPECT_EQ(e.bandSettle[bandChannelIndex(0, 1)], e.bandSettleInit[0]);  // other channel
}

// A band that becomes active takes over its lower neighbour's level
// reference: band 2 joining bands 0 and 1 starts from band 1's.
TEST(BandTracking, ANewBandStartsFromTheBandBelow) {
  ProcessingFixture f;
  f.update();
  f.finish();
  DynamicsEngine& e = *f.engine;
  e.bandCountA = 2;
  e.bandCountB = 0;
  e.extraBand = 0;
  e.trackBandParameters(0);
  e.bandLevelRef[bandChannelIndex(0, 0)] = 0.7f;
  e.bandLevelRef[bandChannelIndex(1, 0)] = 0.3f;
  e.bandLevelRef[bandChannelIndex(2, 0)] = 9.0f;
  e.bandCountA = 3;
  e.trackBandParameters(0);
  EXPECT_EQ(e.bandLevelRef[bandChannelIndex(1, 0)], 0.3f);  // active already: kept
  EXPECT_EQ(e.bandLevelRef[bandChannelIndex(2, 0)], 0.3f);
}

// The running RMS of the RMS types: a steady level reads that level at every
// point of the block, the ends included; a rising level rises at every
// computed point, and the points between lie on the straight line between
// them.
TEST(DetectorPreparation, RunningRmsOfASteadyAndARisingLevel) {
  for (bool rising : {false, true}) {
    ProcessingFixture f(4096, 2048, 12);
    f.band.detectionType = 5;
    f.settings.rmsSizeMs = 10;
    f.update();
    DynamicsEngine& e = *f.engine;
    ASSERT_TRUE(e.rmsOn);
    const int K = e.rmsHalfWidth;
    ASSERT_GE(K, 64);  // several points share one computed value
    const int P = std::min(K / 64 + 1, 24);
    for (int i = 0; i < 4096; ++i) f.samples[i] = rising ? 0.1f + float(i) / 4096.0f : 0.5f;
    e.preBandStage(f.samples.data(), e.detector, 0);
    if (!rising) {
      for (int i = 0; i < 4096; ++i) ASSERT_NEAR(e.detector[i], 0.5f, 1e-4f) << i;
    } else {
      for (int i = P; i + P < 4096; i += P) {
        ASSERT_GT(e.detector[i], e.detector[i - P]) << i;
        for (int k = 1; k < P; ++k) {
          const double line = e.detector[i] + (e.detector[i + P] - e.detector[i]) * k / double(P);
          ASSERT_NEAR(e.detector[i + k], line, 1e-5) << i + k;
        }
      }
    }
    f.finish();
  }
}

TEST(DropProtection, FactorsPerBand) {
  ProcessingFixture f;
  f.update();
  f.finish();
  DynamicsEngine& e = *f.engine;
  e.bandCountA = 5;
  e.bandCountB = 0;
  f.settings.dropProtection = 1;
  f.settings.dropThreshold = 1.0f;
  f.settings.dropThresholdEnd = 1.0f;  // hard threshold
  f.settings.dropSpeedup = 4.0f;
  for (int b = 0; b < 5; ++b) {
    e.bandLevelRef[bandChannelIndex(b, 1)] = 1000.0f;
    e.gateReleaseFactor[bandChannelIndex(b, 1)] = 1.0f;
  }
  std::vector<float> quiet(1024, 1.0f);
  e.updateDropProtection(quiet.data(), 1024, 1);
  const float want[5] = {4.0f, 2.5f, 1.0f, 1.0f, 1.0f};
  for (int b = 0; b < 5; ++b) EXPECT_EQ(e.gateReleaseFactor[bandChannelIndex(b, 1)], want[b]) << b;
  EXPECT_EQ(e.gateReleaseFactor[bandChannelIndex(0, 0)], 1.0f);  // channel 0 untouched
  EXPECT_EQ(e.gateState[1], 1.0f);
  // Soft threshold: level 0.75 between 0.5 and 1 is half a drop.
  f.settings.dropThresholdEnd = 0.5f;
  e.bandLevelRef[bandChannelIndex(0, 1)] = 1.0f / 0.75f;
  e.updateDropProtection(quiet.data(), 1024, 1);
  EXPECT_FLOAT_EQ(e.gateReleaseFactor[bandChannelIndex(0, 1)], 2.5f);
  // Below the end of the soft threshold the drop is whole.
  e.bandLevelRef[bandChannelIndex(0, 1)] = 1.0f / 0.25f;
  e.updateDropProtection(quiet.data(), 1024, 1);
  EXPECT_FLOAT_EQ(e.gateReleaseFactor[bandChannelIndex(0, 1)], 4.0f);
  // One speed band: band 0 is at or above half the count.
  e.bandCountA = 1;
  e.gateReleaseFactor[bandChannelIndex(0, 1)] = 7.0f;
  e.updateDropProtection(quiet.data(), 1024, 1);
  EXPECT_EQ(e.gateReleaseFactor[bandChannelIndex(0, 1)], 1.0f);
}

TEST(DropProtection, OffLeavesFactorsAndResetsMeters) {
  ProcessingFixture f;
  f.update();
  f.finish();
  DynamicsEngine& e = *f.engine;
  e.gateState[0] = 0.6f;
  e.gateStateReset[0] = 1;
  std::vector<float> x(64, 1.0f);
  e.updateDropProtection(x.data(), 64, 0);
  EXPECT_EQ(e.gateState[0], 0.0f);
  EXPECT_EQ(e.gateReleaseFactor[0], 1.0f);
  e.gateStateReset[0] = 0;
  e.gateState[0] = 0.6f;
  e.updateDropProtection(x.data(), 64, 0);
  EXPECT_EQ(e.gateState[0], 0.6f);
}

struct SmoothingFixture : ProcessingFixture {
  SmoothingFixture() : ProcessingFixture(4096, 2048, 12) {}
  void prepare(float lookaheadMs, float lowpassHz) {
    settings.lookaheadMs = lookaheadMs;
    settings.lowpassHz = lowpassHz;
    update();
    for (int i = 0; i < 2 * kMaxFrame; ++i) engine->bandGain[0][i] = 1.0f;
  }
};

TEST(GainSmoothing, LookaheadIsATwoPointMinimum) {
  SmoothingFixture f;
  f.prepare(1.0f, 24000.0f);  // LA 48, no low-pass
  DynamicsEngine& e = *f.engine;
  e.bandGain[0][1000] = 0.25f;
  e.bandStep(0);
  for (int i = 0; i < 4096; ++i) {
    const float want = (i == 1000 || i == 952) ? 0.25f : 1.0f;
    ASSERT_EQ(e.smoothedGain[i], want) << i;
  }
  f.finish();
}

TEST(GainSmoothing, LastSampleDipCapsTheTail) {
  SmoothingFixture f;
  f.prepare(0.1f, 24000.0f);  // LA 8
  DynamicsEngine& e = *f.engine;
  e.bandGain[0][4095] = 0.5f;
  e.bandStep(0);
  for (int i = 4096 - 8; i < 4096; ++i) EXPECT_EQ(e.smoothedGain[i], 0.5f) << i;
  EXPECT_EQ(e.smoothedGain[4096 - 9], 0.5f);  // the two-point minimum at LA
  EXPECT_EQ(e.smoothedGain[4096 - 10], 1.0f);
  f.finish();
}

TEST(GainSmoothing, AgcWithoutJumpProtectionSkipsLookahead) {
  SmoothingFixture f;
  f.settings.agcStage = 1;
  f.prepare(1.0f, 24000.0f);
  DynamicsEngine& e = *f.engine;
  e.bandGain[0][1000] = 0.25f;
  e.bandStep(0);
  EXPECT_EQ(e.smoothedGain[952], 1.0f);
  EXPECT_EQ(e.smoothedGain[1000], 0.25f);
  f.finish();
}

TEST(GainSmoothing, MovingAverageHalfWidth) {
  SmoothingFixture f;
  f.prepare(0.0f, 6000.0f);  // W = 8
  DynamicsEngine& e = *f.engine;
  e.bandGain[0][100] = 0.0f;
  e.bandStep(0);
  EXPECT_FLOAT_EQ(e.smoothedGain[100], 16.0f / 17.0f);
  EXPECT_FLOAT_EQ(e.smoothedGain[92], 16.0f / 17.0f);
  EXPECT_EQ(e.smoothedGain[91], 1.0f);
  EXPECT_EQ(e.smoothedGain[109], 1.0f);
  f.finish();
}

TEST(GainSmoothing, AlternatePairOnlyWhenActive) {
  SmoothingFixture f;
  f.prepare(0.0f, 24000.0f);
  DynamicsEngine& e = *f.engine;
  for (int i = 0; i < 2 * kMaxFrame; ++i) {
    e.altGain[i] = 0.5f;
    e.altSmoothedGain[i] = -1.0f;
  }
  e.altGainActive[1] = 1;
  e.bandStep(0);
  EXPECT_EQ(e.altSmoothedGain[10], -1.0f);
  e.bandStep(1);
  EXPECT_EQ(e.altSmoothedGain[kChannelStride + 10], 0.5f);
  // The second band's call smooths band 2 into its own curve and leaves the
  // alternate pair alone, even while the alternate pair is active.
  for (int i = 0; i < 2 * kMaxFrame; ++i) {
    e.altSmoothedGain[i] = -2.0f;
    e.smoothedGain2[i] = -1.0f;
    e.bandGain[1][i] = 0.25f;
  }
  e.bandStepAlt(1, true);
  for (int i : {0, 10, kChannelStride + 0, kChannelStride + 10})
    EXPECT_EQ(e.altSmoothedGain[i], -2.0f) << i;
  EXPECT_EQ(e.smoothedGain2[kChannelStride + 10], 0.25f);
  EXPECT_EQ(e.smoothedGain2[10], -1.0f);  // channel 0 was not asked for
  f.finish();
}

// Both channels' curves against the two passes evaluated here: the centred
// mean whose window shrinks at the block's ends, then the two-point minimum
// over the look-ahead distance with the block's last gain standing in for
// the gains after it. The lengths come from the times and frequencies by
// the rounding the smoothing uses (nearest multiple of 8, halves upwards).
TEST(GainSmoothing, CurvesAreTheWindowedMeanThenTheLookaheadMinimum) {
  struct Case {
    const char* what;
    float lookaheadMs, lowpassHz;
    int detectionType;
    int W, LA;  // at the full rate
  };
  const Case cases[] = {
      {"1 ms, 200 Hz", 1.0f, 200.0f, 0, 120, 48},
      {"0.1 ms, 2100 Hz: 11 rounds down to 8", 0.1f, 2100.0f, 0, 8, 8},
      {"0.3 ms, 20 Hz: a quarter block at most", 0.3f, 20.0f, 0, 1024, 16},
      {"reduced control rate", 1.0f, 200.0f, 7, 120, 48},
  };
  for (const Case& c : cases) {
    SmoothingFixture f;
    f.band.detectionType = c.detectionType;
    f.prepare(c.lookaheadMs, c.lowpassHz);
    DynamicsEngine& e = *f.engine;
    const int shift = e.reducedRate ? e.rateShift : 0;
    const int n = 4096 >> shift, W = c.W >> shift, LA = c.LA >> shift;
    uint32_t seed = 12345;
    for (int i = 0; i < 2 * kMaxFrame; ++i) {
      seed = seed * 1664525u + 1013904223u;
      e.bandGain[0][i] = 0.2f + 0.8f * float(seed >> 8) / 16777216.0f;
    }
    for (int ch = 0; ch < 2; ++ch) {
      e.smoothedGain[ch * kChannelStride + n] = -7.0f;  // past the block: never written
      e.bandStep(ch);
      EXPECT_EQ(e.smoothedGain[ch * kChannelStride + n], -7.0f) << c.what;
      const float* S = e.bandGain[0] + ch * kChannelStride;
      std::vector<double> D(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        const int lo = std::max(0, i - W), hi = std::min(n - 1, i + W);
        for (int j = lo; j <= hi; ++j) sum += S[j];
        D[size_t(i)] = sum / (hi - lo + 1);
      }
      std::vector<double> M = D;
      for (int i = 0; i + LA < n; ++i) M[size_t(i)] = std::min(D[size_t(i)], D[size_t(i + LA)]);
      for (int i = std::max(n - LA, 0); i < n; ++i)
        M[size_t(i)] = std::min(D[size_t(i)], D[size_t(n - 1)]);
      const float* got = e.smoothedGain + ch * kChannelStride;
      for (int i = 0; i < n; ++i)
        ASSERT_NEAR(got[i], M[size_t(i)], 2e-5) << c.what << ", channel " << ch << ", point " << i;
    }
    f.finish();
  }
}

struct LinkFixture : ProcessingFixture {
  LinkFixture() : ProcessingFixture(16, 8, 4) {}
  std::vector<float> curve = std::vector<float>(2 * kMaxFrame, 1.0f);
  void set(float g0, float g1) {
    for (int i = 0; i < 16; ++i) {
      curve[i] = g0;
      curve[kChannelStride + i] = g1;
    }
  }
};

TEST(ChannelLinking, NeutralSettingsOnlyWriteMiddlePoints) {
  LinkFixture f;
  f.update();
  f.set(0.5f, 0.25f);
  f.engine->postBandStage(f.curve.data(), 2, true, false);
  EXPECT_EQ(f.curve[3], 0.5f);
  EXPECT_EQ(f.curve[kChannelStride + 3], 0.25f);
  EXPECT_EQ(f.engine->postGain[0], 0.5f);
  EXPECT_EQ(f.engine->postGain[1], 0.25f);
  f.finish();
}

TEST(ChannelLinking, NoSeparationTakesTheSmallerGain) {
  LinkFixture f;
  f.band.channelSeparation = 0.0f;
  f.update();
  f.set(0.5f, 0.25f);
  f.engine->postBandStage(f.curve.data(), 2, true, false);
  EXPECT_NEAR(f.curve[3], 0.25f, 1e-6f);
  EXPECT_NEAR(f.curve[kChannelStride + 3], 0.25f, 1e-6f);
  f.finish();
}

// The points both side-by-side tests feed: gains of every kind (subnormal,
// tiny, the vector range's edges, huge), the second channel's a shuffle of
// the first's, so every block mixes kinds.
constexpr float kPointGains[16] = {1e-45f, 1e-39f,  1e-20f,  0x1p-41f, 0x1p-40f, 0.01f, 0.5f, 1.0f,
                                   3.0f,   0x1p40f, 0x1p41f, 1e30f,    0.25f,    0.7f,  1.5f, 2.0f};

// The sum compensation of one point in the one-point model: the linked gains
// h0, h1 scaled so the pair's sum keeps the share k of the input gains' sum.
void compensateSum(float k, float g0, float g1, float& h0, float& h1) {
  if (k == 0.0f) return;
  const float R = (h0 + h1) / (g0 + g1);
  const float F = 2.0f + R / ((1.0f - k) * (1.0f - R) - 1.0f);
  h0 = F * h0;
  h1 = F * h1;
}

// Every point of both channels holds the expected bits (a NaN any NaN).
void expectPointBits(const LinkFixture& f, const float (&expected)[2][16],
                     const std::string& where) {
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 16; ++i) {
      const float got = f.curve[c * kChannelStride + i];
      if (std::isnan(expected[c][i])) {
        EXPECT_TRUE(std::isnan(got)) << where << " channel " << c << " point " << i;
      } else {
        EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(expected[c][i]))
            << where << " channel " << c << " point " << i << ": " << got << " against "
            << expected[c][i];
      }
    }
}

// The channel separation runs several points side by side (eight and four
// on x86-64, four on NEON where its arithmetic is exact, the rest one at a
// time): every point must get the one-point model's bits, whatever the
// gains (subnormal, tiny, the vector range's edges, huge) and with the sum
// compensation's divisions.
TEST(ChannelLinking, SeparationGivesEveryPointTheOnePointBits) {
  for (const float k : {0.0f, 0.5f}) {
    for (const float l : {0.0f, 0.3f, 1e-30f}) {
      LinkFixture f;
      f.band.channelSeparation = l;
      f.settings.keepChannelSum = k;
      f.update();
      float expected[2][16];
      for (int i = 0; i < 16; ++i) {
        const float g0 = kPointGains[i], g1 = kPointGains[(5 * i + 3) % 16];
        f.curve[i] = g0;
        f.curve[kChannelStride + i] = g1;
        const float a0 = recipNewton2(g0), a1 = recipNewton2(g1);
        const float m = maxSelect(a0, a1);
        float h0 = recipNewton2(maxSelect((1.0f - l) * m + l * a0, a0));
        float h1 = recipNewton2(maxSelect((1.0f - l) * m + l * a1, a1));
        compensateSum(k, g0, g1, h0, h1);
        expected[0][i] = h0;
        expected[1][i] = h1;
      }
      f.engine->postBandStage(f.curve.data(), 2, false, true);
      expectPointBits(f, expected, "k " + std::to_string(k) + " l " + std::to_string(l));
      f.finish();
    }
  }
}

// The difference limit runs several points side by side too (as the
// compiler vectorises it on x86-64, four at a time on NEON where both gains
// and the factor keep every product normal): every point must get the
// one-point bits, for gains of every kind, factors above and below 1 (one
// so small that its products leave the normal range) and with the sum
// compensation.
TEST(ChannelLinking, DifferenceLimitGivesEveryPointTheOnePointBits) {
  for (const float k : {0.0f, 0.5f}) {
    for (const float linking : {0.0f, 6.0f, 31.5f, -20.0f, -300.0f}) {
      LinkFixture f;
      f.settings.channelLinking = linking;
      f.settings.keepChannelSum = k;
      f.update();
      const float q = std::pow(10.0f, 0.05f * linking);
      float expected[2][16];
      for (int i = 0; i < 16; ++i) {
        const float g0 = kPointGains[i], g1 = kPointGains[(5 * i + 3) % 16];
        f.curve[i] = g0;
        f.curve[kChannelStride + i] = g1;
        float h0 = g0 < q * g1 ? g0 : q * g1;
        float h1 = g1 < q * g0 ? g1 : q * g0;
        compensateSum(k, g0, g1, h0, h1);
        expected[0][i] = h0;
        expected[1][i] = h1;
      }
      f.engine->postBandStage(f.curve.data(), 2, false, true);
      expectPointBits(f, expected,
                      "k " + std::to_string(k) + " linking " + std::to_string(linking));
      f.finish();
    }
  }
}

TEST(ChannelLinking, DifferenceLimitAndSumCompensation) {
  LinkFixture f;
  f.settings.channelLinking = 6.0f;
  f.update();
  f.set(1.0f, 0.25f);
  f.engine->postBandStage(f.curve.data(), 2, true, false);
  const float q = std::pow(10.0f, 0.3f);
  EXPECT_FLOAT_EQ(f.curve[3], q * 0.25f);
  EXPECT_EQ(f.curve[kChannelStride + 3], 0.25f);

  LinkFixture g;
  g.settings.channelLinking = 6.0f;
  g.settings.keepChannelSum = 1.0f;
  g.update();
  g.set(1.0f, 0.25f);
  g.engine->postBandStage(g.curve.data(), 2, true, false);
  const float R = (q * 0.25f + 0.25f) / 1.25f;
  EXPECT_FLOAT_EQ(g.curve[3], (2.0f - R) * q * 0.25f);
  EXPECT_FLOAT_EQ(g.curve[kChannelStride + 3], (2.0f - R) * 0.25f);
  f.finish();
  g.finish();
}

TEST(ChannelLinking, OneChannelAndReducedRatePointCount) {
  LinkFixture f;
  f.band.channelSeparation = 0.0f;
  f.update();
  f.set(0.5f, 0.25f);
  f.engine->postBandStage(f.curve.data(), 1, true, false);
  EXPECT_EQ(f.curve[0], 0.5f);
  EXPECT_EQ(f.engine->postGain[1], 1.0f);  // not written
  DynamicsEngine& e = *f.engine;
  e.reducedRate = 1;
  e.rateShift = 2;
  f.engine->postBandStage(f.curve.data(), 2, true, false);
  EXPECT_NEAR(f.curve[3], 0.25f, 1e-6f);
  EXPECT_EQ(f.curve[4], 0.5f);  // beyond blockSize >> rateShift
  f.engine->postBandStage(f.curve.data(), 2, true, true);
  EXPECT_NEAR(f.curve[15], 0.25f, 1e-6f);
  f.finish();
}

TEST(ChannelLinking, MidSideCoupling) {
  LinkFixture f;
  f.settings.matrixMode = 1;
  f.settings.matrixNeverReduceSide = 1;
  f.settings.matrixRelativeRatio = 1000.0f;  // u = 0
  f.update();
  f.set(1.0f, 0.5f);
  f.engine->postBandStage(f.curve.data(), 2, true, false);
  // a = min(sqrt2 * 0.5, 1); s = 0.5; mid = min(1 * s, a) = 0.5; side = max(1 * 0.5, 0.5).
  EXPECT_EQ(f.curve[0], 0.5f);
  EXPECT_EQ(f.curve[kChannelStride], 0.5f);
  f.finish();
}

// Every linking path over a curve whose channels cross, against the linking
// rules evaluated here in double: mid/side coupling, the middle-point values
// (divided by the kernels' ratio), the separation and the difference limit
// with and without the extra band's link, and the sum compensation.
TEST(ChannelLinking, EveryPathFollowsItsRules) {
  struct Case {
    const char* what;
    bool matrix;
    float relativeRatio, sideBoost, sideThreshold, separation, linking, keepSum;
    bool extraBand, secondBandOutput;
    float middleRatio0 = 0.5f;  // the kernels' ratio at channel 0's middle point
  };
  const Case cases[] = {
      {"mid/side coupling", true, 2.0f, 1.5f, 0.8f, 1.0f, 32.0f, 0.0f, false, false},
      {"mid/side coupling at an infinite ratio", true, 1000.0f, 0.7f, 1.1f, 1.0f, 32.0f, 0.0f,
       false, false},
      {"separation, linked middle points", false, 1, 1, 1, 0.3f, 32.0f, 0.0f, true, false},
      {"separation, the sum kept", false, 1, 1, 1, 0.6f, 32.0f, 0.5f, true, false},
      {"difference limit, linked middle points", false, 1, 1, 1, 1.0f, 3.0f, 0.0f, true, false},
      {"difference limit beside a second band", false, 1, 1, 1, 1.0f, 3.0f, 0.25f, true, true},
      {"no difference limit from 32 dB on", false, 1, 1, 1, 1.0f, 32.0f, 0.0f, true, false},
      {"separation and limit without the extra band", false, 1, 1, 1, 0.3f, 6.0f, 0.0f, false,
       false},
      {"difference limit, channel 0 lower in the middle", false, 1, 1, 1, 1.0f, 1.5f, 0.0f, true,
       false, 1.25f},
  };
  for (const Case& c : cases) {
    LinkFixture f;
    // Matrix mode alone leaves the side as it is: only with the side
    // protection does the coupling run.
    f.settings.matrixMode = 1;
    f.settings.matrixNeverReduceSide = c.matrix;
    f.settings.matrixRelativeRatio = c.relativeRatio;
    f.settings.matrixSideBoost = c.sideBoost;
    f.settings.matrixSideThreshold = c.sideThreshold;
    f.band.channelSeparation = c.separation;
    f.settings.channelLinking = c.linking;
    f.settings.keepChannelSum = c.keepSum;
    f.settings.secondBandOutput = c.secondBandOutput;
    f.update();
    DynamicsEngine& e = *f.engine;
    e.extraBand = c.extraBand;
    e.midGainRatio[0] = c.middleRatio0;
    e.midGainRatio[1] = 0.8f;
    double g[2][16];
    for (int i = 0; i < 16; ++i) {
      // Channel 1 sweeps from 100 times below channel 0 to above it.
      f.curve[i] = float(g[0][i] = 0.2 + 0.05 * i);
      f.curve[kChannelStride + i] = float(g[1][i] = 0.002 + 0.06 * i);
    }
    const int H = e.halfSize;
    f.curve[16] = f.curve[kChannelStride + 16] = -7.0f;  // past the block: never written
    e.postBandStage(f.curve.data(), 2, true, false);
    EXPECT_EQ(f.curve[16], -7.0f) << c.what;
    EXPECT_EQ(f.curve[kChannelStride + 16], -7.0f) << c.what;

    if (c.matrix) {
      const double u =
          c.relativeRatio < 1000.0f ? 1.0 / std::max(1.0, double(c.relativeRatio)) : 0.0;
      const double rho = double(c.sideBoost) / c.sideThreshold;
      const double c0 = std::sqrt(2.0) * rho, c1 = u + (1.0 - u) * rho;
      const double c2 = u + (1.0 - u) / c.sideBoost;
      for (int i = 0; i < 16; ++i) {
        const double a = std::min(c0 * g[1][i], g[0][i]);
        const double sv = g[1][i] + u * a;
        const double m2 = std::min(c1 * sv, a);
        g[0][i] = m2;
        g[1][i] = std::max(c2 * m2, sv);
      }
    }
    double post[2] = {g[0][H] / c.middleRatio0, g[1][H] / 0.8};
    const bool link = c.extraBand && !c.secondBandOutput;
    auto keep = [&](int i, double h0, double h1) {
      if (c.keepSum == 0.0f) {
        g[0][i] = h0;
        g[1][i] = h1;
        return;
      }
      const double R = (h0 + h1) / (g[0][i] + g[1][i]);
      const double F = 2.0 + R / ((1.0 - c.keepSum) * (1.0 - R) - 1.0);
      g[0][i] = F * h0;
      g[1][i] = F * h1;
    };
    const double l = c.separation;
    if (l < 1.0) {
      if (link) {
        const double mc = std::max({1.0 / post[0], 1.0 / post[1], 1.0});
        for (double& p : post) p = 1.0 / std::max((1.0 - l) * mc + l / p, 1.0 / p);
      }
      for (int i = 0; i < 16; ++i) {
        const double a0 = 1.0 / g[0][i], a1 = 1.0 / g[1][i], m = std::max(a0, a1);
        keep(i, 1.0 / std::max((1.0 - l) * m + l * a0, a0),
             1.0 / std::max((1.0 - l) * m + l * a1, a1));
      }
    }
    if (c.linking < 32.0f) {
      const double q = std::pow(10.0, 0.05 * c.linking);
      if (link) {
        const double mc = std::min({post[0], post[1], 1.0});
        for (double& p : post) p = std::min(p, q * mc);
      }
      for (int i = 0; i < 16; ++i)
        keep(i, std::min(g[0][i], q * g[1][i]), std::min(g[1][i], q * g[0][i]));
    }
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_NEAR(e.postGain[ch], post[ch], 2e-5 * post[ch]) << c.what << ", channel " << ch;
      for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(f.curve[ch * kChannelStride + i], g[ch][i], 2e-5 * g[ch][i] + 1e-7)
            << c.what << ", channel " << ch << ", point " << i;
    }
    f.finish();
  }
}

// A programme far below the threshold: the block's gain is the output gain
// alone.
TEST(BlockProcess, QuietInputGetsOnlyTheOutputGain) {
  ProcessingFixture f(1024, 512, 10);
  f.band.outputLevel = 0.5f;
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 1024; ++i) channel(f.samples.data(), c)[i] = 100.0f * float(c + 1);
  f.engine->process(nullptr, f.frame, f.samples.data(), 2, &f.direction);
  DynamicsEngine& e = *f.engine;
  const float g = e.makeupGain * 0.5f;
  EXPECT_EQ(e.outputGain, g);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 1024; ++i)
      ASSERT_FLOAT_EQ(channel(f.samples.data(), c)[i], 100.0f * float(c + 1) * g) << i;
  EXPECT_EQ(f.pool->inUse, 0);
  for (float* p : e.bandGain) EXPECT_EQ(p, nullptr);
}

TEST(BlockProcess, DirectionByteFlips) {
  struct Case {
    uint8_t boost, start, end;
  };
  for (Case c : {Case{0, 0, 1}, Case{1, 0, 0}, Case{0, 1, 0}}) {
    ProcessingFixture f(256, 128, 8);
    f.settings.boostStage = c.boost;
    f.direction = c.start;
    f.engine->process(nullptr, f.frame, f.samples.data(), 2, &f.direction);
    EXPECT_EQ(f.direction, c.end) << int(c.boost) << int(c.start);
  }
}

TEST(BlockProcess, MidSideFormingAndReturn) {
  struct Case {
    float threshold;
    float sideScale;
  };
  for (Case c : {Case{1.0f, 1.0f}, Case{0.005f, 0.5f}}) {
    ProcessingFixture f(256, 128, 8);
    f.settings.matrixMode = 1;
    f.settings.matrixSideThreshold = c.threshold;
    f.settings.boostStage = 1;  // gains not applied: the matrix alone
    for (int i = 0; i < 256; ++i) {
      f.samples[i] = 3.0f;
      f.samples[kChannelStride + i] = 1.0f;
    }
    f.engine->process(nullptr, f.frame, f.samples.data(), 2, &f.direction);
    // Mid 2, side 1 come back as 2 +- side * scale.
    EXPECT_NEAR(f.samples[10], 2.0f + c.sideScale, 1e-5f) << c.threshold;
    EXPECT_NEAR(f.samples[kChannelStride + 10], 2.0f - c.sideScale, 1e-5f) << c.threshold;
  }
}

TEST(BlockProcess, SingleChannelIgnoresTheMatrix) {
  ProcessingFixture f(256, 128, 8);
  f.settings.matrixMode = 1;
  f.settings.boostStage = 1;
  for (int i = 0; i < 256; ++i) f.samples[i] = 3.0f;
  f.engine->process(nullptr, f.frame, f.samples.data(), 1, &f.direction);
  EXPECT_EQ(f.samples[10], 3.0f);
}

TEST(BandKernels, NullAndUnityGainInputGiveTheSameCurve) {
  ProcessingFixture f(256, 128, 8);
  f.update();
  DynamicsEngine& e = *f.engine;
  e.runBandKernels(e.detector, e.detector2, 0, 1.0f, nullptr, 0, 256);
  EXPECT_EQ(e.hasGainIn, 0);
  std::vector<float> first(e.bandGain[0], e.bandGain[0] + 256);
  e.runBandKernels(e.detector, e.detector2, 0, 1.0f, unityGainBuffer, 0, 256);
  EXPECT_EQ(e.hasGainIn, 1);
  EXPECT_EQ(std::vector<float>(e.bandGain[0], e.bandGain[0] + 256), first);
  EXPECT_EQ(e.midGainRatio[0], 1.0f);
  EXPECT_EQ(e.ceilingRatio[0], 1.0f);
  f.finish();
}

TEST(BandKernels, StartRecordsAreRepairedEvenForEmptyRanges) {
  ProcessingFixture f(256, 128, 8);
  f.update();
  DynamicsEngine& e = *f.engine;
  e.bandStateRestart[bandChannelIndex(0, 1)].gateLevel = NAN;
  e.bandStateRestart[bandChannelIndex(0, 1)].levelCarry = -3.95e27f;
  e.runBandKernels(e.detector, e.detector2, 1, 1.0f, nullptr, 64, 64);
  EXPECT_EQ(e.bandStateRestart[bandChannelIndex(0, 1)].gateLevel, 1.0f);
  EXPECT_EQ(e.bandStateRestart[bandChannelIndex(0, 1)].levelCarry, -3.9e27f);
  f.finish();
}

TEST(BandKernels, ExtraBandInputFromWindowedRms) {
  ProcessingFixture f(4096, 2048, 12);
  f.settings.jumpProtection = 1;
  f.settings.jumpAttackMs = 1.0f;
  f.settings.jumpReleaseMs = 50.0f;
  f.update();
  DynamicsEngine& e = *f.engine;
  ASSERT_EQ(e.extraBand, 1);
  for (int b = 2; b < kDynamicsBands; ++b) e.bandGain[b] = TestPool::claim(f.pool.get());
  for (int i = 0; i < 4096; ++i) e.detector[i] = i < 2048 ? 1.0f : 2.0f;
  e.runBandKernels(e.detector, e.detector2, 0, 1.0f, nullptr, 0, 4096);
  const float all = std::sqrt((2048.0f + 4.0f * 2048.0f) / 4097.0f);
  const float tail = std::sqrt(4.0f * 2048.0f / 2049.0f);
  EXPECT_FLOAT_EQ(e.detector2[0], all);
  EXPECT_FLOAT_EQ(e.detector2[2048], all);
  EXPECT_FLOAT_EQ(e.detector2[2049], tail);
  EXPECT_FLOAT_EQ(e.detector2[4095], tail);
  for (int b = 2; b < kDynamicsBands; ++b) TestPool::release(f.pool.get(), &e.bandGain[b]);
  f.finish();
}

}  // namespace

namespace {

TEST(DetectorPreparation, AdaptiveKernelsWithoutRmsGetThePeakDetector) {
  ProcessingFixture f(256, 128, 8);
  f.band.compressorType = 3;
  f.settings.agcStage = 1;
  f.settings.legacyMode = 1;  // no RMS window
  f.update();
  DynamicsEngine& e = *f.engine;
  ASSERT_EQ(e.familyA, 1);
  ASSERT_EQ(e.rmsOn, 0);
  for (int i = 0; i < 256; ++i) f.samples[kChannelStride + i] = float(i % 7);
  e.preBandStage(f.samples.data(), e.detector, 1);
  const int n = 256 >> e.rateShift;
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(e.detector2[kChannelStride + i], e.detector[kChannelStride + i]) << i;
  f.finish();
}

}  // namespace

namespace {

TEST(BlockProcess, ExhaustedPoolSkipsTheGainWork) {
  ProcessingFixture f(256, 128, 8);
  for (int k = 0; k < TestPool::kBuffers - 10; ++k)
    f.pool->used[k] = true;  // ten left: the block needs sixteen
  f.pool->inUse = TestPool::kBuffers - 10;
  for (int i = 0; i < 256; ++i) f.samples[i] = 5.0f;
  f.band.outputLevel = 0.5f;
  f.engine->process(nullptr, f.frame, f.samples.data(), 2, &f.direction);
  EXPECT_EQ(f.samples[10], 5.0f);
  EXPECT_EQ(f.pool->inUse, TestPool::kBuffers - 10);  // everything given back
  EXPECT_EQ(f.engine->detector, nullptr);
}

}  // namespace

}  // namespace quillon
