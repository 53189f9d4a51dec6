/*
 * Pins down the eight quantizer level tables, bit for bit where rounding matters. Each table
 * counts up in integers to a start index, then grows by a fixed ratio. One test rebuilds the
 * geometric part by repeated multiplication, two compare with stored constants, and the last runs
 * the initialisers alone on patterned memory. The first three go through a fully constructed
 * quantizer, so they also cover the integer part, which the initialisers do not write.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "mpx_ip/codec/quantizer.h"
#include "mpx_ip/codec/quantizer_tables.h"
#include "quantizer_types.h"

namespace quillon {

namespace {

// Comparing bits tells apart values that == would merge, such as 0.0 and -0.0, and a failure
// prints the exact pattern.
uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

uint32_t bitsOf(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// start is both the index and the value of the first geometric level: table 0 runs 0, 1, 2, 3,
// then 3 x 1.42 = 4.26.
struct TableShape {
  int32_t count, bits, start;
  double ratio;
};
// Each count is 2 to the power of bits, and start x (ratio - 1) is at least 1, so the first
// geometric step is no smaller than an integer step (6 x 0.175 = 1.05 in table 1).
constexpr TableShape kShapes[8] = {
    {32, 5, 3, 1.42},          {64, 6, 6, 1.175},           {128, 7, 13, 1.0775},
    {256, 8, 29, 1.03475},     {512, 9, 65, 1.0156},        {1024, 10, 144, 1.00698},
    {2048, 11, 325, 1.003085}, {4096, 12, 748, 1.00133725},
};

using FloatQuantizer = Quantizer<float, true, 4>;

template <class Q>
std::unique_ptr<Q> makePatternedQuantizer() {
  // Memory full of a pattern, so that a level the code forgets to write
  // does not pass as 0.
  void* block = ::operator new (sizeof(Q), std::align_val_t{64});
  // Four such bytes read as a float of about 3.4e38, far above every level.
  std::memset(block, 0x7F, sizeof(Q));
  return std::unique_ptr<Q>(new (block) Q(nullptr));
}

}  // namespace

// Every level of every table against a running product recomputed here,
// one binary64 multiplication per step; the float tables against the
// nearest float of the same double.
TEST(QuantizerTables, AllLevelsEqualTheRunningProduct) {
  auto dq = makePatternedQuantizer<DoubleQuantizer>();
  auto fq = makePatternedQuantizer<FloatQuantizer>();
  int32_t geometric = 0;
  for (int32_t n = 0; n < 8; ++n) {
    const TableShape& s = kShapes[n];
    const auto& d = dq->table(n);
    const auto& f = fq->table(n);
    EXPECT_EQ(d.levelCount, s.count);
    EXPECT_EQ(d.bits, s.bits);
    EXPECT_EQ(d.geometricStart, s.start);
    EXPECT_EQ(f.levelCount, s.count);
    EXPECT_EQ(f.bits, s.bits);
    EXPECT_EQ(f.geometricStart, s.start);
    // Integers below the start are exact in both precisions, so plain equality is enough.
    for (int32_t i = 0; i < s.start; ++i) {
      EXPECT_EQ(d.levels[i], static_cast<double>(i));
      EXPECT_EQ(f.levels[i], static_cast<float>(i));
    }
    // volatile makes every product a stored binary64 value; extra precision carried from step to
    // step would change the last bits.
    volatile double level = s.start;
    for (int32_t i = s.start; i < s.count; ++i) {
      // The first geometric level is the start itself, so multiplying begins one entry later.
      if (i > s.start) level = level * s.ratio;
      ASSERT_EQ(bitsOf(d.levels[i]), bitsOf(static_cast<double>(level))) << n << " " << i;
      // The float is rounded from the double product and never fed back, so float rounding does
      // not build up along the table.
      ASSERT_EQ(bitsOf(f.levels[i]), bitsOf(static_cast<float>(level))) << n << " " << i;
      if (i > 0) {
        // The tightest gap is the first geometric step of table 7, 749.000263 - 748.
        EXPECT_GE(d.levels[i] - d.levels[i - 1], 1.0);
      }
      ++geometric;
    }
    EXPECT_LT(d.levels[s.count - 1], 65535.0);
    // One more level would leave the 16-bit range: in table 0, 55105.49 x 1.42 is about 78250.
    EXPECT_GT(d.levels[s.count - 1] * s.ratio, 65536.0);
  }
  // 8160 levels in all less the 1333 integers below the starts; a loop that skipped entries would
  // show here.
  EXPECT_EQ(geometric, 6827);
}

// The bit patterns given as known answers.
TEST(QuantizerTables, KnownDoubleLevels) {
  auto q = makePatternedQuantizer<DoubleQuantizer>();
  struct Case {
    int32_t table, index;
    uint64_t bits;
  };
  const Case cases[] = {
      {0, 5, 0x401832617C1BDA50ull},     // 4.26 x factor, not the double nearest 6.0492
      {1, 7, 0x401C333333333334ull},     // an exact tie, rounded to even
      {6, 1164, 0x40B0D3AF5751FF4Dull},  // where a 64-bit significand goes wrong
      {7, 4095, 0x40EFFEA3AB149878ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bitsOf(q->table(c.table).levels[c.index]), c.bits) << c.table << " " << c.index;
  }
  // The first product in each table, with its rounding: 6 x 1.175 gives 7.050000000000001, not the
  // double nearest 7.05.
  const double next[8] = {4.26,       7.050000000000001, 14.007499999999999,
                          30.00775,   66.01400000000001, 145.00512,
                          326.002625, 749.000263};
  // The last levels carry the rounding of every step before them, so a different order of
  // multiplication is likely to show here.
  const double top[8] = {55105.49367199248,  58926.36438897459,  64493.08314547676,
                         65344.091522008624, 64749.151049808315, 65115.62437075755,
                         65383.00659691827,  65525.114633844176};
  for (int32_t n = 0; n < 8; ++n) {
    const auto& t = q->table(n);
    EXPECT_EQ(t.levels[t.geometricStart + 1], next[n]) << n;
    EXPECT_EQ(t.levels[t.levelCount - 1], top[n]) << n;
  }
}

TEST(QuantizerTables, KnownFloatLevels) {
  auto q = makePatternedQuantizer<Quantizer<float, true, 5>>();
  // The starts as floats: 0x40400000 is 3 and 0x443B0000 is 748.
  const uint32_t start[8] = {0x40400000, 0x40C00000, 0x41500000, 0x41E80000,
                             0x42820000, 0x43100000, 0x43A28000, 0x443B0000};
  const uint32_t next[8] = {0x408851EC, 0x40E1999A, 0x41601EB8, 0x41F00FDF,
                            0x4284072B, 0x43110150, 0x43A30056, 0x443B4004};
  const uint32_t second[8] = {0x40C1930C, 0x41048A3D, 0x41717D43, 0x41F86777,
                              0x4286166F, 0x4312046B, 0x43A38111, 0x443B801F};
  const uint32_t belowTop[8] = {0x471796B0, 0x4743E619, 0x4769CE5F, 0x4776ADA4,
                                0x47790A94, 0x477C9845, 0x477E9DEC, 0x477F9D9C};
  const uint32_t top[8] = {0x4757417E, 0x47662E5D, 0x477BED15, 0x477F4017,
                           0x477CED27, 0x477E5BA0, 0x477F6702, 0x477FF51D};
  for (int32_t n = 0; n < 8; ++n) {
    const auto& t = q->table(n);
    const int32_t k = t.geometricStart;
    EXPECT_EQ(bitsOf(t.levels[k]), start[n]) << n;
    // The last integer level, just below the seam between the two parts.
    EXPECT_EQ(t.levels[k - 1], static_cast<float>(k - 1)) << n;
    EXPECT_EQ(bitsOf(t.levels[k + 1]), next[n]) << n;
    EXPECT_EQ(bitsOf(t.levels[k + 2]), second[n]) << n;
    EXPECT_EQ(bitsOf(t.levels[t.levelCount - 2]), belowTop[n]) << n;
    EXPECT_EQ(bitsOf(t.levels[t.levelCount - 1]), top[n]) << n;
  }
  // Levels that lie nearest to a rounding boundary between two floats.
  EXPECT_EQ(bitsOf(q->table(6).levels[590]), 0x4437CA68u);
  EXPECT_EQ(bitsOf(q->table(6).levels[1075]), 0x454CACE1u);
  EXPECT_EQ(bitsOf(q->table(5).levels[691]), 0x45CA1F5Du);
  EXPECT_EQ(bitsOf(q->table(7).levels[931]), 0x446ECEF8u);
  EXPECT_EQ(bitsOf(q->table(7).levels[3835]), 0x4734D489u);
  // Floats between 512 and 1024 lie 2^-14 apart, so 749.000263 becomes 749 + 4 x 2^-14 and the gap
  // is exactly 1 + 2^-12.
  EXPECT_EQ(q->table(7).levels[749] - q->table(7).levels[748], 1.000244140625f);
  const float table0[32] = {0,          1,          2,          3,          4.26f,      6.0492f,
                            8.589864f,  12.197607f, 17.320602f, 24.595255f, 34.925262f, 49.593872f,
                            70.423294f, 100.00108f, 142.00154f, 201.64218f, 286.3319f,  406.5913f,
                            577.3596f,  819.8507f,  1164.188f,  1653.147f,  2347.4688f, 3333.4055f,
                            4733.4355f, 6721.479f,  9544.5f,    13553.189f, 19245.53f,  27328.652f,
                            38806.688f, 55105.492f};
  for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(q->table(0).levels[i], table0[i]) << i;
}

// The initialisers leave the integer part and the entries above the count
// as they were, and a second run changes nothing.
TEST(QuantizerTables, InitialisersWriteOnlyTheirPart) {
  auto set = std::make_unique<QuantizerTableSet<float>>();
  std::memset(set.get(), 0x55, sizeof *set);
  InitQuantizerTablesFloat(*set);
  std::vector<unsigned char> once(sizeof *set);
  std::memcpy(once.data(), set.get(), sizeof *set);
  for (int32_t n = 0; n < 8; ++n) {
    const auto& t = set->tables[n];
    uint32_t pattern;
    std::memset(&pattern, 0x55, sizeof pattern);
    // The entry just below the start belongs to the integer part and must still hold the fill.
    EXPECT_EQ(bitsOf(t.levels[t.geometricStart - 1]), pattern) << n;
    // Table 7 has 4096 levels and is left out; the smaller tables have an entry above their count
    // to look at.
    if (t.levelCount < 4096) {
      EXPECT_EQ(bitsOf(t.levels[t.levelCount]), pattern) << n;
    }
  }
  InitQuantizerTablesFloat(*set);
  // Compares the whole set, so a second run may not build on values left by the first.
  EXPECT_EQ(std::memcmp(once.data(), set.get(), sizeof *set), 0);

  auto doubles = std::make_unique<QuantizerTableSet<double>>();
  std::memset(doubles.get(), 0x55, sizeof *doubles);
  InitQuantizerTablesDouble(doubles->tables);
  uint64_t pattern;
  std::memset(&pattern, 0x55, sizeof pattern);
  // Around table 0's geometric part: index 2 is the last integer, 3 the first level written, and
  // 32 the first entry past the count.
  EXPECT_EQ(bitsOf(doubles->tables[0].levels[2]), pattern);
  EXPECT_EQ(doubles->tables[0].levels[3], 3.0);
  EXPECT_EQ(bitsOf(doubles->tables[0].levels[32]), pattern);
}

}  // namespace quillon
