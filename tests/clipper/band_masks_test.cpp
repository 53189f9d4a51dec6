// The engine's spectral masks on a 64-point frame at 6,400 Hz (100 Hz a
// bin), each bin's gain read from a spectrum of ones.

#include "clipper/engine/band_masks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace quillon {
namespace clip {
namespace {

constexpr MaskGeometry kGeometry{64, 6400.0f};
constexpr int32_t kBins = 33;

std::vector<float> ones() { return std::vector<float>(2 * kBins, 1.0f); }

TEST(BandMasks, BinsOfFrequencies) {
  const struct {
    float hz;
    int32_t bin;
  } cases[] = {{-1.0f, 32}, {0.0f, 0},     {99.0f, 0},   {100.0f, 1},
               {250.0f, 2}, {3200.0f, 32}, {9000.0f, 32}};
  for (const auto& c : cases) EXPECT_EQ(binOf(kGeometry, c.hz), c.bin) << c.hz;
}

TEST(BandMasks, BandMaskGains) {
  // Rise 500 -> 900 Hz: bins 5..8 get 0, 1/5, 2/5, 3/5; bin 9 on is 1.
  // Fall 2000 -> 2400 Hz: bins 20..23 get 1, 4/5, 3/5, 2/5; 24 on cleared.
  std::vector<float> s = ones();
  EXPECT_EQ(applyBandMask(kGeometry, s.data(), 500.0f, 900.0f, 2000.0f, 2400.0f), 0);
  auto want = [](int32_t k) -> double {
    if (k < 5) return 0.0;
    if (k < 9) return (k - 5) / 5.0;
    if (k < 20) return 1.0;
    if (k < 24) return 1.0 - (k - 20) / 5.0;
    return 0.0;
  };
  for (int32_t k = 0; k < kBins; ++k) {
    EXPECT_NEAR(s[2 * k], want(k), 1e-6) << k;
    EXPECT_NEAR(s[2 * k + 1], want(k), 1e-6) << k;
  }
}

TEST(BandMasks, BandMaskEdgeCases) {
  // f0 = f1 = 0, no fall: only the Nyquist bin changes.
  std::vector<float> s = ones();
  EXPECT_EQ(applyBandMask(kGeometry, s.data(), 0.0f, 0.0f, -1.0f, -1.0f), 0);
  for (int32_t k = 0; k < 32; ++k) EXPECT_EQ(s[2 * k], 1.0f) << k;
  EXPECT_EQ(s[64], 0.0f);
  // Narrow start (bins 0 and 1): bin 0 x 0, bin 1 x 1/3, flag 0.
  s = ones();
  EXPECT_EQ(applyBandMask(kGeometry, s.data(), 0.0f, 100.0f, -1.0f, -1.0f), 0);
  EXPECT_EQ(s[0], 0.0f);
  EXPECT_NEAR(s[2], 1.0f / 3.0f, 1e-7);
  EXPECT_EQ(s[4], 1.0f);
  // b1 = b0 + 1: bin b0 cleared, bin b1 untouched.
  s = ones();
  applyBandMask(kGeometry, s.data(), 700.0f, 800.0f, -1.0f, -1.0f);
  EXPECT_EQ(s[14], 0.0f);
  EXPECT_EQ(s[16], 1.0f);
  // Low-pass to bin 1: only DC passes and the flag says so.
  s = ones();
  EXPECT_EQ(applyBandMask(kGeometry, s.data(), 0.0f, 0.0f, 0.0f, 100.0f), 1);
  EXPECT_EQ(s[0], 1.0f);
  for (int32_t k = 1; k < kBins; ++k) EXPECT_EQ(s[2 * k], 0.0f) << k;
}

TEST(BandMasks, ShapedRiseFollowsItsFormula) {
  std::vector<float> s = ones();
  applyShapedRiseMask(kGeometry, s.data(), 1000.0f, 2000.0f);
  // b0 = 10, b1 = 20, s = 1/11, t = (2 - 1) 0.1 = 0.1.
  const double t = 0.1, step = 1.0 / 11.0;
  for (int32_t k = 0; k < 10; ++k) EXPECT_EQ(s[2 * k], 0.0f) << k;
  for (int32_t j = 0; j < 10; ++j) {
    const double x = j * step;
    const double g = (1 - t * std::max(0.0, 1 - std::fabs(3.1 * x - 1))) *
                     (0.5 + 0.5 * std::sqrt(std::min(1.0, 2.1 * x))) * 0.25 *
                     (x + 3 * std::sqrt(x)) *
                     (0.25 + 0.75 * std::sqrt(std::min(1.0, 42.0 / 13.0 * x)));
    EXPECT_NEAR(s[2 * (10 + j)], g, 2e-6) << j;
  }
  for (int32_t k = 20; k < 32; ++k) EXPECT_EQ(s[2 * k], 1.0f) << k;
  EXPECT_EQ(s[64], 0.0f);
  // f_lo = 0 gives the deepest dip (t = 0.15) with the rise from bin 0.
  std::vector<float> d = ones();
  applyShapedRiseMask(kGeometry, d.data(), 0.0f, 1000.0f);
  EXPECT_EQ(d[0], 0.0f);
  const double x = 3 * step;
  const double deep = (1 - 0.15 * std::max(0.0, 1 - std::fabs(3.1 * x - 1))) *
                      (0.5 + 0.5 * std::sqrt(std::min(1.0, 2.1 * x))) * 0.25 *
                      (x + 3 * std::sqrt(x)) *
                      (0.25 + 0.75 * std::sqrt(std::min(1.0, 42.0 / 13.0 * x)));
  EXPECT_NEAR(d[2 * 3], deep, 2e-6);
}

TEST(BandMasks, BandpassCopyAndSquaredFall) {
  std::vector<float> src(2 * kBins), dst(2 * kBins, -5.0f);
  for (int32_t i = 0; i < 2 * kBins; ++i) src[i] = float(i + 1);
  bandMaskCopy(kGeometry, src.data(), dst.data(), 0.0f, 100.0f, 3000.0f, -1.0f);
  // No narrow-start case: bin 0 x 0 (rise of one bin), bins 1..29 copied,
  // fall from 30 to 32 (x 1, 2/3), bin 32 cleared.
  EXPECT_EQ(dst[0], 0.0f);
  EXPECT_EQ(dst[2], src[2]);
  EXPECT_EQ(dst[58], src[58]);
  EXPECT_EQ(dst[60], src[60]);
  EXPECT_NEAR(dst[62], src[62] * 2.0f / 3.0f, 1e-4);
  EXPECT_EQ(dst[64], 0.0f);
  EXPECT_EQ(src[0], 1.0f);  // the source is not written
  std::vector<float> s = ones();
  applySquaredFallMask(kGeometry, s.data(), 1000.0f, 1300.0f);
  const float want[] = {1.0f, 0.5625f, 0.25f, 0.0625f};  // (1 - j/4)^2
  for (int32_t j = 0; j < 3; ++j) EXPECT_NEAR(s[2 * (10 + j)], want[j], 1e-6) << j;
  EXPECT_EQ(s[2 * 9], 1.0f);  // below the fall: untouched
  for (int32_t k = 13; k < kBins; ++k) EXPECT_EQ(s[2 * k], 0.0f) << k;
}

// The bins a mask clears hold each float times +0, bit for bit (the zero
// of the float's sign, the default NaN of an infinity, a NaN kept), on
// spectra of programme, noise, silence and edge floats (with and without
// infinities and NaNs), for clearings that
// start and end on and off a multiple of four floats: a low-pass's top, a
// band's bottom, the squared fall's top and the shaped rise's bottom.
TEST(BandMasks, ClearedBinsHoldTheProductsByZero) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const float edges[] = {0.0f, -0.0f, 1e-40f, -1e-45f, 3e38f, -3e38f, inf, -inf, nan, -nan, 1.0f};
  uint32_t state = 5;
  auto noise = [&] {
    state = state * 1664525u + 1013904223u;
    return float(int32_t(state >> 8) - (1 << 23)) / float(1 << 20);
  };
  struct Mask {
    const char* name;
    int32_t from, to;  // the bins cleared
    void (*apply)(float*);
  };
  const Mask masks[] = {
      {"low-pass to bin 7", 7, kBins,
       [](float* s) { applyBandMask(kGeometry, s, 0.0f, 0.0f, 500.0f, 700.0f); }},
      {"low-pass to bin 8", 8, kBins,
       [](float* s) { applyBandMask(kGeometry, s, 0.0f, 0.0f, 500.0f, 800.0f); }},
      {"band from bin 5", 0, 5,
       [](float* s) { applyBandMask(kGeometry, s, 500.0f, 900.0f, -1.0f, -1.0f); }},
      {"squared fall to bin 13", 13, kBins,
       [](float* s) { applySquaredFallMask(kGeometry, s, 1000.0f, 1300.0f); }},
      {"shaped rise from bin 6", 0, 6,
       [](float* s) { applyShapedRiseMask(kGeometry, s, 600.0f, 1200.0f); }},
  };
  for (const char* signal : {"programme", "noise", "silence", "edges", "finite edges"}) {
    const std::string name = signal;
    std::vector<float> spectrum(2 * kBins);
    for (int32_t i = 0; i < 2 * kBins; ++i) {
      spectrum[i] = name == "programme" ? 900.0f * std::cos(0.7f * float(i)) / float(1 + i)
                    : name == "noise"   ? noise()
                    : name == "silence" ? (i % 3 == 1 ? -0.0f : 0.0f)
                    : name == "edges"   ? edges[(i * 7) % std::size(edges)]
                                        : edges[(i * 7) % 6];
    }
    for (const Mask& m : masks) {
      std::vector<float> s = spectrum;
      m.apply(s.data());
      for (int32_t i = 2 * m.from; i < 2 * m.to; ++i) {
        volatile float zero = 0.0f;
        const float want = spectrum[i] * zero;
        ASSERT_EQ(std::bit_cast<uint32_t>(s[i]), std::bit_cast<uint32_t>(want))
            << name << ", " << m.name << ": float " << i << " of " << spectrum[i];
      }
    }
  }
}

}  // namespace
}  // namespace clip
}  // namespace quillon
