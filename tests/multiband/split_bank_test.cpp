// The band split with neutral gains: the bands add back up to the drive
// times the input, whatever the band count and filter options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "multiband/stage/split_bank.h"
#include "stage_fixture.h"

namespace quillon {

namespace {

struct UnityCase {
  int32_t bands;
  float refilterAmount;
  uint8_t flatTops;
  uint8_t oneJob;  // both job halves in one job (the natural-dynamics object)
};

TEST(MultibandSplit, UnityGainsReturnDriveTimesInput) {
  const UnityCase cases[] = {
      {1, 0.0f, 0, 0}, {2, 0.0f, 0, 0}, {5, 0.0f, 0, 0}, {9, 0.0f, 0, 0},
      {2, 0.5f, 0, 0}, {5, 0.5f, 0, 0}, {9, 0.5f, 0, 0}, {5, 0.0f, 1, 0},
      {9, 0.0f, 1, 0}, {5, 0.5f, 0, 1}, {9, 0.0f, 0, 1},
  };
  for (const UnityCase& k : cases) {
    StageFixture f;
    auto stage = std::make_unique<MultibandCompressor>(k.oneJob, k.oneJob ? 20 : 30, 0, 0, 0, 1);
    MultibandSettings& s = stage->settings();
    s.mode = 1;
    s.bandCount = k.bands;
    s.scale = 1.5f;
    s.refilterAmount = k.refilterAmount;
    s.refilterWhole = k.flatTops;
    for (float& cap : s.bandCap) cap = 0.8f;
    // Ratio 1: every gain computer leaves its band as it is.
    for (int32_t b = 0; b < kMaxBands; ++b) stage->bandSettings(b).ratio = 1.0f;
    std::vector<float> input;
    for (uint32_t block = 0; block < 3; ++block) {
      f.fillNoise(block + 7, 10000.0f);
      input = f.rows;
      stage->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    }
    float peak = 0.0f, worst = 0.0f;
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < f.size(); ++i) {
        const double expected = 1.5 * static_cast<double>(input[c * kBandRow + i]);
        peak = std::max(peak, static_cast<float>(std::fabs(expected)));
        const float err = static_cast<float>(std::fabs(f.rows[c * kBandRow + i] - expected));
        worst = std::max(worst, err);
      }
    EXPECT_LT(worst, 1e-5f * peak)
        << k.bands << " bands, refilter " << k.refilterAmount << ", flat tops " << int(k.flatTops);
    EXPECT_EQ(f.freeBuffers(), kScratchCount) << "every claimed buffer is returned";
  }
}

// The four-wide weighting touches groups of four bins but gives the same
// bits on bins 0 .. n as the plain form, for every n.
TEST(MultibandSplit, WeightingFormsGiveEqualBits) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int32_t n : {0, 1, 3, 4, 5, 1023, 2048}) {
    std::vector<float> weights(n + 8), plain(2 * n + 16), four;
    for (float& w : weights) w = u(random);
    for (float& x : plain) x = u(random);
    four = plain;
    weightSpectrum(n, weights.data(), plain.data());
    weightSpectrumFour(n, weights.data(), four.data());
    EXPECT_EQ(std::memcmp(plain.data(), four.data(), sizeof(float) * (2 * n + 2)), 0) << n;
  }
}

// Band frequencies on the 16,384-point design grid: 100 Hz and 1 kHz at
// 48 kHz are points 34 and 341; at or above half the rate the last point.
TEST(MultibandSplit, BandPointsOnTheDesignGrid) {
  struct Row {
    float hz, rate;
    int32_t point;
  } rows[] = {{100.0f, 48000.0f, 34},     {1000.0f, 48000.0f, 341}, {24000.0f, 48000.0f, 8192},
              {30000.0f, 48000.0f, 8192}, {0.6f, 0.5f, 8192},       {0.0f, 48000.0f, 0}};
  for (const Row& r : rows) EXPECT_EQ(designPointOf(r.hz, r.rate), r.point) << r.hz;
}

// Split times refilter weights add up to the drive at every bin, with and
// without widening; a lone band is flat.
TEST(MultibandSplit, WeightsSumToTheDrive) {
  const int32_t centres[2] = {34, 341};
  const float steep[2] = {24.0f, 24.0f}, caps[2] = {1.0f, 1.0f};
  static float split[kMaxBands][kWeightBins], refilter[kMaxBands][kWeightBins];
  static float sum[kWeightBins], curve[kDesignPoints];
  for (float amount : {0.0f, 0.7f}) {
    SplitDesign d{2, 4096, 2.0f, amount, 0, 0, 0, centres, steep, steep, caps};
    designSplitBank(d, split, refilter, sum, curve);
    for (int32_t k = 0; k <= 2048; ++k) {
      const double total =
          double(split[0][k]) * refilter[0][k] + double(split[1][k]) * refilter[1][k];
      ASSERT_NEAR(total, 2.0, 2e-6) << "bin " << k << " amount " << amount;
    }
  }
  SplitDesign one{1, 4096, 1.0f, 0.0f, 0, 0, 0, centres, steep, steep, caps};
  designSplitBank(one, split, refilter, sum, curve);
  for (int32_t k = 0; k <= 2048; ++k) ASSERT_EQ(split[0][k], 1.0f) << k;
}

}  // namespace

}  // namespace quillon
