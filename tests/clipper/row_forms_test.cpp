// The frame limits' and the pass envelope's row steps against their plain
// loops, written out here, bit for bit: rows that mix ordinary values with
// zeros of both signs, subnormals, values either side of the bounds the
// vector forms test, huge and infinite values, and NaNs with and without a
// payload, at lengths with and without a tail of fewer than four. On
// 32-bit ARM these steps run on NEON, which flushes subnormals and gives
// the default NaN; its guards must send every such row to the plain loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "clipper/engine/channel_engine.h"
#include "clipper/engine/clip_kernel_main.h"
#include "clipper/engine/frame_limit_rows.h"

namespace quillon {
namespace clip {
namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kNanPayload = std::bit_cast<float>(0xFFC01234u);  // negative, with a payload

uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// A row of `n` values: mostly ordinary ones around `scale`, one in
// `every` taken from `specials`, both signs when `signs`.
struct RowMaker {
  uint32_t seed;
  uint32_t next() { return seed = seed * 1664525u + 1013904223u; }
  std::vector<float> make(int32_t n, const std::vector<float>& specials, float scale, bool signs,
                          uint32_t every = 5) {
    std::vector<float> row(n);
    for (float& v : row) {
      const uint32_t r = next();
      if (!specials.empty() && r % every == 0) {
        v = specials[(r >> 8) % specials.size()];
      } else {
        v = scale * (0.05f + float(r >> 9) / float(1 << 23));
        if (signs && (r & 0x100u)) v = -v;
      }
    }
    return row;
  }
};

// anyNaN: a NaN result matches any NaN, for steps where a NaN they make
// (the square root of a negative power, infinity times zero) can meet one
// from an operand, and which of the two goes on follows the operand order
// each compiled loop has; those steps' fixtures below pin the NaN a
// single operand passes on.
void expectSameBits(const std::vector<float>& got, const std::vector<float>& want,
                    const std::string& what, bool anyNaN = false) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    if (anyNaN && std::isnan(want[i]) && std::isnan(got[i])) continue;
    ASSERT_EQ(bitsOf(got[i]), bitsOf(want[i]))
        << what << " at " << i << ": " << got[i] << " against " << want[i];
  }
}

// The values either side of the bounds: 2^-62 for a spectrum's parts,
// 2^-100 for the prominence and the weights, 2^-22 and 2^-40 for the
// envelope rows, the smallest normal, subnormals; and a NaN. Which of two
// different NaNs an operation passes on follows the operand order the
// compiler chose, so a round holds one kind of NaN only: the default one,
// or one with a sign and a payload, which NEON would replace.
std::vector<float> edges(int32_t round) {
  return {0.0f,       -0.0f,     1e-40f,    -3e-42f,  0x1p-127f, 0x1p-126f,
          -0x1p-126f, 0x1p-101f, 0x1p-100f, 0x1p-70f, 0x1p-64f,  0x1.fffp-63f,
          0x1p-62f,   0x1p-41f,  0x1p-40f,  0x1p-23f, 0x1p-22f,  1.0f,
          3e38f,      -3e38f,    kInf,      -kInf,    0x1p64f,   round % 2 ? kNanPayload : kNan};
}
float nanOf(int32_t round) { return round % 2 ? kNanPayload : kNan; }
const std::vector<int32_t> kLengths = {0, 1, 3, 4, 7, 64, 129};

TEST(RowForms, BinPowersKeepThePlainBits) {
  RowMaker rows{11};
  for (int32_t round = 0; round < 40; ++round) {
    for (int32_t n : kLengths) {
      // Some rounds all ordinary (the vector form's own path), some with
      // one special only (each guard on its own), the rest mixed.
      std::vector<float> specials;
      if (round % 4 == 1) specials = {edges(round)[round / 4 % edges(round).size()]};
      if (round % 4 >= 2) specials = edges(round);
      const std::vector<float> X = rows.make(2 * n, specials, round % 3 == 0 ? 1e-3f : 300.0f, true,
                                             round % 4 == 1 ? 13u : 5u);
      std::vector<float> want(n), got(n, 7.0f);
      for (int32_t k = 0; k < n; ++k) want[k] = X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1];
      binPowers(X.data(), n, got.data());
      expectSameBits(got, want, "round " + std::to_string(round) + " n " + std::to_string(n));
    }
  }
}

