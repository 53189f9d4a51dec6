/*
 * Checks that the dynamics frame view carries over a geometry's sizes, windows and pool, then runs
 * one two-channel block through the engine. The fixture owns the windows and pool; the geometry
 * only points at them, so it must not outlive the fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "processing_fixture.h"

namespace quillon {

namespace {

struct GeometryFixture {
  WindowSet windows{};
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  FrameGeometry geometry{};
  GeometryFixture() {
    allocThreadBuffers(&windows, false);
    geometry.windows = &windows;
    geometry.pool = pool.get();
    geometry.update(4096, 2048, 12, 48000.0f);
  }
  ~GeometryFixture() { freeWindowSet(&windows); }
};

TEST(EngineOnGeometry, FrameViewTakesWindowsAndPool) {
  GeometryFixture g;
  DynamicsFrame f = dynamicsFrameOf(g.geometry);
  EXPECT_EQ(f.frameSize, 4096);
  EXPECT_EQ(f.frameHop, 2048);
  EXPECT_EQ(f.order, 12);
  // A hop of 2048 is exactly half of 4096, not over it, so the flag is 0.
  EXPECT_EQ(f.hopOverHalf, 0);
  EXPECT_EQ(f.frameWindow, g.windows.Wo);
  EXPECT_EQ(f.synthesisWindow, g.windows.Wc);
  EXPECT_EQ(f.scratch.pool, g.pool.get());
}

TEST(EngineOnGeometry, BlockReturnsEveryScratchBuffer) {
  GeometryFixture g;
  ProcessingFixture p(4096, 2048, 12);
  // Channels lie one after another: channel 1 starts at kChannelStride, not at 4096.
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 4096; ++i) p.samples[c * kChannelStride + i] = 1000.0f;
  p.engine->process(nullptr, &g.geometry, p.samples.data(), 2, &p.direction);
  // A nonzero entry means a buffer was still held after the block.
  for (int k = 0; k < kScratchCount; ++k) ASSERT_EQ(g.pool->ss_inuse[k], 0) << k;
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 4096; ++i)
      ASSERT_TRUE(std::isfinite(p.samples[c * kChannelStride + i])) << i;
}

}  // namespace

}  // namespace quillon
