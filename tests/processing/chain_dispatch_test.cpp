// Each block keeps the settings it was dispatched with, while the settings
// side has long moved on to the next blocks.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "chain_path.h"

namespace quillon {

namespace {

using namespace chain_test;

constexpr int32_t kDispatchFrame = 1024;

// What the staging copy holds for one block: a value (the pre-amplifier),
// a stage enable (SB2, a x3 stage) and a block control (the bypass).
struct Settings {
  float preAmp;
  uint8_t sb2;
  uint8_t bypass;
};

void stage(ChainStages& s, const Settings& v) {
  s.preAmpGain = v.preAmp;
  s.enables[kEnSecondSinglebandGain] = v.sb2;
  s.controls.globalBypass = v.bypass;
}

TEST(ChainDispatch, BlocksInFlightKeepTheSettingsTheyWereDispatchedWith) {
  FftSetups ffts;
  FrameWork fw(false);
  ChainStages& s = *fw.chains->stages;
  s.install(kSlotSecondSinglebandGain, new GainStage(3.0f));
  FrameGeometry g{};
  g.update(kDispatchFrame, kDispatchFrame / 2, 10, 48000.0f);

  const Settings first{2.0f, 1, 0}, second{4.0f, 0, 0}, later{8.0f, 1, 1};
  stage(s, first);
  fw.chains->dispatchSettings(0);
  stage(s, second);
  fw.chains->dispatchSettings(1);
  // The settings side prepares a third block before the first two ran.
  stage(s, later);

  uint32_t noise = s.noiseState;
  std::vector<float> x0 = testBlock(kDispatchFrame, 0), x1 = testBlock(kDispatchFrame, 1);
  std::vector<float> want0 = withNoise(x0, kDispatchFrame, &noise);
  std::vector<float> want1 = withNoise(x1, kDispatchFrame, &noise);
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < kDispatchFrame; ++i) {
      want0[c * kRow + i] = want0[c * kRow + i] * 2.0f * 3.0f;
      want1[c * kRow + i] = want1[c * kRow + i] * 4.0f;
    }
  }

  // Both blocks in the chain at once, on two processing threads, while the
  // settings side keeps rewriting its staging copy.
  ScratchPool pools[2];
  std::thread a([&] { runHostBlock(fw, pools[0], g, 0, 0, x0.data()); });
  std::thread b([&] { runHostBlock(fw, pools[1], g, 1, 1, x1.data()); });
  for (int32_t k = 0; k < 200; ++k) stage(s, k % 2 ? later : second);
  a.join();
  b.join();

  expectRowsEqual(x0, want0, kDispatchFrame);
  expectRowsEqual(x1, want1, kDispatchFrame);
  fw.stopWorkers.store(1);
}

// Counts the blocks that reached stage FC, which lies past the overlap
// set-up; it leaves the rows as they are.
class ReachedStage : public ChainStage {
 public:
  explicit ReachedStage(std::atomic<int32_t>* count) : count_(count) { enable = 1; }
  void process(StageCall&) override { count_->fetch_add(1); }

 private:
  std::atomic<int32_t>* count_;
};

// In the output passes (past the block's own set-up, before its END): with
// `hold`, the first block through waits until a second one has reached FC,
// so that the next block's set-up has run before this block's END; it
// leaves the rows as they are.
class HoldStage : public ChainStage {
 public:
  HoldStage(std::atomic<int32_t>* reached, bool hold) : reached_(reached), hold_(hold) {
    enable = 1;
  }
  void process(StageCall&) override {
    if (!hold_ || calls_.fetch_add(1) != 0) return;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (reached_->load() < 2 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  std::atomic<int32_t>* reached_;
  bool hold_;
  std::atomic<int32_t> calls_{0};
};

// Block 0 of two consecutive blocks with the pre-emphasis times `first`
// and `second` (0: 50 us, 1: 75 us), END de-emphasising the main buffer;
// with `together` the blocks run on two threads and the second one's
// overlap set-up comes before the first one's END, else they run one after
// the other.
std::vector<float> firstOfTwoBlocks(bool together, int32_t first, int32_t second,
                                    int32_t* reachedFc) {
  constexpr int32_t n = kDispatchFrame;
  FrameWork fw(false);
  ChainStages& s = *fw.chains->stages;
  std::atomic<int32_t> reached{0};
  s.install(kSlotFinalClipPreStage, new ReachedStage(&reached));
  s.install(kSlotOutputDelay, new HoldStage(&reached, together));
  s.enables[kEnFcPre] = 1;
  s.controls.fmOn = 1;
  s.controls.fmPreEmphasis = 1;
  s.controls.endDerivesOutputs = 1;
  s.controls.endDryCopyToD = 1;  // END filters the main buffer itself
  FrameGeometry g{};
  g.update(n, n / 2, 10, 48000.0f);
  s.preEmphasisChoice = first;
  fw.chains->dispatchSettings(0);
  s.preEmphasisChoice = second;
  fw.chains->dispatchSettings(1);
  // Tones near 5 kHz, where 50 us and 75 us part clearly.
  std::vector<float> x0(2 * kRow, 0.0f), x1(2 * kRow, 0.0f);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t c = 0; c < 2; ++c) {
      x0[c * kRow + i] = 0.3f * std::sin(0.7f * float(i) + float(c));
      x1[c * kRow + i] = 0.3f * std::sin(0.6f * float(i) + float(c));
    }
  }
  ScratchPool pools[2];
  if (together) {
    std::thread a([&] { runHostBlock(fw, pools[0], g, 0, 0, x0.data()); });
    std::thread b([&] { runHostBlock(fw, pools[1], g, 1, 1, x1.data()); });
    a.join();
    b.join();
  } else {
    runHostBlock(fw, pools[0], g, 0, 0, x0.data());
    runHostBlock(fw, pools[1], g, 1, 1, x1.data());
  }
  *reachedFc = reached.load();
  fw.stopWorkers.store(1);
  return x0;
}

