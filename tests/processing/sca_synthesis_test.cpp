#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/fft.h"
#include "processing/collect_thread.h"
#include "processing/frame_work.h"
#include "processing/path_driver.h"
#include "processing_helpers.h"

namespace quillon {

namespace {

// The side signal the driver synthesises for `frames` input frames at
// 48 kHz (four synthesis steps each), with input group 1 carrying `audio`.
std::vector<float> sideSignal(const bool on[2], int frames, float audio) {
  PathSettings settings;
  settings.processingThreads = 0;
  settings.geometry = NormalGeometryInput{12, 4096, 2048, 4096, 2048, 48000.0f, 48000.0f, 1, 4};
  settings.scaOn = true;
  settings.scaChannelOn[0] = on[0];
  settings.scaChannelOn[1] = on[1];
  settings.scaFrequency[0] = 67000.0f;
  settings.scaFrequency[1] = 92000.0f;
  settings.scaVolume[0] = 10.0f;
  settings.scaVolume[1] = 5.0f;
  auto fw = std::make_unique<FrameWork>(false);
  auto path = std::make_unique<CollectThread>(nullptr, false);
  path->frameWork.store(fw.get());
  NormalDriver d;
  d.path = path.get();
  d.settings = &settings;
  fillDitherTable(d.dither);
  d.sca.init();
  InputGroups groups;
  const int32_t channels[4] = {2, 2, 0, 0};
  std::vector<float> side;
  const float main[2] = {0.0f, 0.0f};
  const float second[2] = {audio, audio};
  for (int n = 0; n < frames; ++n) {
    const float* sources[4] = {main, second, nullptr, nullptr};
    groups.load(sources, 1, channels);
    const int32_t slot = path->dispatchedSlot, at = path->sideCount[slot];
    runNormalDriver(d, groups, n == 0, 1, 48000.0f);
    for (int k = 0; k < 4; ++k) side.push_back(path->sideBuffer[slot][at + k]);
  }
  path->stop();
  fw->stopChains();
  return side;
}

// |DFT| of x at frequency f (Hz) over the samples from `from`, rate 192 kHz.
double magnitudeAt(const std::vector<float>& x, size_t from, double f) {
  double re = 0.0, im = 0.0;
  for (size_t i = from; i < x.size(); ++i) {
    const double w = 2.0 * kPi * f * static_cast<double>(i) / 192000.0;
    re += x[i] * std::cos(w);
    im -= x[i] * std::sin(w);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(x.size() - from);
}

TEST(ScaSynthesis, SubcarrierIsASineAtItsFrequencyAndVolume) {
  createFftSetups();
  const bool on[2] = {true, false};
  const std::vector<float> side = sideSignal(on, 6000, 0.0f);
  ASSERT_EQ(side.size(), 24000u);
  const size_t settled = 12000;  // past both filters' latency
  const double carrier = magnitudeAt(side, settled, 67000.0);
  EXPECT_NEAR(carrier, 10.0 * 327.68, 0.05 * 10.0 * 327.68);
  EXPECT_LT(magnitudeAt(side, settled, 50000.0), 0.01 * carrier);
  EXPECT_LT(magnitudeAt(side, settled, 92000.0), 0.01 * carrier);
  releaseFftSetups();
}

TEST(ScaSynthesis, AudioDeviatesTheCarrierAndEachSubcarrierKeepsItsOwnFilters) {
  createFftSetups();
  const bool first[2] = {true, false}, second[2] = {false, true}, both[2] = {true, true};
  // Constant audio at half scale moves the carrier by half the cut-off.
  const std::vector<float> shifted = sideSignal(first, 6000, 16384.0f);
  const double moved = magnitudeAt(shifted, 12000, 67000.0 + 3750.0);
  EXPECT_GT(moved, 0.8 * 10.0 * 327.68);
  EXPECT_LT(magnitudeAt(shifted, 12000, 67000.0), 0.05 * moved);
  // Turning the second subcarrier on leaves the first one's share alone.
  const std::vector<float> a = sideSignal(first, 3000, 1000.0f);
  const std::vector<float> b = sideSignal(second, 3000, 1000.0f);
  const std::vector<float> ab = sideSignal(both, 3000, 1000.0f);
  for (size_t i = 0; i < ab.size(); ++i) ASSERT_NEAR(ab[i], a[i] + b[i], 2e-3f) << i;
  releaseFftSetups();
}

}  // namespace

}  // namespace quillon
