// Cost of one multiband stage block (9 bands, stereo, 48 kHz, frame 4,096,
// hop 2,048) in gain-computer mode with the unity kernels (split, level
// stage, refilter and assembly) and in engine mode, and of the wideband
// gain computer alone, with band groups, pair passes and band clippers
// on and off, the band level path and linked bands, against the real-time
// budget of the block's hop; and the band energy behind the band gain
// meters, as many calls as a 9-band stereo block makes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/fft.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "multiband/stage/multiband_compressor.h"
#include "multiband/stage/split_bank.h"

namespace quillon {

namespace {

constexpr int32_t kOrder = 12, kFrame = 1 << kOrder, kOverlap = kFrame / 2;

struct Frame {
  WindowSet windows{};
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  FrameGeometry g{};
  std::vector<float> rows = std::vector<float>(2 * kBandRow, 0.0f);
  Frame() {
    createFftSetups();
    allocThreadBuffers(&windows, false);
    g.windows = &windows;
    g.pool = pool.get();
    g.update(kFrame, kOverlap, kOrder, 48000.0f);
  }
  ~Frame() {
    freeWindowSet(&windows);
    releaseFftSetups();
  }
  // The same two tones every block, computed once so that the loop times
  // the stage alone.
  std::vector<float> input = [] {
    std::vector<float> x(2 * kBandRow, 0.0f);
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < kFrame; ++i)
        x[c * kBandRow + i] =
            8000.0f * std::sin(0.013f * float(i) + c) + 2000.0f * std::sin(0.41f * float(i));
    return x;
  }();
  void fill() { std::copy(input.begin(), input.end(), rows.begin()); }
};

void report(benchmark::State& state) {
  state.counters["budget_ns"] = 1e9 * (kFrame - kOverlap) / 48000.0;
  state.SetItemsProcessed(state.iterations() * (kFrame - kOverlap));
}

void BM_MultibandBlock(benchmark::State& state) {
  Frame f;
  MultibandCompressor stage(0, 30, 0, 0, 0, 3);
  stage.settings().mode = static_cast<int32_t>(state.range(0));
  stage.settings().bandCount = 9;
  stage.settings().refilterAmount = 0.5f;
  MultibandSettings& k = stage.settings();
  if (state.range(1) == 2 || state.range(1) == 4) {
    // Engine bands balanced by the level path; with 2 three speed rows
    // each, so that the second output feeds its smoothing.
    k.finishBypass = k.engineByteB = 1;
    for (int32_t b = 0; b < kMaxBands; ++b) {
      k.levelShare[b] = 0.1f;
      k.levelCeilingDb[b] = 9.0f;
      k.levelFloorDb[b] = -9.0f;
      if (state.range(1) == 4) continue;
      stage.engineSettings(b).maxDynamicAdjust = 2.0f;
      stage.engineSettings(b).relativeSpeedupMax = 1.0f;
    }
  } else if (state.range(1) == 3) {
    // Linked engine bands (kernels in chunks of 64) with the low split.
    k.modeByte = k.pairDirect = 1;
    k.pairBase1 = 0.5f;
    for (int32_t b = 0; b < kMaxBands; ++b) k.linkScale[b] = 2.0f;
  } else if (state.range(1)) {
    // Coupled and clipped: every band in a group (gain computers) with the
    // 2 -> 1 and N -> N-1 pair passes, or every engine band clipped.
    MultibandSettings& s = stage.settings();
    s.groupLink = 0.5f;
    s.pairBase1 = 0.5f;
    s.topPairD[1] = 0.5f;
    for (int32_t b = 0; b < kMaxBands; ++b) s.bandClipLevel[b] = 3000.0f;
  }
  for (auto _ : state) {
    f.fill();
    stage.run(f.g, nullptr, 1, false, f.rows.data(), 2);
    benchmark::DoNotOptimize(f.rows.data());
  }
  report(state);
}

void BM_WidebandGainBlock(benchmark::State& state) {
  Frame f;
  WidebandGain gain(0);
  uint8_t direction = 0;
  for (auto _ : state) {
    f.fill();
    gain.run(nullptr, f.g, f.rows.data(), 2, &direction);
    benchmark::DoNotOptimize(f.rows.data());
  }
  report(state);
}

// The band gain meters measure each band's energy before and after each
// gain step: at most 4 calls per band and channel, 72 for 9 stereo bands.
// Budget: 1 % of the hop on x86-64 (so about 10 % on the 1 GHz ARM core).
void BM_BandEnergyOfABlock(benchmark::State& state) {
  Frame f;
  f.fill();
  float sum = 0.0f;
  for (auto _ : state) {
    for (int32_t k = 0; k < 72; ++k) sum += bandEnergy(f.rows.data() + (k & 1) * kBandRow, kFrame);
    benchmark::DoNotOptimize(sum);
  }
  report(state);
  state.counters["target_ns"] = 0.01 * 1e9 * (kFrame - kOverlap) / 48000.0;
}

// Mode 1: gain computers; mode 2: dynamics engines; second argument 1:
// band groups and pair passes (mode 1) or band clippers (mode 2) on; 2: the
// band level path with three speed rows per band, 4: with one; 3: linked
// bands with the low split.
BENCHMARK(BM_MultibandBlock)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({2, 2})
    ->Args({2, 3})
    ->Args({2, 4})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WidebandGainBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BandEnergyOfABlock)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace quillon
