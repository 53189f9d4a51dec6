// The multiband stages in the chain: which object each slot holds, the
// user's reset actions and the band display.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "multiband/stage/multiband_compressor.h"
#include "processing/chain/chain_stages.h"
#include "processing/display/display_sources.h"
#include "processing/frame_work.h"
#include "processing/multiband_views.h"

namespace quillon {

namespace {

struct Built {
  FrameWork fw;
  std::unique_ptr<ChainStages> stages;
  explicit Built(bool lowLatency) : fw(lowLatency), stages(buildChainStages(fw)) {}
  MultibandCompressor* multiband(StageSlot slot) const {
    return dynamic_cast<MultibandCompressor*>(stages->slots[slot]);
  }
};

TEST(MultibandInChain, EachStageRunsItsObject) {
  struct Row {
    StageSlot slot;
    int32_t jobBase;
  } rows[] = {{kSlotMultibandNd, 20},   {kSlotMultibandPe, 80},   {kSlotMultibandBass, 90},
              {kSlotMicMultiband, 100}, {kSlotMultibandAgc, 110}, {kSlotMultiband1, 30},
              {kSlotMultiband2, 60}};
  for (bool lowLatency : {false, true}) {
    Built b(lowLatency);
    for (const Row& r : rows) {
      MultibandCompressor* m = b.multiband(r.slot);
      ASSERT_NE(m, nullptr) << r.slot << (lowLatency ? " low latency" : " normal");
      EXPECT_EQ(m->jobBase(), r.jobBase);
      EXPECT_EQ(b.stages->kinds[r.slot].compressor, m) << "the chain calls it as a compressor";
    }
    for (StageSlot s : {kSlotPostAgcGain, kSlotSecondSinglebandGain})
      EXPECT_NE(dynamic_cast<WidebandGain*>(b.stages->slots[s]), nullptr) << s;
  }
}

TEST(MultibandInChain, ResetActionsReachTheirStages) {
  Built b(false);
  struct Row {
    int32_t reason;
    int32_t asked;
  } rows[] = {{kMultibandResetMenu, 5},
              {kMultibandResetPresetLoad, 2},
              {kMultibandResetAll, 5},
              {20464, 1},
              {20473, 1},
              {20474, 0},
              {21115, 1},
              {21342, 1},
              {12345, 0}};
  for (const Row& r : rows)
    EXPECT_EQ(resetMultibandStates(b.stages.get(), r.reason), r.asked) << r.reason;
  EXPECT_EQ(resetMultibandStates(nullptr, kMultibandResetMenu), 0);
}

// After a block of Multiband 1 the band display reads its band count, its
// fresh curves (once), and responses that add up to the drive.
TEST(MultibandInChain, BandDisplayShowsTheStagesCurves) {
  Built b(false);
  MultibandCompressor* m = b.multiband(kSlotMultiband1);
  ASSERT_NE(m, nullptr);
  createFftSetups();
  WindowSet windows{};
  allocThreadBuffers(&windows, false);
  auto pool = std::make_unique<ScratchPool>();
  FrameGeometry g{};
  g.windows = &windows;
  g.pool = pool.get();
  g.update(4096, 2048, 12, 48000.0f);
  m->settings().bandCount = 4;
  m->settings().scale = 2.0f;
  std::vector<float> rows(2 * kChannelRowStride, 100.0f);
  m->run(g, nullptr, 2, false, rows.data(), 2);

  BandSource source;
  EXPECT_FALSE(readBandDisplay(b.stages.get(), 12345, source));
  ASSERT_TRUE(readBandDisplay(b.stages.get(), 20477, source));  // Multiband 1's display
  EXPECT_EQ(source.changed.exchange(0), 1);
  EXPECT_EQ(source.bandCount, 4);
  EXPECT_FLOAT_EQ(source.sampleRate, 48000.0f);
  EXPECT_FLOAT_EQ(source.referenceLevel, 2.0f);
  EXPECT_EQ(source.responseCount, 2049);
  for (int32_t k = 0; k < source.responseCount; k += 64) {
    double sum = 0;
    for (int32_t band = 0; band < 4; ++band)
      sum += double(source.responses[0][band][k]) * source.responses[1][band][k];
    EXPECT_NEAR(sum, 2.0, 1e-5) << k;
  }
  ASSERT_TRUE(readBandDisplay(b.stages.get(), 20477, source));
  EXPECT_EQ(source.changed.load(), 0) << "unchanged curves are not announced again";
  freeWindowSet(&windows);
  releaseFftSetups();
}

}  // namespace

}  // namespace quillon
