// Each block keeps the settings it was dispatched with, while the settings
// side has long moved on to the next blocks.

#include <gtest/gtest.h>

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