// A part of 2^-64 squares to a subnormal, which NEON flushes: with a second
// part of 2^-63 the plain sum is 2^-126 + 2^-128, NEON's would be 2^-126.
TEST(RowForms, BinPowersKeepASubnormalSquare) {
  std::vector<float> X(16, 1.0f);
  X[2] = 0x1p-64f, X[3] = 0x1p-63f;
  std::vector<float> got(8);
  binPowers(X.data(), 8, got.data());
  EXPECT_EQ(got[1], 0x1p-126f + 0x1p-128f);
  EXPECT_EQ(got[0], 2.0f);
}

TEST(RowForms, ProminentBinsKeepThePlainBits) {
  RowMaker rows{23};
  const std::vector<float> ratios = {0.5f, 0.0f, 1e-40f, 0x1p-127f, 0x1p-30f, 3.0f, kNan, kInf};
  // The estimates the frame takes are never subnormal; the step's own
  // guard is tested with every kind all the same.
  for (int32_t round = 0; round < 24; ++round) {
    for (float ratio : ratios) {
      for (int32_t n : kLengths) {
        std::vector<float> specials;
        if (round % 3 == 1)
          specials = {edges(round)[round % edges(round).size()], 0x1p-64f, 0x1p64f};
        if (round % 3 == 2) specials = edges(round);
        // Values over a wide range, so that the top falls and rises
        // against the ratio.
        std::vector<float> P = rows.make(n, specials, 1.0f, round % 6 == 5);
        for (int32_t k = 0; k < n; ++k)
          if (k % 7 == 3) P[k] *= 1e6f;
        const std::vector<float> distortion = rows.make(n, {}, 2.0f, false);
        std::vector<float> want = P, got = P;
        float top = 0.0f;
        for (int32_t k = n - 1; k >= 0; --k) {
          top = std::max(top, want[k]);
          want[k] = want[k] > ratio * top ? distortion[k] : 1.0f;
        }
        selectProminent(got.data(), n, ratio, distortion.data());
        expectSameBits(got, want,
                       "round " + std::to_string(round) + " ratio " + std::to_string(ratio) +
                           " n " + std::to_string(n));
      }
    }
  }
}

