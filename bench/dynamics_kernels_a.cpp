// Family-A gain computer: nanoseconds per processing-rate sample for one
// member of each tier, and the share of the real-time budget that five band
// engines of two channels at 48 kHz and full rate would take.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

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
  KernelAConstants k{};

  Setup() {
    setBandStateStart(live, 0, kBandStateWords - 1);
    restart = live;
    for (int j = 0; j < 2050; ++j) table[j] = 1.0f - 0.4f * static_cast<float>(j) / 2050.0f;
    for (int i = 0; i < kFrame; ++i) {
      detector[i] = 1500.0f + 1200.0f * std::sin(0.013f * static_cast<float>(i)) + ((i / 300) % 2) * 6000.0f;
      peak[i] = 1.25f * detector[i];
    }
    k.threshold = 2000.0f;
    k.bandWeight = 2.0f;
    k.attackCoef = 0.02f;
    k.sampleDuration = 1.0f / 48000.0f;
    k.speedScale = 0.002f;
    k.rampStep = 0.001f;
    k.riseLimit = 0.0002f;
    k.riseRate = 0.001f;
    k.quietStep = 0.0005f;
    k.riseCeiling = 0.8f;
    k.gainTableScale = 2047.0f;
    k.releaseSpeed = 0.5f;
    k.denseExcess = 1.0f;
    k.denseTarget = 5.5f;
    k.gateDepth = 0.5f;
    k.gateFreeze = 0.05f;
    k.gateSlow = 0.5f;
    k.gateMixRise = 0.001f;
    k.inputGateLow = 0.02f;
    k.inputGateHigh = 0.2f;
    k.dropLevelEnd = 0.05f;
    k.dropLevelStart = 0.1f;
    k.dropSpeedup = 2.0f;
    k.dropLinkLevel = 1.0f;
    k.dropLinkScale = 1.0f;
    k.gainFloor = 0.01f;
    k.peakLimitLevel = 1.5f;
    k.peakLimitAttackFactor = 3.0f;
    k.squaring = 0.5f;
    k.exponentialRelease = 0.3f;
    k.detectSpeed = 0.01f;
    k.transitionRise = 0.0000015625f;
    for (int j = 0; j < 4; ++j) k.transitionCoef[j] = 0.0005f / static_cast<float>(1 << j);
    k.gainPeakDecay = 0.98411965f;
    k.blockMinRise = 1.001f;
    k.blockMinAverageCoef = 0.01f;
    k.densityPeakDecay = 0.9999f;
    k.densityAverageCoef = 0.00003f;
    k.windowCentre = 0.3f;
    k.windowCentreCut = 0.38f;
    k.gapBoost = 0.5f;
    k.gateEscape = 0.5f;
    k.rateFactor = 1;
    k.hopIndex = kFrame - 1024;
    k.gainTable = table.data();
  }
};

void kernelASamples(benchmark::State& state) {
  const int tier = static_cast<int>(state.range(0));
  const int slot = static_cast<int>(state.range(1));
  Setup s;
  KernelAChannelState channel{0, 1.0f, 0.0f, 1.0f};
  KernelAHopReport report{};
  const KernelAIo io{s.detector.data(), s.peak.data(), s.unity.data(), s.unity.data(), s.out.data(),
                     &s.live, &s.live, &s.restart};
  const KernelARun run = (*kernelARuns[tier])[slot];
  for (auto _ : state) {
    run(s.k, channel, io, 0, kFrame, report);
    benchmark::DoNotOptimize(s.out.data());
  }
  state.SetLabel(tierRowsA[tier].label);
  const double samples = static_cast<double>(state.iterations()) * kFrame;
  state.counters["ns/sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Share of real time that two channels of five band engines at 48 kHz
  // would spend here (1 = the whole budget).
  state.counters["budget"] =
      benchmark::Counter(samples / (2.0 * 5.0 * 48000.0), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// One member per tier: the own body where the tier has one, else the V
// window with progressive release and rise.
BENCHMARK(kernelASamples)
    ->ArgsProduct({{kTierRootOn, kTierRootOff, kTierN1Off, kTierN1On, kTierN6, kTierN2, kTierN7, kTierN3,
                    kTierN8, kTierN4, kTierN9, kTierN5Peak, kTierN5Simple, kTierN5Off},
                   {0, 8}});
