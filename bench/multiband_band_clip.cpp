// The engine bands' output clipper (clipBandFrame) on one frame: a hard
// clip of a band of programme-like signal 6 dB over its level, its
// residual weighted by a band's split curve, at frames of 4,096 and 1,024
// samples. Reports ns per frame sample; budget on x86-64: 4 ns per frame
// sample (the stage calls it for every engine band with a clip level, on
// both channels, a frame every half frame: at five bands about 1 M frame
// samples a second, 0.4 % of one core; 2.5 ns measured on a loaded
// machine). The ARM build's count is the whole chain's clipBandFrame row
// (scripts/bench-chain-arm.sh).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/fft.h"
#include "multiband/stage/band_clipper.h"

namespace quillon {

namespace {

void bandClip(benchmark::State& state) {
  const auto order = static_cast<int32_t>(state.range(0));
  const int32_t n = int32_t{1} << order;
  createFftSetups();
  std::vector<float> source(n), frame(n), curve(n), split(n / 2 + 1), residual(n + 2), work(2 * n);
  uint32_t s = 1;
  for (int32_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    const float noise = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    source[i] = 8000.0f * std::sin(0.031f * static_cast<float>(i)) + 3000.0f * noise;
    curve[i] = 0.8f + 0.2f * std::cos(0.002f * static_cast<float>(i));
  }
  for (int32_t b = 0; b <= n / 2; ++b) {
    const float f = static_cast<float>(b) / static_cast<float>(n / 2);
    split[b] = f < 0.1f ? 0.5f : 0.5f * std::exp(-40.0f * (f - 0.1f));
  }
  for (auto _ : state) {
    frame = source;
    benchmark::DoNotOptimize(clipBandFrame({frame.data(), curve.data(), order, 5000.0f, false,
                                            split.data(), nullptr, residual.data(), work.data()}));
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["budget_ns_per_sample"] = 4.0;
  releaseFftSetups();
}

}  // namespace

BENCHMARK(bandClip)->Arg(12)->Arg(10);

}  // namespace quillon
