#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"

namespace quillon {

namespace {

struct FftTest : testing::TestWithParam<int32_t> {
  static void SetUpTestSuite() { createFftSetups(); }
  static void TearDownTestSuite() { releaseFftSetups(); }
};

struct AlignedFloats {
  explicit AlignedFloats(size_t n) : data(static_cast<float*>(alignedAlloc(n * sizeof(float)))) {}
  ~AlignedFloats() { alignedFree(data); }
  float* data;
};

// Direct DFT of one bin in double precision.
void directBin(const std::vector<double>& cosTable, const std::vector<double>& sinTable,
               const float* x, int32_t n, int32_t k, double* re, double* im) {
  double sr = 0, si = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t phase = static_cast<int32_t>((int64_t{k} * i) % n);
    sr += x[i] * cosTable[phase];
    si -= x[i] * sinTable[phase];
  }
  *re = sr;
  *im = si;
}

TEST_P(FftTest, ForwardMatchesDirectDftInPackedLayout) {
  const int32_t n = GetParam();
  const FftSetup* setup = fftSetupForSize(n);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->size, n);  // the first word is the size
  std::mt19937 rng(static_cast<uint32_t>(n));
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  AlignedFloats in(n), out(n), work(kFftWorkBytes / sizeof(float));
  for (int32_t i = 0; i < n; ++i) in.data[i] = uniform(rng);
  realFftForward(setup, in.data, out.data, work.data);

  std::vector<double> cosTable(n), sinTable(n);
  for (int32_t i = 0; i < n; ++i) {
    cosTable[i] = std::cos(2.0 * M_PI * i / n);
    sinTable[i] = std::sin(2.0 * M_PI * i / n);
  }
  const double tolerance = 2e-6 * std::sqrt(double(n)) * std::log2(double(n));
  const int32_t step = n <= 4096 ? 1 : n / 512;
  std::vector<int32_t> bins;
  for (int32_t k = 0; k <= n / 2; k += step) bins.push_back(k);
  bins.push_back(n / 2 - 1);
  bins.push_back(n / 2);
  for (int32_t k : bins) {
    double re, im;
    directBin(cosTable, sinTable, in.data, n, k, &re, &im);
    if (k == 0) {
      EXPECT_NEAR(out.data[0], re, tolerance);
    } else if (k == n / 2) {
      EXPECT_NEAR(out.data[1], re, tolerance);
    } else {
      EXPECT_NEAR(out.data[2 * k], re, tolerance) << "bin " << k;
      EXPECT_NEAR(out.data[2 * k + 1], im, tolerance) << "bin " << k;
    }
  }
}

TEST_P(FftTest, BackwardIsUnscaledInverseInPlace) {
  const int32_t n = GetParam();
  const FftSetup* setup = fftSetupForSize(n);
  ASSERT_NE(setup, nullptr);
  std::mt19937 rng(77u + static_cast<uint32_t>(n));
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  AlignedFloats buffer(n), work(kFftWorkBytes / sizeof(float));
  std::vector<float> original(n);
  for (int32_t i = 0; i < n; ++i) original[i] = buffer.data[i] = uniform(rng);
  realFftForward(setup, buffer.data, buffer.data, work.data);
  realFftBackward(setup, buffer.data, buffer.data, work.data);
  double worst = 0;
  for (int32_t i = 0; i < n; ++i)
    worst = std::max(worst, std::fabs(buffer.data[i] / double(n) - original[i]));
  EXPECT_LT(worst, 2e-6 * std::log2(double(n)));
}

TEST_P(FftTest, UnalignedBuffersGiveTheSameResult) {
  const int32_t n = GetParam();
  const FftSetup* setup = fftSetupForSize(n);
  AlignedFloats in(n + 1), aligned(n), shifted(n + 1), work(kFftWorkBytes / sizeof(float));
  for (int32_t i = 0; i <= n; ++i) in.data[i] = std::sin(0.37f * float(i)) + 0.1f;
  realFftForward(setup, in.data, aligned.data, work.data);
  realFftForward(setup, in.data, shifted.data + 1, work.data);  // same input, odd output
  for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(aligned.data[i], shifted.data[i + 1], 1e-3) << i;
  realFftBackward(setup, aligned.data, shifted.data + 1, work.data);
  for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(shifted.data[i + 1] / n, in.data[i], 1e-5) << i;
}

std::vector<int32_t> allSizes() {
  std::vector<int32_t> sizes;
  for (int32_t order = kFftMinOrder; order <= kFftMaxOrder; ++order) sizes.push_back(1 << order);
  for (int32_t size : kFftExtraSizes) sizes.push_back(size);
  return sizes;
}

INSTANTIATE_TEST_SUITE_P(Sizes, FftTest, testing::ValuesIn(allSizes()));

TEST(FftSetups, TableByOrderAndReferenceCount) {
  createFftSetups();
  createFftSetups();
  for (int32_t order = 0; order < kFftMinOrder; ++order) EXPECT_EQ(fftSetupTable[order], nullptr);
  for (int32_t order = kFftMinOrder; order <= kFftMaxOrder; ++order) {
    ASSERT_NE(fftSetupTable[order], nullptr);
    EXPECT_EQ(fftSetupTable[order]->size, 1 << order);
    EXPECT_EQ(fftSetupTable[order]->order, order);
  }
  EXPECT_EQ(fftSetupForSize(1000), nullptr);
  releaseFftSetups();
  EXPECT_TRUE(fftSetupsCreated());  // one user left
  EXPECT_NE(fftSetupTable[9], nullptr);
  releaseFftSetups();
  EXPECT_FALSE(fftSetupsCreated());
  EXPECT_EQ(fftSetupTable[9], nullptr);
}

}  // namespace

namespace {

// Checksum (FNV-1a over the float bits) of the forward and backward
// transforms of a fixed pseudo-random signal. The plans use FFTW's scalar
// codelets, so x86-64 and 32-bit ARM give these same bits (Debian's FFTW
// 3.3.10); a different value means the plans or the library changed.
uint64_t bitsChecksum(const float* x, int32_t n) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &x[i], sizeof bits);
    h = (h ^ bits) * 1099511628211ull;
  }
  return h;
}

TEST(FftSetups, SameBitsOnEveryMachine) {
  struct Case {
    int32_t n;
    uint64_t forward, backward;
  };
  const Case cases[] = {
      {256, 0x15072dec58161242ull, 0xeffe4e242f7e2984ull},
      {4096, 0xd86902db55bdb673ull, 0x39073e0b35670079ull},
      {6272, 0xf62eedd94758998cull, 0x8d961a0a5534753dull},
  };
  createFftSetups();
  for (const Case& c : cases) {
    AlignedFloats in(c.n), out(c.n + 1), work(kFftWorkBytes / sizeof(float));
    uint32_t s = 1;
    for (int32_t i = 0; i < c.n; ++i) {
      s = s * 1664525u + 1013904223u;
      in.data[i] = float(int32_t(s >> 8) - (1 << 23)) / float(1 << 23);
    }
    float* shifted = out.data + 1;  // alignment must not matter
    realFftForward(fftSetupForSize(c.n), in.data, shifted, work.data);
    const uint64_t forward = bitsChecksum(shifted, c.n);
    realFftBackward(fftSetupForSize(c.n), shifted, shifted, work.data);
    const uint64_t backward = bitsChecksum(shifted, c.n);
    EXPECT_EQ(forward, c.forward) << c.n;
    EXPECT_EQ(backward, c.backward) << c.n;
  }
  releaseFftSetups();
}

}  // namespace

}  // namespace quillon
