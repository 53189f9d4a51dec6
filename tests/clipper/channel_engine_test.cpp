// The channel engine's masking levels against a brute-force search, and a
// frame of one of the FFT's extra sizes.

#include "clipper/engine/channel_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "clip_runner.h"
#include "clip_signals.h"

namespace quillon {
namespace {

TEST(ClipEngineMasking, LevelsAreTheLargestMagnitudesOfTheirNeighbourhoods) {
  const int32_t bins = 1025;
  std::vector<float> mag(bins);
  uint32_t state = 99;
  for (float& m : mag) {
    state = state * 1664525u + 1013904223u;
    m = float(state >> 8);
  }
  std::vector<float> narrow(bins), wide(bins);
  std::vector<int32_t> queue(bins);
  for (int32_t shift : {5, 6}) {
    maskingLevels(bins, mag.data(), shift, false, narrow.data(), wide.data(), queue.data());
    for (int32_t k = 0; k < bins; ++k) {
      const int32_t half = 1 + k / (1 << shift);
      float n = 0.0f, w = 0.0f;
      for (int32_t j = std::max(0, k - half); j <= std::min(bins - 1, k + half); ++j)
        n = std::max(n, mag[j]);
      for (int32_t j = k / 8; j <= std::min(bins - 1, k + 1); ++j) w = std::max(w, mag[j]);
      ASSERT_EQ(narrow[k], n) << shift << " " << k;
      ASSERT_EQ(wide[k], w) << shift << " " << k;
    }
  }
  maskingLevels(bins, mag.data(), 5, true, narrow.data(), wide.data(), queue.data());
  for (int32_t k = 0; k < bins; ++k) {
    ASSERT_EQ(narrow[k], mag[k]);
    ASSERT_EQ(wide[k], mag[k]);
  }
}

TEST(ClipEngineMasking, ExtraFftSizeIsClippedWithTheSpectralLimit) {
  // 2,352 samples (an extra FFT size, no power of two): the engine runs its
  // passes and the ceiling holds under the frame window.
  clip_test::ClipRunner runner;
  const int32_t n = 2352;
  std::vector<float> window(n);
  for (int32_t i = 0; i < n; ++i)
    window[i] = float(std::pow(std::sin(clip_test::kPi * i / n), 2.0));
  WindowSet windows{};
  windows.first = window.data();
  windows.size = n;
  FrameGeometry g = runner.geometry;
  g.size = n;
  g.overlap = g.overlap2 = n / 2;
  g.order = 12;
  g.windows = &windows;
  std::vector<float> rows(2 * 4224, 0.0f);
  for (int32_t i = 0; i < n; ++i)
    rows[i] = float(3.0 * 32768.0 * std::sin(2 * clip_test::kPi * 440.0 * i / 48000.0)) * window[i];
  FinalClipperCall call;
  call.geometry = &g;
  call.inA = call.inB = rows.data();
  call.out = rows.data();
  call.channelCount = 1;
  ASSERT_TRUE(runner.clipper->process(call));
  EXPECT_GT(runner.clipper->lastPasses[0], 0);
  for (int32_t i = 0; i < n; ++i) ASSERT_LE(std::fabs(rows[i]), 32768.0f * window[i] * 1.0001f);
}

TEST(ClipEngineMasking, FrameLargerThanAChannelRowIsNotCopied) {
  // Channel rows are 4,224 floats apart: a frame of 8,192 cannot be laid
  // out in them, so the call writes nothing past its rows and reports it.
  clip_test::ClipRunner runner(13);
  std::vector<float> rows(2 * 4224 + 64, 1.0f);
  rows[2 * 4224 + 10] = -7.0f;
  FinalClipperCall call;
  call.geometry = &runner.geometry;
  call.inA = call.inB = rows.data();
  call.out = rows.data();
  call.channelCount = 2;
  EXPECT_FALSE(runner.clipper->process(call));
  EXPECT_EQ(rows[2 * 4224 + 10], -7.0f);
}

}  // namespace
}  // namespace quillon
