// The wideband gain computer (the post-AGC and second single-band
// compressors) with its real kernels: a loud tone loses level as the ratio
// asks, and a ratio of 1 leaves it as it is.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "stage_fixture.h"

namespace quillon {

namespace {

// Level change in dB of a tone of `amplitude` over the first half of the
// last of eight frames (the part before the hop point, which the next frame
// does not process again).
double toneChangeDb(float ratio, float amplitude) {
  StageFixture f;
  auto gc = std::make_unique<WidebandGain>(0);
  gc->ownBand.ratio = ratio;
  gc->ownBand.knee = 0.0f;
  gc->ownBand.threshold = 3000.0f;
  gc->ownBand.attackMs = 1.0f;
  gc->ownBand.releaseMs = 200.0f;
  const int32_t n = f.size();
  double in = 0.0, out = 0.0;
  uint8_t direction = 0;
  for (int32_t frame = 0; frame < 8; ++frame) {
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < n; ++i)
        f.rows[static_cast<size_t>(c * kBandRow + i)] =
            amplitude * std::sin(0.05f * static_cast<float>(i + frame * n / 2));
    if (frame == 7)
      for (int32_t i = 0; i < n / 2; ++i) in += std::pow(f.rows[static_cast<size_t>(i)], 2.0f);
    gc->run(nullptr, f.geometry, f.rows.data(), 2, &direction);
    if (frame == 7) {
      for (int32_t i = 0; i < n / 2; ++i) out += std::pow(f.rows[static_cast<size_t>(i)], 2.0f);
    }
  }
  EXPECT_EQ(f.freeBuffers(), kScratchCount);
  return 10.0 * std::log10(out / in);
}

TEST(MultibandKernels, WidebandCompressorFollowsItsRatio) {
  const double unity = toneChangeDb(1.0f, 30000.0f);
  const double two = toneChangeDb(2.0f, 30000.0f);
  const double eight = toneChangeDb(8.0f, 30000.0f);
  const double quiet = toneChangeDb(8.0f, 1000.0f);
  EXPECT_NEAR(unity, 0.0, 1e-4) << "ratio 1 changes nothing";
  EXPECT_NEAR(quiet, 0.0, 1e-4) << "below the threshold nothing changes";
  EXPECT_LT(two, -3.0) << "ratio 2 on a tone 20 dB over the threshold";
  EXPECT_LT(eight, two - 3.0) << "ratio 8 reduces more than ratio 2";
  RecordProperty("ratio_2_db", std::to_string(two));
  RecordProperty("ratio_8_db", std::to_string(eight));
}

}  // namespace

}  // namespace quillon
