// Output rendering of one block against its real-time budget: a 4,096-frame
// block advancing by 2,048 frames at 48 kHz leaves 42.7 ms per block for
// the whole path; the rendering is timed per output path (copy, resize to
// 6,272 points, four-times resize with the calibration correction).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "processing/output/output_render.h"
#include "processing/path_layout.h"
#include "processing/transmitter_test.h"

namespace {

FrameGeometry geometry(int32_t n, int32_t order, float rate) {
  FrameGeometry g{-1, -1, -1, 0.0f, -1, -1.0f, 0, nullptr, nullptr, 0};
  g.update(n, n / 2, order, rate);
  return g;
}

struct Render {
  float* workspace;
  float* work;
  FftBlockPair* pair;
  std::vector<float> in = std::vector<float>(kPreparedFloats);
  std::vector<float> out = std::vector<float>(kChannelBufferFloats);
  std::vector<float> out2 = std::vector<float>(kChannelBufferFloats);
  TransmitterTestSettings settings;
  TransmitterTest test;
  Render() {
    createFftSetups();
    workspace = static_cast<float*>(alignedAlloc(1052800));
    work = allocWorkBuffer();
    const FftWorkspace ws{workspace, work};
    pair = initFftBlockPair(&ws);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 10000.0f * std::sin(0.013f * float(i));
    for (float& v : settings.volume) v = 0.9f;
    test.settings = &settings;
  }
  ~Render() {
    delete pair;
    alignedFree(workspace);
    alignedFree(work);
    releaseFftSetups();
  }
};

// range(0): target size; range(1): calibration on.
void renderPath(benchmark::State& state) {
  Render r;
  const int32_t m = static_cast<int32_t>(state.range(0));
  const FrameGeometry g0 = geometry(4096, 12, 48000.0f);
  const int32_t order = m == 6272 ? -1 : static_cast<int32_t>(std::log2(m));
  const FrameGeometry target = geometry(m, order, 48000.0f * m / 4096);
  OutputPathJob job{};
  job.pair = r.pair;
  job.g0 = job.g1 = job.g3 = &g0;
  job.target = &target;
  job.gain = 1.0f;
  job.input = r.in.data();
  job.out = r.out.data();
  job.out2 = r.out2.data();
  job.channels = 2;
  job.calibration = state.range(1) != 0;
  job.test = &r.test;
  for (auto _ : state) {
    renderOutputPath(job);
    benchmark::DoNotOptimize(r.out2.data());
  }
  // Seconds of audio rendered per second: above 1 the path keeps up.
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 2048.0 / 48000.0, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(renderPath)->Args({4096, 0})->Args({6272, 0})->Args({16384, 0})->Args({16384, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
