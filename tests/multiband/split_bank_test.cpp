// The band split with neutral gains: the bands add back up to the drive
// times the input, whatever the band count and filter options.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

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

// The weighting into another row and the band energy give the bits of
// their rules (each bin's two values times its weight; eight running sums
// of squares, the rest of the row, then the eight in order) on rows a
// vector unit that flushes subnormals could get wrong: products under
// 2^-126 from normal operands, subnormal weights or samples, samples under
// 2^-63 (squares under 2^-126), NaNs and infinities, and ordinary rows.
TEST(MultibandSplit, WeightingIntoAndBandEnergyKeepTheirRulesBits) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const float nan = std::nanf(""), inf = INFINITY;
  struct Row {
    const char* what;
    float weight, sample;  // one weight and one sample put in; 0: none
    bool quiet = false;    // the other samples 0, so a lost square shows
  };
  const Row rows[] = {{"ordinary", 0.0f, 0.0f},
                      {"a product under 2^-126", 0x1p-70f, 0x1.8p-60f},
                      {"a subnormal weight", 3e-39f, 0.0f},
                      {"a subnormal sample", 0.0f, -2e-39f},
                      {"a sample under 2^-63", 0.0f, 0x1.fp-64f},
                      {"a sample under 2^-63 in silence", 0.0f, 0x1.fp-64f, true},
                      {"a NaN", 0.0f, nan},
                      {"an infinity", inf, -inf}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    for (int32_t n : {7, 64, 2048}) {
      std::vector<float> weights(n + 1), from(2 * n + 2), to(2 * n + 2, 7.0f);
      for (float& w : weights) w = u(random);
      for (float& x : from) x = r.quiet ? 0.0f : 1000.0f * u(random);
      // Mid-row, and in the last group of four bins, which a range taken
      // at a smaller bin count leaves out.
      if (r.weight != 0.0f) weights[n / 2] = weights[n - 1] = r.weight;
      if (r.sample != 0.0f) from[n + 1] = from[2 * n - 1] = r.sample;
      // On its own, with the rows' ranges taken once, and with either
      // range or both taken at another bin count (which the plain form
      // answers).
      for (int32_t form = 0; form < 5; ++form) {
        SCOPED_TRACE(testing::Message() << "n " << n << " form " << form);
        std::fill(to.begin(), to.end(), 7.0f);
        if (form == 0) {
          weightSpectrumInto(n, weights.data(), from.data(), to.data());
        } else {
          const int32_t weightsSeen = form == 2 || form == 4 ? n - 4 : n;
          const int32_t spectrumSeen = form == 3 || form == 4 ? n - 4 : n;
          weightSpectrumInto(n, weights.data(), from.data(), to.data(),
                             weightsRange(weightsSeen, weights.data()),
                             spectrumRange(spectrumSeen, from.data()));
        }
        for (int32_t k = 0; k <= n; ++k)
          for (int32_t part = 0; part < 2; ++part) {
            const float want = from[2 * k + part] * weights[k];
            if (std::isnan(want)) {
              ASSERT_TRUE(std::isnan(to[2 * k + part])) << "bin " << k;
            } else {
              ASSERT_EQ(std::bit_cast<uint32_t>(to[2 * k + part]), std::bit_cast<uint32_t>(want))
                  << "bin " << k << " part " << part;
            }
          }
      }
      const int32_t count = 2 * n + 2;
      float lanes[8] = {};
      int32_t i = 0;
      for (; i + 8 <= count; i += 8)
        for (int32_t j = 0; j < 8; ++j) lanes[j] += from[i + j] * from[i + j];
      float want = 0.0f;
      for (; i < count; ++i) want += from[i] * from[i];
      for (float v : lanes) want += v;
      const float got = bandEnergy(from.data(), count);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << n;
      } else {
        EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << n;
      }
    }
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

