// The frame every chain-block bench runs on: 48 kHz stereo, frames of 4,096
// with half overlap, the window set, a scratch pool and an FFT workspace.
// A bench writes its own programme into `input` (already windowed);
// `runFrames` restores the frame from it before each timed call.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"

namespace quillon::bench {

constexpr int32_t kOrder = 12;
constexpr float kRate = 48000.0f;

struct BlockFrame {
  WindowSet windows{};
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  FrameGeometry g{};
  std::vector<float> rows = std::vector<float>(2 * kChannelRowStride);
  std::vector<float> input = std::vector<float>(2 * kChannelRowStride);
  std::vector<float> work = std::vector<float>(kFftWorkBytes / sizeof(float) + 64);
  std::vector<float> block = std::vector<float>(kWorkspaceBlockBytes / sizeof(float));
  FftWorkspace ws{};
  uint8_t toggle = 0;

  BlockFrame() {
    createFftSetups();
    allocThreadBuffers(&windows, false);
    g.windows = &windows;
    g.pool = pool.get();
    g.update(1 << kOrder, 1 << (kOrder - 1), kOrder, kRate);
    ws = {block.data(), work.data()};
  }
  ~BlockFrame() {
    freeWindowSet(&windows);
    releaseFftSetups();
  }
  BlockFrame(const BlockFrame&) = delete;
  BlockFrame& operator=(const BlockFrame&) = delete;
  void refill() { rows = input; }
};

// Times `frame` per call and reports it as ns per hop sample and as the share
// of one core ("core": seconds per second of audio).
template <class F>
void runFrames(benchmark::State& state, BlockFrame& f, F&& frame) {
  for (auto _ : state) {
    f.refill();
    frame();
    benchmark::ClobberMemory();
  }
  const double hop = f.g.size - f.g.overlap;
  state.counters["ns_per_sample"] = benchmark::Counter(
      hop * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["core"] = benchmark::Counter(
      hop / kRate * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace quillon::bench