// Fixtures where a vector form without its guards goes wrong: a subnormal
// bin over a subnormal share of the top (NEON reads both as zero), a
// subnormal ratio whose share of a top of 2^64 is 2^-63 (NEON: zero), a
// NaN among bins (NEON's maximum would carry it down as the top), and a
// subnormal top from the plain tail.
TEST(RowForms, ProminentBinsNearTheFlush) {
  struct Case {
    std::vector<float> P;
    float ratio;
    std::vector<float> want;  // 2 for a prominent bin, 1 otherwise
  };
  const std::vector<Case> cases = {
      {{0x1p-128f, 0.0f, 0.0f, 0x1p-128f, 0.0f, 0.0f, 0.0f, 0.0f},
       0.25f,
       {2.0f, 1.0f, 1.0f, 2.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
      {{0x1p-64f, 0x1p64f, 0x1p-64f, 0x1p-64f, 1.0f, 1.0f, 1.0f, 1.0f},
       0x1p-127f,
       {1.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f}},
      {{1.0f, 3.0f, kNan, 0.5f, 2.0f, 1.0f, 1.0f, 1.0f},
       0.5f,
       {1.0f, 2.0f, 1.0f, 1.0f, 2.0f, 2.0f, 2.0f, 2.0f}},
      // A subnormal top in the bin past the last four, over zeros: its
      // share -2^-30 stands under them (NEON would read the top as zero and
      // its share as -0).
      {{0.0f, 0.0f, 0.0f, 0.0f, 0x1p-130f}, -0x1p100f, {2.0f, 2.0f, 2.0f, 2.0f, 2.0f}},
  };
  const std::vector<float> distortion(8, 2.0f);
  for (size_t c = 0; c < cases.size(); ++c) {
    std::vector<float> got = cases[c].P;
    selectProminent(got.data(), int32_t(got.size()), cases[c].ratio, distortion.data());
    expectSameBits(got, cases[c].want, "case " + std::to_string(c));
  }
}

TEST(RowForms, WeightsKeepThePlainBits) {
  RowMaker rows{37};
  for (int32_t round = 0; round < 24; ++round) {
    for (float factor : {1.0f, 0.5f, 0.0f, 0x1p-130f, -2.0f, 3e38f, nanOf(round)}) {
      for (int32_t n : kLengths) {
        std::vector<float> specials;
        if (round % 3 == 1) specials = {edges(round)[round % edges(round).size()]};
        if (round % 3 == 2) specials = edges(round);
        const std::vector<float> power = rows.make(n, specials, 1e4f, round % 4 == 3);
        const std::vector<float> band =
            rows.make(n, round % 2 ? specials : std::vector<float>{}, 1.5f, false);
        const std::vector<float> P = rows.make(n, specials, 2.0f, false);
        std::vector<float> want = power, got = power;
        for (int32_t k = 0; k < n; ++k) {
          const float w = std::min((1.0f + factor * (band[k] - 1.0f)) * P[k], 100.0f);
          want[k] = 1e-8f + std::sqrt(want[k]) * w;
        }
        weighPowers(got.data(), P.data(), band.data(), factor, n);
        expectSameBits(got, want,
                       "round " + std::to_string(round) + " factor " + std::to_string(factor) +
                           " n " + std::to_string(n),
                       true);
      }
    }
  }
}

// Fixtures where the weights' vector form goes wrong without its guards,
// each hazard alone in a vector of four: under a power of +inf, a P of
// 2^-110 times a band term of 2^-24, and a subnormal P (plain: inf; NEON
// flushes the weight to zero, and infinity times zero is a NaN); a NaN with
// a payload as the power, the band weight or P (NEON: the default NaN);
// and a subnormal factor whose product with a huge band weight is normal.
// A negative power's root is the default NaN both ways.
TEST(RowForms, WeightsNearTheFlush) {
  struct Case {
    float power, band, P, factor;
  };
  const float factorTerm = 1.0f + 0x1p-130f * (3e38f - 1.0f);
  ASSERT_GT(factorTerm, 1.0f);
  const std::vector<Case> cases = {
      {kInf, 0x1p-24f, 0x1p-110f, 1.0f}, {kInf, 1.0f, 0x1p-130f, 1.0f},
      {kNanPayload, 1.0f, 1.0f, 1.0f},   {4.0f, kNanPayload, 1.0f, 1.0f},
      {4.0f, 1.0f, kNanPayload, 1.0f},   {4.0f, 3e38f, 1.0f, 0x1p-130f},
      {-4.0f, 1.0f, 1.0f, 1.0f}};
  volatile float negative = -4.0f;
  const std::vector<uint32_t> want = {bitsOf(kInf),
                                      bitsOf(kInf),
                                      bitsOf(kNanPayload),
                                      bitsOf(kNanPayload),
                                      bitsOf(kNanPayload),
                                      bitsOf(1e-8f + 2.0f * factorTerm),
                                      bitsOf(1e-8f + std::sqrt(float(negative)))};
  for (size_t c = 0; c < cases.size(); ++c) {
    std::vector<float> power(4, 4.0f), band(4, 1.0f), P(4, 1.0f);
    power[1] = cases[c].power, band[1] = cases[c].band, P[1] = cases[c].P;
    if (cases[c].factor != 1.0f) band = std::vector<float>(4, cases[c].band);
    weighPowers(power.data(), P.data(), band.data(), cases[c].factor, 4);
    EXPECT_EQ(bitsOf(power[1]), want[c]) << "case " << c;
  }
}

// The spreading's recurrences written on the pairs, as one loop each.
std::vector<float> plainSpread(const std::vector<float>& m, const std::vector<float>& factors,
                               int32_t cutoff, float tail) {
  const int32_t n = int32_t(m.size());
  std::vector<float> want(2 * n);
  float e = m[0];
  want[0] = want[1] = e;
  for (int32_t k = 1; k < n; ++k) {
    e = std::max(m[k], factors[k - 1] * e);
    want[2 * k] = want[2 * k + 1] = e;
  }
  want[2 * (n - 1)] = want[2 * (n - 1) + 1] = 0.0f;
  float t = tail;
  for (int32_t k = cutoff - 1; k >= 0; --k) {
    const float v = std::max(m[k], t);
    want[2 * k] = want[2 * k + 1] = std::min(want[2 * k], v);
    t = factors[k] * v;
  }
  return want;
}

TEST(RowForms, SpreadAndPairsKeepTheRecurrences) {
  RowMaker rows{41};
  for (int32_t round = 0; round < 12; ++round) {
    for (int32_t n : {1, 2, 5, 64, 129}) {
      std::vector<float> specials = {1e-8f, 5e4f};
      if (round % 3 == 1) specials = {edges(round)[round % edges(round).size()]};
      if (round % 3 == 2) specials = edges(round);
      const std::vector<float> m = rows.make(n, specials, 10.0f, false);
      const float spread = round % 4 == 3 ? 3.0f : 0.7f;
      std::vector<float> factors(n);
      for (int32_t j = 0; j < n; ++j) factors[j] = spread * float(j) / float(2 * (n - 1) + 2);
      for (int32_t cutoff : {0, n / 2, n - 1}) {
        const float tail = 0.3f * m[cutoff];
        std::vector<float> got(2 * n, 7.0f), row(n);
        spreadRow(m.data(), factors.data(), n, cutoff, tail, row.data());
        pairRow(row.data(), n, got.data());
        expectSameBits(got, plainSpread(m, factors, cutoff, tail),
                       "round " + std::to_string(round) + " n " + std::to_string(n) + " cutoff " +
                           std::to_string(cutoff));
      }
    }
  }
}

TEST(RowForms, PairsCopyTheBits) {
  // Pairs are copies of the bits, NaN payloads and subnormals included.
  const std::vector<float> row = {kNanPayload, 1e-40f, -0.0f, kInf, 0x1p-127f};
  std::vector<float> pairs(10);
  pairRow(row.data(), 5, pairs.data());
  for (int32_t k = 0; k < 5; ++k) {
    EXPECT_EQ(bitsOf(pairs[2 * k]), bitsOf(row[k]));
    EXPECT_EQ(bitsOf(pairs[2 * k + 1]), bitsOf(row[k]));
  }
}

TEST(RowForms, PassEnvelopeBlendKeepsThePlainBits) {
  RowMaker rows{53};
  struct Numbers {
    float start, slope, Tl, u;
  };
  const std::vector<Numbers> numbers = {
      {0.3f, 0.001f, 0.2f, 1.0f},   {0.0f, 0.0f, 0.5f, 0.75f},    {1.0f, -0.002f, 1e-5f, 1.0f},
      {0x1p-41f, 0.0f, 0.2f, 1.0f}, {0.2f, 0x1p-45f, 0.2f, 1.0f}, {0.5f, 0.0f, 1e-40f, 1.0f},
      {0.5f, 0.0f, 0.2f, -1.0f},    {0.5f, 0.0f, kInf, 1.0f},     {0x1p-23f, 0.0f, 0.2f, 1.0f},
      {0.5f, 3e38f, 0.2f, 1.0f},    {0.5f, 0.0f, 0.2f, 1.0f}};
  for (int32_t round = 0; round < 12; ++round) {
    for (size_t which = 0; which < numbers.size(); ++which) {
      Numbers c = numbers[which];
      // The last numbers hold the round's NaN, in turn in each place.
      if (which + 1 == numbers.size()) {
        float* place[] = {&c.start, &c.slope, &c.Tl, &c.u};
        *place[round % 4] = nanOf(round);
      }
      for (int32_t n : kLengths) {
        std::vector<float> specials;
        if (round % 3 == 1) specials = {edges(round)[round % edges(round).size()], 0x1p-17f};
        if (round % 3 == 2) specials = edges(round);
        const std::vector<float> A = rows.make(n, specials, 3000.0f, round % 4 == 3);
        const std::vector<float> B = rows.make(n, specials, 9000.0f, round % 4 == 3);
        const std::vector<float> E =
            rows.make(n, round % 2 ? specials : std::vector<float>{}, 1.0f, false);
        std::vector<float> want(n), got(n, 7.0f);
        for (int32_t q = 0; q < n; ++q) {
          const float phi = c.start + c.slope * float(q);
          want[q] = std::min(
              std::max(std::max((A[q] + phi * (B[q] - A[q])) / kClipFullScale, c.Tl * E[q]),
                       A[q] / kClipFullScale),
              c.u * E[q]);
        }
        blendPassEnvelope(n, A.data(), B.data(), E.data(), c.start, c.slope, c.Tl, c.u, got.data());
        expectSameBits(got, want,
                       "round " + std::to_string(round) + " start " + std::to_string(c.start) +
                           " n " + std::to_string(n));
      }
    }
  }
}

TEST(RowForms, EnvelopeCapKeepsThePlainBits) {
  RowMaker rows{67};
  for (int32_t round = 0; round < 24; ++round) {
    for (float c : {32768.0f * 0.8f, 0.0f, 0x1p-41f, 1e-40f, kInf, nanOf(round)}) {
      for (int32_t n : kLengths) {
        std::vector<float> specials;
        if (round % 3 == 1) specials = {edges(round)[round % edges(round).size()]};
        if (round % 3 == 2) specials = edges(round);
        const std::vector<float> B = rows.make(n, specials, 30000.0f, round % 4 == 3);
        const std::vector<float> E =
            rows.make(n, round % 2 ? specials : std::vector<float>{}, 1.0f, false);
        std::vector<float> want = B, got = B;
        for (int32_t i = 0; i < n; ++i) want[i] = std::min(want[i], c * E[i]);
        capToEnvelope(n, got.data(), E.data(), c);
        expectSameBits(got, want,
                       "round " + std::to_string(round) + " c " + std::to_string(c) + " n " +
                           std::to_string(n));
      }
    }
  }
}

// Where the envelope rows' vector forms go wrong without their guards: a
// blend whose difference B - A is subnormal (NEON: zero), a sample that is
// a NaN with a payload (NEON: the default NaN), a cap of 2^-41
// times an envelope of 2^-90 (a subnormal product NEON flushes) against a
// B of zero, and a subnormal B the compare reads as zero.
TEST(RowForms, EnvelopeRowsNearTheFlush) {
  std::vector<float> A(4, 0x1p-125f), B(4, 0x1p-125f + 0x1p-148f), E(4, 1.0f), G(4);
  blendPassEnvelope(4, A.data(), B.data(), E.data(), 1.0f, 0.0f, 0.0f, 1.0f, G.data());
  for (float g : G) EXPECT_EQ(g, (0x1p-125f + 0x1p-148f) / kClipFullScale);
  std::vector<float> quiet(4, 1.0f);
  quiet[1] = kNanPayload;
  blendPassEnvelope(4, quiet.data(), quiet.data(), E.data(), 0.5f, 0.0f, 0.0f, 1.0f, G.data());
  EXPECT_EQ(bitsOf(G[1]), bitsOf(kNanPayload)) << "a NaN sample's own NaN";
  std::vector<float> cap = {1.0f, 1e-39f, 5.0f, 5.0f}, env = {0x1p-90f, 0x1p-90f, 1.0f, 1.0f};
  capToEnvelope(4, cap.data(), env.data(), 0x1p-41f);
  EXPECT_EQ(cap[0], 0x1p-131f);
  EXPECT_EQ(cap[1], 0x1p-131f);
  EXPECT_EQ(cap[2], 0x1p-41f);
}

}  // namespace
}  // namespace clip
}  // namespace quillon
