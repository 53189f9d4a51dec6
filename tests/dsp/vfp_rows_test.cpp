#include "dsp/vfp_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "dsp/window_ops.h"

namespace quillon {

namespace {

// Values where a vector unit that flushes subnormals or makes the default
// NaN would part from the scalar IEEE steps: subnormals in and out (products
// of two small normals), NaNs with payloads of both signs, infinities,
// zeros of both signs, products that overflow or round to the smallest
// normal, and ordinary numbers.
std::vector<float> edgeValues() {
  const float inf = std::numeric_limits<float>::infinity();
  const float smallest = std::numeric_limits<float>::min();
  const std::vector<float> special = {0.0f,
                                      -0.0f,
                                      1e-40f,
                                      -3e-42f,
                                      std::numeric_limits<float>::denorm_min(),
                                      smallest,
                                      -smallest,
                                      std::nextafter(smallest, 1.0f),
                                      1.5e-20f,
                                      -2.5e-19f,
                                      0x1.fffffep-64f,
                                      0x1p-63f,
                                      inf,
                                      -inf,
                                      std::bit_cast<float>(0x7fc01234u),
                                      std::bit_cast<float>(0xffa00001u),
                                      3e38f,
                                      -2e19f,
                                      1.0f,
                                      -0.75f,
                                      0.1f,
                                      12345.678f,
                                      -1e-5f};
  std::vector<float> v;
  uint32_t seed = 2024;
  for (int32_t i = 0; i < 96; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v.push_back(i % 3 == 2 ? float(int32_t(seed >> 8) - (1 << 23)) / 4096.0f
                           : special[(seed >> 16) % special.size()]);
  }
  return v;
}

uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// A result's bits, where a NaN out of two NaN operands counts as any NaN:
// whose payload the operation passes on follows the operand order, which
// the compiler may swap in a scalar loop (x * y and y * x are the same
// expression to it).
uint32_t resultBits(float r, float x, float y) {
  return std::isnan(x) && std::isnan(y) && std::isnan(r) ? 0x7fc00000u : bitsOf(r);
}
// The same for a product added to a third value: two NaNs among the three
// operands meet in the product or in the sum.
uint32_t resultBits(float r, float x, float y, float z) {
  const int32_t nans = std::isnan(x) + std::isnan(y) + std::isnan(z);
  return nans >= 2 && std::isnan(r) ? 0x7fc00000u : bitsOf(r);
}

}  // namespace

// Each helper against its one-line loop, bit for bit, at every length
// around the blocks of eight, in place and apart.
TEST(VfpRows, EveryHelperKeepsTheBitsOfItsScalarLoop) {
  const std::vector<float> a = edgeValues();
  std::vector<float> b = edgeValues();
  std::rotate(b.begin(), b.begin() + 7, b.end());
  const float scales[] = {0.5f, 1e-39f, 3e-20f, -0.0f, std::bit_cast<float>(0x7fc0beefu), 2e20f};
  for (int32_t n = 0; n <= 41; ++n) {
    std::vector<float> want(n), got(n + 1, 7.0f);
    for (int32_t i = 0; i < n; ++i) want[i] = a[i] * b[i];
    rowProduct(got.data(), a.data(), b.data(), n);
    for (int32_t i = 0; i < n; ++i)
      ASSERT_EQ(resultBits(got[i], a[i], b[i]), resultBits(want[i], a[i], b[i]))
          << "product, n " << n << " at " << i;
    EXPECT_EQ(got[n], 7.0f) << "product wrote past the row, n " << n;

    const std::vector<float> before(b.begin() + 13, b.begin() + 13 + n);
    std::vector<float> dest(before), sum(before);
    for (int32_t i = 0; i < n; ++i) sum[i] = sum[i] + a[i] * b[i];
    rowProductAdd(dest.data(), a.data(), b.data(), n);
    for (int32_t i = 0; i < n; ++i)
      ASSERT_EQ(resultBits(dest[i], before[i], a[i], b[i]),
                resultBits(sum[i], before[i], a[i], b[i]))
          << "product added, n " << n << " at " << i;

    // Magnitudes: the sign bit alone cleared, a NaN's payload and a
    // subnormal kept.
    std::vector<float> magnitudes(before);
    rowMagnitude(magnitudes.data(), n);
    for (int32_t i = 0; i < n; ++i)
      ASSERT_EQ(bitsOf(magnitudes[i]), bitsOf(before[i]) & 0x7fffffffu)
          << "magnitude, n " << n << " at " << i;

    std::vector<float> added(before), subtracted(before), wantAdded(before), wantSubtracted(before);
    for (int32_t i = 0; i < n; ++i) {
      wantAdded[i] = wantAdded[i] + a[i];
      wantSubtracted[i] = wantSubtracted[i] - a[i];
    }
    rowAdd(added.data(), a.data(), n);
    rowSubtract(subtracted.data(), a.data(), n);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(resultBits(added[i], before[i], a[i]), resultBits(wantAdded[i], before[i], a[i]))
          << "sum, n " << n << " at " << i;
      ASSERT_EQ(resultBits(subtracted[i], before[i], a[i]),
                resultBits(wantSubtracted[i], before[i], a[i]))
          << "difference, n " << n << " at " << i;
    }

    // Squares into running lanes and one running sum (no NaN among them: a lane's sum would carry
    // two NaN operands from its second NaN on; nor squares that overflow, whose infinity would hide
    // the order of the sums).
    std::vector<float> c;
    for (float v : a)
      c.push_back(std::isnan(v) || std::fabs(v) > 1e15f ? 0.37f * float(c.size()) : v);
    float lanes[8] = {1.0f, -0.0f, 1e-40f, 3.0f, 0.0f, -2e-39f, 5.0f, 1e30f}, sums[8];
    std::copy(lanes, lanes + 8, sums);
    const int32_t taken = n & ~7;
    for (int32_t i = 0; i < taken; i += 8)
      for (int32_t j = 0; j < 8; ++j) sums[j] += c[i + j] * c[i + j];
    EXPECT_EQ(squaresIntoEightLanes(c.data(), n, lanes), taken) << "n " << n;
    for (int32_t j = 0; j < 8; ++j)
      ASSERT_EQ(bitsOf(lanes[j]), bitsOf(sums[j])) << "squares, n " << n << " lane " << j;
    // One running sum of squares, in order: from a start that rounds
    // differently with each term, and from a subnormal one.
    for (float start : {0.3f, -1e-40f}) {
      float want = start;
      for (int32_t i = 0; i < n; ++i) want += c[i] * c[i];
      ASSERT_EQ(bitsOf(sumOfSquaresInOrder(start, c.data(), n)), bitsOf(want))
          << "sum of squares, n " << n << " from " << start;
    }
    // Weighted squares in order: weights and values of the edge rows (no
    // NaN, as above), subnormal products among the terms, the weight's
    // product taken first.
    std::vector<float> w;
    for (float v : b)
      w.push_back(std::isnan(v) || std::fabs(v) > 1e15f ? 0.21f * float(w.size()) : v);
    for (float start : {0.3f, -1e-40f}) {
      float want = start;
      for (int32_t i = 0; i < n; ++i) want += w[i] * c[i] * c[i];
      ASSERT_EQ(bitsOf(weightedSquaresInOrder(start, w.data(), c.data(), n)), bitsOf(want))
          << "weighted squares, n " << n << " from " << start;
    }
    // One running sum, in order, of the edge values themselves (subnormals,
    // signed zeros, overflow to infinity) and of the finite row; a NaN
    // counts as any NaN, since which payload survives two NaNs follows the
    // operand order the compiler picks.
    const std::vector<float>* rows[] = {&a, &c};
    for (const std::vector<float>* row : rows) {
      for (float start : {0.3f, -0.0f, -1e-40f, 3e38f}) {
        float want = start;
        for (int32_t i = 0; i < n; ++i) want += (*row)[i];
        const float got = sumInOrder(start, row->data(), n);
        ASSERT_EQ(std::isnan(got) ? 0x7fc00000u : bitsOf(got),
                  std::isnan(want) ? 0x7fc00000u : bitsOf(want))
            << "sum, n " << n << " from " << start;
      }
    }

    for (float s : scales) {
      std::vector<float> inPlace(a.begin(), a.begin() + n), scaled(n);
      for (int32_t i = 0; i < n; ++i) scaled[i] = a[i] * s;
      rowScale(inPlace.data(), inPlace.data(), s, n);
      for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(resultBits(inPlace[i], a[i], s), resultBits(scaled[i], a[i], s))
            << "scale " << s << ", n " << n << " at " << i;

      std::vector<float> scaledSum(b.begin(), b.begin() + n), wantSum(scaledSum);
      for (int32_t i = 0; i < n; ++i) wantSum[i] = wantSum[i] + a[i] * s;
      rowScaleAdd(scaledSum.data(), a.data(), s, n);
      std::vector<float> twice(b.begin(), b.begin() + n), wantTwice(twice);
      for (int32_t i = 0; i < n; ++i) wantTwice[i] = wantTwice[i] * s * a[i];
      rowScaleProduct(twice.data(), s, a.data(), n);
      std::vector<float> quotient(n), wantQuotient(n);
      for (int32_t i = 0; i < n; ++i) wantQuotient[i] = s / a[i];
      rowQuotient(quotient.data(), s, a.data(), n);
      std::vector<float> quotientSum(b.begin(), b.begin() + n), wantQuotientSum(quotientSum);
      for (int32_t i = 0; i < n; ++i) wantQuotientSum[i] = wantQuotientSum[i] + s / a[i];
      rowQuotientAdd(quotientSum.data(), s, a.data(), n);
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(resultBits(scaledSum[i], b[i], a[i], s), resultBits(wantSum[i], b[i], a[i], s))
            << "scaled sum " << s << ", n " << n << " at " << i;
        // Either product may meet two NaNs.
        if (!(std::isnan(twice[i]) && std::isnan(wantTwice[i]) &&
              (std::isnan(b[i]) + std::isnan(s) + std::isnan(a[i]) >= 2))) {
          ASSERT_EQ(bitsOf(twice[i]), bitsOf(wantTwice[i]))
              << "scaled product " << s << ", n " << n << " at " << i;
        }
        ASSERT_EQ(resultBits(quotient[i], s, a[i]), resultBits(wantQuotient[i], s, a[i]))
            << "quotient " << s << ", n " << n << " at " << i;
        ASSERT_EQ(resultBits(quotientSum[i], b[i], s, a[i]),
                  resultBits(wantQuotientSum[i], b[i], s, a[i]))
            << "quotient sum " << s << ", n " << n << " at " << i;
      }
    }
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
namespace {
// Every helper with its row operands (the first `rows` of three), for the
// sanitizer builds' checks below.
struct RowCase {
  const char* name;
  int32_t rows;
  std::function<void(float*, float*, float*, int32_t)> call;
};
std::vector<RowCase> rowCases() {
  static float lanes[8] = {};
  return {
      {"product", 3, [](float* o, float* a, float* b, int32_t n) { rowProduct(o, a, b, n); }},
      {"product added", 3,
       [](float* d, float* a, float* b, int32_t n) { rowProductAdd(d, a, b, n); }},
      {"scale", 2, [](float* o, float* a, float*, int32_t n) { rowScale(o, a, 0.5f, n); }},
      {"scale added", 2, [](float* d, float* a, float*, int32_t n) { rowScaleAdd(d, a, 0.5f, n); }},
      {"quotient", 2, [](float* o, float* a, float*, int32_t n) { rowQuotient(o, 2.0f, a, n); }},
      {"quotient added", 2,
       [](float* d, float* a, float*, int32_t n) { rowQuotientAdd(d, 2.0f, a, n); }},
      {"scaled product", 2,
       [](float* x, float* b, float*, int32_t n) { rowScaleProduct(x, 0.5f, b, n); }},
      {"sum", 2, [](float* d, float* a, float*, int32_t n) { rowAdd(d, a, n); }},
      {"difference", 2, [](float* d, float* a, float*, int32_t n) { rowSubtract(d, a, n); }},
      {"magnitude", 1, [](float* x, float*, float*, int32_t n) { rowMagnitude(x, n); }},
      {"squares into lanes", 1,
       [](float* a, float*, float*, int32_t n) { squaresIntoEightLanes(a, n, lanes); }},
      {"sum of squares", 1,
       [](float* a, float*, float*, int32_t n) { (void)sumOfSquaresInOrder(0.0f, a, n); }},
      {"sum in order", 1,
       [](float* a, float*, float*, int32_t n) { (void)sumInOrder(0.0f, a, n); }},
      {"weighted squares", 2,
       [](float* w, float* x, float*, int32_t n) { (void)weightedSquaresInOrder(0.0f, w, x, n); }},
  };
}
constexpr int32_t kCheckedLength = 24;  // whole blocks of eight: every loop's main path

// The helper on three whole rows in one thread while another writes the
// last float of row `raced`, nothing ordering the two; then the process
// ends (the thread sanitizer's exit status tells whether it saw a race).
[[maybe_unused]] void raceOnOneOperand(const RowCase& c, int32_t raced) {
  std::vector<float> rows[3] = {std::vector<float>(kCheckedLength, 1.0f),
                                std::vector<float>(kCheckedLength, 1.0f),
                                std::vector<float>(kCheckedLength, 1.0f)};
  std::thread writer([&] { rows[raced][kCheckedLength - 1] = 2.0f; });
  std::thread helper(
      [&] { c.call(rows[0].data(), rows[1].data(), rows[2].data(), kCheckedLength); });
  writer.join();
  helper.join();
  std::exit(0);
}
}  // namespace
#endif

// Under the address sanitizer the rows check each operand's whole extent
// once and run their loops unchecked: every helper must still stop at the
// first float past any one of its rows, read or written, as the checks of
// each element would. Each case runs with every operand in turn one float
// short of the length (its end on the allocation's edge), the others whole.
TEST(VfpRows, ARowPastItsMemoryIsReportedForEveryOperand) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs the address sanitizer";
#else
  for (const RowCase& c : rowCases()) {
    for (int32_t shortOne = 0; shortOne < c.rows; ++shortOne) {
      std::vector<float> rows[3] = {std::vector<float>(kCheckedLength, 1.0f),
                                    std::vector<float>(kCheckedLength, 1.0f),
                                    std::vector<float>(kCheckedLength, 1.0f)};
      rows[shortOne].resize(kCheckedLength - 1);
      rows[shortOne].shrink_to_fit();
      // The lengths the check reads are right: the same rows at one
      // float less pass.
      c.call(rows[0].data(), rows[1].data(), rows[2].data(), kCheckedLength - 1);
      EXPECT_DEATH(c.call(rows[0].data(), rows[1].data(), rows[2].data(), kCheckedLength),
                   "heap-buffer-overflow")
          << c.name << ", operand " << shortOne << " one float short";
    }
  }
#endif
}

