// Family-A gain computer: nanoseconds per processing-rate sample for one
// member of each tier, and the share of the real-time budget that five band
// engines of two channels at 48 kHz and full rate would take. The fused
// steps are std::fma: one instruction where the target has a fused
// multiply-add (ARMv7 with VFPv4, x86-64 from x86-64-v3), a library call on
// baseline x86-64.
#include <benchmark/benchmark.h>

#include "../tests/dynamics/kernel_a_fixture.h"

namespace quillon {

namespace {

constexpr int kFrame = 4096;

void kernelASamples(benchmark::State& state) {
  const int tier = static_cast<int>(state.range(0));
  const int slot = static_cast<int>(state.range(1));
  KernelACall call(kFrame, kFrame - 1024);
  for (auto _ : state) {
    call.run(tier, slot, 0, kFrame);
    benchmark::DoNotOptimize(call.out.data());
  }
  state.SetLabel(tierRowsA[tier].label);
  const double samples = static_cast<double>(state.iterations()) * kFrame;
  state.counters["ns/sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Share of real time that two channels of five band engines at 48 kHz
  // would spend here (1 = the whole budget).
  state.counters["budget"] = benchmark::Counter(
      samples / (2.0 * 5.0 * 48000.0), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// One member per tier: the own body where the tier has one, else the V
// window with progressive release and rise.
BENCHMARK(kernelASamples)
    ->ArgsProduct({{kTierRootOn, kTierRootOff, kTierN1Off, kTierN1On, kTierN6, kTierN2, kTierN7,
                    kTierN3, kTierN8, kTierN4, kTierN9, kTierN5Peak, kTierN5Simple, kTierN5Off},
                   {0, 8}});

}  // namespace quillon
