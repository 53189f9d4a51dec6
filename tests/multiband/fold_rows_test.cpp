// The band fold's rows in the form 32-bit ARM runs on NEON against their
// plain form, bit for bit, on rows that could lead a unit that flushes
// subnormals (and gives the default NaN) astray.
#include "multiband/stage/fold_rows.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/fft.h"

namespace quillon {
namespace {

constexpr int32_t kFoldOrder = 8, kFoldN = 1 << kFoldOrder;

// A row of n values +-(least + scale |r|), r in (-1, 1), with `value` put
// at `at` (and at n - 1 - at) when at >= 0.
struct FoldRowKind {
  const char* what;
  float least, scale;
  int32_t at;
  float value;
};
const float kFoldInf = INFINITY, kFoldNan = std::nanf("");
const FoldRowKind kFoldKinds[] = {
    {"ordinary", 0.0f, 3000.0f, -1, 0.0f},
    {"zeros", 0.0f, 0.0f, -1, 0.0f},
    {"a subnormal", 0.0f, 3000.0f, 37, 3e-39f},
    {"a subnormal in zeros", 0.0f, 0.0f, 200, -1e-40f},
    {"values whose products fall under 2^-126", 0.0f, 0x1p-70f, -1, 0.0f},
    {"the least factors taken", 0x1p-60f, 0x1p-61f, -1, 0.0f},
    {"one value under the least taken", 0.0f, 1.0f, 5, 0x1.8p-61f},
    {"an infinity", 0.0f, 3000.0f, 90, kFoldInf},
    {"a NaN", 0.0f, 3000.0f, 17, kFoldNan},
};

std::vector<float> foldRowOf(const FoldRowKind& k, int32_t n, uint32_t& state) {
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) {
    state = state * 1664525u + 1013904223u;
    const float r = static_cast<float>((state >> 8) / double(1 << 23) - 1.0);
    v = (r < 0.0f ? -k.least : k.least) + k.scale * r;
  }
  if (k.at >= 0) x[static_cast<size_t>(k.at)] = x[static_cast<size_t>(n - 1 - k.at)] = k.value;
  return x;
}

// Bit for bit, NaN for NaN (a NaN's payload included).
void expectFoldBits(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i]))
        << "at " << i << ": " << got[i] << " against " << want[i];
}

// The product a spectrum and a response make, through the inverse transform
// that alone reads it: every pair of the table's kinds that a transform can
// hand on (it leaves no subnormal), the same transform.
TEST(FoldRows, TransformedProductsKeepThePlainBits) {
  createFftSetups();
  uint32_t state = 99;
  std::vector<float> work(4 * kFoldN);
  auto subnormal = [](const FoldRowKind& k) {
    return k.value != 0.0f && std::fabs(k.value) < 0x1p-126f;
  };
  for (const FoldRowKind& a : kFoldKinds)
    for (const FoldRowKind& b : kFoldKinds) {
      if (subnormal(a) || subnormal(b)) continue;
      SCOPED_TRACE(::testing::Message() << a.what << " times " << b.what);
      const std::vector<float> x = foldRowOf(a, kFoldN, state), r = foldRowOf(b, kFoldN, state);
      std::vector<float> got(kFoldN), want(kFoldN);
      fold_rows::transformProduct(got.data(), x.data(), r.data(), kFoldN);
      fold_rows::transformProductPlain(want.data(), x.data(), r.data(), kFoldN);
      realFftBackward(fftSetupTable[kFoldOrder], got.data(), got.data(), work.data());
      realFftBackward(fftSetupTable[kFoldOrder], want.data(), want.data(), work.data());
      // A NaN anywhere spreads over the whole transform: the default one
      // either way.
      expectFoldBits(got, want);
    }
  releaseFftSetups();
}

