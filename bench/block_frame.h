// The frame every chain-block bench runs on: 48 kHz stereo, frames of 4,096
// with half overlap, the window set, a scratch pool and an FFT workspace.
// A bench writes its own programme into `input` (already windowed);
// `runFrames` restores the frame from it before each timed call.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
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

// Frames of n samples every n/2 under a sin^2 window (the windows of
// neighbouring frames sum to one) over two cyclic programmes, as the final
// clipper benches drive them: the timed loop, then one whole cycle with
// every processed frame added back into `out`, which then holds the
// processed programme.
struct OverlapAddFrames {
  OverlapAddFrames(int32_t order, int32_t programmeLength)
      : n(1 << order), hop(n / 2), length(programmeLength), window(n) {
    for (int32_t i = 0; i < n; ++i)
      window[i] = float(std::pow(std::sin(3.14159265358979323846 * i / n), 2.0));
    windows.first = window.data();
    windows.size = n;
    g.size = n;
    g.overlap = g.overlap2 = hop;
    g.order = order;
    g.sampleRate = kRate;
    g.windows = &windows;
    g.pool = pool.get();
  }
  OverlapAddFrames(const OverlapAddFrames&) = delete;
  OverlapAddFrames& operator=(const OverlapAddFrames&) = delete;

  // frame(start) processes `rows` in place; rows holds the windowed frame
  // of in[0] and in[1] from sample `start` (channel rows kChannelRowStride
  // apart). Returns the number of timed frames.
  template <class F>
  int64_t run(benchmark::State& state, const std::vector<float>* in, F&& frame) {
    int32_t start = 0;
    auto step = [&](bool measure) {
      for (int32_t c = 0; c < 2; ++c) {
        for (int32_t i = 0; i < n; ++i)
          rows[c * kChannelRowStride + i] = in[c][(start + i) % length] * window[i];
      }
      frame(start);
      if (measure) {
        for (int32_t c = 0; c < 2; ++c) {
          for (int32_t i = 0; i < n; ++i)
            out[c][(start + i) % length] += rows[c * kChannelRowStride + i];
        }
      }
      start = (start + hop) % length;
    };
    int64_t frames = 0;
    // QL_COUNT_FRAMES=N: exactly N frames and no timed loop, for counting
    // instructions (two counts of different N, their difference per frame).
    if (const char* count = std::getenv("QL_COUNT_FRAMES")) {
      for (frames = 0; frames < std::atoi(count); ++frames) step(false);
      state.SkipWithError("frames counted, not timed");
      return frames;
    }
    for (auto _ : state) {
      step(false);
      ++frames;
    }
    start = 0;
    for (int32_t f = 0; f < length / hop; ++f) step(true);
    return frames;
  }

  const int32_t n, hop, length;
  std::vector<float> window;
  WindowSet windows{};
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  FrameGeometry g{};
  std::vector<float> rows = std::vector<float>(2 * kChannelRowStride + 64);
  std::vector<float> out[2] = {std::vector<float>(length, 0.0f), std::vector<float>(length, 0.0f)};
};

}  // namespace quillon::bench
