// The RF spectrum model against the Bessel line spectrum of FM and the
// RF mask's levels.

#include "blocks/rf_spectrum_analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "blocks_helpers.h"
#include "dsp/fft.h"

namespace quillon {
namespace {

class RfSpectrumAnalyzerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    createFftSetups();
    a = std::make_unique<RfSpectrumAnalyzer>();
    a->rate = 192000.0f;
    a->setOrder(12);
  }
  void TearDown() override {
    a.reset();
    releaseFftSetups();
  }
  std::unique_ptr<RfSpectrumAnalyzer> a;
};

TEST_F(RfSpectrumAnalyzerTest, SilenceIsOneLineAtTheCarrier) {
  for (int32_t i = 0; i < 4 * 4096; ++i) a->pushSample(0.0f);
  ASSERT_GT(a->analysisCount.load(), 0);
  // Display point 128 is the carrier (points 1,250 Hz apart).
  int32_t best = 1;
  for (int32_t j = 1; j < 256; ++j)
    if (a->display[j] > a->display[best]) best = j;
  EXPECT_EQ(best, 128);
  EXPECT_NEAR(a->display[128], 1.0, 0.05);  // an unmodulated carrier of amplitude 1
  for (int32_t j = 1; j < 256; ++j) {
    if (std::abs(j - 128) > 20) {
      EXPECT_LT(a->display[j], 1e-3 * a->display[128]) << j;
    }
  }
}

// FM by a 12 kHz tone at 12 kHz deviation (beta 1): lines 12 kHz apart
// (4 bins of the 3 kHz analysis grid) with powers Jn(1)^2.
TEST_F(RfSpectrumAnalyzerTest, BesselLinesOfBetaOne) {
  a->smoothing = 0;
  const double amplitude = 32768.0 * 12000.0 / 75000.0;
  for (int32_t i = 0; i < 6 * 4096; ++i)
    a->pushSample(float(amplitude * std::sin(2 * kPi * 12000.0 * i / 192000.0)));
  const double j0 = std::cyl_bessel_j(0.0, 1.0), j1 = std::cyl_bessel_j(1.0, 1.0),
               j2 = std::cyl_bessel_j(2.0, 1.0);
  const double p0 = a->binPower[64];
  auto db = [](double v) { return 10.0 * std::log10(v); };
  for (int32_t side : {-1, 1}) {
    EXPECT_NEAR(db(a->binPower[64 + 4 * side] / p0), db((j1 / j0) * (j1 / j0)), 0.5) << side;
    EXPECT_NEAR(db(a->binPower[64 + 8 * side] / p0), db((j2 / j0) * (j2 / j0)), 1.0) << side;
  }
}

TEST_F(RfSpectrumAnalyzerTest, PeakHoldNeverBelowCurrent) {
  for (int32_t i = 0; i < 8 * 4096; ++i) {
    const double level = i < 4 * 4096 ? 20000.0 : 2000.0;
    a->pushSample(float(level * std::sin(2 * kPi * 5000.0 * i / 192000.0)));
    if (i % 3072 == 0) {
      for (int32_t j = 1; j < 256; ++j) ASSERT_GE(a->peak[j], a->display[j]);
    }
  }
  // The loud part's wide spectrum is still held at a far offset.
  EXPECT_GT(a->peak[128 + 50], a->display[128 + 50]);
}

// The mask ranges: active from about 107.5 kHz to 170 kHz on both sides of
// the carrier (bin 64, 3 kHz per bin at 192 kHz).
TEST_F(RfSpectrumAnalyzerTest, MaskRanges) {
  struct Case {
    float plateau;
    int32_t ranges[4];
  };
  // Bins 64 -+ 36 (108 kHz) .. 64 -+ 56 (168 kHz).
  const Case cases[] = {{40.0f, {8, 32, 96, 128}}, {10.0f, {8, 32, 96, 120}}};
  for (const Case& c : cases) {
    a->maskPlateau = c.plateau;
    designGaussianKernel(a.get(), 0.3f);
    for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(a->maskRanges[k], c.ranges[k]) << c.plateau << k;
    // Weights follow the level table (independent computation).
    const double sum = a->windowSum;
    const double off = std::fabs(100.0 * 3000.0 - 192000.0);  // bin 100: 108 kHz
    const double level = 15.0 + (off / 1000.0 - 107.5) * 10.0 / 11.0;
    EXPECT_NEAR(a->maskWeights[100], std::pow(2.0 / sum, 2) * std::pow(10.0, level / 10.0),
                1e-3 * a->maskWeights[100]);
    EXPECT_LT(a->maskWeights[64], 1e-7);
  }
}

}  // namespace
}  // namespace quillon
