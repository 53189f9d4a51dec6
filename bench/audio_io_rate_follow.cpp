// Cost of rate following: the interpolation per produced stereo frame at the
// default tap count while following a clock (h = 16, 33 taps a frame), and one
// tracker step per processing block. Budget: 200 ns a stereo frame, 1 % of one
// core at 48 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio_io/rate_follow.h"

namespace quillon {

namespace {

// A block in and its frames out, as an output target runs it: the converter
// at a step just off 1, so every frame takes the fractional path; the second
// argument is the clock ratio's offset in ppm. Above 1 the cut-off drops just
// below 1, below 1 it stays at 1 (taps whole units apart): both halves of
// following a clock.
void BM_RateFollowInterpolation(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  const double ratio = 1.0 + static_cast<double>(state.range(1)) * 1e-6;
  auto tracker = createRateTracker();
  ConverterParams params;
  trackRateAt(*tracker, params, 48000.0f, 0.5f, 1.0f, ratio, 1000000000);
  std::vector<float> left(frames), right(frames);
  for (int32_t k = 0; k < frames; ++k) {
    left[k] = std::sin(0.01f * static_cast<float>(k));
    right[k] = std::cos(0.013f * static_cast<float>(k));
  }
  std::vector<float> out(2 * kResamplerFifoFrames);
  int64_t produced = 0;
  for (auto _ : state) {
    writeFrames(*tracker, frames, left.data(), right.data(), 1);
    const int32_t p = producibleFrames(tracker->design);
    readFrames(tracker->design, p, out.data(), out.data() + 1, 2);
    produced += p;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_frame"] = benchmark::Counter(
      static_cast<double>(produced), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["budget_ns"] = 200.0;
  state.counters["taps"] = 2.0 * tracker->design.halfLength + 1.0;
  state.SetItemsProcessed(produced);
}

BENCHMARK(BM_RateFollowInterpolation)->Args({256, 100})->Args({1024, 100})->Args({1024, -100});

// One tracker step, in the steady state (ring full, loop gain decayed).
void BM_TrackRate(benchmark::State& state) {
  auto tracker = createRateTracker();
  ConverterParams params;
  int64_t now = 1000000000;
  uint32_t noise = 1;
  auto fill = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return 0.5f + static_cast<float>(static_cast<int32_t>(noise >> 16) - 32768) * 1e-6f;
  };
  std::vector<float> silence(24000, 0.0f);
  trackRateAt(*tracker, params, 48000.0f, fill(), 1.0f, 1.0, now);
  for (int32_t k = 0; k < 50; ++k) writeFrames(*tracker, 24000, silence.data(), nullptr, 1);
  for (int32_t k = 0; k < 4096; ++k) {
    now += 21000000;
    trackRateAt(*tracker, params, 48000.0f, fill(), 1.0f, 1.0, now);
  }
  for (auto _ : state) {
    now += 21000000;
    trackRateAt(*tracker, params, 48000.0f, fill(), 1.0f, 1.0, now);
    benchmark::DoNotOptimize(tracker->design.step);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TrackRate);

}  // namespace

}  // namespace quillon
