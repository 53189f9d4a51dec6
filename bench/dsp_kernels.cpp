// Per-block helpers of the toolkit: scratch claims, stereo interleaving in
// both forms, the tilt filter, a frame's window edges and overlap-add.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "dsp/scratch.h"
#include "dsp/stereo.h"
#include "dsp/tilt.h"
#include "dsp/window_ops.h"

namespace quillon {

namespace {

void claimRelease(benchmark::State& state) {
  auto pool = std::make_unique<ScratchPool>();
  for (auto _ : state) {
    float* a = claim_ss(pool.get());
    float* b = claim_ss(pool.get());
    benchmark::DoNotOptimize(a);
    release_ss(pool.get(), &b);
    release_ss(pool.get(), &a);
  }
}

void stereo(benchmark::State& state, bool merge) {
  const auto n = static_cast<int32_t>(state.range(0));
  const bool vectorForm = state.range(1) != 0;
  std::vector<float> left(n, 1.0f), right(n, 2.0f), inter(2 * n);
  for (auto _ : state) {
    if (merge)
      mergeStereo(left.data(), right.data(), inter.data(), n, vectorForm);
    else
      splitStereo(left.data(), right.data(), inter.data(), n, vectorForm);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void merge(benchmark::State& state) { stereo(state, true); }
void split(benchmark::State& state) { stereo(state, false); }

void tiltProcessSample(benchmark::State& state) {
  Tilt tilt;
  tilt.corner1 = 0.5f;
  tilt.corner2 = 2.0f;
  tilt.sampleRate = 48000.0f;
  tilt.update();
  std::vector<float> samples(4096);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 100) - 50.0f;
  for (auto _ : state) {
    for (float& x : samples) x = tilt.processSample(0, x) * 0.5f;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(samples.size()));
}

// One frame windowed in and overlap-added out, both edges weighted (the
// short-transform stages' step, thousands of times a second of audio);
// budget 0.5 ns a sample on x86-64 (under 0.1 % of a core for 12,600
// 256-point frames a second), per sample in ns_per_sample.
void windowFrame(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  std::vector<float> window(n), in(n), frame(n), out(2 * n);
  for (int32_t i = 0; i < n; ++i) {
    window[i] = 0.5f - 0.5f * float(i % 97) / 97.0f;
    in[i] = float(i % 61) - 30.0f;
  }
  for (auto _ : state) {
    applyWindow(frame.data(), in.data(), n, n / 2, true, true, window.data());
    overlapAddWindow(frame.data(), out.data(), n, n / 2, true, true, window.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["budget_ns"] = 0.5;
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(claimRelease);
BENCHMARK(merge)->Args({4096, 0})->Args({4096, 1});
BENCHMARK(split)->Args({4096, 0})->Args({4096, 1});
BENCHMARK(tiltProcessSample);
BENCHMARK(windowFrame)->Arg(256)->Arg(1024);

}  // namespace

}  // namespace quillon