// END's emphasis filters belong to the path, and the next block sets the
// overlap blocks up while this one is still on its way to END: this block's
// END must still filter with this block's emphasis, as it does when the
// blocks run one after the other.
TEST(ChainDispatch, EachBlocksEndFiltersWithItsOwnEmphasis) {
  FftSetups ffts;
  int32_t reached = 0;
  const std::vector<float> alone = firstOfTwoBlocks(false, 0, 1, &reached);
  // The fixture shows the emphasis: END with 75 us leaves another block.
  const std::vector<float> at75 = firstOfTwoBlocks(false, 1, 1, &reached);
  double apart = 0.0, size = 0.0;
  for (int32_t i = 0; i < kDispatchFrame; ++i) {
    apart += std::fabs(double(alone[i]) - at75[i]);
    size += std::fabs(double(alone[i]));
  }
  EXPECT_GT(apart, 0.1 * size);
  const std::vector<float> together = firstOfTwoBlocks(true, 0, 1, &reached);
  ASSERT_EQ(reached, 2) << "the second block never reached FC while the first one waited";
  expectRowsEqual(together, alone, kDispatchFrame);
}

// Counts the calls inside it at once; the first call stays up to a second
// for a second one to come in. It leaves the rows as they are.
class OverlapProbe : public ChainStage {
 public:
  OverlapProbe() { enable = 1; }
  void process(StageCall&) override {
    const int32_t in = inside.fetch_add(1) + 1;
    if (in > most.load()) most.store(in);
    if (calls.fetch_add(1) == 0) {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (most.load() < 2 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    inside.fetch_sub(1);
  }
  std::atomic<int32_t> inside{0}, most{0}, calls{0};
};

// Multiband 2 runs in series in one block and in the parallel branch in the
// next, which gets there earlier in the chain: the two blocks must still
// take turns in it and its emphasis filters.
TEST(ChainDispatch, MultibandTwoInSeriesThenInParallelTakesTurns) {
  FftSetups ffts;
  FrameWork fw(false);
  fw.blockOrder.waitLimitMs = 60000;  // the probe's hold must not end a wait
  ChainStages& s = *fw.chains->stages;
  s.install(kSlotMultiband1, new GainStage(1.0f));
  auto* mb2 = new OverlapProbe();
  s.install(kSlotMultiband2, mb2);
  // Listening to the bass clipper's difference takes the reference copy,
  // and with it the gain prediction's wait for the block before, away.
  auto* bassClipper = new GainStage(1.0f);
  bassClipper->difference = 1;
  s.install(kSlotBassClipper, bassClipper);
  s.enables[kEnBassClipper] = 1;
  s.controls.multiband1On = 1;
  s.controls.multiband2On = 1;
  s.mb2Preemphasis = 50.0f;
  FrameGeometry g{};
  g.update(kDispatchFrame, kDispatchFrame / 2, 10, 48000.0f);
  s.controls.parallelOn = 0;
  fw.chains->dispatchSettings(0);
  s.controls.parallelOn = 1;
  fw.chains->dispatchSettings(1);
  std::vector<float> x0 = testBlock(kDispatchFrame, 0), x1 = testBlock(kDispatchFrame, 1);
  ScratchPool pools[2];
  std::thread a([&] { runHostBlock(fw, pools[0], g, 0, 0, x0.data()); });
  std::thread b([&] { runHostBlock(fw, pools[1], g, 1, 1, x1.data()); });
  a.join();
  b.join();
  EXPECT_EQ(mb2->calls.load(), 2);
  EXPECT_EQ(mb2->most.load(), 1) << "both blocks in Multiband 2 at once";
  EXPECT_EQ(fw.blockOrder.gaveUp.load(), 0);
  fw.stopWorkers.store(1);
}

// A slot outside the block order is refused; the copies stay as they were.
TEST(ChainDispatch, SlotOutsideTheBlockOrderIsIgnored) {
  FrameWork fw(false);
  ChainStages& s = *fw.chains->stages;
  s.preAmpGain = 5.0f;
  fw.chains->dispatchSettings(-1);
  fw.chains->dispatchSettings(kMaxOrderSlots);
  for (const ChainSettings& d : fw.chains->dispatched) EXPECT_EQ(d.preAmpGain, 1.0f);
  fw.stopWorkers.store(1);
}

}  // namespace

}  // namespace quillon
