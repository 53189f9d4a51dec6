#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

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
