// Stage FC in the running chain: engine F brings every block under the
// ceiling, and the settings record reaches it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "chain_path.h"
#include "clipper/final_clipper_stage.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace chain_test {
namespace {

struct FcPath {
  FcPath() : path(1024, 1) {
    ChainStages& s = *path.stages;
    s.enables[kEnCompositeClip] = 0;
    s.enables[kEnFinalClipPreStage] = 1;
    clipper = new FinalClipperStage(nullptr, kJobFinalClipper, 1, 0, s.clipperLinks, 0);
    path.chains[0]->installLocal(kLocalFinalClipper, clipper);
  }
  Path<false> path;
  FinalClipperStage* clipper;
};

// Every sample of the block after the chain, against the simple-mode
// ceiling of stage FC: 0.98 x 32,768.
TEST(ChainFinalClipper, LoudBlocksLeaveUnderTheCeiling) {
  FcPath fc;
  const float ceiling = 0.98f * 32768.0f;
  for (int32_t b = 0; b < 4; ++b) {
    std::vector<float> x = testBlock(1024, b);
    float inputPeak = 0.0f;
    for (float& v : x) {
      v *= 200000.0f;
      inputPeak = std::max(inputPeak, std::fabs(v));
    }
    ASSERT_GT(inputPeak, 2.0f * ceiling);
    fc.path.runBlock(0, b % 8, x.data());
    float peak = 0.0f;
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t i = 0; i < 1024; ++i) peak = std::max(peak, std::fabs(x[c * kRow + i]));
    }
    EXPECT_LE(peak, ceiling * 1.0001f) << b;
    EXPECT_GT(peak, 0.5f * ceiling) << b;
  }
}

// With composite clipping the clipper runs in the output pass instead, in
// full mode: its ceiling is the full 32,768, which FC's simple mode never
// reaches.
TEST(ChainFinalClipper, CompositeClippingMovesTheClipperToTheOutputPass) {
  FcPath fc;
  fc.path.stages->enables[kEnCompositeClip] = 1;
  fc.path.stages->enables[kEnFinalClipPreStage] = 0;
  std::vector<float> x = testBlock(1024, 0);
  for (float& v : x) v *= 200000.0f;
  fc.path.runBlock(0, 0, x.data());
  float peak = 0.0f;
  for (int32_t i = 0; i < 1024; ++i) peak = std::max(peak, std::fabs(x[i]));
  EXPECT_LE(peak, 32768.0f * 1.0001f);
  EXPECT_GT(peak, 0.99f * 32768.0f);
}

}  // namespace
}  // namespace chain_test
}  // namespace quillon
