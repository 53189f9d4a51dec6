// A frame whose only overs are the residue the stages' spectral filters
// leave at its ends passes the final clipper unchanged; one of bass alone
// whose residue passes the ends' tolerance passes with its ends held; a
// real over, or such ends on a frame with mids or highs, still sets it
// clipping.

#include <gtest/gtest.h>

#include <algorithm>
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

// What the clipper does with the frame.
enum class Outcome {
  kPasses,    // unchanged, bit for bit
  kEndsHeld,  // the channel drivers hold its ends (the interim engine clips it)
  kClipped,   // the engines clip it
};

struct ResidueCase {
  const char* name;
  double hz;          // the programme: a tone
  double level;       // its peak, of the ceiling
  double beside;      // a 1 kHz tone beside it, of its level (0: none)
  double endResidue;  // added to the frame's outer samples where Wo < 1e-6
  double overAt;      // Wo where a sample is set over the ceiling (0: none)
  double over;        // by how much, of 32,768
  Outcome outcome;    // what the arithmetic asks
};

// A residue of a loud frame at its ends adds at most the residue itself
// to the output, since the frame covering the sample with it carries the
// rest of the sample: 1/512 of the frame's peak is let through there, 4
// elsewhere. 0.9 of full scale allows 57.6 at the ends; 0.05 allows the
// 4 of rounding only. A frame of bass alone (a 100 Hz tone; 1 kHz 10 dB
// under it is no longer that) over at its ends alone keeps them within
// 1/512 of the ceiling (64): 40 passes as it is, 70 is held to 64.
const ResidueCase kCases[] = {
    {"loud frame, the largest end residue measured", 997, 0.9, 0, 27, 0, 0, Outcome::kPasses},
    {"loud frame, the median end residue", 997, 0.9, 0, 11, 0, 0, Outcome::kPasses},
    {"loud frame, end residue over 1/512 of its peak", 997, 0.9, 0, 70, 0, 0, Outcome::kClipped},
    {"quiet frame, a residue not of its level", 997, 0.05, 0, 27, 0, 0, Outcome::kClipped},
    {"loud frame, just over at the envelope's middle", 997, 0.9, 0, 0, 1, 8, Outcome::kClipped},
    {"loud frame, end residue and an over at its middle", 997, 0.9, 0, 27, 1, 8, Outcome::kClipped},
    {"loud frame, an over of 20 where Wo is 0.1", 997, 0.9, 0, 0, 0.1, 20, Outcome::kClipped},
    {"bass tone, end residue under 1/512 of the ceiling", 100, 0.4, 0, 40, 0, 0,
     Outcome::kEndsHeld},
    {"bass tone, end residue over 1/512 of the ceiling", 100, 0.4, 0, 70, 0, 0, Outcome::kEndsHeld},
    {"bass tone, end residue and an over at its middle", 100, 0.4, 0, 70, 1, 8, Outcome::kClipped},
    {"bass tone with 1 kHz 10 dB under it, end residue", 100, 0.4, 0.316, 70, 0, 0,
     Outcome::kClipped},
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
      const double t = 2.0 * clip_test::kPi * i / 48000.0;
      const double s = c.level * kCeiling * (std::sin(c.hz * t) + c.beside * std::sin(1000.0 * t));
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
              c.outcome != Outcome::kPasses);

    std::vector<float> rows(2 * kChannelRowStride + 64, 0.0f);
    std::memcpy(rows.data(), frame.data(), sizeof(float) * n);
    FinalClipperCall call;
    call.geometry = &runner.geometry;
    call.inA = call.inB = rows.data();
    call.out = rows.data();
    call.channelCount = 1;
    runner.clipper->process(call);
    const bool drivers = GetParam();
    if (c.outcome == Outcome::kPasses) {
      EXPECT_EQ(runner.clipper->lastPasses[0], 0);
      for (int32_t i = 0; i < n; ++i) ASSERT_EQ(rows[i], frame[i]) << i;
    } else if (c.outcome == Outcome::kEndsHeld && drivers) {
      // The engines do not run; the ends lie within the ceiling under the
      // window + 1/512 of it, the rest of the frame as it came.
      EXPECT_EQ(runner.clipper->lastPasses[0], 0);
      for (int32_t i = 0; i < n; ++i) {
        const double bound = kCeiling * wo[i] + (wo[i] < 0.0625 ? kCeiling / 512.0 : 4.0);
        const double want = std::clamp(double(frame[i]), -bound, bound);
        ASSERT_NEAR(rows[i], want, 1e-3 * bound) << i;
      }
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
