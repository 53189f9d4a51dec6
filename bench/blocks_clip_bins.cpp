// The reference limiter's bin step (limitBinMagnitudesX4: every bin of a
// frame scaled to at most k times its limit, the magnitude through the
// reciprocal square-root and reciprocal estimates, eight bins at a time on
// x86-64), the frame copied in first: time per bin. Budget 3.2 ns a bin on
// x86-64; with the three estimates one after the other (three gathers in a
// row) it took 4.6 ns on this project's AMD machine, 2.6 ns in one lookup,
// 1.9-2.0 ns with the reciprocal's words computed instead of gathered.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "blocks/clip/bin_limits.h"

namespace quillon {

namespace {

void limitBins(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  std::vector<float> bins(n + 2), limit(n + 2), work(n + 2);
  uint32_t seed = 7;
  for (int32_t i = 0; i < n + 2; ++i) {
    seed = seed * 1664525u + 1013904223u;
    bins[i] = (float(seed >> 8) * (1.0f / 16777216.0f) - 0.5f) * float(1 + i % 37);
    limit[i] = 0.1f + float(i % 13);
  }
  for (auto _ : state) {
    work = bins;
    limitBinMagnitudesX4(n, work.data(), limit.data(), 0.8f);
    benchmark::DoNotOptimize(work.data());
  }
  state.counters["ns_per_bin"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * (n / 2 + 1),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["budget_ns"] = 3.2;
}
BENCHMARK(limitBins)->Arg(2048);

}  // namespace

}  // namespace quillon
