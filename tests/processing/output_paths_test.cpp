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
