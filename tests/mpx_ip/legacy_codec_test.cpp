#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mpx_ip/codec/legacy_encoder.h"
#include "mpx_ip/codec/legacy_kernels.h"
#include "mpx_ip/coding/legacy_huffman_coder.h"
#include "mpx_ip/tessel_config.h"

namespace quillon {

namespace {

std::vector<uint8_t> encodeLegacy(int32_t rate, int32_t width, const std::vector<int32_t>& codes,
                                  int32_t capacity = 4096, uint32_t* bytes = nullptr) {
  TesselConfig config;
  config.logger.enabled = false;
  LegacyHuffmanCoder coder(&config);
  coder.configure(rate, width);
  std::vector<uint8_t> out(4096, 0xA5);
  const uint32_t n =
      coder.encode(codes.data(), static_cast<int32_t>(codes.size()), out.data(), capacity);
  if (bytes) *bytes = n;
  out.resize(std::min<uint32_t>(n, 4096));
  return out;
}

}  // namespace

// Blocks worked through by hand from the construction: histogram header,
// the code the weights and tie-breaks give, escapes with W raw bits, byte
// counts rounded up.
TEST(LegacyHuffmanCoder, WorkedExamples) {
  // 128 kbit/s: M = 2, escapes +-3, W = 3. Counts 3, 2, 1 (b = 3): header
  // 0010 0011 0010 0001. The code: 0 "0", +1 "110", -1 "111", +2 "1011",
  // -2 "100", +3 "10100", -3 "10101"; 3 goes as "10100" "011".
  EXPECT_EQ(encodeLegacy(128, 3, {0, 0, 0, 1, -1, 2, 3}),
            (std::vector<uint8_t>{0x23, 0x21, 0x1B, 0xDD, 0x18}));
  // Only -3: no bin above 0 (b = 1, count of 0 is 0), seven leaves of
  // weight 1: -3 is "111", then 3 in three bits.
  EXPECT_EQ(encodeLegacy(128, 3, {-3}), (std::vector<uint8_t>{0x00, 0xEC}));
  // An empty block still writes its header byte.
  EXPECT_EQ(encodeLegacy(320, 8, {}), (std::vector<uint8_t>{0x00}));
  // 408 zeros at 320 kbit/s: 408 scales by 38 to 15; 0 is the heavy leaf
  // against 34 light ones and codes as "1": 416 bits, exactly 52 bytes.
  std::vector<uint8_t> zeros(52, 0xFF);
  zeros[0] = 0x0F;
  EXPECT_EQ(encodeLegacy(320, 8, std::vector<int32_t>(408, 0)), zeros);
  // 1,000 of 0 and 1,000 of 1: both scale by 16 to 15 (b = 2).
  std::vector<int32_t> pairs(1000, 0);
  pairs.resize(2000, 1);
  const auto scaled = encodeLegacy(320, 8, pairs);
  ASSERT_GE(scaled.size(), 2u);
  EXPECT_EQ(scaled[0], 0x1F);
  EXPECT_EQ(scaled[1] & 0xF0, 0xF0);
  // Beyond the capacity nothing is stored, the count still comes back.
  uint32_t bytes = 0;
  const auto cut = encodeLegacy(128, 3, {0, 0, 0, 1, -1, 2, 3}, 2, &bytes);
  EXPECT_EQ(bytes, 5u);
  EXPECT_EQ(cut[0], 0x23);
  EXPECT_EQ(cut[1], 0x21);
  EXPECT_EQ(cut[2], 0xA5);
}

// Every value of random blocks decodes to itself through the code the
// header describes (escapes for the magnitudes beyond M).
TEST(LegacyHuffmanCoder, RandomBlocksArePrefixCodes) {
  for (int32_t rate : {128, 320, 384}) {
    LegacyHuffmanCoder coder(nullptr);
    coder.configure(rate, 8);
    const int32_t m = coder.turnover();
    uint32_t seed = 7u + static_cast<uint32_t>(rate);
    for (int32_t trial = 0; trial < 50; ++trial) {
      uint32_t counts[16];
      for (uint32_t& c : counts) c = (seed = seed * 1664525u + 1013904223u) >> 28;
      const int32_t b =
          1 + static_cast<int32_t>(((seed >> 8) % static_cast<uint32_t>(std::min(m, 15))));
      ASSERT_TRUE(coder.buildCode(counts, b));
      // Kraft sum of all 2M + 3 codes is exactly 1 and no code is a prefix
      // of another.
      double kraft = 0.0;
      for (int32_t v = -(m + 1); v <= m + 1; ++v) {
        const CodeWord& w = coder.codeOf(v);
        ASSERT_GT(w.length, 0u) << v;
        kraft += std::ldexp(1.0, -static_cast<int32_t>(w.length));
        for (int32_t u = -(m + 1); u <= m + 1; ++u) {
          const CodeWord& o = coder.codeOf(u);
          if (u == v || o.length < w.length) continue;
          ASSERT_NE(o.code >> (o.length - w.length), w.code) << v << " " << u;
        }
      }
      EXPECT_DOUBLE_EQ(kraft, 1.0);
    }
  }
}

// The kernels' edges: window coefficients, level tables, rounding to the
// nearest level, the factor control and the state-block bytes.
TEST(LegacyKernels, WindowLevelsQuantiserAndControl) {
  // The stored coefficients lie within 1e-7 of the window's formula.
  for (int32_t n = 0; n < 16; ++n) {
    const double w = 25.0 / 46.0 - 21.0 / 46.0 * std::cos(2 * M_PI * n / 15.0);
    EXPECT_NEAR(HammingWindowFilter<16>::coefficients[n], w, 1e-7) << n;
  }
  for (int32_t n = 0; n < 6; ++n) {
    EXPECT_EQ(HammingWindowFilter<6>::coefficients[n],
              HammingWindowFilter<16>::coefficients[3 * n]);
  }
  // s = 2^round((rate - 64) / 64), halves up.
  const struct {
    int32_t rate;
    double s;
  } ranges[] = {{320, 16}, {340, 16}, {352, 32}, {360, 32}, {96, 2}, {64, 1}, {128, 2}};
  for (const auto& r : ranges) EXPECT_EQ(legacyUnitRange(r.rate), r.s) << r.rate;
  // 320 kbit/s: 0 .. 16 by one, then each level 17/16 of the one before,
  // up to 65,536.
  LegacyQuantizer q;
  LegacyStep st;
  const int32_t bits = q.buildLevels(320, st);
  std::vector<double> levels;
  for (double l = 0.0; l <= 65536.0; l = l < 16.0 ? l + 1.0 : l * (1.0 + 1.0 / 16.0)) {
    levels.push_back(l);
  }
  ASSERT_EQ(st.levelCount, static_cast<int32_t>(levels.size()));
  for (size_t i = 0; i < levels.size(); ++i) ASSERT_EQ(q.level(static_cast<int32_t>(i)), levels[i]);
  EXPECT_EQ(bits, static_cast<int32_t>(std::ceil(std::log2(levels.size()))));
  // Factor 0: the step is 2^-15. Halves round away from zero; between 17
  // and 18.0625 the nearer one wins.
  const double step = 1.0 / 32768.0;
  const struct {
    double units;
    int32_t index;
  } nearest[] = {{2.5, 3},   {-2.5, -3},   {0.4, 0},
                 {17.5, 18}, {-17.4, -17}, {1e9, st.levelCount - 1}};
  for (const auto& c : nearest) {
    LegacyStep s = st;
    double r = c.units * step, used = 0.0;
    EXPECT_EQ(q.quantise(r, used, s), c.index) << c.units;
    EXPECT_EQ(used, step);
    const double level = q.level(std::abs(c.index));
    EXPECT_EQ(r, (c.index < 0 ? -level : level) * step);
    EXPECT_EQ(s.meanSquare, 0.1 * r * r);
  }
  // Over the target the factor grows by the overshoot; under it falls by
  // half the shortfall, not below 0; a quiet or not-a-number level keeps it.
  const struct {
    uint32_t used, target;
    double factor;
    float level;
    double after;
  } control[] = {
      {4000, 3400, 2.0, 0.1f, 2.0 + (4000.0 / 3400.0 - 1.0)},
      {3000, 3400, 2.0, 0.1f, 2.0 - 0.5 * (1.0 - 3000.0 / 3400.0)},
      {3000, 3400, 2.0, 5e-4f, 2.0 - 0.5 * (1.0 - 3000.0 / 3400.0)},
      {3000, 3400, 2.0, 1e-5f, 2.0},
      {3000, 3400, 2.0, std::numeric_limits<float>::quiet_NaN(), 2.0},
      {0, 3400, 0.01, 0.1f, 0.0},
  };
  for (const auto& c : control) {
    LegacyStep s;
    s.factor = c.factor;
    adaptLegacyFactor(c.used, c.target, s, c.level);
    EXPECT_NEAR(s.factor, c.after, 1e-12) << c.used << " " << c.level;
  }
  // State-block bytes and what they reload as.
  EXPECT_EQ(legacyHistoryByte(1.0), 255);
  EXPECT_EQ(legacyHistoryByte(1.7), 255);
  EXPECT_EQ(legacyHistoryByte(-1.0), 0);
  EXPECT_EQ(legacyHistoryByte(0.0), 128);
  EXPECT_EQ(legacyFactorByte(100.0), 255);
  EXPECT_EQ(legacyFactorValue(255), 64.0);
  EXPECT_EQ(legacyMeanSquareByte(0.1), 255);
  EXPECT_EQ(legacyMeanSquareValue(255), 0.05);
}

// An empty history predicts 0 with order 0 (all errors equal: the lowest
// order); a tone's history is predicted by the highest order.
TEST(LegacyKernels, PredictorOrderOfLeastError) {
  LegacyPredictor<16> p;
  EXPECT_EQ(p.predict(), 0.0);
  EXPECT_EQ(p.lastOrder(), 0);
  double error = 0.0, power = 0.0;
  for (int32_t i = 0; i < 2000; ++i) {
    const double x = 0.5 * std::sin(2 * M_PI * 1000.0 * i / 38400.0);
    const double y = p.predict();
    if (i >= 16) {
      error += (x - y) * (x - y);
      power += x * x;
    }
    p.push(x);
  }
  EXPECT_LT(10 * std::log10(error / power), -20.0);
  LegacyPredictor<6> side;
  EXPECT_EQ(side.predict(), 0.0);
  EXPECT_EQ(side.lastOrder(), 0);
}

// The block step: an empty block, and a silent block whose side steps sit
// at their floor of 0.02 (0.035 is 1.75 steps: it comes back as 0.04).
TEST(LegacyEncoder, EmptyAndSilentBlocks) {
  TesselConfig config;
  config.logger.enabled = false;
  LegacyEncoder encoder(&config);
  uint8_t state[kStateBlockBytes];
  encoder.resetState(state, CodecReset{});
  std::vector<float> planes(3 * kPlaneStride, 0.0f);
  std::vector<int32_t> codes(3 * kPlaneStride, 7);
  float energy = 1.0f;
  int32_t count = 1;
  EXPECT_TRUE(encoder.encodeBlock(planes.data(), codes.data(), 0, &energy, &count));
  EXPECT_EQ(energy, 0.0f);
  EXPECT_EQ(count, 0);
  for (int32_t i = 0; i < 408; ++i) planes[2 * kPlaneStride + i] = 0.035f;
  EXPECT_FALSE(encoder.encodeBlock(planes.data(), codes.data(), 408, &energy, &count));
  EXPECT_EQ(count, 816);
  EXPECT_EQ(codes[2 * kPlaneStride], 2);
  EXPECT_EQ(encoder.reconstructed[2][0], 0.04);
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(energy, 0.0f);
}

}  // namespace quillon
