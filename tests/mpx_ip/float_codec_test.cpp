#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mpx_ip/codec/encoder.h"
#include "mpx_ip/codec/predictor.h"
#include "mpx_ip/tessel_config.h"

namespace quillon {

namespace {

// The Hamming half-window value i of a row s, from its formula in double.
double taperValue(int32_t s, int32_t i) {
  return 0.54 - 0.46 * std::cos(2.0 * M_PI * i / (2.0 * s - 1.0));
}

// The autocorrelation of the predictor's frame computed directly in
// double: the `n` newest samples at the end of a `length` frame, the
// first `taper` valid ones and the last `taper` positions tapered.
std::vector<double> directAutocorrelation(const std::vector<double>& history, int32_t length,
                                          int32_t taper, int32_t order) {
  const auto n = static_cast<int32_t>(std::min<size_t>(history.size(), length));
  std::vector<double> w(length, 0.0);
  for (int32_t i = 0; i < n; ++i) w[length - n + i] = history[history.size() - n + i];
  for (int32_t j = 0; j < std::min(taper, n); ++j) w[length - n + j] *= taperValue(taper, j);
  for (int32_t j = 0; j < taper; ++j) w[length - 1 - j] *= taperValue(taper, j);
  std::vector<double> r(order + 1, 0.0);
  for (int32_t k = 0; k <= order; ++k) {
    for (int32_t m = k; m < length; ++m) r[k] += w[m] * w[m - k];
  }
  return r;
}

}  // namespace

// While the main ring fills and for hundreds of samples after (when the
// middle of the frame comes from sums carried along), the autocorrelation
// agrees with a direct one of the same frame apart from float rounding.
TEST(FloatPredictor, AutocorrelationMatchesADirectAnalysis) {
  const struct {
    const char* name;
    bool main;
  } cases[] = {{"main", true}, {"side", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FloatPredictor p = c.main ? FloatPredictor::mainChannel() : FloatPredictor::sideSignal();
    const int32_t length = c.main ? 320 : 32, taper = c.main ? 8 : 4, order = c.main ? 11 : 3;
    std::mt19937 random(4);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<double> history;
    double worst = 0.0;
    for (int32_t i = 0; i < 1500; ++i) {
      p.predict();
      if (!history.empty()) {
        const std::vector<double> want = directAutocorrelation(history, length, taper, order);
        for (int32_t k = 0; k <= order; ++k) {
          const double error = std::fabs(p.lastAutocorrelation()[k] - want[k]) / want[0];
          worst = std::max(worst, error);
          ASSERT_LT(error, 2e-5) << "sample " << i << " lag " << k;
        }
      }
      // A tone whose level steps up halfway: the carried sums must follow.
      const double level = i < 700 ? 0.2 : 0.9;
      const auto x = static_cast<float>(level * std::sin(0.37 * i) + noise(random));
      p.push(x);
      history.push_back(x);
    }
    std::printf("%s: largest relative deviation %.2e\n", c.name, worst);
  }
}

// A raw prediction beyond +-3 is replaced by the continuation of the last
// two predictions (0 across a sign change, never beyond the last one);
// within +-3 it is only clamped to +-1.5.
TEST(FloatPredictor, RunawayPredictionFallsBack) {
  const struct {
    float level;  // of the history the filter extrapolates
    float previous, last;
    float want;
  } cases[] = {
      {10.0f, 0.8f, 1.0f, 1.0f},      // continuation 1.2 beyond the last: the last
      {10.0f, 1.2f, 1.0f, 0.8f},      // continuation 0.8
      {10.0f, 1.5f, 0.5f, 0.0f},      // continuation -0.5 crosses zero
      {-10.0f, -1.2f, -1.0f, -0.8f},  // falling the other way
      {2.0f, 1.5f, 0.5f, 1.5f},       // raw about 2: clamped, no fallback
      {-2.0f, -1.5f, -0.5f, -1.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " " << c.previous << " " << c.last);
    std::vector<float> values(12, c.level);
    values[10] = c.previous;
    values[11] = c.last;
    FloatPredictor p = FloatPredictor::mainChannel();
    p.reload(values.data(), 12);
    // Pushing leaves the last two predictions as the reload set them.
    for (int32_t i = 0; i < 40; ++i) p.push(c.level);
    EXPECT_FLOAT_EQ(p.predict(), c.want);
  }
  // An empty history predicts 0; so does silence (no division by zero).
  FloatPredictor empty = FloatPredictor::mainChannel();
  EXPECT_EQ(empty.predict(), 0.0f);
  for (int32_t i = 0; i < 400; ++i) empty.push(0.0f);
  EXPECT_EQ(empty.predict(), 0.0f);
}

// A tone is predicted closely by both rings once they hold it.
TEST(FloatPredictor, PredictsATone) {
  for (bool main : {true, false}) {
    FloatPredictor p = main ? FloatPredictor::mainChannel() : FloatPredictor::sideSignal();
    double worst = 0.0;
    for (int32_t i = 0; i < 1200; ++i) {
      const auto x = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * i / 38400.0));
      const float y = p.predict();
      if (i > 400) worst = std::max(worst, std::fabs(static_cast<double>(y) - x));
      p.push(x);
    }
    EXPECT_LT(worst, main ? 2e-3 : 2e-2) << main;
  }
}

