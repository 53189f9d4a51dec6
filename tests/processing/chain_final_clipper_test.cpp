// Stage FC in the running chain: engine F brings every block under the
// ceiling, and the settings record reaches it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "chain_path.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/final_clipper_stage.h"
#include "dsp/fft.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace chain_test {
namespace {

struct FcPath {
  explicit FcPath(int32_t threads = 1) : path(1024, threads) {
    ChainStages& s = *path.stages;
    s.enables[kEnCompositeClip] = 0;
    s.enables[kEnFinalClipPreStage] = 1;
    // Each thread's chain has its own clipper.
    for (size_t t = 0; t < path.chains.size(); ++t) {
      auto* c = new FinalClipperStage(nullptr, kJobFinalClipper, 1, 0, s.clipperLinks, 0);
      path.chains[t]->installLocal(kLocalFinalClipper, c);
      if (t == 0) clipper = c;
    }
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

// Stage FC on the final clipper's channel drivers: loud blocks leave within
// 1 dB of the ceiling (there is no clamp after the drivers' last spectral
// limit), with the same bits whether one thread or seven take the blocks.
TEST(ChainFinalClipper, ChannelDriversClipAlikeOnOneAndSevenThreads) {
  createFftSetups();
  installEngineDrivers(true);
  FcPath one(1), seven(7);
  installEngineDrivers(false);
  const float ceiling = 0.98f * 32768.0f;
  for (int32_t b = 0; b < 8; ++b) {
    std::vector<float> x = testBlock(1024, b);
    for (float& v : x) v *= 200000.0f;
    std::vector<float> y = x;
    one.path.runBlock(0, b % 8, x.data());
    seven.path.runBlock(b % 7, b % 8, y.data());
    // Simple mode: strictness 0, so the drivers' final pass runs 2 passes.
    EXPECT_EQ(one.clipper->clipper->lastPasses[0], 2) << b;
    float peak = 0.0f;
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(x[c * kRow + i], y[c * kRow + i]) << b << " " << c << " " << i;
        peak = std::max(peak, std::fabs(x[c * kRow + i]));
      }
    }
    EXPECT_LE(peak, ceiling * 1.122f) << b;
    EXPECT_GT(peak, 0.5f * ceiling) << b;
  }
  releaseFftSetups();
}

}  // namespace
}  // namespace chain_test
}  // namespace quillon
