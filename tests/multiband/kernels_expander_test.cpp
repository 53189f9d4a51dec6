// The expander's boost kernel (member 001) on its edge cases: one group,
// no effect, the punch switched off, a constant level, the spike reduction
// off, overlap 0 and a single-bin level histogram.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernels_rig.h"

namespace quillon {

namespace {

// The constructor switches the expander on and lends the context a raw pointer into `ones`, a
// window that is 1.0 at each position. The kernel works through that pointer, so `ones` must
// neither be resized nor go away while a call can still run. A test changes settings through ex()
// or settings(), fills the rows with levels(), then runs call() and reads gain().
struct ExpanderRig : KernelRig {
  std::vector<float> ones = std::vector<float>(kBandRow, 1.0f);
  ExpanderRig(int32_t n, int32_t overlap) : KernelRig(n, overlap) {
    settings().expanderMode = 1;
    gc->frameWindow = ones.data();
  }
  ExpanderSettings& ex() { return settings().expander; }
  // Signal and per-group level: `quiet` before group `stepGroup`, `loud`
  // from it on.
  void levels(int32_t ch, float quiet, float loud, int32_t stepGroup) {
    // A group is eight samples, so both rows step at the same place. With 1024 samples and
    // stepGroup 40, samples 0 to 319 and groups 0 to 39 are quiet, and sample 320 and group 40
    // start the loud part. A stepGroup of 0 makes the whole frame loud and leaves `quiet` unused.
    const int32_t n = gc->blockSize;
    for (int32_t i = 0; i < n; ++i) row(signal, ch)[i] = i / 8 < stepGroup ? quiet : loud;
    for (int32_t k = 0; k < n / 8; ++k) row(held, ch)[k] = k < stepGroup ? quiet : loud;
  }
  void call(int32_t ch) {
    // Preparing on each call puts settings changed since construction, or between two calls, in
    // place before the kernel runs.
    gc->prepareKernels();
    multibandKernelExpander(*gc, ch, 0);
  }
  const float* gain(int32_t ch) { return gc->gainCurve[ch]; }
};

TEST(MultibandExpander, OneGroupGivesOneGain) {
  ExpanderRig rig(8, 4);
  rig.levels(0, 1000.0f, 1000.0f, 0);
  rig.call(0);
  for (int32_t j = 1; j < 8; ++j) EXPECT_EQ(rig.gain(0)[j], rig.gain(0)[0]) << j;
  // The loop above would pass if all eight gains were the same infinity, so finiteness needs its
  // own check.
  EXPECT_TRUE(std::isfinite(rig.gain(0)[0]));
}

TEST(MultibandExpander, NoEffectGivesUnity) {
  // Either setting at zero must remove the effect by itself, so each gets a fresh rig with the
  // other left at its default. The level still steps up at group 64 of 128, which gives the kernel
  // a rise it could boost.
  for (bool byScale : {false, true}) {
    ExpanderRig rig(1024, 512);
    if (byScale) {
      rig.settings().effectScale = 0.0f;
    } else {
      rig.ex().multiplier = 0.0f;
    }
    rig.levels(0, 100.0f, 20000.0f, 64);
    rig.call(0);
    for (int32_t i = 0; i < 1024; ++i) ASSERT_EQ(rig.gain(0)[i], 1.0f) << i;
  }
}

TEST(MultibandExpander, PunchOffLetsTheBoostThrough) {
  ExpanderRig rig(1024, 512);
  rig.ex().punchOn = 0;
  rig.levels(0, 100.0f, 20000.0f, 40);
  rig.call(0);
  const KernelChannelWords& m = rig.gc->kernelWords[0];
  EXPECT_EQ(m.reportGain, m.committedGain) << "gated boost = initial boost";
  EXPECT_GT(m.committedGain, 0.0f) << "a rise of the level boosts";
}

TEST(MultibandExpander, ConstantLevelNeverPunches) {
  ExpanderRig rig(1024, 512);
  // One rig serves all three frames, so the second and third start from the state the previous one
  // left, and a slow build-up would show.
  for (int32_t frame = 0; frame < 3; ++frame) {
    rig.levels(0, 5000.0f, 5000.0f, 0);
    rig.call(0);
    for (int32_t k = 0; k < 128; ++k) ASSERT_EQ(rig.gc->expander.punchCurve[0][k], 0.0f) << k;
    EXPECT_EQ(rig.gc->kernelWords[0].committedGain, 0.0f) << "the gated boost never rises";
    for (int32_t i = 0; i < 1024; ++i) ASSERT_EQ(rig.gain(0)[i], 1.0f) << i;
  }
}

TEST(MultibandExpander, SpikeReductionOffLeavesItsState) {
  ExpanderRig rig(1024, 512);
  rig.ex().bigSpikeRemoval = 10.0f;
  rig.levels(0, 100.0f, 20000.0f, 30);
  rig.call(0);
  EXPECT_EQ(rig.gc->expander.words[0].spikeSpreadValue, 0.0f);
  EXPECT_EQ(rig.gc->expander.words[0].spikeSpreadStep, 0.0f);
  for (int32_t k = 0; k < 128; ++k) ASSERT_EQ(rig.gc->expander.spikeSpread[0][k], 0.0f);
  rig.ex().bigSpikeRemoval = 1.0f;
  // The rows are not refilled, so the setting is the only input the test changes between the two
  // calls.
  rig.call(0);
  EXPECT_GT(rig.gc->expander.words[0].spikeSpreadValue, 0.0f) << "on: the spread runs";
}

TEST(MultibandExpander, OverlapZeroUsesThisFramesPeaksOnly) {
  ExpanderRig rig(512, 0);
  rig.levels(0, 100.0f, 20000.0f, 20);
  rig.call(0);
  for (int32_t k = 0; k < 64; ++k) {
    ASSERT_EQ(rig.gc->expander.overlapFade[k], 1.0f) << k;
    ASSERT_EQ(rig.gc->expander.delayedOverlapFade[k], 1.0f) << k;
  }
  for (int32_t i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(rig.gain(0)[i])) << i;
}

TEST(MultibandExpander, SingleLevelBinGivesTheDetectionOffset) {
  const float offsets[] = {-0.3f, 0.0f, 0.5f};
  for (float offset : offsets) {
    // A new rig for each offset keeps the state of one run out of the next.
    ExpanderRig rig(1024, 512);
    rig.ex().dynamicsDetection = offset;
    rig.levels(0, 3000.0f, 3000.0f, 0);  // every group in bin 23
    rig.call(0);
    // The expected weight is 1 + offset clamped to 0..1: -0.3 gives 0.7, 0 gives 1, and 0.5 gives
    // 1.5, which is cut to 1.
    EXPECT_FLOAT_EQ(rig.gc->expander.words[0].detectionWeight,
                    std::min(std::max(1.0f + offset, 0.0f), 1.0f))
        << offset;
  }
}

}  // namespace

}  // namespace quillon
