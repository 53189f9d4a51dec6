// The side-spectrum analysis and the spectral envelope spreading.

#include "clipper/stages/side_spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "../clip_signals.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"

namespace quillon {
namespace clip_test {
namespace {

// The difference of two tones measured against a double-precision DFT, by
// clip mode: modes up to 3 analyse, 4 and up do not; the joint magnitude
// only below 2 with the reference and the cleanup at 1.
TEST(SideSpectrum, DifferenceSpectrumAndJointMagnitudeByMode) {
  createFftSetups();
  {
    const int32_t order = 10, n = 1 << order;
    std::vector<float> block(2 * kChannelRowStride, 0.0f);
    for (int32_t i = 0; i < n; ++i) {
      block[i] = float(1000.0 * std::sin(2 * kPi * 12.0 * i / n));
      block[kChannelRowStride + i] = float(500.0 * std::cos(2 * kPi * 40.0 * i / n));
    }
    struct Case {
      int32_t mode;
      bool reference;
      int32_t cleanup;
      bool side, joint;
    } cases[] = {{0, true, 1, true, true},   {1, true, 1, true, true},  {1, false, 1, true, false},
                 {1, true, 0, true, false},  {2, true, 1, true, false}, {3, true, 1, true, false},
                 {4, true, 1, false, false}, {7, true, 1, false, false}};
    for (const Case& c : cases) {
      SideSpectrum s;
      s.analyse(block.data(), order, c.mode, c.reference, c.cleanup);
      EXPECT_EQ(s.sideAnalysisOn, c.side ? 1 : 0) << c.mode;
      EXPECT_EQ(s.jointSpectrumOn, c.joint ? 1 : 0) << c.mode;
      if (!c.side) continue;
      // Channel 1 - channel 0: -1000 sin at bin 12 (DFT -i x -n/2 x 1000 ...),
      // 500 cos at bin 40.
      for (int32_t k : {0, 12, 13, 40, n / 2}) {
        std::complex<double> x = 0.0;
        for (int32_t i = 0; i < n; ++i)
          x += double(block[kChannelRowStride + i] - block[i]) *
               std::polar(1.0, -2 * kPi * double(k) * i / n);
        EXPECT_NEAR(s.side[2 * k], x.real(), 0.05) << k;
        EXPECT_NEAR(s.side[2 * k + 1], x.imag(), 0.05) << k;
      }
      if (!c.joint) continue;
      EXPECT_NEAR(s.joint[2 * 12], 1000.0 * n / 2, 1.0);
      EXPECT_NEAR(s.joint[2 * 40], 500.0 * n / 2, 1.0);
      EXPECT_EQ(s.joint[2 * 40], s.joint[2 * 40 + 1]);
      EXPECT_NEAR(s.joint[2 * 20], 0.0, 0.1);
    }
  }
  releaseFftSetups();
}

// Slopes by mode and order, and a single bin spreading both ways with
// factors min(f, r) per bin (double-precision reference).
TEST(SpreadSpectrum, SlopesAndSingleBin) {
  struct Case {
    int32_t mode;
    int32_t order;
    bool alternative;
    double r;  // 0: unchanged
  } cases[] = {{12, 12, false, 0.2025}, {12, 9, false, std::pow(0.2025, 8.0)},
               {11, 12, false, 0.16},   {13, 11, false, 0.0625},
               {5, 12, false, 0.0},     {2, 12, false, 0.0},
               {4, 12, true, 0.5},      {2, 12, true, 0.25}};
  for (const Case& c : cases) {
    const int32_t n = 1 << c.order, h = n / 2, at = h / 2 + 3;
    std::vector<float> s(n + 2, 0.0f);
    s[2 * at] = s[2 * at + 1] = 100.0f;
    std::vector<float> before = s;
    spreadSpectrum(s.data(), c.order, 48000.0f, c.alternative, c.mode);
    if (c.r == 0.0) {
      EXPECT_EQ(s, before) << c.mode;
      continue;
    }
    // Reference: the same two passes in double.
    std::vector<double> y(h);
    const double step = 2.0 * c.r / h;
    const double lower = c.alternative ? 1.0 : 0.0;
    const int32_t k0 = c.alternative ? ((int32_t(3000.0 * n / 48000.0) + 4) & ~7) : 0;
    double e = 0.0, f = 0.0;
    for (int32_t k = k0; k < h; ++k) {
      y[k] = std::max(double(before[2 * k]), e - lower);
      e = std::min(f, c.r) * y[k];
      f += step;
    }
    for (int32_t k = h - 1; k >= k0; --k) {
      y[k] = std::max(y[k], e - lower);
      e = std::min(f, c.r) * y[k];
      f -= step;
    }
    for (int32_t k = 0; k < h; ++k) {
      // f accumulates in single precision: the product of many factors drifts.
      EXPECT_NEAR(s[2 * k], y[k], 2e-3 * y[k] + 1e-30) << c.mode << " " << k;
      EXPECT_EQ(s[2 * k], s[2 * k + 1]);
    }
    EXPECT_GT(s[2 * (at + 1)], 0.0f) << c.mode;
    EXPECT_GT(s[2 * (at - 1)], 0.0f) << c.mode;
    EXPECT_LT(s[2 * (at + 1)], 100.0f * c.r * 1.0001) << c.mode;
  }
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