// Band 0 of two bands from the design formula in double precision: the
// flat lower part, the upper skirt (-6 dB at the log-midpoint c, s dB per
// octave beyond it, a smooth rise from c to the band's point), the
// monotonic shaping (absolute slopes only), the mean over each bin's four
// grid points and the normalisation against the other band, whose lower
// skirt is built the same way.
std::vector<double> lowestBandWeights(int32_t b0, int32_t b1, double steep, bool relative) {
  auto L = [](int32_t k) { return k >= 1 ? std::log2(double(k)) : -1.0; };
  auto weight = [](double v) { return v < -600.0 ? 0.0 : std::pow(10.0, 0.05 * v); };
  const double c = (L(b0) + L(b1)) / 2, h = c - L(b0), p = 96.0 / (steep + 24.0);
  const double s = relative ? steep / std::max(L(b1) - L(b0), 0.01) : steep;
  std::vector<double> upper(kDesignPoints, 1.0), lower(kDesignPoints, 1.0);
  for (int32_t k = b0 + 1; k < kDesignPoints; ++k) {
    const double d = s * (c - L(k));
    double v = d - 6;
    if (d > 0) v -= std::pow((L(k) - c) / (L(b0) - c), p) * (s * h - 6);
    upper[k] = weight(v);
  }
  for (int32_t k = 0; k < b1; ++k) {
    const double d = s * (L(k) - c);
    double v = d - 6;
    if (d > 0) v += std::pow((L(k) - c) / (L(b1) - c), p) * (6 - s * (L(b1) - c));
    lower[k] = weight(v);
  }
  if (!relative) {
    double run = 0;
    for (int32_t k = kDesignPoints - 1; k > b0; --k) upper[k] = run = std::max(run, upper[k]);
    for (int32_t k = kDesignPoints - 1; k > b0; --k) upper[k] /= std::max(run, 0.001);
    run = 0;
    for (int32_t k = 0; k < b1; ++k) lower[k] = run = std::max(run, lower[k]);
    for (int32_t k = 0; k < b1; ++k) lower[k] /= std::max(run, 0.001);
  }
  std::vector<double> w(2049);
  for (int32_t k = 0; k <= 2048; ++k) {
    double a = 0, b = 0;
    for (int32_t i = 0; i < 4 && k < 2048; ++i) {
      a += upper[4 * k + i] / 4;
      b += lower[4 * k + i] / 4;
    }
    if (k == 2048) a = upper[kDesignPoints - 1], b = lower[kDesignPoints - 1];
    w[k] = a / std::max(a + b, 1e-10);
  }
  return w;
}

// The lowest band's skirt, from the formula and through the split: the
// designed weights follow the double-precision formula at every bin, and a
// tone at the next band's centre or about two octaves above band 0 (bin
// centred, so that the frame holds whole periods) comes out of band 0 at
// that weight, measured on the band's signal.
TEST(MultibandSplit, LowestBandSkirtFollowsTheFormula) {
  struct Row {
    float nextHz;
    float steep;
    uint8_t relative;
  } rows[] = {{3000.0f, 24.0f, 0}, {3000.0f, 24.0f, 1}, {3000.0f, 200.0f, 0}, {3000.0f, 200.0f, 1},
              {1500.0f, 24.0f, 0}, {1500.0f, 24.0f, 1}, {1500.0f, 200.0f, 0}, {1500.0f, 200.0f, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message()
                 << r.nextHz << " Hz, steepness " << r.steep << (r.relative ? ", relative" : ""));
    const int32_t centres[2] = {designPointOf(100.0f, 48000.0f), designPointOf(r.nextHz, 48000.0f)};
    const std::vector<double> expected =
        lowestBandWeights(centres[0], centres[1], r.steep, r.relative);
    const float steep[2] = {r.steep, r.steep}, caps[2] = {1.0f, 1.0f};
    static float split[kMaxBands][kWeightBins], refilter[kMaxBands][kWeightBins];
    static float sum[kWeightBins], curve[kDesignPoints];
    SplitDesign d{2, 4096, 1.0f, 0.0f, 0, r.relative, 0, centres, steep, steep, caps};
    designSplitBank(d, split, refilter, sum, curve);
    double worst = 0;
    for (int32_t k = 0; k <= 2048; ++k)
      worst = std::max(worst, std::fabs(split[0][k] - expected[k]));
    EXPECT_LT(worst, 2e-5) << "designed weights against the formula";

    StageFixture f;
    auto stage = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 1);
    MultibandSettings& s = stage->settings();
    s.mode = 1;
    s.bandCount = 2;
    s.bandFrequency[0] = 100.0f;
    s.bandFrequency[1] = r.nextHz;
    s.steepLeft[1] = s.steepRight[0] = r.steep;
    s.slopeRelative = r.relative;
    for (int32_t b = 0; b < kMaxBands; ++b) stage->bandSettings(b).ratio = 1.0f;
    auto record = std::make_unique<BandRecord>();
    for (const int32_t bin : {centres[1] / 4, 34}) {
      const double hz = bin * 48000.0 / 4096;
      for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < f.size(); ++i)
          f.rows[c * kBandRow + i] = float(10000.0 * std::sin(2 * M_PI * hz * i / 48000.0));
      stage->run(f.geometry, nullptr, 2, false, f.rows.data(), 2, nullptr, record.get());
      ASSERT_EQ(record->bands, 2);
      const double kept = amplitudeAt(record->signal[0][0], 0, f.size(), hz, 48000.0) / 10000.0;
      EXPECT_NEAR(kept, expected[bin], 1e-4) << "band 0 keeps a tone at " << hz << " Hz";
    }
  }
}

}  // namespace

}  // namespace quillon
