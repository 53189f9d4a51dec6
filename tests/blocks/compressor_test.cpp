#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "blocks/compressor/compressor_kernel.h"
#include "blocks/compressor/history_block.h"
#include "blocks_fixture.h"

namespace quillon {
namespace {

using test::Frames;

// Interleaved frames of a stereo sine (the right channel a quarter turn
// ahead), windowed as the chain hands them over.
struct PairFrames {
  const Frames& f;
  double hz, amplitude;
  int64_t position = 0;
  std::vector<float> pairs = std::vector<float>(2 * 4096 + 16);

  float* next() {
    const int32_t n = f.g.size;
    for (int32_t i = 0; i < n; ++i) {
      const double ph = 2.0 * kPi * hz * double(position + i) / f.g.sampleRate;
      pairs[2 * i] = static_cast<float>(amplitude * std::sin(ph)) * f.windows.Wo[i];
      pairs[2 * i + 1] = static_cast<float>(amplitude * std::cos(ph)) * f.windows.Wo[i];
    }
    position += f.g.advance;
    return pairs.data();
  }
};

std::unique_ptr<HistoryOwnerBlock> singleBand(float target) {
  auto owner = std::make_unique<HistoryOwnerBlock>();
  HistoryBlock& s = *owner->state();
  s.targetLevel[0] = s.targetLevel[1] = target;
  s.riseSpeed = 0.0005f;
  s.fallSpeed = 0.05f;
  s.peakFactor[0] = s.peakFactor[1] = 2.0f;
  return owner;
}

TEST(Compressor, SineAboveTargetSettlesAndPairIsAppliedGain) {
  Frames f(4096, 2048, 44100.0f);
  auto owner = singleBand(4000.0f);
  HistoryBlock* s = owner->state();
  // A sine whose block level (3.2998314 x RMS) is twice the target.
  const double amplitude = 2.0 * 4000.0 / 3.2998314 * std::sqrt(2.0);
  // Whole periods per frame advance: every frame measures the same level.
  PairFrames frames{f, 44100.0 * 46 / 2048, amplitude};
  std::vector<float> source;
  float* pairs = nullptr;
  for (int32_t k = 0; k < 200; ++k) {
    pairs = frames.next();
    source.assign(pairs, pairs + 2 * 4096);
    runCompressorStage(s, &f.workspace, &f.g, 0.0f, pairs, pairs, pairs, 4096, 0);
  }
  for (int32_t c = 0; c < 2; ++c) {
    // Settled: every sample carries the same gain, the one the pair reports.
    double worst = 0.0;
    for (int32_t i = 0; i < 4096; ++i) {
      if (std::fabs(source[2 * i + c]) < 100.0f) continue;
      worst = std::max(worst,
                       std::fabs(double(pairs[2 * i + c]) / source[2 * i + c] - s->outputPair[c]));
    }
    EXPECT_LT(worst, 1e-4) << c;
    // The hard curve holds the level near the target: about half the gain.
    EXPECT_GT(s->outputPair[c], 0.35f);
    EXPECT_LT(s->outputPair[c], 0.65f);
  }
}

// Stereo with the left channel at twice the target and the right at the
// target. Linked, both follow the power mean of the two levels,
// sqrt((4 + 1) / 2) = 1.581 times the target: one gain for both, 1.581 / 2
// above the left channel's own gain of independent channels, while the
// right channel on its own keeps unity.
TEST(Compressor, LinkedChannelsFollowThePowerMeanOfTheirLevels) {
  Frames f(4096, 2048, 44100.0f);
  const double hz = 44100.0 * 46 / 2048;
  const double unit = 4000.0 / 3.2998314 * std::sqrt(2.0);  // block level = target
  float settled[2][2] = {};
  for (int32_t linked = 0; linked < 2; ++linked) {
    auto owner = singleBand(4000.0f);
    HistoryBlock* s = owner->state();
    s->stereoIndependence = linked ? 0.0f : 1.0f;
    std::vector<float> pairs(2 * 4096 + 16);
    for (int32_t k = 0; k < 200; ++k) {
      for (int32_t i = 0; i < 4096; ++i) {
        const double ph = 2.0 * kPi * hz * double(k * 2048 + i) / 44100.0;
        pairs[2 * i] = static_cast<float>(2.0 * unit * std::sin(ph)) * f.windows.Wo[i];
        pairs[2 * i + 1] = static_cast<float>(unit * std::cos(ph)) * f.windows.Wo[i];
      }
      runCompressorStage(s, &f.workspace, &f.g, 0.0f, pairs.data(), pairs.data(), pairs.data(),
                         4096, 0);
    }
    settled[linked][0] = s->outputPair[0];
    settled[linked][1] = s->outputPair[1];
  }
  EXPECT_NEAR(settled[0][1], 1.0f, 1e-3f);
  EXPECT_NEAR(settled[1][0], settled[1][1], 1e-3f * settled[1][1]);
  EXPECT_NEAR(settled[1][0] / settled[0][0], 2.0 / std::sqrt(2.5), 0.02);
}

// Below the full-rise level the gain rises in proportion to the level: at a
// quarter of it the recovery after a loud passage takes four times as long.
TEST(Compressor, RecoveryBelowTheFullRiseLevelIsSlowerByTheLevelRatio) {
  Frames f(4096, 2048, 44100.0f);
  const double hz = 44100.0 * 46 / 2048;
  const double unit = 4000.0 / 3.2998314 * std::sqrt(2.0);  // block level = target
  int32_t frames[2] = {0, 0};
  for (int32_t slowed = 0; slowed < 2; ++slowed) {
    auto owner = singleBand(4000.0f);
    HistoryBlock* s = owner->state();
    s->riseSpeed = 0.00005f;
    // The quiet passage's block level is 2,000: a quarter of 8,000.
    s->fullRiseLevel = slowed ? 8000.0f : 0.0f;
    std::vector<float> pairs(2 * 4096 + 16);
    for (int32_t k = 0; k < 2000; ++k) {
      const double a = k < 100 ? 2.0 * unit : 0.5 * unit;
      for (int32_t i = 0; i < 4096; ++i) {
        const double ph = 2.0 * kPi * hz * double(k * 2048 + i) / 44100.0;
        pairs[2 * i] = static_cast<float>(a * std::sin(ph)) * f.windows.Wo[i];
        pairs[2 * i + 1] = static_cast<float>(a * std::cos(ph)) * f.windows.Wo[i];
      }
      runCompressorStage(s, &f.workspace, &f.g, 0.0f, pairs.data(), pairs.data(), pairs.data(),
                         4096, 0);
      if (k == 99) {
        ASSERT_LT(s->outputPair[0], 0.7f);
      }
      if (k >= 100 && s->outputPair[0] >= 0.9f) {
        frames[slowed] = k - 100;
        break;
      }
    }
  }
  ASSERT_GT(frames[0], 4) << frames[1];
  ASSERT_GT(frames[1], 0);
  EXPECT_NEAR(static_cast<double>(frames[1]) / frames[0], 4.0, 1.0);
}

TEST(Compressor, QuietSignalKeepsUnityAndMixOneIsIdentity) {
  Frames f(4096, 2048, 44100.0f);
  for (uint8_t inverse : {uint8_t{0}, uint8_t{1}}) {
    HistoryBlock s;
    s.targetLevel[0] = s.targetLevel[1] = 1000.0f;
    PairFrames frames{f, 440.0, 20000.0};  // far above the target
    for (int32_t k = 0; k < 20; ++k) {
      float* pairs = frames.next();
      const std::vector<float> source(pairs, pairs + 2 * 4096);
      runCompressorStage(&s, &f.workspace, &f.g, 1.0f, pairs, pairs, pairs, 4096, inverse);
      for (int32_t i = 0; i < 2 * 4096; ++i) ASSERT_EQ(pairs[i], source[i]) << i;
    }
  }
}

TEST(Compressor, DetectionOnlyAdvancesStateAndWritesNothing) {
  Frames f(4096, 2048, 44100.0f);
  HistoryBlock s;
  s.targetLevel[0] = s.targetLevel[1] = 1000.0f;
  PairFrames frames{f, 440.0, 20000.0};
  std::vector<float> untouched(2 * 4096, 7.0f);
  for (int32_t k = 0; k < 10; ++k) {
    float* pairs = frames.next();
    runCompressorStage(&s, &f.workspace, &f.g, 0.0f, pairs, nullptr, nullptr, 4096, 0);
  }
  EXPECT_LT(s.mainGain[0], 0.9f);  // the state followed the loud input
  EXPECT_LT(s.outputPair[0], 0.9f);
  EXPECT_EQ(s.lastApplied[0], 1.0f);  // the hold band never ran
  // A source without an output writes nowhere either.
  runCompressorStage(&s, &f.workspace, &f.g, 0.0f, frames.next(), untouched.data(), nullptr, 4096,
                     0);
  for (float v : untouched) ASSERT_EQ(v, 7.0f);
}

TEST(Compressor, BlownUpGainStateRestartsAtUnity) {
  Frames f(4096, 2048, 44100.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float bad : {5e27f, -5e27f, nan, std::numeric_limits<float>::infinity()}) {
    HistoryBlock s;
    s.mainGain[0] = s.outputGain[1] = s.secondaryGain[0] = bad;
    s.secondaryMix[1] = bad;
    PairFrames frames{f, 440.0, 10.0};  // quiet: no reduction
    float* pairs = frames.next();
    runCompressorStage(&s, &f.workspace, &f.g, 0.0f, pairs, pairs, pairs, 4096, 0);
    EXPECT_EQ(s.mainGain[0], 1.0f) << bad;
    EXPECT_EQ(s.outputGain[1], 1.0f) << bad;
    EXPECT_EQ(s.secondaryGain[0], 1.0f) << bad;
    EXPECT_EQ(s.outputPair[0], 1.0f) << bad;
    for (int32_t i = 0; i < 2 * 4096; ++i) ASSERT_TRUE(std::isfinite(pairs[i]));
  }
  HistoryBlock s;
  s.mainGain[0] = -4.5e27f + 1e27f;  // inside the range: only raised to the floor
  PairFrames frames{f, 440.0, 10.0};
  runCompressorStage(&s, &f.workspace, &f.g, 0.0f, frames.next(), nullptr, nullptr, 4096, 0);
  EXPECT_NE(s.mainGain[0], 1.0f);
}

TEST(Compressor, ResetValuesOfStateAndSingleBandOwner) {
  HistoryBlock bare;
  EXPECT_EQ(bare.deepMode, 0);
  EXPECT_EQ(bare.softCurve, 1);
  EXPECT_EQ(bare.stereoIndependence, 1.0f);
  EXPECT_EQ(bare.fullRiseLevel, 0.0f);
  EXPECT_EQ(bare.kernelBlockLength, 16384);
  HistoryOwnerBlock owner;
  HistoryBlock& s = *owner.state();
  s.deepMode = 0;
  s.softCurve = 1;
  s.peakOvershoot[0] = 3.0f;
  s.rows[HistoryBlock::kRowOutputTarget][2][0] = 0.25f;
  s.rows[HistoryBlock::kRowMainGain][2][0] = 0.25f;
  s.accumulator[100][1] = 5.0f;
  s.coupledRows[3] = &s.peakRatio[0];
  owner.reset();
  EXPECT_EQ(s.deepMode, 1);
  EXPECT_EQ(s.softCurve, 0);
  EXPECT_EQ(s.stereoIndependence, 1.0f);
  EXPECT_EQ(s.fullRiseLevel, 0.0f);
  EXPECT_EQ(s.peakOvershoot[0], 3.0f);  // meters the constructor alone clears
  EXPECT_EQ(s.rows[HistoryBlock::kRowOutputTarget][2][0], 0.25f);
  EXPECT_EQ(s.rows[HistoryBlock::kRowMainGain][2][0], 0.0f);
  EXPECT_EQ(s.accumulator[100][1], 0.0f);
  EXPECT_EQ(s.coupledRows[3], nullptr);
}

// Edge cases of the routine and its kernels, one row each.
struct EdgeCase {
  const char* name;
  int32_t n, t;
  int32_t blockLength;
  float mix;
  float holdDb;
  uint8_t composite;
  int32_t expectedCalls;
};

class CompressorEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(CompressorEdges, KernelCallsEnergiesAndHoldBand) {
  const EdgeCase& e = GetParam();
  Frames f(std::min(std::max(e.n, 256), 4096), e.t, 44100.0f);
  HistoryBlock s;
  s.kernelBlockLength = e.blockLength;
  s.holdBandDb = e.holdDb;
  s.compositePower = e.composite;
  PairFrames frames{f, 1000.0, 3000.0};
  std::vector<float> out(2 * 4096 + 16);
  runCompressorStage(&s, &f.workspace, &f.g, e.mix, frames.next(), frames.pairs.data(), out.data(),
                     e.n, 0);
  EXPECT_EQ(s.kernelCalls, e.expectedCalls) << e.name;
  if (e.n > 0 && e.n < 256) {
    // One sub-block of n samples at entry 0; the others keep (1, 1).
    for (int32_t i = 1; i < 16; ++i) {
      EXPECT_EQ(s.subEnergy[i][0], 1.0f) << e.name;
      EXPECT_EQ(s.subEnergy[i][1], 1.0f) << e.name;
    }
    EXPECT_NE(s.subEnergy[0][0], 1.0f) << e.name;  // turned into its share
  }
  if (e.composite && e.t > e.n / 2) {
    for (int32_t i = 0; i < e.n / 256; ++i) {
      if (i * 256 >= e.t) {
        EXPECT_EQ(s.subEnergy[i][0], 0.0f) << e.name << " " << i;
      } else {
        EXPECT_GT(s.subEnergy[i][0], 0.0f) << e.name << " " << i;
      }
    }
  }
  if (e.holdDb > 0.0f && e.holdDb < 0.02f) {
    EXPECT_EQ(s.holdBandRatio, 1.0f) << e.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompressorEdges,
    testing::Values(
        EdgeCase{"empty frame", 0, 0, 16384, 0.0f, 0.0f, 0, 0},
        EdgeCase{"frame shorter than a sub-block", 128, 64, 16384, 0.0f, 0.0f, 0, 1},
        EdgeCase{"whole 4096 frame in one call", 4096, 2048, 16384, 0.0f, 0.0f, 0, 1},
        EdgeCase{"kernel blocks of 512", 4096, 2048, 512, 0.0f, 0.0f, 0, 15},
        EdgeCase{"kernel blocks of 1024", 4096, 2048, 1024, 0.0f, 0.0f, 0, 7},
        EdgeCase{"kernel blocks of 256 skip the softening", 1024, 512, 256, 0.0f, 0.0f, 0, 7},
        EdgeCase{"hold band of 0.01 dB is no band", 4096, 2048, 16384, 0.0f, 0.01f, 0, 1},
        EdgeCase{"composite power, long overlap", 4096, 3072, 16384, 0.0f, 0.0f, 1, 1},
        EdgeCase{"frame above 4096 is refused", 8192, 2048, 16384, 0.0f, 0.0f, 0, 0}),
    [](const testing::TestParamInfo<EdgeCase>& i) { return "case" + std::to_string(i.index); });

// Frames cut into kernel blocks hold a target raised by the configuration's
// correction: 1.295, 1.135, 1.13 for frames of 4,096 and kernel blocks of
// 512, 1,024, 2,048; 1.29 and 1.19 at 2,048; 1.29 at 1,024; none for a
// whole-frame call or a kernel block outside the table.
TEST(Compressor, KernelBlocksRaiseTheTargetByTheirCorrection) {
  struct Case {
    int32_t n, blockLength;
    float correction;
  };
  const Case cases[] = {{4096, 512, 1.295f}, {4096, 1024, 1.135f}, {4096, 2048, 1.13f},
                        {2048, 512, 1.29f},  {2048, 1024, 1.19f},  {1024, 512, 1.29f},
                        {2048, 2048, 1.0f},  {4096, 256, 1.0f},    {4096, 16384, 1.0f}};
  for (const Case& c : cases) {
    Frames f(c.n, c.n / 2, 48000.0f);
    HistoryBlock s;
    s.kernelBlockLength = c.blockLength;
    s.targetLevel[0] = s.targetLevel[1] = 10000.0f;
    PairFrames frames{f, 1000.0, 3000.0};
    std::vector<float> out(2 * 4096 + 16);
    runCompressorStage(&s, &f.workspace, &f.g, 0.0f, frames.next(), frames.pairs.data(), out.data(),
                       c.n, 0);
    EXPECT_FLOAT_EQ(s.effectiveTarget[0], 10000.0f * c.correction) << c.n << " " << c.blockLength;
    EXPECT_FLOAT_EQ(s.effectiveTarget[1], 10000.0f * c.correction) << c.n << " " << c.blockLength;
  }
}

TEST(Compressor, MixAmountChoosesTheKernel) {
  Frames f(4096, 2048, 44100.0f);
  auto run = [&](float mix) {
    HistoryBlock s;
    s.targetLevel[0] = s.targetLevel[1] = 1000.0f;
    PairFrames frames{f, 440.0, 20000.0};
    std::vector<float> out(2 * 4096);
    for (int32_t k = 0; k < 5; ++k) {
      float* p = frames.next();
      runCompressorStage(&s, &f.workspace, &f.g, mix, p, p, out.data(), 4096, 0);
    }
    return out;
  };
  const std::vector<float> plain = run(0.0f);
  EXPECT_EQ(run(0.001f), plain);  // below the floor: the direct kernel
  EXPECT_NE(run(0.0011f), plain);
}

TEST(Compressor, SingleBandOwnerRunsPlanarRowsInPlace) {
  Frames f(4096, 2048, 44100.0f);
  HistoryOwnerBlock owner;
  std::vector<float> rows(2 * kChannelRowStride, 0.0f);
  for (int32_t i = 0; i < 4096; ++i) {
    rows[i] = 50.0f * std::sin(0.01f * i);
    rows[kChannelRowStride + i] = 40.0f * std::cos(0.013f * i);
  }
  const std::vector<float> quiet = rows;
  uint8_t toggle = 0;
  StageCall call{};
  call.geometry = &f.g;
  call.workspace = &f.workspace;
  call.pool = f.pool.get();
  call.in = call.out = rows.data();
  call.n = 4096;
  call.channels = 2;
  call.toggle = &toggle;
  owner.process(call);
  EXPECT_EQ(rows, quiet);  // far below the target: unity gain, bit for bit
  // Loud rows come out lower, both channels.
  for (int32_t i = 0; i < 4096; ++i) {
    rows[i] = 30000.0f * std::sin(0.01f * i);
    rows[kChannelRowStride + i] = 30000.0f * std::cos(0.013f * i);
  }
  const std::vector<float> loud = rows;
  owner.state()->targetLevel[0] = owner.state()->targetLevel[1] = 3000.0f;
  for (int32_t k = 0; k < 4; ++k) {
    rows = loud;
    owner.process(call);
  }
  EXPECT_LT(rms(std::vector<float>(rows.begin(), rows.begin() + 4096), 0, 4096),
            0.7 * rms(std::vector<float>(loud.begin(), loud.begin() + 4096), 0, 4096));
}

}  // namespace
}  // namespace quillon
