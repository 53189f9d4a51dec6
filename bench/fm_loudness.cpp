// The loudness meter's feeds and the MPX power measurement against their
// budgets per frame (ns_per_frame next to budget_ns): the chain's feed of a
// stereo block at 48 kHz (30 ns), the output stage's feed at 192 kHz (60
// ns, two halvings), one frame of the output power measurement (5 ns). The
// product's 1 GHz 32-bit ARM core needs the 5-10x room these leave on
// x86-64. The controller's own pass with its safety limiter, and with its
// band limiters and time-interval gain, is timed per new frame of the
// chain's block for the record (no budget is set for it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "fm/bs412/bs412_controller.h"
#include "fm/loudness/loudness_meter.h"

namespace quillon {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> sine(int32_t n, double rate, int32_t channelStride) {
  std::vector<float> x(static_cast<size_t>(channelStride) * 2, 0.0f);
  for (int32_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(3000.0 * std::sin(2.0 * kPi * 997.0 * i / rate));
    x[channelStride + i] = 0.5f * x[i];
  }
  return x;
}

void report(benchmark::State& state, int64_t frames, double budget) {
  state.SetItemsProcessed(state.iterations() * frames);
  state.counters["ns_per_frame"] = benchmark::Counter(
      static_cast<double>(state.iterations() * frames),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  state.counters["budget_ns"] = budget;
}

void BM_FeedBlock48k(benchmark::State& state) {
  auto meter = std::make_unique<LoudnessMeter>();
  FrameGeometry g{};
  g.size = 4096;
  g.advance = 2048;
  g.sampleRate = 48000.0f;
  const std::vector<float> rows = sine(g.advance, 48000.0, kChannelRowStride);
  for (auto _ : state) benchmark::DoNotOptimize(meter->feedBlock(g, rows.data(), 2));
  report(state, g.advance, 30.0);
}
BENCHMARK(BM_FeedBlock48k);

void BM_FeedInput192k(benchmark::State& state) {
  constexpr int32_t kStride = 25088;
  constexpr int32_t kFrames = 4096;
  auto meter = std::make_unique<LoudnessMeter>();
  const std::vector<float> buffer = sine(kFrames, 192000.0, kStride);
  for (auto _ : state) {
    meter->feedInput(192000, 2, kFrames, buffer.data(), kStride);
    benchmark::ClobberMemory();
  }
  report(state, kFrames, 60.0);
}
BENCHMARK(BM_FeedInput192k);

void BM_Measure(benchmark::State& state) {
  constexpr int32_t kFrames = 4096;
  auto controller = std::make_unique<Bs412Controller>(0);
  const std::vector<float> x = sine(kFrames, 48000.0, kFrames);
  for (auto _ : state) {
    for (int32_t i = 0; i < kFrames; ++i) controller->measure(x[i], x[kFrames + i]);
    benchmark::ClobberMemory();
  }
  report(state, kFrames, 5.0);
}
BENCHMARK(BM_Measure);

// Times the controller's first pass over blocks of `g.size` pairs of a
// programme over the limit, per new pair.
void timePasses(benchmark::State& state, Bs412Controller& controller, const FrameGeometry& g) {
  const int32_t frames = g.size;
  const std::vector<float> x = sine(frames, 48000.0, frames);
  std::vector<float> pairs(2 * frames);
  for (auto _ : state) {
    for (int32_t i = 0; i < frames; ++i) {
      pairs[2 * i] = 3.0f * x[i];
      pairs[2 * i + 1] = 3.0f * x[frames + i];
    }
    StageCall call{};
    call.geometry = &g;
    call.in = call.out = pairs.data();
    call.pairs = 1;
    call.n = frames;
    call.channels = 2;
    controller.process(call, 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * g.advance);
  state.counters["ns_per_frame"] = benchmark::Counter(
      static_cast<double>(state.iterations() * g.advance),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// One pass of the controller over a chain block of 4,096 pairs with half
// overlap, the safety limiter on, a programme over the limit.
void BM_ProcessWithSafetyLimiter(benchmark::State& state) {
  constexpr int32_t kFrames = 4096;
  createFftSetups();
  WindowSet windows{};
  allocThreadBuffers(&windows, false);
  FrameGeometry g{};
  g.windows = &windows;
  g.update(kFrames, kFrames / 2, 12, 48000.0f);
  auto controller = std::make_unique<Bs412Controller>(0);
  Bs412Settings& s = controller->settings();
  s.peakFactor = 1.5f;
  s.limiterRise = 0.0003f;
  s.limiterFall = 0.015f;
  timePasses(state, *controller, g);
  freeWindowSet(&windows);
  releaseFftSetups();
}
BENCHMARK(BM_ProcessWithSafetyLimiter);

// One pass of the controller over a chain block of 4,096 pairs with half
// overlap, the HF and LF limiters and the time-interval gain on (the
// limiters filter the whole block: twice the new pairs).
void BM_ProcessWithBandLimiters(benchmark::State& state) {
  constexpr int32_t kFrames = 4096;
  FrameGeometry g{};
  g.size = kFrames;
  g.advance = kFrames / 2;
  g.sampleRate = 48000.0f;
  auto controller = std::make_unique<Bs412Controller>(0);
  Bs412Settings& s = controller->settings();
  s.bandLimitersOn = true;
  s.highThresholdDb = -6.0f;
  s.lowThresholdDb = -6.0f;
  s.lowCoupling = 0.5f;
  s.dropMix = 0.5f;
  timePasses(state, *controller, g);
}
BENCHMARK(BM_ProcessWithBandLimiters);

}  // namespace

}  // namespace quillon
