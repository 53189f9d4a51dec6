// DynamicsEngine::process on a stereo block at 48 kHz (one and five speed
// bands; then through a member of each kernel family B to E), the detector
// preparation alone and the look-ahead limiter's two pass pairs. Counters
// give the cost per sample against the real-time budget of one sample
// (20,833 ns at 48 kHz).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../tests/dynamics/processing_fixture.h"
#include "dsp/fft.h"
#include "dynamics/channel_finish.h"

namespace quillon {

namespace {

constexpr int kFrame = 4096;
constexpr int kHop = 2048;
constexpr int kOrder = 12;
constexpr float kRate = 48000.0f;

// The FFT set-ups, held from before the engine is made until after it is
// destroyed.
struct FftSetupsHeld {
  FftSetupsHeld() { createFftSetups(); }
  ~FftSetupsHeld() { releaseFftSetups(); }
};

// The tests' engine at the benchmark's frame, with a weighted detector, a
// short look-ahead and strong channel linking; `family` 0..3 picks B to E.
struct Bench : FftSetupsHeld, ProcessingFixture {
  std::vector<float> work = std::vector<float>(2 * 8192, 0.0f);
  FftWorkspace workspace[2] = {{nullptr, work.data()}, {nullptr, work.data() + 8192}};

  explicit Bench(int speedBands, int family = 0)
      : ProcessingFixture(kFrame, kHop, kOrder, kRate, 128) {
    band.channelSeparation = 0.5f;
    band.detectionType = 5;
    band.bs1770 = 1;
    settings.lowpassHz = 200.0f;
    settings.lookaheadMs = 1.0f;
    settings.channelLinking = 6.0f;
    settings.rmsSizeMs = 5;
    // Families: B plain, C with the attack cap, D with exponential
    // release, E with both; C to E also limit the release speed.
    if (family == 1 || family == 3) settings.maxAttackSpeed = 20.0f;
    if (family == 2 || family == 3) settings.exponentialRelease = 0.5f;
    if (family != 0) settings.maxReleaseSpeed = 20.0f;
    if (speedBands == 5) {
      settings.maxDynamicAdjust = 2.0f;
      settings.relativeSpeedupMax = settings.relativeSlowdownMax = 1.0f;
    }
    fill();
  }
  void fill() {
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < kFrame; ++i)
        samples[c * kMaxFrame + i] = 8000.0f * std::sin(0.01f * float(i) * float(c + 1));
  }
};

void reportBudget(benchmark::State& state, double samplesPerIteration) {
  state.SetItemsProcessed(int64_t(state.iterations() * samplesPerIteration));
  state.counters["ns_per_sample"] =
      benchmark::Counter(samplesPerIteration, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
  state.counters["budget_ns_per_sample"] = 1e9 / kRate;
}

void BM_DynamicsEngineProcess(benchmark::State& state) {
  Bench b(int(state.range(0)));
  for (auto _ : state) {
    b.engine->process(b.workspace, b.frame, b.samples.data(), 2, &b.direction);
    benchmark::ClobberMemory();
    b.fill();
  }
  // One block advances the stream by the frame advance, per channel.
  reportBudget(state, double(kFrame - kHop));
}
BENCHMARK(BM_DynamicsEngineProcess)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond);

// The whole engine through one kernel member of each family B to E (range 0:
// family 0..3), one and five speed bands (range 1).
void BM_DynamicsEngineFamilies(benchmark::State& state) {
  Bench b(int(state.range(1)), int(state.range(0)));
  for (auto _ : state) {
    b.engine->process(b.workspace, b.frame, b.samples.data(), 2, &b.direction);
    benchmark::ClobberMemory();
    b.fill();
  }
  reportBudget(state, double(kFrame - kHop));
}
BENCHMARK(BM_DynamicsEngineFamilies)
    ->ArgNames({"family", "bands"})
    ->ArgsProduct({{0, 1, 2, 3}, {1, 5}})
    ->Unit(benchmark::kMicrosecond);

void BM_DynamicsDetectorPreparation(benchmark::State& state) {
  Bench b(1);
  b.engine->updateSettings(b.workspace, b.frame);
  for (auto _ : state) {
    b.engine->preBandStage(b.samples.data(), b.engine->detector, 0);
    benchmark::ClobberMemory();
  }
  b.engine->releaseWorkBuffers();
  reportBudget(state, double(kFrame - kHop));
}
BENCHMARK(BM_DynamicsDetectorPreparation)->Unit(benchmark::kMicrosecond);

// The two-pass look-ahead limiter over one channel of a frame (range 0: 0
// the plain pair, 1 the four-at-a-time pair), a look-ahead of 1 ms (L = 48)
// and a programme that limits about once per 1,000 samples. The cost is per
// sample of the frame the passes walk; core_share is the pair's share of one
// core for a stereo 48 kHz stream at half overlap (two frames of N per hop of
// N/2). Budget on x86-64: 0.5 % of a core, leaving 5-10x for a 1 GHz 32-bit
// ARM core.
void BM_LookAheadLimiterPair(benchmark::State& state) {
  const bool vec = state.range(0) != 0;
  constexpr int kL = 48;
  std::vector<float> table(PeakLimiter::kTableFloats, 1.0f), gain(kFrame), x(kFrame), d(kFrame);
  buildReleaseTable(table.data(), kL, kFrame);
  for (int i = 0; i < kFrame; ++i)
    d[i] = 8000.0f * std::sin(0.013f * float(i)) * (i % 997 == 0 ? 4.0f : 1.0f);
  for (auto _ : state) {
    x = d;
    if (vec) {
      limitBackwardVec(kFrame, kL, nullptr, d.data(), 16000.0f, table.data(), gain.data());
      limitForwardVec(kFrame, kL, nullptr, d.data(), 16000.0f, table.data(), gain.data(), x.data());
    } else {
      limitBackward(kFrame, kL, nullptr, d.data(), 16000.0f, table.data(), gain.data());
      limitForward(kFrame, kL, nullptr, d.data(), 16000.0f, table.data(), gain.data(), x.data());
    }
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kFrame));
  state.counters["ns_per_sample"] = benchmark::Counter(
      kFrame, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // One iteration is one channel's frame; a second of stereo audio takes
  // 2 x rate / hop of them.
  state.counters["core_share"] =
      benchmark::Counter(double(state.iterations()) * kHop / (2.0 * kRate),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["budget_core_share"] = 0.005;
}
BENCHMARK(BM_LookAheadLimiterPair)->ArgName("vector")->Arg(0)->Arg(1);

// The channel linking of one block's curves (separation 0.5 and a 6 dB
// difference limit on crossing stereo gains; range 0: the sum kept, 0 or
// 0.5), the four-point NEON forms on ARM, eight points at a time on x86-64.
// core_share is its share of one core for one engine's stereo 48 kHz
// stream (one call per hop). Budget on x86-64: 0.1 % of a core, so that on
// a 1 GHz 32-bit ARM core the engines of a multiband chain stay a few per
// cent.
void BM_ChannelLinking(benchmark::State& state) {
  Bench b(1);
  b.settings.keepChannelSum = float(state.range(0)) * 0.5f;
  b.update();
  std::vector<float> curve(2 * kMaxFrame), start(2 * kMaxFrame);
  for (int i = 0; i < kFrame; ++i) {
    start[i] = 0.2f + 0.7f * float(i % 64) / 64.0f;
    start[kChannelStride + i] = 0.9f - 0.6f * float(i % 48) / 48.0f;
  }
  for (auto _ : state) {
    std::copy(start.begin(), start.begin() + kFrame, curve.begin());
    std::copy(start.begin() + kChannelStride, start.begin() + kChannelStride + kFrame,
              curve.begin() + kChannelStride);
    b.engine->postBandStage(curve.data(), 2, false, true);
    benchmark::DoNotOptimize(curve.data());
    benchmark::ClobberMemory();
  }
  b.finish();
  state.SetItemsProcessed(int64_t(state.iterations() * kFrame));
  state.counters["core_share"] =
      benchmark::Counter(double(state.iterations()) * kHop / kRate,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["budget_core_share"] = 0.001;
}
BENCHMARK(BM_ChannelLinking)->ArgName("keepSum")->Arg(0)->Arg(1);

}  // namespace

}  // namespace quillon
