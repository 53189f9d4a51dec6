// The kernel's options the AGC and BS.412 owners switch on, driven directly
// with known sub-block energies so that the block level, and from it the
// curve gain Gk, is known in advance.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "blocks/compressor/compressor_kernel.h"
#include "blocks/compressor/history_block.h"

namespace quillon {
namespace {

constexpr int32_t kBlockSamples = 4096;
constexpr float kEnergy = 4.0e6f;  // per sub-block

// Level of 16 sub-blocks of kEnergy over kBlockSamples samples, as the kernel measures
// it (3.2998314 x RMS with the 1.0 floor of the block energy).
double blockLevel() { return 3.2998314 * std::sqrt((1.0 + 16.0 * kEnergy) / kBlockSamples); }

// A state whose hard curve gives Gk = gk for this level.
void prepare(HistoryBlock& s, double gk) {
  s.softCurve = 0;
  s.stereoIndependence = 1.0f;
  s.effectiveTarget[0] = s.effectiveTarget[1] = float(gk * blockLevel());
  s.gainScale = s.gainCeiling = 1.0f;
  s.riseStep = 0.0f;
  s.fallStep = 0.001f;
  s.advance = 2048;
  s.sampleRate = 44100.0f;
  s.holdBandRatio = 1.0f;
}

void runKernel(HistoryBlock& s) {
  float energies[16][2];
  for (auto& e : energies) e[0] = e[1] = kEnergy;
  runCompressorKernelDirect(&s, 0, nullptr, nullptr, 0.0f, kBlockSamples, energies);
}

TEST(CompressorOptions, SecondaryGainAtTwoAndAHalfTimesGkFallsInOneBlock) {
  HistoryBlock s;
  prepare(s, 0.4);
  s.secondaryOn = 1;
  runKernel(s);
  for (int32_t c = 0; c < 2; ++c) {
    EXPECT_NEAR(s.rows[HistoryBlock::kRowSecondaryGain][0][c], 0.4f, 1e-5f);
    EXPECT_EQ(s.secondaryEventWeight[c], 1.0f);  // an event
    EXPECT_EQ(s.riseProgress[2 + c], 0.0f);
  }
}

TEST(CompressorOptions, SecondaryGainBelowTheRatioStartFallsWithAlphaOnly) {
  HistoryBlock s;
  prepare(s, 1.0 / 1.7);
  s.secondaryOn = 1;
  s.secondaryMix[0] = 0.3f;
  runKernel(s);
  const double gk = 1.0 / 1.7;
  const double alpha = std::min(0.975, 0.001 * kBlockSamples * 1.7 * 0.048828125);
  for (int32_t c = 0; c < 2; ++c) {
    EXPECT_NEAR(s.rows[HistoryBlock::kRowSecondaryGain][0][c], alpha * gk + (1 - alpha), 1e-5);
    EXPECT_EQ(s.secondaryEventWeight[c], 0.0f);  // no event
  }
  EXPECT_EQ(s.secondaryMix[0], 0.3f);
}

TEST(CompressorOptions, GainMultiplierWithBlendOneScalesTheGains) {
  HistoryBlock plain, lifted;
  prepare(plain, 0.25);
  prepare(lifted, 0.25);
  lifted.multiplierOn = 1;
  lifted.multiplier = 3.0f;
  lifted.multiplierBlend = 1.0f;
  runKernel(plain);
  runKernel(lifted);
  for (int32_t c = 0; c < 2; ++c)
    EXPECT_FLOAT_EQ(lifted.targetGainRow[0][c], 3.0f * plain.targetGainRow[0][c]);
}

TEST(CompressorOptions, CreepingCeilingFollowsDownAndCreepsUp) {
  HistoryBlock s;
  prepare(s, 1.0);
  s.creepingCeilingOn = 1;
  s.mainGain[0] = s.mainGain[1] = 0.001f;  // the output gain falls to 0.001
  runKernel(s);
  EXPECT_FLOAT_EQ(s.creepingCeiling[0], 0.0025f);
  s.mainGain[0] = s.mainGain[1] = 1.0f;  // the gain wants back up at once
  runKernel(s);
  EXPECT_NEAR(s.creepingCeiling[0], 0.0025 * 1.00035, 1e-9);
  // The output gain may exceed the ceiling by 5 % at most.
  EXPECT_NEAR(s.outputGain[0], 1.05 * 0.0025 * 1.00035, 1e-7);
}

TEST(CompressorOptions, CouplingLimitsThePeakRatiosByTheOtherState) {
  HistoryBlock other, s;
  for (auto& row : other.peakRatio[0]) row[0] = row[1] = 0.1f;
  prepare(s, 0.5);
  s.couplingOn = 1;
  s.couplingFactor = 2.0f;
  s.coupledRows[0] = &other.peakRatio[0];
  runKernel(s);
  for (int32_t i = 0; i < 16; ++i) EXPECT_LE(s.peakRatio[0][i][0], 0.2f) << i;
  // Without a coupled row the option reads nothing.
  HistoryBlock alone;
  prepare(alone, 0.5);
  alone.couplingOn = 1;
  runKernel(alone);
  EXPECT_GT(alone.peakRatio[0][0][0], 0.2f);
}

}  // namespace
}  // namespace quillon
