#include "processing/frame_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace quillon {

namespace {

// Samples where a vector unit that flushes subnormals or makes the default
// NaN would part from the scalar steps: subnormals, zeros of both signs,
// NaNs with payloads, infinities, the largest floats, ordinary values.
std::vector<float> awkwardSamples(int32_t n, uint32_t seed) {
  const float inf = std::numeric_limits<float>::infinity();
  const float special[] = {0.0f,
                           -0.0f,
                           std::numeric_limits<float>::denorm_min(),
                           -3e-42f,
                           1e-40f,
                           std::numeric_limits<float>::min(),
                           inf,
                           -inf,
                           std::bit_cast<float>(0x7fc01234u),
                           std::bit_cast<float>(0xffa00001u),
                           std::numeric_limits<float>::max(),
                           -3e38f,
                           0.5f,
                           -0.25f};
  std::vector<float> v(static_cast<size_t>(n));
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = (seed >> 28) < 5 ? special[(seed >> 8) % std::size(special)]
                         : static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / 8e6f;
  }
  return v;
}

std::vector<uint32_t> bitsOf(const std::vector<float>& v) {
  std::vector<uint32_t> b(v.size());
  std::transform(v.begin(), v.end(), b.begin(), [](float x) { return std::bit_cast<uint32_t>(x); });
  return b;
}

// The frame-by-frame form: each frame tests where it is on the ring and
// whether it lies in the overlap.
int32_t plainOverlapAdd(float* ring, int32_t ringFrames, int32_t p, const float* block,
                        int32_t stride, int32_t n, int32_t o, int32_t channels) {
  for (int32_t j = 0; j < n; ++j) {
    int32_t q = p + j;
    if (q >= ringFrames) q -= ringFrames;
    float* f = ring + 2 * q;
    if (j < o) {
      f[0] += block[j];
      if (channels >= 2) f[1] += block[stride + j];
    } else {
      f[0] = block[j];
      if (channels >= 2) f[1] = block[stride + j];
    }
  }
  return (p + n - o) % ringFrames;
}

}  // namespace

// A block onto the ring at starts that wrap within the overlap, within the
// stored part, at its very end and not at all; overlaps of none, part and
// all of the block; one and two channels. Every ring word and the position
// as the frame-by-frame form leaves them.
TEST(OverlapAddOntoRing, KeepsTheBitsOfTheFrameByFrameForm) {
  constexpr int32_t kRing = 300, kStride = 256, kBlock = 200;
  const std::vector<float> block = awkwardSamples(2 * kStride, 11);
  for (int32_t channels : {1, 2}) {
    for (int32_t o : {0, 1, 73, 100, kBlock}) {
      for (int32_t p : {0, 99, 100, 150, 173, 227, 228, 299}) {
        SCOPED_TRACE(testing::Message() << channels << " channels, overlap " << o << ", at " << p);
        std::vector<float> ring = awkwardSamples(2 * kRing, 5 + static_cast<uint32_t>(p));
        std::vector<float> plain = ring;
        const int32_t w =
            overlapAddOntoRing(ring.data(), kRing, p, block.data(), kStride, kBlock, o, channels);
        const int32_t expected =
            plainOverlapAdd(plain.data(), kRing, p, block.data(), kStride, kBlock, o, channels);
        EXPECT_EQ(w, expected);
        EXPECT_EQ(bitsOf(ring), bitsOf(plain));
      }
    }
  }
}

// The peak of rows that hold NaNs (passed over), infinities, subnormals
// only, zeros of both signs only, and ordinary samples, at every length
// around the four-sample steps, against max(peak, |x|) from +0.
TEST(AbsolutePeak, IsThePlainRunningMaximumOfMagnitudes) {
  const float nan = std::bit_cast<float>(0xffc00007u);
  std::vector<std::vector<float>> rows = {awkwardSamples(37, 3),
                                          {-0.0f, 0.0f, -0.0f, -0.0f, 0.0f},
                                          {nan, nan, -3e-42f, 1e-45f, nan, -1e-44f},
                                          {0.25f, -std::numeric_limits<float>::infinity(), nan},
                                          {nan, -0.5f, 0.25f, -0.5f, nan, 0.125f, -0.0f, 0.4f}};
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::vector<float> ordinary = awkwardSamples(41, seed);
    std::replace_if(
        ordinary.begin(), ordinary.end(), [](float x) { return !std::isnormal(x); }, 0.5f);
    rows.push_back(ordinary);
  }
  for (const std::vector<float>& row : rows) {
    for (int32_t n = 0; n <= static_cast<int32_t>(row.size()); ++n) {
      float peak = 0.0f;
      for (int32_t j = 0; j < n; ++j) peak = std::max(peak, std::fabs(row[j]));
      EXPECT_EQ(std::bit_cast<uint32_t>(absolutePeak(row.data(), n)), std::bit_cast<uint32_t>(peak))
          << "length " << n;
    }
  }
}

}  // namespace quillon
