// The stereo image stage of the chain: its image and its L-R effects each
// run and are listened to on their own switches.

#include "blocks/stereo/stereo_stages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "dsp/block_controls.h"
#include "dsp/chain_stage.h"
#include "overlap_fixture.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace {

// One call of `stage` over the two channel rows of `rows`, in place.
template <typename Stage>
void processInPlace(Stage& stage, OverlapFixture& f, std::vector<float>& staticBuffer,
                    std::vector<float>& rows, BlockControls& controls) {
  StageCall call{};
  call.geometry = &f.geometry;
  call.workspace = &f.workspace;
  call.staticBuffer = staticBuffer.data();
  call.pool = f.pool.get();
  call.in = call.out = rows.data();
  call.n = f.size();
  call.channels = 2;
  call.toggle = &f.toggle;
  call.controls = &controls;
  stage.process(call);
}

// Turning the side signal by 180 degrees (L-R phase 1.0, boost 1.0) swaps
// the channels; the image, with every effect at its identity, keeps them.
TEST(StereoSectionStage, ImageAndSideEffectsEachOnTheirOwnSwitches) {
  struct Case {
    uint8_t imageOn, sideOn, imageDiff, sideDiff, hear;
    const char* expect;  // "in", "swap", "in-swap", "zero"
  };
  const Case cases[] = {
      {0, 1, 0, 0, 1, "swap"},     // the L-R effects act without the image
      {0, 1, 0, 1, 1, "in-swap"},  // their difference: what they took away
      {0, 1, 0, 1, 0, "swap"},     // hear buttons off: no listening
      {1, 1, 0, 1, 1, "in-swap"},  // the image's own switch off, L-R's on
      {1, 1, 1, 0, 1, "zero"},     // the neutral image's difference, then swapped
      {1, 0, 0, 1, 1, "zero"},     // L-R inactive, yet listened to: nothing taken away
      {1, 0, 0, 0, 1, "in"},
  };
  OverlapFixture f(11);
  const int32_t n = f.size();
  std::vector<float> staticBuffer(2 * n + 64);
  for (const Case& c : cases) {
    StereoSectionStage stage(StereoSectionStage::kImage);
    StereoImageSettings& s = stage.copy;
    s.enabled = c.imageOn;
    s.phaseFactor = s.widthFactor = s.limitAngle = s.centreAngle = 1.0f;
    s.extraPhaseShift = s.monoOrStereoOnly = 0.0f;
    s.difference = c.imageDiff;
    s.sideEffectsOn = c.sideOn;
    s.sideDifference = c.sideDiff;
    s.sidePhase = 1.0f;
    s.sideBoost = 1.0f;
    // Tones on bins below Nyquist, so the turn acts on all of them.
    std::vector<float> rows(2 * kChannelRowStride, 0.0f);
    for (int32_t i = 0; i < n; ++i) {
      rows[i] = float(5000.0 * std::sin(2 * M_PI * 10 * i / n));
      rows[kChannelRowStride + i] = float(3000.0 * std::sin(2 * M_PI * 33 * i / n));
    }
    const std::vector<float> in = rows;
    BlockControls controls{};
    controls.hearButtons = c.hear;
    processInPlace(stage, f, staticBuffer, rows, controls);
    const std::string e = c.expect;
    for (int32_t i = 0; i < n; ++i) {
      const double l = in[i], r = in[kChannelRowStride + i];
      double wl = l, wr = r;
      if (e == "swap") std::swap(wl, wr);
      if (e == "in-swap") wl = l - r, wr = r - l;
      if (e == "zero") wl = wr = 0.0;
      // The band limiter's 256-point frames leave under 2e-3 of the level.
      ASSERT_NEAR(rows[i], wl, 15.0) << e << " " << i;
      ASSERT_NEAR(rows[kChannelRowStride + i], wr, 15.0) << e << " " << i;
    }
    for (int32_t k = 0; k < kScratchCount; ++k) EXPECT_EQ(f.pool->ss_inuse[k], 0) << e << k;
  }
}

// Switched on at the record's start values (width and phase at 100 %), the
// stereo image leaves the programme's image as it is: the side-to-mid
// ratio and the L/R correlation of partly correlated noise come out as
// they went in, computed in double precision over the frame's middle.
TEST(StereoSectionStage, ImageAtItsStartValuesKeepsTheImage) {
  auto record = std::make_unique<ProcessingSettings>();
  record->PARAM_StereoImage_Enabled = 1;
  StereoSectionStage stage(StereoSectionStage::kImage);
  stage.bindRecord(record.get());
  ASSERT_TRUE(stage.enable);
  OverlapFixture f(11);
  const int32_t n = f.size();
  std::vector<float> staticBuffer(2 * n + 64);
  std::vector<float> rows(2 * kChannelRowStride, 0.0f);
  uint32_t state = 12345u;
  auto white = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  };
  for (int32_t i = 0; i < n; ++i) {
    const double shared = white(), left = white(), right = white();
    rows[i] = float(8000.0 * (shared + 0.5 * left));
    rows[kChannelRowStride + i] = float(8000.0 * (shared + 0.5 * right));
  }
  const std::vector<float> in = rows;
  BlockControls controls{};
  processInPlace(stage, f, staticBuffer, rows, controls);
  struct Image {
    double sideToMidDb, correlation;
  };
  auto imageOf = [&](const std::vector<float>& x) {
    double mm = 0, ss = 0, ll = 0, rr = 0, lr = 0;
    for (int32_t i = n / 4; i < 3 * n / 4; ++i) {
      const double l = x[i], r = x[kChannelRowStride + i];
      mm += 0.25 * (l + r) * (l + r);
      ss += 0.25 * (l - r) * (l - r);
      ll += l * l, rr += r * r, lr += l * r;
    }
    return Image{10.0 * std::log10(ss / mm), lr / std::sqrt(ll * rr)};
  };
  const Image a = imageOf(in), b = imageOf(rows);
  EXPECT_NEAR(b.sideToMidDb, a.sideToMidDb, 0.1);
  EXPECT_NEAR(b.correlation, a.correlation, 0.005);
}

}  // namespace
}  // namespace quillon
