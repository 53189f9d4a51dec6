// Output rendering of one block against its real-time budget: a 4,096-frame
// block advancing by 2,048 frames at 48 kHz leaves 42.7 ms per block for
// the whole path; the rendering is timed per output path (copy, resize to
// 6,272 points, four-times resize with the calibration correction).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "../tests/processing/output_render_fixture.h"
#include "processing/transmitter_test.h"

namespace quillon {

namespace {

struct Render : OutputRenderFixture {
  TransmitterTestSettings settings;
  TransmitterTest test;
  Render() {
    for (size_t i = 0; i < in.size(); ++i) in[i] = 10000.0f * std::sin(0.013f * float(i));
    for (float& v : settings.volume) v = 0.9f;
    test.settings = &settings;
  }
};

// range(0): target size; range(1): calibration on.
void renderPath(benchmark::State& state) {
  Render r;
  const int32_t m = static_cast<int32_t>(state.range(0));
  const FrameGeometry g0 = outputGeometry(4096, 12, 48000.0f);
  const int32_t order = m == 6272 ? -1 : static_cast<int32_t>(std::log2(m));
  const FrameGeometry target = outputGeometry(m, order, 48000.0f * m / 4096);
  OutputPathJob job = r.job(&g0, &target);
  job.out2 = r.out2.data();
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

BENCHMARK(renderPath)
    ->Args({4096, 0})
    ->Args({6272, 0})
    ->Args({16384, 0})
    ->Args({16384, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

}  // namespace quillon
