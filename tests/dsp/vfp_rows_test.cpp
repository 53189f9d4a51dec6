#include "dsp/vfp_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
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
      ASSERT_EQ(bitsOf(got[i]), bitsOf(want[i])) << "product, n " << n << " at " << i;
    EXPECT_EQ(got[n], 7.0f) << "product wrote past the row, n " << n;

    std::vector<float> dest(b.begin() + 13, b.begin() + 13 + n), sum(dest);
    for (int32_t i = 0; i < n; ++i) sum[i] = sum[i] + a[i] * b[i];
    rowProductAdd(dest.data(), a.data(), b.data(), n);
    for (int32_t i = 0; i < n; ++i)
      ASSERT_EQ(bitsOf(dest[i]), bitsOf(sum[i])) << "product added, n " << n << " at " << i;

    for (float s : scales) {
      std::vector<float> inPlace(a.begin(), a.begin() + n), scaled(n);
      for (int32_t i = 0; i < n; ++i) scaled[i] = a[i] * s;
      rowScale(inPlace.data(), inPlace.data(), s, n);
      for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(bitsOf(inPlace[i]), bitsOf(scaled[i]))
            << "scale " << s << ", n " << n << " at " << i;
    }
  }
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
          ASSERT_EQ(bitsOf(got[i]), bitsOf(want[i]))
              << "window, n " << n << " edge " << edge << " flags " << flags << " at " << i;

        std::vector<float> dest(window.rbegin(), window.rbegin() + n), added(dest);
        for (int32_t i = 0; i < edge; ++i) added[i] = first ? added[i] + in[i] * window[i] : in[i];
        for (int32_t i = edge; i < n - edge; ++i) added[i] = in[i];
        for (int32_t i = n - edge; i < n; ++i) added[i] = last ? in[i] * window[i] : in[i];
        overlapAddWindow(in.data(), dest.data(), n, edge, first, last, window.data());
        for (int32_t i = 0; i < n; ++i)
          ASSERT_EQ(bitsOf(dest[i]), bitsOf(added[i]))
              << "overlap-add, n " << n << " edge " << edge << " flags " << flags << " at " << i;
      }
    }
  }
}

}  // namespace quillon
