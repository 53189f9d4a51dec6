#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mpx_ip/codec/encoder.h"
#include "mpx_ip/codec/predictor.h"
#include "mpx_ip/codec/snapshot.h"
#include "mpx_ip/tessel_config.h"

namespace quillon {

namespace {

// The Hamming half-window value i of a row s, from its formula in double.
double taperValue(int32_t s, int32_t i) {
  return 0.54 - 0.46 * std::cos(2.0 * M_PI * i / (2.0 * s - 1.0));
}

// Value i of window row s: the rising half for i < s, else 1.
double rowValue(int32_t s, int32_t i) { return i < s ? taperValue(s, i) : 1.0; }

// The autocorrelation of the predictor's frame computed directly in
// double: the `n` newest samples at the end of a `length` frame, the
// first `taper` valid ones and the last `taper` positions tapered by
// the row `taper` (or min(n / 2, taper) when the row grows).
std::vector<double> directAutocorrelation(const std::vector<double>& history, int32_t length,
                                          int32_t taper, int32_t order, bool growing) {
  const auto n = static_cast<int32_t>(std::min<size_t>(history.size(), length));
  const int32_t row = growing ? std::min(n / 2, taper) : taper;
  std::vector<double> w(length, 0.0);
  for (int32_t i = 0; i < n; ++i) w[length - n + i] = history[history.size() - n + i];
  for (int32_t j = 0; j < std::min(taper, n); ++j) w[length - n + j] *= rowValue(row, j);
  for (int32_t j = 0; j < taper; ++j) w[length - 1 - j] *= rowValue(row, j);
  std::vector<double> r(order + 1, 0.0);
  for (int32_t k = 0; k <= order; ++k) {
    for (int32_t m = k; m < length; ++m) r[k] += w[m] * w[m - k];
  }
  return r;
}

}  // namespace

// While the ring fills (version 4's main ring with sums carried per
// alignment) and for hundreds of samples after (when the middle of the
// frame comes from sums carried along), the autocorrelation agrees with a
// direct one of the same frame apart from float rounding.
TEST(FloatPredictor, AutocorrelationMatchesADirectAnalysis) {
  const struct {
    const char* name;
    FloatPredictor predictor;
    bool main, growing;
  } cases[] = {
      {"version 3 main", FloatPredictor::mainChannel(), true, false},
      {"version 3 side", FloatPredictor::sideSignal(), false, false},
      {"version 4 main", FloatPredictor::mainChannelGrowing(), true, true},
      {"version 4 side", FloatPredictor::sideSignalRegularised(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FloatPredictor p = c.predictor;
    const int32_t length = c.main ? 320 : 32, taper = c.main ? 8 : 4, order = c.main ? 11 : 3;
    std::mt19937 random(4);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<double> history;
    double worst = 0.0;
    for (int32_t i = 0; i < 1500; ++i) {
      p.predict();
      if (!history.empty()) {
        const std::vector<double> want =
            directAutocorrelation(history, length, taper, order, c.growing);
        for (int32_t k = 0; k <= order; ++k) {
          const double error = std::fabs(p.lastAutocorrelation()[k] - want[k]) / want[0];
          worst = std::max(worst, error);
          ASSERT_LT(error, 2e-5) << "sample " << i << " lag " << k;
        }
        for (int32_t k = 1; k <= order && c.growing; ++k) {
          ASSERT_TRUE(std::isfinite(p.coefficients()[k]));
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
  // A reload without samples (a loud channel's reset) leaves no last
  // predictions: a runaway right after it falls back to 0.
  FloatPredictor none = FloatPredictor::mainChannel();
  none.reload(nullptr, 0);
  for (int32_t i = 0; i < 40; ++i) none.push(10.0f);
  EXPECT_EQ(none.predict(), 0.0f);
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

namespace quillon {

// The regularised recursion of version 4 holds reflections within
// +-0.9995 and takes the floor from r[0] (at least 1e-4): a near-silent
// history is not fitted as if it were loud.
TEST(FloatPredictor, RegularisedRecursion) {
  const struct {
    float r0, r1;
    bool regularised;
    float want;
  } cases[] = {
      {1.0f, 1.0f, false, 1.0f},   {1.0f, 1.0f, true, 0.9995f}, {1.0f, -1.0f, true, -0.9995f},
      {1e-6f, 1e-6f, false, 1.0f}, {1e-6f, 1e-6f, true, 0.01f}, {0.0f, 0.0f, true, 0.0f},
      {10.0f, 5.0f, true, 0.5f},
  };
  for (const auto& c : cases) {
    const float r[2] = {c.r0, c.r1};
    float a[2] = {};
    durbinRecursion(r, 1, 4.814825e-35f, a, c.regularised);
    EXPECT_FLOAT_EQ(a[1], c.want) << c.r0 << " " << c.r1 << " " << c.regularised;
  }
}

TEST(GradedState, ChoiceByStepAndResolutionByScale) {
  const struct {
    float step;
    int32_t count, width, mode;
    float divisor;
  } choices[] = {
      {0.0004f, 32, 8, 1, 0.04f}, {0.00041f, 16, 8, 2, 0.08f}, {0.006f, 16, 8, 3, 0.1f},
      {0.009f, 11, 4, 0, 0.1f},   {0.0125f, 9, 4, 0, 0.1f},    {0.0175f, 7, 4, 0, 0.1f},
      {0.025f, 5, 4, 0, 0.1f},    {0.1f, 3, 4, 0, 0.1f},       {0.11f, 0, 0, 0, 0.1f},
  };
  for (const auto& c : choices) {
    const HistoryChoice h = chooseSnapshotResolution(c.step);
    EXPECT_EQ(h.count, c.count) << c.step;
    EXPECT_EQ(h.width, c.width) << c.step;
    EXPECT_EQ(h.mode, c.mode) << c.step;
    EXPECT_FLOAT_EQ(h.divisor, c.divisor) << c.step;
  }
  const struct {
    float g;
    int32_t mode, count, width;
    int32_t wantCount, wantWidth, wantFirst, wantReduction;
  } adjustments[] = {
      {0.0005f, 1, 32, 8, 0, 2, 2, 0}, {0.0005f, 0, 11, 4, 2, 2, 2, 0},
      {0.0015f, 1, 32, 8, 8, 2, 2, 0}, {0.004f, 2, 16, 8, 16, 8, 8, 4},
      {0.01f, 3, 16, 8, 16, 8, 8, 2},  {0.03f, 1, 32, 8, 32, 8, 8, 0},
      {0.01f, 0, 11, 4, 10, 2, 2, 0},  {0.01f, 0, 9, 4, 6, 2, 2, 0},
      {0.04f, 0, 5, 4, 2, 2, 2, 0},    {0.04f, 0, 3, 4, 2, 2, 2, 0},
      {0.07f, 0, 11, 4, 11, 4, 4, 0},
  };
  for (const auto& c : adjustments) {
    int32_t count = c.count, width = c.width, first = c.width, reduction = 0;
    adjustSnapshotResolution(c.g, c.mode, count, width, first, reduction);
    EXPECT_EQ(count, c.wantCount) << c.g << " mode " << c.mode << " " << c.count;
    EXPECT_EQ(width, c.wantWidth) << c.g << " mode " << c.mode << " " << c.count;
    EXPECT_EQ(first, c.wantFirst) << c.g << " mode " << c.mode << " " << c.count;
    EXPECT_EQ(reduction, c.wantReduction) << c.g << " mode " << c.mode << " " << c.count;
  }
}

// History parts of a real history: their sizes, what the predictor holds
// after the reload and how close it is to the samples sent.
TEST(GradedState, HistoryPartSizesAndReload) {
  const struct {
    const char* name;
    float amplitude;
    HistoryChoice choice;
    int32_t bytes, count;
    int32_t silentItems;  // leading items sent without bits
  } cases[] = {
      {"mode 1 loud", 0.5f, {32, 8, 1, 0.04f}, 24, 28, 0},
      {"mode 1 reduced by 4", 0.004f, {32, 8, 1, 0.04f}, 10, 28, 4},
      {"mode 1 near silence", 1e-7f, {32, 8, 1, 0.04f}, 1, 0, 0},
      {"mode 2", 0.5f, {16, 8, 2, 0.08f}, 16, 18, 0},
      {"mode 3", 0.5f, {16, 8, 3, 0.1f}, 12, 14, 0},
      {"mode 0, 11 items", 0.5f, {11, 4, 0, 0.1f}, 6, 11, 0},
      {"no history", 0.5f, {0, 0, 0, 0.1f}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Several starting phases, so that every item meets various values.
    for (const double start : {0.3, 1.1, 1.9, 2.7, 3.5, 4.3}) {
      SCOPED_TRACE(testing::Message() << c.name << " from phase " << start);
      FloatPredictor p = FloatPredictor::mainChannelGrowing();
      std::vector<float> sent;
      for (int32_t i = 0; i < 400; ++i) {
        sent.push_back(c.amplitude * static_cast<float>(std::sin(0.21 * i + start)));
        p.push(sent.back());
      }
      StepState<float> state;
      uint8_t out[40] = {};
      const int32_t bytes = snapshotHistory(p, out, state, c.choice);
      EXPECT_EQ(bytes, c.bytes);
      EXPECT_EQ(p.count(), c.count);
      EXPECT_FLOAT_EQ(state.smoothing, 0.029f);
      // The items are the newest samples, oldest first, each within the
      // resolution of its width (at least 4 bits here) of the scale.
      for (int32_t i = 0; i < c.count; ++i) {
        const double x = sent[sent.size() - c.count + i];
        if (i < c.silentItems) {
          EXPECT_EQ(p.slots()[i], 0.0f) << i;
        } else {
          EXPECT_NEAR(p.slots()[i], x, 2.2 * c.amplitude / (c.silentItems > 0 ? 4.0 : 8.0) + 1e-4)
              << i;
        }
      }
      // Loud graded modes: item i within half a step of its width's grid,
      // the widths and the scale g as the format gives them.
      if (c.amplitude == 0.5f && c.choice.mode > 0) {
        double peak = 0.0;
        const int32_t window = c.choice.mode == 1 ? 28 : (c.choice.mode == 2 ? 18 : 14);
        for (int32_t i = 1; i <= window; ++i)
          peak = std::max(peak, static_cast<double>(std::fabs(sent[sent.size() - i])));
        const double u = std::trunc(128.0 * (1.5 * std::sqrt(peak) - 1.0) + 128.5);
        const double g = std::pow(((u - 128.0) / 128.0 + 1.0 / 256.0 + 1.0) / 1.5, 2.0);
        const int32_t limits[3][3] = {{4, 20, 24}, {2, 12, 16}, {6, 8, 12}};
        const int32_t* l = limits[c.choice.mode - 1];
        for (int32_t i = 0; i < c.count; ++i) {
          const int32_t w = i < l[0] ? 4 : (i < l[1] ? 6 : (i < l[2] ? 8 : 10));
          const double x = sent[sent.size() - c.count + i];
          EXPECT_LE(std::fabs(p.slots()[i] - x), 1.01 * g / std::ldexp(1.0, w - 1) + 1e-6) << i;
        }
      }
      // A receiver reads the same state back; a part cut short is refused.
      FloatPredictor q = FloatPredictor::mainChannelGrowing();
      StepState<float> received;
      EXPECT_EQ(reloadHistory(q, out, bytes, received, c.choice), bytes);
      for (int32_t i = 0; i < c.count; ++i) EXPECT_EQ(q.slots()[i], p.slots()[i]) << i;
      EXPECT_EQ(received.divisor, state.divisor);
      if (bytes > 0) {
        EXPECT_EQ(reloadHistory(q, out, bytes - 1, received, c.choice), -1);
      }
    }
  }
}

// Version 4's side step: the envelope times 1.4142, at least rate
// parameter A (0.0075 at 320 kbit/s) times the side scale; the scale
// decays by 0.999 per code and rises to 1 or a fifth of a code's size.
TEST(SideScale, StepAndScaleFollowTheCodes) {
  void* block = ::operator new (sizeof(Quantizer<float, true, 5>), std::align_val_t{64});
  std::unique_ptr<Quantizer<float, true, 5>> q(new (block) Quantizer<float, true, 5>(nullptr));
  StepState<float> state;
  q->configureRate(320, false, false, 0, state);
  const struct {
    float envelope, scale, want;
  } steps[] = {{0.001f, 1.0f, 0.0075f}, {0.01f, 1.0f, 0.014142f}, {0.01f, 4.0f, 0.03f}};
  for (const auto& c : steps) {
    state.sideScale = c.scale;
    EXPECT_NEAR(q->scaledSideStep(c.envelope, state), c.want, 1e-6) << c.envelope;
  }
  state.tableIndex = 7;  // integer levels up to 748
  const struct {
    float scale;
    int32_t index;
    float want;
  } scales[] = {{1.0f, 0, 1.0f}, {2.0f, 2, 1.998f}, {0.5f, -1, 1.0f}, {1.0f, 100, 20.0f}};
  for (const auto& c : scales) {
    state.sideScale = c.scale;
    q->updateSideScale(c.index, state);
    EXPECT_FLOAT_EQ(state.sideScale, c.want) << c.index;
  }
}

}  // namespace quillon

namespace quillon {

// The recursion solves the normal equations: for a few autocorrelations
// the coefficients agree with the Toeplitz system solved here by Gauss
// elimination, in both precisions.
TEST(DurbinRecursion, SolvesTheNormalEquations) {
  const std::vector<std::vector<double>> cases = {
      {1.0, 0.5, 0.1, -0.2},
      {2.0, 1.6, 0.9, 0.2, -0.3, -0.5},
      {1.0, 0.9, 0.7, 0.45, 0.2, 0.0, -0.1, -0.15, -0.1, 0.0, 0.05, 0.1},
  };
  for (const auto& r : cases) {
    const auto p = static_cast<int32_t>(r.size()) - 1;
    // sum_j a[j] r[|i - j|] = r[i], i = 1 .. p.
    std::vector<std::vector<double>> m(p, std::vector<double>(p + 1));
    for (int32_t i = 0; i < p; ++i) {
      for (int32_t j = 0; j < p; ++j) m[i][j] = r[std::abs(i - j)];
      m[i][p] = r[i + 1];
    }
    for (int32_t c = 0; c < p; ++c) {
      for (int32_t i = c + 1; i < p; ++i) {
        const double f = m[i][c] / m[c][c];
        for (int32_t j = c; j <= p; ++j) m[i][j] -= f * m[c][j];
      }
    }
    std::vector<double> want(p + 1);
    for (int32_t i = p - 1; i >= 0; --i) {
      double s = m[i][p];
      for (int32_t j = i + 1; j < p; ++j) s -= m[i][j] * want[j + 1];
      want[i + 1] = s / m[i][i];
    }
    std::vector<double> a(p + 1);
    durbinRecursion(r.data(), p, 2.2250738585072014e-308, a.data());
    std::vector<float> rf(r.begin(), r.end()), af(p + 1);
    durbinRecursion(rf.data(), p, 4.814825e-35f, af.data());
    for (int32_t j = 1; j <= p; ++j) {
      EXPECT_NEAR(a[j], want[j], 1e-9) << p << " " << j;
      EXPECT_NEAR(af[j], want[j], 2e-4 * (1.0 + std::fabs(want[j]))) << p << " " << j;
    }
  }
}

}  // namespace quillon

namespace quillon {

// The double predictors' tapered autocorrelation, against the frame built
// here: the n newest samples at the frame's end, the first 16 valid ones
// tapered by values 0..15 and the last 16 positions by values 16..31 of
// the row base + min(n - offset, 16) / 2 (unsigned difference).
TEST(DoublePredictor, AutocorrelationOfTheTaperedFrame) {
  const struct {
    const char* name;
    DoublePredictor predictor;
    int32_t length, order, base, offset;
  } cases[] = {{"main", DoublePredictor::mainChannel(), 128, 15, 8, 16},
               {"side", DoublePredictor::sideSignal(), 64, 5, 3, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoublePredictor p = c.predictor;
    std::vector<double> history;
    for (int32_t i = 0; i < 300; ++i) {
      p.predict();
      const auto n = static_cast<int32_t>(std::min<size_t>(history.size(), c.length));
      const uint32_t grown = std::min(static_cast<uint32_t>(n - c.offset), 16u);
      const int32_t row = c.base + static_cast<int32_t>(grown / 2);
      auto value = [row](int32_t j) {  // value j of the row, 0 .. 31
        const int32_t i = j < 16 ? j : 31 - j;
        return i < row ? taperValue(row, i) : 1.0;
      };
      std::vector<double> w(c.length + 16, 0.0);
      const int32_t first = c.length - n;
      for (int32_t j = 0; j < n; ++j) w[first + j] = history[history.size() - n + j];
      for (int32_t j = 0; j < 16; ++j) w[first + j] *= value(j);
      for (int32_t j = 0; j < 16; ++j) w[c.length - 16 + j] *= value(16 + j);
      std::vector<double> want(c.order + 1, 0.0);
      for (int32_t k = 0; k <= c.order; ++k) {
        for (int32_t m = k; m < c.length; ++m) want[k] += w[m] * w[m - k];
      }
      for (int32_t k = 0; k <= c.order; ++k) {
        ASSERT_NEAR(p.lastAutocorrelation()[k], want[k], 1e-12 * want[0] + 1e-300)
            << "sample " << i << " lag " << k;
      }
      const double x = 0.3 * std::sin(0.17 * i) + 0.05 * std::sin(1.3 * i);
      p.push(x);
      history.push_back(x);
    }
  }
}

}  // namespace quillon