// The side steps: a group's envelope is the largest step of its group and
// of the groups 2, 4, 8, 12, 16 and 20 away, clamped at the block's ends.
TEST(SideEnvelope, SparseMaximumOverNeighbouringGroups) {
  const int32_t count = 408;  // 51 groups
  std::vector<float> a(count, 0.01f), b(count, 0.02f), e(kSideEnvelopeGroups, -1.0f);
  // One large step in group 25 of channel 2.
  b[25 * 8 + 3] = 0.5f;
  ASSERT_EQ(buildSideEnvelope(a.data(), b.data(), count, e.data()), 51);
  for (int32_t g = 0; g < 51; ++g) {
    const int32_t d = std::abs(g - 25);
    const bool reached = d == 0 || d == 2 || d == 4 || d == 8 || d == 12 || d == 16 || d == 20;
    EXPECT_EQ(e[g], reached ? 0.5f : 0.02f) << g;
  }
  // In the first group it reaches every group whose window passes the
  // block's start, 0 .. 20.
  std::fill(b.begin(), b.end(), 0.02f);
  a[5] = 0.3f;
  buildSideEnvelope(a.data(), b.data(), count, e.data());
  for (int32_t g = 0; g < 51; ++g) EXPECT_EQ(e[g], g <= 20 ? 0.3f : 0.02f) << g;
  // A block of 7 samples is one partial group: its maximum.
  const float s1[7] = {0.1f, 0.2f, 0.7f, 0.1f, 0.1f, 0.1f, 0.1f};
  const float s2[7] = {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.9f};
  ASSERT_EQ(buildSideEnvelope(s1, s2, 7, e.data()), 1);
  EXPECT_EQ(e[0], 0.9f);
  // A partial last group takes only the block's samples (the steps behind
  // it are not read); with two groups each sees the other.
  std::vector<float> c(16, 0.1f), d(16, 0.1f);
  c[11] = 0.4f;
  c[12] = d[13] = 9.0f;
  ASSERT_EQ(buildSideEnvelope(c.data(), d.data(), 12, e.data()), 2);
  EXPECT_EQ(e[0], 0.4f);
  EXPECT_EQ(e[1], 0.4f);
}

// The version-3 codec: its reset block carries the 12 newest reconstructed
// samples of each main channel, four zero bytes, the RMS and factor bytes;
// block-pass edge cases.
TEST(FloatEncoder, StateBlockAndBlockEdges) {
  TesselConfig config;
  config.logger.enabled = false;
  auto encoder = std::make_unique<Encoder<float, 4>>(&config);
  std::vector<uint8_t> block(kStateBlockBytes, 0xAA);
  CodecReset reset;
  encoder->resetState(block.data(), reset);
  std::vector<float> planes(3 * kPlaneStride, 0.0f);
  std::vector<int32_t> codes(3 * kPlaneStride, 7);
  float energy = -1.0f;
  int32_t count = -1;
  // n = 0: nothing coded, every side code zero.
  EXPECT_TRUE(encoder->encodeBlock(planes.data(), codes.data(), 0, &energy, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(energy, 0.0f);
  // An odd block of tones.
  const int32_t n = 407;
  for (int32_t i = 0; i < n; ++i) {
    planes[i] = static_cast<float>(0.5 * std::sin(0.16 * i));
    planes[kPlaneStride + i] = static_cast<float>(-0.3 * std::sin(0.11 * i));
    planes[2 * kPlaneStride + i] = static_cast<float>(0.2 * std::sin(0.3 * i));
  }
  EXPECT_FALSE(encoder->encodeBlock(planes.data(), codes.data(), n, &energy, &count));
  EXPECT_EQ(count, 2 * n);
  double sum = 0.0;
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < n; ++i)
      sum += encoder->reconstructed[c][i] * encoder->reconstructed[c][i];
  }
  EXPECT_NEAR(energy, sum, 1e-4 * sum);
  encoder->resetState(block.data(), reset);
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < 12; ++i) {
      const double x = encoder->reconstructed[c][n - 12 + i];
      const double want = std::min(255.0, std::max(0.0, std::floor(128.5 + 128.0 * x)));
      EXPECT_EQ(block[18 * c + i], want) << c << " " << i;
    }
    for (int32_t i = 12; i < 16; ++i) EXPECT_EQ(block[18 * c + i], 0) << c << " " << i;
  }
  // Factors agree after a reset; the RMS byte follows the smoothed error.
  EXPECT_EQ(block[17], block[35]);
  // A silent side signal returns true.
  for (int32_t i = 0; i < n; ++i) planes[2 * kPlaneStride + i] = 0.0f;
  EXPECT_TRUE(encoder->encodeBlock(planes.data(), codes.data(), n, &energy, &count));
  // History bytes at the ends of the range.
  EXPECT_EQ(historyByte(1.5f), 255);
  EXPECT_EQ(historyValue<float>(255), 0.9921875f);
  EXPECT_EQ(historyByte(-1.5f), 0);
  EXPECT_EQ(historyValue<float>(0), -1.0f);
}

}  // namespace quillon
