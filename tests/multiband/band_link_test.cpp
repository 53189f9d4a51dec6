// Engine bands that work together: linked bands whose release speeds up
// when their state level lags the bands' mean, and the low split, whose
// lowest band follows the next band's detector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dynamics/engine.h"
#include "multiband/stage/band_link.h"
#include "stage_fixture.h"

namespace quillon {

namespace {

// The release scale against the rule in double precision.
TEST(BandLink, ReleaseScaleFollowsTheExcessOverTheLinkAmount) {
  struct Row {
    const char* what;
    float mean, own, amount, scale, exponent;
    uint8_t power;
  } rows[] = {
      {"own above the mean", 1.0f, 2.0f, 0.5f, 3.0f, 1.0f, 0},
      {"equal levels", 0.7f, 0.7f, 0.0f, 3.0f, 2.0f, 1},
      {"excess beyond the amount", 4.0f, 1.0f, 0.5f, 2.0f, 1.5f, 0},
      {"excess beyond the amount, power on", 4.0f, 1.0f, 0.5f, 2.0f, 1.5f, 1},
      {"excess within the amount", 1.8f, 1.0f, 1.5f, 2.0f, 1.0f, 0},
      {"excess within the amount, power on", 1.8f, 1.0f, 1.5f, 2.0f, 0.7f, 1},
      {"small excess", 1.2f, 1.0f, 0.5f, 2.0f, 1.0f, 0},
      {"small excess, power on", 1.2f, 1.0f, 0.5f, 2.0f, 1.0f, 1},
      {"own level at zero", 0.5f, 0.0f, 0.0f, 1.0f, 1.0f, 0},
      {"own level not a number", 3.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 1.0f, 1.0f,
       0},
      {"own level out of range", 3.0f, 5e27f, 0.5f, 1.0f, 1.0f, 0},
  };
  for (const Row& r : rows) {
    const double a = r.amount;
    double q = r.own > -4e27 && r.own < 4e27 ? r.mean / std::max<double>(r.own, 1e-7) : r.mean;
    q = std::max(q, 1.0);
    if (q > a + 1) {
      q = std::max(q + 1 - a, 1.0) - 1;
    } else if (q <= 1) {
      q = 0;
    } else if (!r.power) {
      q = std::max(q + 1 - a, 1.0) - 1;
    } else {
      q = std::pow(q, a + 1) * std::pow(a + 1, -(a + 1));
    }
    const double want = std::pow(q * r.scale + 1, r.exponent);
    const float got = linkedReleaseScale(r.mean, r.own, r.amount, r.scale, r.exponent, r.power);
    EXPECT_NEAR(got, want, 1e-5 * want) << r.what;
  }
  EXPECT_EQ(meanStateLevel(6.0f, 3), 2.0f);
  EXPECT_EQ(meanStateLevel(6.0f, 0), 6.0f) << "no band counts as one";
  EXPECT_EQ(meanStateLevel(std::numeric_limits<float>::quiet_NaN(), 2), 1.0f);
  EXPECT_EQ(meanStateLevel(9e27f, 2), 1.0f);
  EXPECT_EQ(meanStateLevel(-7.9e27f, 2), -3.9e27f);
}

std::unique_ptr<MultibandCompressor> twoBands() {
  const float centres[2] = {100.0f, 2000.0f};
  return engineBands(2, centres);
}

// Noise bursts through three engine bands; the output after each block.
std::vector<std::vector<float>> runBursts(MultibandCompressor& m, int32_t blocks) {
  StageFixture f;
  std::vector<std::vector<float>> out;
  for (int32_t block = 0; block < blocks; ++block) {
    f.fillNoise(block + 3, block % 4 < 2 ? 9000.0f : 200.0f);
    m.run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    out.push_back(f.rows);
  }
  return out;
}

// Linked bands whose release scale stays 1 (no link scale) run their
// kernels chunk by chunk and still give the bits of the unlinked bands;
// with a link scale the bands that lag release faster and the sound
// changes.
TEST(BandLink, LinkedBandsRunInChunksWithTheirReleaseScales) {
  const float centres[3] = {100.0f, 1000.0f, 6000.0f};
  const int32_t full[3] = {0, 0, 0}, reduced[3] = {7, 7, 7};
  for (const int32_t* detection : {full, reduced}) {
    auto plain = engineBands(3, centres, detection);
    auto linked = engineBands(3, centres, detection);
    linked->settings().modeByte = 1;
    auto faster = engineBands(3, centres, detection);
    faster->settings().modeByte = 1;
    for (int32_t b = 0; b < 3; ++b) faster->settings().linkScale[b] = 4.0f;
    const auto a = runBursts(*plain, 8), b = runBursts(*linked, 8), c = runBursts(*faster, 8);
    for (size_t k = 0; k < a.size(); ++k)
      ASSERT_EQ(std::memcmp(a[k].data(), b[k].data(), a[k].size() * sizeof(float)), 0)
          << "block " << k << ", detection " << detection[0];
    bool differs = false;
    for (size_t k = 0; k < a.size(); ++k)
      differs = differs || std::memcmp(a[k].data(), c[k].data(), a[k].size() * sizeof(float)) != 0;
    EXPECT_TRUE(differs) << "a link scale speeds the lagging bands' release";
  }
}

// The low split: a quiet 100 Hz tone alone in the lowest band is held down
// as if its level were q times the loud 2 kHz tone's of the next band,
// q = pairBase1^(1 / (1/R - 1)) with equal thresholds. The reference is the
// same stage given a 100 Hz tone that loud.
TEST(BandLink, LowSplitHoldsTheLowestBandToItsShareOfTheNextOne) {
  const double base = 0.5, ratio = 10.0;
  const double q = std::pow(base, 1.0 / (1.0 / ratio - 1.0));
  auto split = twoBands();
  split->settings().pairDirect = 1;
  split->settings().pairBase1 = static_cast<float>(base);
  const TonePair coupled = runTonePair(*split, 2000.0, 100.0);
  ASSERT_EQ(split->lowSplit(), 1);
  ASSERT_EQ(split->bandEngine(0)->thresholdLevel, split->bandEngine(1)->thresholdLevel);
  EXPECT_EQ(coupled.freeBuffers, kScratchCount);

  auto alone = twoBands();
  const TonePair free = runTonePair(*alone, 2000.0, 100.0);
  ASSERT_EQ(alone->lowSplit(), 0);
  EXPECT_GT(free.quietDb, -3.0) << "without the split the quiet band passes";

  // 100 Hz at q times the loud tone's amplitude, the 2 kHz tone quiet.
  auto reference = twoBands();
  StageFixture f;
  constexpr double kTwoPi = 6.283185307179586;
  const int32_t n = f.size(), hop = n - f.geometry.overlap;
  std::vector<float> in(2 * kBandRow);
  for (int32_t block = 0; block < 40; ++block) {
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(block * hop + i) / 48000.0;
        in[c * kBandRow + i] = f.rows[c * kBandRow + i] =
            f.windows.Wo[i] * static_cast<float>(q * 10000.0 * std::sin(kTwoPi * 100.0 * t) +
                                                 100.0 * std::sin(kTwoPi * 2000.0 * t));
      }
    reference->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  }
  const double held = 20 * std::log10(amplitudeAt(f.rows.data(), n / 4, 3 * n / 4, 100.0, 48000.0) /
                                      amplitudeAt(in.data(), n / 4, 3 * n / 4, 100.0, 48000.0));
  ASSERT_LT(held, -10.0);
  EXPECT_NEAR(coupled.quietDb, held, 1.5) << "the lowest band's reduction";
  EXPECT_NEAR(coupled.loudDb, free.loudDb, 0.5) << "the next band is not touched";
}

}  // namespace

}  // namespace quillon
