#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/fft.h"
#include "processing/collect_thread.h"
#include "processing/frame_work.h"
#include "processing/path_driver.h"

namespace {

// A slow sweep well inside the processing band, two channels.
std::vector<float> sweep(int frames, float rate) {
  std::vector<float> x(2 * static_cast<size_t>(frames));
  double phase = 0.0;
  for (int i = 0; i < frames; ++i) {
    phase += 2 * M_PI * (200.0 + 3000.0 * i / frames) / rate;
    x[2 * i] = static_cast<float>(10000.0 * std::sin(phase));
    x[2 * i + 1] = static_cast<float>(7000.0 * std::cos(phase));
  }
  return x;
}

}  // namespace

// Input rates above the processing rate: the block is brought down to the
// processing geometry and the output path brings the chain's result back
// to the input rate, so the programme returns at its own level.
TEST(OutputPaths, ProgrammeReturnsAtEveryInputRate) {
  struct Case {
    float rate;
    int32_t ioFactor;
  };
  const Case cases[] = {{48000.0f, 1}, {96000.0f, 2}, {192000.0f, 4}};
  createFftSetups();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    PathSettings settings;
    settings.processingThreads = 1;
    settings.geometry = NormalGeometryInput{12, 4096, 2048, 4096, 2048, 48000.0f, 48000.0f, c.ioFactor, 1};
    auto fw = std::make_unique<FrameWork>(false);
    auto path = std::make_unique<CollectThread>(nullptr, false);
    path->frameWork.store(fw.get());
    NormalDriver driver;
    driver.path = path.get();
    driver.settings = &settings;
    fillDitherTable(driver.dither);
    InputGroups groups;
    const int frames = 16 * 2048 * c.ioFactor;
    const std::vector<float> in = sweep(frames, c.rate);
    std::vector<float> out = in;
    const int32_t channels[4] = {2, 0, 0, 0};
    for (int at = 0; at < frames; at += 1000) {
      const int n = std::min(1000, frames - at);
      const float* sources[4] = {&out[2 * at], nullptr, nullptr, nullptr};
      groups.load(sources, n, channels);
      runNormalDriver(driver, groups, true, n, c.rate);
      std::memcpy(&out[2 * at], groups.buffer[0], sizeof(float) * 2 * n);
    }
    path->stop();
    fw->stopChains();
    // One block advance per thread plus the block overlap, at the input rate.
    const int latency = 2 * 2048 * c.ioFactor;
    double worst = 0.0;
    for (int i = latency + 4096 * c.ioFactor; i < frames; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        worst = std::max(worst, std::fabs(double(out[2 * i + ch]) - in[2 * (i - latency) + ch]));
      }
    }
    EXPECT_LT(worst, 10.0);
  }
}

namespace {

// Runs a 10 kHz tone at 48 kHz through a two-thread normal path whose FM
// output is routed to the second group, with the given output filters;
// returns the FM output the second group received.
std::vector<float> fmOutput(bool filtersOn, float rcA, float rcB) {
  PathSettings settings;
  settings.processingThreads = 2;
  settings.geometry = NormalGeometryInput{12, 4096, 2048, 4096, 2048, 48000.0f, 48000.0f, 1, 1};
  auto fw = std::make_unique<FrameWork>(false);
  auto path = std::make_unique<CollectThread>(nullptr, false);
  path->frameWork.store(fw.get());
  path->routing.routingFlag = 1;
  path->routing.groups[1].enabled = 1;
  path->outputFiltersOn.store(filtersOn);
  path->outputFilterRc[0].store(rcA);
  path->outputFilterRc[1].store(rcB);
  std::vector<float> got;
  auto take = [](void* context, int32_t, const float* buffer, int32_t m, int32_t, int32_t) {
    auto* v = static_cast<std::vector<float>*>(context);
    v->insert(v->end(), buffer, buffer + m);
  };
  path->secondSink = OutputSink{take, &got};
  NormalDriver driver;
  driver.path = path.get();
  driver.settings = &settings;
  fillDitherTable(driver.dither);
  InputGroups groups;
  const int frames = 24 * 2048;
  std::vector<float> in(2 * static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) in[2 * i] = in[2 * i + 1] = 10000.0f * std::sin(2 * M_PI * 10000.0 * i / 48000.0);
  const int32_t channels[4] = {2, 0, 0, 0};
  for (int at = 0; at < frames; at += 1000) {
    const int n = std::min(1000, frames - at);
    const float* sources[4] = {&in[2 * at], nullptr, nullptr, nullptr};
    groups.load(sources, n, channels);
    runNormalDriver(driver, groups, true, n, 48000.0f);
  }
  path->stop();
  fw->stopChains();
  return got;
}

double steadyPeak(const std::vector<float>& x) {
  double peak = 0.0;
  for (size_t i = x.size() / 2; i < x.size(); ++i) peak = std::max(peak, std::fabs(double(x[i])));
  return peak;
}

}  // namespace

// The FM path's output filters: an RC value of 0 leaves the output
// bit-identical to the path without filters; 50 us cuts a 10 kHz tone by
// the RC curve on either filter (A in place, B into the second output that
// the group takes once two blocks in a row made it).
TEST(OutputPaths, FmOutputFiltersFollowTheirRcValues) {
  createFftSetups();
  const std::vector<float> plain = fmOutput(false, 50.0f, 50.0f);
  ASSERT_GT(plain.size(), 8u * 4096u);
  ASSERT_GT(steadyPeak(plain), 100.0);
  const std::vector<float> zero = fmOutput(true, 0.0f, 0.0f);
  // The threads' timing may leave the last block uncollected at the stop.
  const size_t common = std::min(zero.size(), plain.size());
  ASSERT_GT(common, 8u * 4096u);
  EXPECT_EQ(0, std::memcmp(zero.data(), plain.data(), sizeof(float) * common));
  const double w = 2 * M_PI * 10000.0 * 50e-6;
  const double expected = 1.0 / std::sqrt(1.0 + w * w);
  const float cases[2][2] = {{50.0f, 0.0f}, {0.0f, 50.0f}};
  for (const auto& rc : cases) {
    SCOPED_TRACE(rc[0]);
    const std::vector<float> cut = fmOutput(true, rc[0], rc[1]);
    EXPECT_NEAR(steadyPeak(cut) / steadyPeak(plain), expected, 0.03);
  }
}
