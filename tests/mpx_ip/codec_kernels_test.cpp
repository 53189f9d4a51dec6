#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "mpx_ip/codec/predictor.h"
#include "mpx_ip/codec/quantizer.h"
#include "mpx_ip/coding/huffman_coder.h"
#include "mpx_ip/tessel_config.h"
#include "quantizer_types.h"
#include "test_decoder.h"

namespace quillon {

namespace {

std::unique_ptr<DoubleQuantizer> makeDoubleQuantizer() {
  void* block = ::operator new (sizeof(DoubleQuantizer), std::align_val_t{64});
  return std::unique_ptr<DoubleQuantizer>(new (block) DoubleQuantizer(nullptr));
}

}  // namespace

TEST(CodecKernels, TableIndexFromTheBitRate) {
  const struct {
    uint32_t rate;
    int32_t index;
  } cases[] = {{199, 0}, {200, 1}, {263, 1}, {264, 2}, {327, 2}, {328, 3}, {423, 3}, {424, 4},
               {527, 4}, {528, 5}, {615, 5}, {616, 6}, {711, 6}, {712, 7}, {1000, 7}};
  for (const auto& c : cases) EXPECT_EQ(tableIndexForRate(c.rate), c.index) << c.rate;
}

TEST(CodecKernels, PowerOfTwoApproximation) {
  for (double x = -12.0; x <= 12.0; x += 0.013) {
    const double want = std::exp2(x);
    EXPECT_NEAR(exp2Approx(x) / want, 1.0, 3e-5) << x;
    EXPECT_NEAR(exp2Approx(static_cast<float>(x)) / want, 1.0, 1e-4) << x;
  }
  EXPECT_EQ(exp2Approx(0.0), 1.0);
  EXPECT_EQ(exp2Approx(3.0), 8.0);
  EXPECT_EQ(exp2Approx(-2.0), 0.25);
}

// Magnitudes map to the nearest level (a tie to the upper one), the top
// and beyond to the last index; the dequantised value is level x step.
TEST(CodecKernels, QuantiserMapsToTheNearestLevel) {
  auto q = makeDoubleQuantizer();
  StepState<double> state;
  state.tableIndex = 0;  // 0 1 2 3 4.26 6.0492 ...
  state.factor = 1.0;
  state.meanSquare = 1.0;  // step 1
  const struct {
    double residual;
    int32_t index;
    double value;
  } cases[] = {
      {0.0, 0, 0.0},
      {0.49, 0, 0.0},
      {0.5, 1, 1.0},
      {-2.6, -3, -3.0},
      {3.4, 3, 3.0},
      {3.6, 4, 4.26},  // 4 is nearer 4.26 than 3
      {5.0, 4, 4.26},
      {5.2, 4, 4.26},
      {1e9, 31, 55105.49367199248},
      {-1e9, -31, -55105.49367199248},
  };
  for (const auto& c : cases) {
    StepState<double> s = state;
    double e = c.residual, step = 0.0;
    const int32_t index = q->quantise(e, step, s);
    EXPECT_EQ(index, c.index) << c.residual;
    EXPECT_DOUBLE_EQ(e, c.value) << c.residual;
    // The mean square moves towards the dequantised value's square.
    EXPECT_DOUBLE_EQ(s.meanSquare, 0.9 * 1.0 + (0.1 * c.value) * c.value) << c.residual;
  }
  // Silence drives the step to its floor, never to 0.
  StepState<double> quiet = state;
  quiet.meanSquare = 0.0;
  double e = 0.0, step = 0.0;
  q->quantise(e, step, quiet);
  EXPECT_EQ(step, 1.0 / 32768.0);
}

// Quality-factor control: never below 0.75 per call, faster above 6.
TEST(CodecKernels, FactorControl) {
  auto q = makeDoubleQuantizer();
  const struct {
    int32_t a, b;
    uint32_t n;
    double multiplier;
  } cases[] = {
      {1000, 1000, 816, 1.0}, {0, 8160, 816, 0.75}, {816 * 7, 0, 816, 2 * exp2Approx(7.0) - 6}};
  for (const auto& c : cases) {
    StepState<double> s;
    s.factor = 0.5;
    s.meanSquare = 1.0;
    q->adaptFactor(c.a, c.b, c.n, 0.5f, s);
    EXPECT_NEAR(s.factor, 0.5 * c.multiplier, 1e-12) << c.a << " " << c.b;
  }
}

TEST(CodecKernels, PredictorEmptyHistoryAndClamp) {
  DoublePredictor p = DoublePredictor::mainChannel();
  EXPECT_EQ(p.predict(), 0.0);
  for (int i = 0; i < 40; ++i) p.push(0.0);
  EXPECT_EQ(p.predict(), 0.0);  // all-zero history: no division by zero
  DoublePredictor ramp = DoublePredictor::mainChannel();
  for (int i = 0; i < 200; ++i) ramp.push(0.01 * i);  // a ramp to 1.99 goes on rising
  EXPECT_EQ(ramp.predict(), 1.5);
  DoublePredictor down = DoublePredictor::mainChannel();
  for (int i = 0; i < 200; ++i) down.push(-0.01 * i);
  EXPECT_EQ(down.predict(), -1.5);
  // A sine is predicted closely once the history is full.
  DoublePredictor sine = DoublePredictor::mainChannel();
  double worst = 0.0;
  for (int i = 0; i < 600; ++i) {
    const double x = 0.5 * std::sin(2 * M_PI * 1000.0 * i / 38400.0);
    if (i > 300) worst = std::max(worst, std::fabs(sine.predict() - x));
    sine.push(x);
  }
  EXPECT_LT(worst, 1e-3);
}

TEST(HistogramCoder, GroupWidths) {
  int32_t widths[256];
  const int32_t low = histogramGroupWidths(300, widths);
  const int32_t want[] = {1, 1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 22};  // the last one cut at 254
  ASSERT_EQ(low, 13);
  for (int32_t g = 0; g < low; ++g) EXPECT_EQ(widths[g], want[g]) << g;
  EXPECT_EQ(histogramSingleGroups(640), 8);
  EXPECT_EQ(histogramSingleGroups(0), 2);
  EXPECT_EQ(histogramSingleGroups(1000), 13);
}

// Random blocks of every kind round-trip through the coder and the test
// receiver's reader; the run rules cost what they should.
TEST(HistogramCoder, RandomBlocksRoundTrip) {
  TesselConfig config;
  config.logger.enabled = false;
  HuffmanCoder coder(&config);
  coder.setEscapeWidth(12);
  std::mt19937 random(9);
  for (int32_t trial = 0; trial < 300; ++trial) {
    const int32_t version = 1 + trial % 3;
    const int32_t p = 100 + static_cast<int32_t>(random() % 900);
    const int32_t n = static_cast<int32_t>(random() % 900);
    std::geometric_distribution<int32_t> magnitude(0.05 + 0.9 * (random() % 100) / 100.0);
    std::vector<int32_t> codes(n);
    for (int32_t& c : codes) {
      const int32_t m =
          random() % 50 == 0 ? static_cast<int32_t>(random() % 4096) : magnitude(random);
      c = std::min(m, 4095) * (random() & 1 ? 1 : -1);
      if (random() % 4 == 0) c = 0;
    }
    std::vector<uint8_t> out(40000);
    const uint32_t bytes = coder.encode(codes.data(), n, out.data(), 40000, p, version);
    ASSERT_GT(bytes, 0u);
    BitReader reader(out.data(), static_cast<int32_t>(bytes));
    std::vector<int32_t> back(n + 1);
    ASSERT_TRUE(testdecoder::readHistogramBlock(reader, version, p, 12, n, back.data())) << trial;
    back.resize(n);
    ASSERT_EQ(back, codes) << trial;
    EXPECT_EQ(reader.bytesTouched(), static_cast<int32_t>(bytes));
  }
  // A block that does not fit its room is refused and reported.
  std::vector<int32_t> big(800, 3000);
  std::vector<uint8_t> out(100);
  EXPECT_EQ(coder.encode(big.data(), 800, out.data(), 100, 320, 3), 0u);
  int32_t events = 0;
  for (const StatusEvent& e : config.statusEvents) events += e.kind.load() == 2;
  EXPECT_EQ(events, 1);
}

}  // namespace quillon
