// The repair blocks at 48 kHz stereo, frames of 4,096 samples at half
// overlap: each iteration is one frame (2,048 new samples). Counters: ns per
// sample frame and the share of one core the block takes in real time.
// Budget on x86-64 at factory settings: 10 % of a core for each of these
// heavy blocks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "blocks/restoration/declipper.h"
#include "blocks/restoration/dequantizer.h"
#include "blocks/restoration/preringing_killer.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"

namespace quillon {

namespace {

constexpr int32_t kN = 4096, kAdvance = 2048;
constexpr float kRate = 48000.0f;

struct Frames {
  WindowSet windows{};
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  FrameGeometry geometry{};
  std::vector<float> signal[2];
  std::vector<float> rows = std::vector<float>(2 * kChannelRowStride);
  BlockControls controls{};
  uint8_t toggle = 0;
  int32_t position = 0;

  // Two tones summing to 0.9 of full scale, clipped at `clip`, rounded to
  // `step`.
  Frames(float clip, float step) {
    createFftSetups();
    allocThreadBuffers(&windows, false);
    geometry.windows = &windows;
    geometry.pool = pool.get();
    geometry.update(kN, kN - kAdvance, 12, kRate);
    for (int32_t c = 0; c < 2; ++c) {
      signal[c].resize(48000 * 4);
      for (size_t i = 0; i < signal[c].size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        double v = 0.45 * 32768 *
                   (std::sin(2 * M_PI * (220.0 + 30 * c) * t) + std::sin(2 * M_PI * 347.0 * t));
        v = std::round(v / step) * step;
        signal[c][i] = static_cast<float>(std::fmax(std::fmin(v, clip), -clip));
      }
    }
  }
  ~Frames() {
    freeWindowSet(&windows);
    releaseFftSetups();
  }

  void next(ChainStage& stage) {
    if (position + kN > static_cast<int32_t>(signal[0].size())) position = 0;
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < kN; ++i)
        rows[c * kChannelRowStride + i] = signal[c][position + i] * windows.Wo[i];
    position += kAdvance;
    StageCall call{};
    call.geometry = &geometry;
    call.pool = pool.get();
    call.in = call.out = rows.data();
    call.n = kN;
    call.channels = 2;
    call.toggle = &toggle;
    call.controls = &controls;
    stage.process(call);
    benchmark::DoNotOptimize(rows.data());
  }
};

void report(benchmark::State& state) {
  const double frames = static_cast<double>(state.iterations()) * kAdvance;
  state.counters["ns_per_sample"] =
      benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["core_percent"] = benchmark::Counter(
      frames / kRate / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void declipper(benchmark::State& state) {
  Frames f(16384.0f, 1.0f);
  Declipper d;
  d.setCpuLevel(static_cast<int32_t>(state.range(0)));
  for (int32_t k = 0; k < 20; ++k) f.next(d);  // fill the long-term history
  for (auto _ : state) f.next(d);
  report(state);
  // At most a tenth of a core at any level; on this project's AMD machine
  // 2.7 % at level 0 and 1.6 % at level 5 once the reconstruction reads
  // eight samples in a row by plain loads (4.3 % and 2.3 % by gathers).
  state.counters["budget_core_percent"] = 10.0;
}

void dequantizer(benchmark::State& state) {
  Frames f(32768.0f, 256.0f);
  Dequantizer d;
  if (state.range(0)) {  // its maximum quality: 41 passes over every block size
    d.settings.bits = 8.0f;
    d.settings.quality = 1.0f;
    d.settings.reduction = 0.99f;
    d.settings.maxReduction = 2.0f;
    d.settings.reductionStart = 2.0f;
    d.settings.blockSizes = 2;
  }
  for (auto _ : state) f.next(d);
  report(state);
}

void preringingKiller(benchmark::State& state) {
  Frames f(32768.0f, 1.0f);
  PreringingKiller k;
  for (auto _ : state) f.next(k);
  report(state);
}

}  // namespace

BENCHMARK(declipper)->Arg(0)->Arg(5)->ArgName("cpu_level")->Unit(benchmark::kMicrosecond);
BENCHMARK(dequantizer)->Arg(0)->Arg(1)->ArgName("max_quality")->Unit(benchmark::kMicrosecond);
BENCHMARK(preringingKiller)->Unit(benchmark::kMicrosecond);

}  // namespace quillon
