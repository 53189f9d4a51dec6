// Family-A gain computer: nanoseconds per processing-rate sample for one
// member of each tier, and the share of the real-time budget that five band
// engines of two channels at 48 kHz and full rate would take.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dynamics/kernels_a/kernel_a_example.h"
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace {

constexpr int kFrame = 4096;

struct Setup {
    std::vector<float> table = std::vector<float>(2050);
    std::vector<float> detector = std::vector<float>(kFrame);
    std::vector<float> peak = std::vector<float>(kFrame);
    std::vector<float> unity = std::vector<float>(kFrame, 1.0f);
    std::vector<float> out = std::vector<float>(kFrame);
    BandState live, restart;
    KernelAConstants k;

    Setup()
    {
        setBandStateStart(live, 0, kBandStateWords - 1);
        restart = live;
        for (int j = 0; j < 2050; ++j)
            table[j] = 1.0f - 0.4f * static_cast<float>(j) / 2050.0f;
        for (int i = 0; i < kFrame; ++i) {
            detector[i] = 1500.0f + 1200.0f * std::sin(0.013f * static_cast<float>(i))
                + ((i / 300) % 2) * 6000.0f;
            peak[i] = 1.25f * detector[i];
        }
        k = kernelAExampleConstants(table.data(), kFrame - 1024);
    }
};

void kernelASamples(benchmark::State& state)
{
    const int tier = static_cast<int>(state.range(0));
    const int slot = static_cast<int>(state.range(1));
    Setup s;
    KernelAChannelState channel { 0, 1.0f, 0.0f, 1.0f };
    KernelAHopReport report {};
    const KernelAIo io { s.detector.data(), s.peak.data(), s.unity.data(), s.unity.data(),
                         s.out.data(),      &s.live,       &s.live,        &s.restart };
    const KernelARun run = (*kernelARuns[tier])[slot];
    for (auto _ : state) {
        run(s.k, channel, io, 0, kFrame, report);
        benchmark::DoNotOptimize(s.out.data());
    }
    state.SetLabel(tierRowsA[tier].label);
    const double samples = static_cast<double>(state.iterations()) * kFrame;
    state.counters["ns/sample"]
        = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Share of real time that two channels of five band engines at 48 kHz
    // would spend here (1 = the whole budget).
    state.counters["budget"] = benchmark::Counter(
        samples / (2.0 * 5.0 * 48000.0), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// One member per tier: the own body where the tier has one, else the V
// window with progressive release and rise.
BENCHMARK(kernelASamples)
    ->ArgsProduct({ { kTierRootOn, kTierRootOff, kTierN1Off, kTierN1On, kTierN6, kTierN2, kTierN7,
                      kTierN3, kTierN8, kTierN4, kTierN9, kTierN5Peak, kTierN5Simple, kTierN5Off },
                    { 0, 8 } });
