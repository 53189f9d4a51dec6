#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "blocks/restoration/highpass_block.h"
#include "blocks_fixture.h"

namespace quillon {
namespace {

using test::Frames;

struct TellingRow {
  int32_t order, corner;
  double gain, a2[2], a1[2];
};

// The design's own published rows.
constexpr TellingRow kTelling[] = {
    {2, 5, 0.999691514948, {0.999383141961, 0}, {-1.99938291783, 0}},
    {2, 100, 0.994758714873, {0.989549752101, 0}, {-1.98948510739, 0}},
    {2, 400, 0.979166894951, {0.958843115861, 0}, {-1.95782446394, 0}},
    {4, 5, 0.998946858313, {0.999657664871, 0.998236624707}, {-1.99965710633, -1.99823543299}},
};

TEST(Highpass, TellingRowsExact) {
  for (const TellingRow& r : kTelling) {
    const auto& c = HighpassBlock::row(r.order, HighpassBlock::gridIndex(float(r.corner)));
    EXPECT_EQ(c.corner, r.corner);
    EXPECT_NEAR(c.gain, r.gain, 1e-11) << r.order << " " << r.corner;
    for (int32_t k = 0; k < r.order / 2; ++k) {
      EXPECT_NEAR(c.sections[k][0], r.a2[k], 1e-11) << r.order << " " << r.corner << " " << k;
      EXPECT_NEAR(c.sections[k][1], r.a1[k], 1e-10) << r.order << " " << r.corner << " " << k;
    }
  }
}

TEST(Highpass, EveryEntryPassesNyquistAtUnity) {
  for (int32_t order : {2, 4, 6, 8}) {
    for (int32_t i = 0; i < HighpassBlock::kGridSize; ++i) {
      const auto& c = HighpassBlock::row(order, i);
      double h = c.gain;  // H(-1) = gain x prod 4 / (1 - a1 + a2)
      for (int32_t k = 0; k < order / 2; ++k)
        h *= 4.0 / (1.0 - c.sections[k][1] + c.sections[k][0]);
      EXPECT_NEAR(h, 1.0, 1e-12) << order << " " << c.corner;
    }
  }
}

TEST(Highpass, CornerRoundsToTheGrid) {
  struct Case {
    float corner, rate;
    int32_t grid;
  };
  const Case cases[] = {
      {100.0f, 44100.0f, 100}, {100.0f, 88200.0f, 50},  {97.5f, 44100.0f, 100},
      {99.0f, 44100.0f, 100},  {195.0f, 44100.0f, 200}, {390.0f, 44100.0f, 400},
      {700.0f, 44100.0f, 600}, {580.0f, 44100.0f, 600}, {7.4f, 44100.0f, 5},
      {0.0f, 44100.0f, 5},     {-3.0f, 44100.0f, 5},    {12.4f, 44100.0f, 10},
      {150.0f, 48000.0f, 140}, {1e30f, 44100.0f, 600},  {117.0f, 44100.0f, 120},
  };
  HighpassBlock b;
  for (const Case& c : cases) {
    b.lookUp(2, c.corner, c.rate);
    EXPECT_EQ(b.coefficients().corner, c.grid) << c.corner << " Hz at " << c.rate;
  }
  // Orders the setting does not offer take the nearest offered one.
  for (auto [asked, used] : {std::pair{0, 2}, {3, 4}, {5, 6}, {8, 8}, {12, 8}, {-1, 2}}) {
    b.lookUp(asked, 100.0f, 44100.0f);
    EXPECT_EQ(b.orderInUse(), used) << asked;
  }
}

// |H| of the design from its rule: a Chebyshev type I high-pass of 0.1 dB
// ripple on the prewarped edge, scaled to 1 at the Nyquist frequency.
double designGain(int32_t order, double edgeHz, double hz, double fs) {
  const double eps2 = std::pow(10.0, 0.01) - 1.0;
  const double wa = std::tan(kPi * edgeHz / fs);
  const double w = std::tan(kPi * hz / fs);
  const double x = wa / w;
  const double t = x <= 1.0 ? std::cos(order * std::acos(x)) : std::cosh(order * std::acosh(x));
  return std::sqrt((1.0 + eps2) / (1.0 + eps2 * t * t));
}

TEST(Highpass, ToneGainsFollowTheDesign) {
  const double fs = 44100.0;
  struct Corner {
    int32_t grid, step;
  };
  for (int32_t order : {2, 4, 6, 8}) {
    for (Corner c : {Corner{30, 5}, Corner{100, 10}, Corner{400, 40}}) {
      const double edge = 1.01 * c.grid + c.step / 5.0;
      for (double ratio : {0.25, 0.5, 2.0, 10.0}) {
        const double hz = ratio * c.grid;
        const double expected = designGain(order, edge, hz, fs);
        if (20.0 * std::log10(expected) < -80.0) continue;
        HighpassBlock b;
        b.lookUp(order, float(c.grid), float(fs));
        const size_t len = 4 * 44100;
        std::vector<float> x = sine(len, hz, fs, 10000.0);
        b.filterContinuous(0, x.data(), int32_t(len));
        // Whole periods at the end, after the filter settled.
        const size_t period = size_t(std::lround(fs / hz));
        const size_t from = len - period * (size_t(fs / 2) / period);
        const double gain = rms(x, from, len) / (10000.0 / std::sqrt(2.0));
        EXPECT_NEAR(20.0 * std::log10(gain), 20.0 * std::log10(expected), 0.05)
            << "order " << order << " corner " << c.grid << " tone " << hz;
      }
    }
  }
}

class HighpassFramed : public testing::TestWithParam<int32_t> {};

TEST_P(HighpassFramed, FramedRunEqualsContinuousRun) {
  const int32_t t = GetParam();
  Frames f(4096, t, 48000.0f);
  const size_t len = 40 * 4096;
  std::vector<float> a = sine(len, 37.0, 48000.0, 8000.0);
  std::vector<float> b = sine(len, 1234.5, 48000.0, 5000.0, 0.3);
  std::vector<float> x(len);
  for (size_t i = 0; i < len; ++i) x[i] = a[i] + b[i];
  HighpassBlock framed;
  framed.setOrder(4);
  framed.corner = 80.0f;
  uint8_t toggle = 0;
  const auto out = f.run({x, x}, [&](float* rows) { framed.process(&f.g, rows, 2, &toggle); });
  HighpassBlock continuous;
  continuous.lookUp(4, 80.0f, 48000.0f);
  std::vector<float> y = x;
  continuous.filterContinuous(0, y.data(), int32_t(len));
  double worst = 0.0;
  const size_t end = len - 4096;
  for (size_t i = 4 * 4096; i < end; ++i) {
    worst = std::max(worst, double(std::fabs(out[0][i] - y[i])));
    ASSERT_EQ(out[0][i], out[1][i]) << i;
  }
  // The tail of a frame is the programme times Wo: divided by Wo exactly, it
  // gives what the next frame's start redoes from the restart copy, and the
  // two add up to the continuous run within float rounding. The blended
  // inverse (1 / Wo with 0.001) missed by up to 1e-3 once a frame, a ripple
  // at the frame rate. Overlaps over half a frame keep their blend weights
  // (1e-2); a fault of the restart point or the carries shows at 0.1.
  EXPECT_LT(worst / 13000.0, 2 * t > 4096 ? 1e-2 : 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Overlaps, HighpassFramed, testing::Values(2048, 3072));

TEST(Highpass, BlownUpMemoryRestartsFromZero) {
  Frames f(4096, 2048, 44100.0f);
  HighpassBlock b;
  b.corner = 100.0f;
  std::vector<float> rows(2 * kChannelRowStride, 0.0f);
  rows[0] = 3e38f;  // drives the cascade out of range
  rows[100] = std::numeric_limits<float>::infinity();
  uint8_t toggle = 0;
  b.process(&f.g, rows.data(), 1, &toggle);
  EXPECT_EQ(toggle, 1);  // flipped once with one channel
  std::fill(rows.begin(), rows.end(), 0.0f);
  b.process(&f.g, rows.data(), 1, &toggle);
  for (int32_t i = 0; i < 4096; ++i) ASSERT_TRUE(std::isfinite(rows[i])) << i;
}

}  // namespace
}  // namespace quillon
