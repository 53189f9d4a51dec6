// Cost of the de-reverb, the dehummer (filtering, and the frames that carry
// its statistics share), one deep-bass band and the spectral worker in its
// three roles at 48 kHz stereo, frame 4,096, half overlap, in ns per sample
// frame; `core_share` is the part of one core the block takes in real time
// (budget on x86-64: 2 % for the light blocks, 10 % for the hole filler;
// the 32-bit ARM target is 5-10 times slower). Channels run one after the
// other here, as without worker threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "blocks/restoration/bass_stage.h"
#include "blocks/restoration/de_reverb.h"
#include "blocks/restoration/dehummer.h"
#include "blocks/restoration/spectral_worker.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"

namespace quillon {

namespace {

constexpr int32_t kOrder = 12, kFrame = 1 << kOrder, kOverlap = kFrame / 2;
constexpr double kRate = 48000.0;

struct Frame {
  WindowSet windows{};
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  FrameGeometry g{};
  float* work = nullptr;
  FftWorkspace ws{};
  std::vector<float> rows = std::vector<float>(2 * kChannelRowStride, 0.0f);
  std::vector<float> out = std::vector<float>(2 * kChannelRowStride, 0.0f);
  uint8_t toggle = 0;
  int64_t start = 0;
  Frame() {
    createFftSetups();
    allocThreadBuffers(&windows, false);
    g.windows = &windows;
    g.pool = pool.get();
    g.update(kFrame, kOverlap, kOrder, static_cast<float>(kRate));
    work = allocWorkBuffer();
    ws = {nullptr, work};
  }
  ~Frame() {
    alignedFree(work);
    freeWindowSet(&windows);
    releaseFftSetups();
  }
  void fill() {
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < kFrame; ++i) {
        const double t = static_cast<double>(start + i) / kRate;
        rows[c * kChannelRowStride + i] =
            static_cast<float>((6000.0 * std::sin(2.0 * M_PI * 45.0 * t + c) +
                                1000.0 * std::sin(2.0 * M_PI * 50.0 * t) +
                                3000.0 * std::sin(2.0 * M_PI * 1234.0 * t)) *
                               windows.Wo[i]);
      }
    start += kFrame - kOverlap;
  }
  StageCall call(bool intoOut) {
    StageCall c{};
    c.geometry = &g;
    c.workspace = &ws;
    c.plainWorkspace = &ws;
    c.pool = pool.get();
    c.in = rows.data();
    c.out = intoOut ? out.data() : rows.data();
    c.n = kFrame;
    c.channels = 2;
    c.toggle = &toggle;
    return c;
  }
};

void report(benchmark::State& state) {
  const double hop = kFrame - kOverlap;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(hop));
  state.counters["ns_per_frame"] = benchmark::Counter(
      hop * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["core_share"] = benchmark::Counter(
      hop / kRate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Range 0: the low-latency path's form; 1: the normal path's, which also
// limits the result to its whole-frame copy.
void BM_DeReverb(benchmark::State& state) {
  Frame f;
  DeReverb block(false, state.range(0) != 0);
  block.setSettings({1, 0, 0.3f, 200.0f});
  for (auto _ : state) {
    state.PauseTiming();
    f.fill();
    state.ResumeTiming();
    StageCall call = f.call(false);
    block.process(call);
    benchmark::DoNotOptimize(f.rows.data());
  }
  report(state);
}
BENCHMARK(BM_DeReverb)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Range 0: filtering with a learned profile; 1: the frames right after
// training, which also carry their share of the statistics; 2: filtering
// with the normal path's cascade after it.
void BM_Dehummer(benchmark::State& state) {
  Frame f;
  Dehummer block(false, false, state.range(0) == 2);
  DehummerSettings s;
  s.on = 1;
  s.minMultiplier = 1.2f;
  s.avgMultiplier = 1.2f;
  block.setSettings(s);
  block.setTraining(true);
  while (block.training()) {
    f.fill();
    StageCall call = f.call(false);
    block.process(call);
  }
  if (state.range(0) != 1) {
    while (!block.profileValid()) {
      f.fill();
      StageCall call = f.call(false);
      block.process(call);
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    f.fill();
    if (state.range(0) == 1 && block.profileValid()) {
      // Train again so that every timed frame carries a statistics share.
      block.setTraining(true);
      while (block.training()) {
        f.fill();
        StageCall call = f.call(false);
        block.process(call);
      }
    }
    state.ResumeTiming();
    StageCall call = f.call(false);
    block.process(call);
    benchmark::DoNotOptimize(f.rows.data());
  }
  report(state);
}
BENCHMARK(BM_Dehummer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_BassBand(benchmark::State& state) {
  Frame f;
  BassStage stage;
  BassBandSettings s;
  s.volume = 1.0f;
  s.steepness = 1.0f;
  s.lookAt = 3.0f;
  stage.setBandSettings(1, s);
  for (auto _ : state) {
    state.PauseTiming();
    f.fill();
    state.ResumeTiming();
    StageCall call = f.call(true);
    stage.generate(call, 1, 0.0f, 0.0f);
    benchmark::DoNotOptimize(f.out.data());
  }
  report(state);
}
BENCHMARK(BM_BassBand)->Unit(benchmark::kMicrosecond);

// Range 0: highs generator, 1: hole filler, 2: bass exciter, each with its
// factory settings and its shape collected before timing.
void BM_SpectralWorker(benchmark::State& state) {
  Frame f;
  const SpectralRole roles[] = {SpectralRole::kHighs, SpectralRole::kHoleFiller,
                                SpectralRole::kExciter};
  const int32_t jobs[] = {kJobWena0, kJobHoleFiller, kJobBassExciter};
  const int32_t r = static_cast<int32_t>(state.range(0));
  SpectralWorker worker(roles[r], jobs[r]);
  SpectralWorkerSettings s = spectralWorkerDefaults(roles[r]);
  s.on = 1;
  s.collectImmediately = 1;
  worker.setSettings(s);
  f.fill();
  StageCall first = f.call(false);
  worker.processSpectrum(first, SpectralInputs{});
  for (auto _ : state) {
    state.PauseTiming();
    f.fill();
    state.ResumeTiming();
    StageCall call = f.call(false);
    worker.processSpectrum(call, SpectralInputs{});
    benchmark::DoNotOptimize(f.rows.data());
  }
  report(state);
}
BENCHMARK(BM_SpectralWorker)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace quillon

BENCHMARK_MAIN();