// Under the thread sanitizer the rows record each operand's extent as one
// access: a helper's row written by another thread with nothing ordering
// the two is still a race, for each operand in turn (its last float alone
// written there: the recorded extent reaches the row's end).
TEST(VfpRows, ARowAnotherThreadWritesIsARaceForEveryOperand) {
#if !defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "needs the thread sanitizer";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const RowCase& c : rowCases()) {
    for (int32_t raced = 0; raced < c.rows; ++raced) {
      EXPECT_EXIT(raceOnOneOperand(c, raced), ::testing::ExitedWithCode(66), "data race")
          << c.name << ", operand " << raced << " written by another thread";
    }
  }
#endif
}

// The window edges through the helpers: windowed, copied and added samples
// where they were, the edges at lengths off the blocks of eight (frames
// whose two edges meet in the middle too).
TEST(VfpRows, WindowEdgesKeepTheBitsOfTheSampleSteps) {
  const std::vector<float> in = edgeValues();
  std::vector<float> window = edgeValues();
  std::rotate(window.begin(), window.begin() + 5, window.end());
  for (int32_t n : {16, 40, 64, 90}) {
    for (int32_t edge : {0, 3, 8, 13, n / 2}) {
      if (edge > n / 2) continue;  // the edges of a frame never overlap
      for (int32_t flags = 0; flags < 4; ++flags) {
        const bool first = flags & 1, last = flags & 2;
        std::vector<float> want(n), got(n, 9.0f);
        for (int32_t i = 0; i < n; ++i) want[i] = in[i];
        if (first)
          for (int32_t i = 0; i < edge; ++i) want[i] = in[i] * window[i];
        if (last)
          for (int32_t i = n - edge; i < n; ++i) want[i] = in[i] * window[i];
        applyWindow(got.data(), in.data(), n, edge, first, last, window.data());
        for (int32_t i = 0; i < n; ++i)
          ASSERT_EQ(resultBits(got[i], in[i], window[i]), resultBits(want[i], in[i], window[i]))
              << "window, n " << n << " edge " << edge << " flags " << flags << " at " << i;

        const std::vector<float> before(window.rbegin(), window.rbegin() + n);
        std::vector<float> dest(before), added(before);
        for (int32_t i = 0; i < edge; ++i) added[i] = first ? added[i] + in[i] * window[i] : in[i];
        for (int32_t i = edge; i < n - edge; ++i) added[i] = in[i];
        for (int32_t i = n - edge; i < n; ++i) added[i] = last ? in[i] * window[i] : in[i];
        overlapAddWindow(in.data(), dest.data(), n, edge, first, last, window.data());
        for (int32_t i = 0; i < n; ++i) {
          // The product's operands and, on an added edge, the value it is added to.
          const float x = first && i < edge ? before[i] : 0.0f;
          ASSERT_EQ(resultBits(dest[i], x, in[i], window[i]),
                    resultBits(added[i], x, in[i], window[i]))
              << "overlap-add, n " << n << " edge " << edge << " flags " << flags << " at " << i;
        }
      }
    }
  }
}

}  // namespace quillon
