// A frame whose only overs are the residue the stages' spectral filters
// leave at its ends passes the final clipper unchanged; a real over still
// sets it clipping.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "blocks/clip/final_clipper.h"
#include "clip_runner.h"
#include "clip_signals.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/channel_engine.h"
#include "dsp/fft_block.h"

namespace quillon {
namespace {

constexpr double kCeiling = 32768.0;

struct ResidueCase {
  const char* name;
  double level;       // the programme's peak, of the ceiling
  double endResidue;  // added to the frame's outer samples where Wo < 1e-6
  double overAt;      // Wo where a sample is set over the ceiling (0: none)
  double over;        // by how much, of 32,768
  bool clipped;       // what the arithmetic asks
};

// A residue of a loud frame at its ends adds at most the residue itself
// to the output, since the frame covering the sample with it carries the
// rest of the sample: 1/512 of the frame's peak is let through there, 4
// elsewhere. 0.9 of full scale allows 57.6 at the ends; 0.05 allows the
// 4 of rounding only.
const ResidueCase kCases[] = {
    {"loud frame, the largest end residue measured", 0.9, 27.0, 0.0, 0.0, false},
    {"loud frame, the median end residue", 0.9, 11.0, 0.0, 0.0, false},
    {"loud frame, end residue over 1/512 of its peak", 0.9, 70.0, 0.0, 0.0, true},
    {"quiet frame, a residue not of its level", 0.05, 27.0, 0.0, 0.0, true},
    {"loud frame, just over at the envelope's middle", 0.9, 0.0, 1.0, 8.0, true},
    {"loud frame, end residue and an over at its middle", 0.9, 27.0, 1.0, 8.0, true},
    {"loud frame, an over of 20 where Wo is 0.1", 0.9, 0.0, 0.1, 20.0, true},
};

// Through the interim engine and through the channel drivers.
class ClipEngineFrameEnds : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { installEngineDrivers(GetParam()); }
  void TearDown() override { installEngineDrivers(false); }
};

TEST_P(ClipEngineFrameEnds, EndResidueOfALoudFramePassesAndRealOversAreClipped) {
  clip_test::ClipRunner runner(12);
  runner.useChainWindows();
  const int32_t n = runner.geometry.size;
  const std::vector<float> wo = runner.window;
  for (const ResidueCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<float> frame(n);
    for (int32_t i = 0; i < n; ++i) {
      const double s = c.level * kCeiling * std::sin(2.0 * clip_test::kPi * 997.0 * i / 48000.0);
      const double r = wo[i] < 1e-6 ? c.endResidue : 0.0;
      frame[i] = float(s * wo[i] + r);
    }
    // The over at the frame's middle, or at the rising ramp's first sample
    // whose Wo reaches overAt.
    int32_t overIndex = c.overAt >= 1.0 ? n / 2 : -1;
    for (int32_t i = 0; c.overAt > 0.0 && overIndex < 0; ++i)
      if (wo[i] >= c.overAt) overIndex = i;
    if (overIndex >= 0) frame[overIndex] = float(kCeiling * wo[overIndex] + c.over);
    EXPECT_EQ(exceedsCeiling(n, frame.data(), wo.data(), float(kCeiling), float(kCeiling)),
              c.clipped);

    std::vector<float> rows(2 * kChannelRowStride + 64, 0.0f);
    std::memcpy(rows.data(), frame.data(), sizeof(float) * n);
    FinalClipperCall call;
    call.geometry = &runner.geometry;
    call.inA = call.inB = rows.data();
    call.out = rows.data();
    call.channelCount = 1;
    runner.clipper->process(call);
    if (!c.clipped) {
      EXPECT_EQ(runner.clipper->lastPasses[0], 0);
      for (int32_t i = 0; i < n; ++i) ASSERT_EQ(rows[i], frame[i]) << i;
    } else {
      EXPECT_GT(runner.clipper->lastPasses[0], 0);
      if (overIndex >= 0) {
        EXPECT_LE(std::fabs(rows[overIndex]), kCeiling * wo[overIndex] * (1.0 + 1e-6));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ClipEngineFrameEnds, ::testing::Bool());

}  // namespace
}  // namespace quillon
