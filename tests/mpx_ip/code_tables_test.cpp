#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "mpx_ip/codec/encoder.h"
#include "mpx_ip/coding/code_tables.h"
#include "mpx_ip/coding/huffman_coder.h"
#include "mpx_ip/tessel_config.h"
#include "test_decoder.h"

namespace quillon {

namespace {

int32_t lengthOfChar(char c) {
  if (c >= '1' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 0;
}

// The bits of a coded block as a text of '0' and '1', `bits` long.
std::string bitText(const uint8_t* data, int32_t bits) {
  std::string s;
  for (int32_t i = 0; i < bits; ++i) s += (data[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  return s;
}

std::string codeText(const PredefinedCode& c, int32_t value) {
  const int32_t i = value == 256 ? 511 : value + 255;
  std::string s;
  for (int32_t b = c.lengths[i] - 1; b >= 0; --b) s += (c.codes[i] >> b) & 1 ? '1' : '0';
  return s;
}

}  // namespace

// Every text is 512 symbols of a complete prefix code (Kraft sum exactly 1,
// summed in integers), codes the zero run; 14 leave 0 without a code; the
// fixed tables hold the given lengths and table 3 codes every symbol.
TEST(PredefinedCodes, EveryTextIsACompleteCode) {
  int32_t withoutZero = 0;
  for (int32_t t = 0; t < kPredefinedCodes; ++t) {
    SCOPED_TRACE(t);
    const char* text = kCodeLengthTexts[t];
    ASSERT_EQ(std::strlen(text), 512u);
    uint64_t kraft = 0;  // in units of 2^-40
    int32_t longest = 0, coded = 0;
    for (int32_t i = 0; i < 512; ++i) {
      const int32_t l = lengthOfChar(text[i]);
      if (l == 0) {
        EXPECT_EQ(text[i], '-');
        continue;
      }
      kraft += uint64_t{1} << (40 - l);
      longest = std::max(longest, l);
      ++coded;
    }
    EXPECT_EQ(kraft, uint64_t{1} << 40);
    EXPECT_GT(lengthOfChar(text[511]), 0);
    withoutZero += lengthOfChar(text[255]) == 0;
    if (t == 3) {
      EXPECT_EQ(coded, 512);
      EXPECT_LE(longest, 16);
    }
    EXPECT_LE(longest, 22);
  }
  EXPECT_EQ(withoutZero, 14);
  const struct {
    int32_t table, value, length;
  } given[] = {{0, -1, 3}, {0, 0, 1},  {0, 1, 2}, {0, 256, 3}, {1, -4, 9}, {1, -3, 7}, {1, -2, 5},
               {1, -1, 3}, {1, 0, 1},  {1, 1, 2}, {1, 2, 4},   {1, 3, 6},  {1, 4, 8},  {1, 256, 9},
               {2, -2, 4}, {2, -1, 2}, {2, 0, 1}, {2, 1, 3},   {2, 2, 5},  {2, 256, 5}};
  for (const auto& g : given) {
    EXPECT_EQ(lengthOfChar(kCodeLengthTexts[g.table][g.value == 256 ? 511 : g.value + 255]),
              g.length)
        << g.table << " " << g.value;
  }
  for (int32_t t = 0; t < 3; ++t) {
    int32_t coded = 0;
    for (int32_t i = 0; i < 512; ++i) coded += lengthOfChar(kCodeLengthTexts[t][i]) > 0;
    EXPECT_EQ(coded, t == 1 ? 10 : (t == 0 ? 4 : 6)) << t;
  }
}

// Canonical code words of table 0, and a symbol without a code word.
TEST(PredefinedCodes, CanonicalWords) {
  const PredefinedCode& t0 = predefinedCodes()[0];
  EXPECT_EQ(codeText(t0, 0), "0");
  EXPECT_EQ(codeText(t0, 1), "10");
  EXPECT_EQ(codeText(t0, -1), "110");
  EXPECT_EQ(codeText(t0, 256), "111");
  EXPECT_EQ(t0.lowest, 254);
  EXPECT_EQ(t0.highest, 256);
  std::string text(512, '-');
  text[255] = '1';
  text[256] = '2';
  text[300] = 'x';
  text[511] = '2';
  PredefinedCode c;
  buildCanonicalCode(text.c_str(), c);
  EXPECT_EQ(c.lengths[300], -1);
  EXPECT_EQ(c.codes[300], -1);
  EXPECT_EQ(codeText(c, 0), "0");
  EXPECT_EQ(codeText(c, 1), "10");
  EXPECT_EQ(codeText(c, 256), "11");
}

// Zero runs with table 0 (0 in one bit, the run symbol in three): runs of
// 5, 7, 9, 12, ...; shorter runs and the rest of a run go singly.
TEST(PredefinedCodes, ZeroRunsOfTableZero) {
  TesselConfig config;
  config.logger.enabled = false;
  HuffmanCoder coder(&config);
  coder.setEscapeWidth(12);
  const struct {
    int32_t zeros;
    const char* bits;  // behind the table number, then +1 ("10")
  } cases[] = {
      {4, "0000"}, {5, "1110"}, {6, "11100"}, {7, "11110"}, {8, "111100"}, {12, "1111110"},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> codes(c.zeros, 0);
    codes.push_back(1);
    uint8_t out[64] = {};
    const uint32_t bytes =
        coder.encode(codes.data(), static_cast<int32_t>(codes.size()), out, 64, 320, 4);
    const std::string want = std::string("00000000") + c.bits + "10";
    ASSERT_EQ(bytes, (want.size() + 7) / 8) << c.zeros;
    EXPECT_EQ(bitText(out, static_cast<int32_t>(want.size())), want) << c.zeros;
  }
  // An empty block is the table number alone.
  uint8_t out[4] = {0xFF, 0xFF};
  EXPECT_EQ(coder.encode(nullptr, 0, out, 4, 320, 4), 1u);
  EXPECT_EQ(out[0], 0);
}

// Random blocks of every spread round-trip through the receiver's reader;
// the coder picks a table of least cost, computed here from the texts.
TEST(PredefinedCodes, RandomBlocksRoundTripAtLeastCost) {
  TesselConfig config;
  config.logger.enabled = false;
  HuffmanCoder coder(&config);
  coder.setEscapeWidth(12);
  std::mt19937 random(17);
  for (int32_t trial = 0; trial < 200; ++trial) {
    const int32_t n = static_cast<int32_t>(random() % 900);
    std::geometric_distribution<int32_t> magnitude(0.02 + 0.95 * (random() % 100) / 100.0);
    std::vector<int32_t> codes(n);
    for (int32_t& c : codes) {
      c = std::min(magnitude(random), 4095) * (random() & 1 ? 1 : -1);
      if (random() % 300 == 0) c = 300 + static_cast<int32_t>(random() % 3000);
      if (trial % 3 == 0 && random() % 3 == 0) c = 0;
    }
    std::vector<uint8_t> out(40000);
    const uint32_t bytes = coder.encode(codes.data(), n, out.data(), 40000, 320, 4);
    ASSERT_GT(bytes, 0u) << trial;
    BitReader reader(out.data(), static_cast<int32_t>(bytes));
    std::vector<int32_t> back(n + 1);
    int32_t table = -1;
    ASSERT_TRUE(testdecoder::readPredefinedBlock(reader, 12, n, back.data(), &table)) << trial;
    back.resize(n);
    ASSERT_EQ(back, codes) << trial;
    EXPECT_EQ(reader.bytesTouched(), static_cast<int32_t>(bytes));
    // The cost of every table: counts x lengths, escapes for |c| > 254.
    int64_t least = -1, chosenCost = -1;
    for (int32_t t = 0; t < kPredefinedCodes; ++t) {
      int64_t cost = 0;
      bool usable = true;
      for (int32_t c : codes) {
        const int32_t i = c < -254 ? 0 : (c > 254 ? 510 : c + 255);
        const int32_t l = lengthOfChar(kCodeLengthTexts[t][i]);
        usable = usable && l > 0;
        cost += l;
      }
      if (!usable || cost >= 32767) continue;
      if (least < 0 || cost < least) least = cost;
      if (t == table) chosenCost = cost;
    }
    EXPECT_EQ(chosenCost, least) << trial;
  }
  // A block too costly for every table is refused.
  std::vector<int32_t> big(8000, 200);
  std::vector<uint8_t> out(40000);
  EXPECT_EQ(coder.encode(big.data(), 8000, out.data(), 40000, 320, 4), 0u);
}

}  // namespace quillon

namespace quillon {

namespace {

// Bits of the block under its own Huffman code (one word per value, the
// values beyond +-254 as escapes with their raw bits), from a Huffman
// merge written here.
int64_t optimalHuffmanBits(const std::vector<int32_t>& codes, int32_t escapeWidth) {
  std::map<int32_t, int64_t> counts;
  int64_t rawBits = 0;
  for (int32_t c : codes) {
    const int32_t s = c < -254 ? -255 : (c > 254 ? 255 : c);
    ++counts[s];
    if (s != c) rawBits += escapeWidth;
  }
  if (counts.size() == 1) return static_cast<int64_t>(codes.size()) + rawBits;
  // Sum of merged weights = total code length.
  std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> heap;
  for (const auto& [s, n] : counts) heap.push(n);
  int64_t bits = 0;
  while (heap.size() > 1) {
    const int64_t a = heap.top();
    heap.pop();
    const int64_t b = heap.top();
    heap.pop();
    bits += a + b;
    heap.push(a + b);
  }
  return bits + rawBits;
}

}  // namespace

// Over a programme (pink noise, then a tone, then music-like chords with a
// pause) coded by version 4's codec, the predefined tables cost at most 8 %
// more than each block's own optimal Huffman code.
TEST(PredefinedCodes, CostCloseToPerBlockOptimalHuffman) {
  TesselConfig config;
  config.logger.enabled = false;
  auto encoder = std::make_unique<Encoder<float, 5>>(&config);
  HuffmanCoder coder(&config);
  uint8_t state[64];
  coder.setEscapeWidth(encoder->resetState(state, CodecReset{}));
  std::vector<float> planes(3 * kPlaneStride);
  std::vector<int32_t> codes(3 * kPlaneStride);
  std::vector<uint8_t> out(32768);
  uint32_t lcg = 5;
  double pink[2] = {0.0, 0.0};
  int64_t tableBits = 0, optimalBits = 0;
  for (int32_t b = 0; b < 600; ++b) {
    for (int32_t i = 0; i < 408; ++i) {
      const double t = (b * 408 + i) / 38400.0;
      for (int32_t k = 0; k < 3; ++k) {
        lcg = lcg * 1664525u + 1013904223u;
        const double white = (static_cast<int32_t>(lcg >> 8) - (1 << 23)) / 8388608.0;
        double x;
        if (b < 200) {
          pink[k & 1] = 0.98 * pink[k & 1] + 0.1 * white;
          x = pink[k & 1];
        } else if (b < 300) {
          x = 0.5 * std::sin(2 * M_PI * 1000.0 * t);
        } else if (b < 340) {
          x = 1e-4 * white;
        } else {
          x = 0.2 * std::sin(2 * M_PI * 220.0 * t) + 0.1 * std::sin(2 * M_PI * 330.0 * t) +
              0.05 * std::sin(2 * M_PI * 1870.0 * t) + 0.01 * white;
        }
        planes[k * kPlaneStride + i] = static_cast<float>(k == 2 ? 0.3 * x : x);
      }
    }
    float energy;
    int32_t count;
    encoder->encodeBlock(planes.data(), codes.data(), 408, &energy, &count);
    std::vector<int32_t> mains(codes.begin(), codes.begin() + 408);
    mains.insert(mains.end(), codes.begin() + kPlaneStride, codes.begin() + kPlaneStride + 408);
    const uint32_t bytes = coder.encode(mains.data(), 816, out.data(), 32768, 320, 4);
    ASSERT_GT(bytes, 0u) << b;
    tableBits += 8 * static_cast<int64_t>(bytes) - 8;  // without the table number
    optimalBits += optimalHuffmanBits(mains, coder.escapeWidthBits());
    encoder->adaptFactors(8 * static_cast<int32_t>(bytes), 3400, 816, std::sqrt(energy / 816));
  }
  const double excess = static_cast<double>(tableBits) / static_cast<double>(optimalBits) - 1.0;
  std::printf("predefined tables: %lld bits, per-block optimal Huffman: %lld bits (%+.1f %%)\n",
              static_cast<long long>(tableBits), static_cast<long long>(optimalBits),
              100.0 * excess);
  EXPECT_LE(excess, 0.08);
}

}  // namespace quillon