// A row times 2^-13 and a window: the table's rows against a window with
// zeros, subnormals and tiny values at its ends, and an infinity, apart
// and in place.
TEST(FoldRows, WindowedRowsKeepThePlainBits) {
  const float s = 1.0f / 8192.0f;
  std::vector<float> w(kFoldN);
  for (int32_t i = 0; i < kFoldN; ++i) {
    const double v = std::sin(3.14159265358979323846 * (i + 0.5) / kFoldN);
    w[static_cast<size_t>(i)] = static_cast<float>(v * v);
  }
  w[0] = 0.0f, w[1] = 1e-40f, w[2] = 0x1p-120f, w[kFoldN - 1] = 0x1p-100f, w[kFoldN / 2] = kFoldInf;
  uint32_t state = 7;
  for (const FoldRowKind& k : kFoldKinds) {
    SCOPED_TRACE(k.what);
    const std::vector<float> x = foldRowOf(k, kFoldN, state);
    std::vector<float> got(kFoldN), want(kFoldN), inPlace = x;
    fold_rows::windowedScale(got.data(), x.data(), s, w.data(), kFoldN);
    fold_rows::windowedScalePlain(want.data(), x.data(), s, w.data(), kFoldN);
    fold_rows::windowedScale(inPlace.data(), inPlace.data(), s, w.data(), kFoldN);
    expectFoldBits(got, want);
    expectFoldBits(inPlace, want);
  }
}

// The gains' sum of the bands' responses: rows of every kind with gains
// inside and outside the range the NEON form takes (and equal and opposite
// gains on one row twice, whose sums cancel to zeros), the rows' own
// finding handed on as the stage hands it.
TEST(FoldRows, GainSumsKeepThePlainBits) {
  const float gainSets[][3] = {{0.7f, -0.35f, 1.9f},    {0x1p-40f, -0x1p40f, 3.0f},
                               {1e-13f, 0.5f, -0.5f},   {0.5f, -0.5f, 0.25f},
                               {2.0f, kFoldNan, 1.0f},  {kFoldInf, 1.0f, 1.0f},
                               {-0x1p41f, 0.5f, 0.125f}};
  uint32_t state = 4242;
  for (const FoldRowKind& k : kFoldKinds)
    for (const auto& g : gainSets) {
      SCOPED_TRACE(::testing::Message()
                   << k.what << ", gains " << g[0] << " " << g[1] << " " << g[2]);
      const std::vector<float> r0 = foldRowOf(k, kFoldN, state),
                               r1 = foldRowOf(kFoldKinds[0], kFoldN, state);
      const float* rows[] = {r0.data(), r0.data(), r1.data()};
      const bool factors = fold_rows::gainRowFactors(r0.data(), kFoldN) &&
                           fold_rows::gainRowFactors(r1.data(), kFoldN);
      for (int32_t count = 1; count <= 3; ++count) {
        std::vector<float> got(kFoldN, -1.0f), want(kFoldN, -2.0f);
        fold_rows::gainSum(got.data(), rows, g, count, kFoldN, factors);
        fold_rows::gainSumPlain(want.data(), rows, g, count, kFoldN);
        expectFoldBits(got, want);
      }
    }
}

// What the rows' finding takes and leaves, by the bounds it names.
TEST(FoldRows, GainRowFactorsTakeZerosAndMagnitudesWithinTheirBounds) {
  struct Case {
    float value;
    bool taken;
  } cases[] = {{0.0f, true},
               {-0.0f, true},
               {0x1p-60f, true},
               {-0x1p60f, true},
               {1.0f, true},
               {0x1.fffffep-61f, false},
               {0x1.000002p60f, false},
               {1e-40f, false},
               {kFoldInf, false},
               {kFoldNan, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<float> row(kFoldN, 0.5f);
    row[kFoldN / 3] = c.value;
#if defined(__arm__) && defined(__ARM_NEON)
    EXPECT_EQ(fold_rows::gainRowFactors(row.data(), kFoldN), c.taken);
#else
    // The plain form needs no finding.
    EXPECT_FALSE(fold_rows::gainRowFactors(row.data(), kFoldN));
#endif
  }
}

}  // namespace
}  // namespace quillon
