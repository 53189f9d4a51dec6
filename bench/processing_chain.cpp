// Cost of the chain's frame for one block (every stage with its marks,
// gates and buffers; stage objects pass the signal through), against the
// real-time budget of the block. And the microphone mix alone: two
// microphones into the stereo programme with their meters, plain and taken
// down from a stereo input, against 0.1 % of the hop's real time on x86-64
// (1 % on the 32-bit ARM target, five to ten times slower). And one display
// tap's feed of a windowed frame (a block feeds a dozen), against 0.1 % too.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "processing/chain/chain_run.h"
#include "processing/chain/main_chain.h"
#include "processing/chain/signal_tap_feed.h"
#include "processing/display/old_samples.h"
#include "processing/frame_work.h"

namespace quillon {

namespace {

template <bool LowLatency>
void BM_ChainBlock(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  FrameWork fw(LowLatency);
  std::unique_ptr<ChainStages> stages(buildChainStages(fw));
  stages->enables[kEnCompositeClip] = 1;
  auto chain = std::make_unique<ProcessingChain>(fw, 0);
  auto pool = std::make_unique<ScratchPool>();
  FrameGeometry g{};
  g.update(n, n / 2, static_cast<int32_t>(std::log2(n)), 48000.0f);
  std::vector<float> x(2 * kChannelRowStride), c(2 * kChannelRowStride), d(2 * kChannelRowStride);
  for (int32_t i = 0; i < n; ++i) x[i] = x[kChannelRowStride + i] = std::sin(0.01f * float(i));
  const int32_t counts[4] = {2, 2, 2, 2};
  const int32_t slots = LowLatency ? 4 : 8;
  int32_t block = 0;
  for (auto _ : state) {
    BlockOrder& order = fw.blockOrder;
    order.threadSlot[0] = block++ % slots;
    order.signalStage(0, 1, 0);
    chain->prepareBlock(*stages, g, pool.get(), 2, counts);
    uint8_t flagC = 0, flagD = 0;
    ChainBlock b;
    b.main = x.data();
    b.outC = c.data();
    b.outD = d.data();
    b.flagC = &flagC;
    b.flagD = &flagD;
    runChainBlock(fw, *stages, *chain, 0, g, 2, b);
    order.signalStage(0, kMarkFinished, 1);
    order.signalStage(0, kMarkFinished, 0);
    benchmark::DoNotOptimize(x.data());
  }
  fw.stopWorkers.store(1);
  state.counters["budget_ns"] = 1e9 * (n / 2) / 48000.0;
  state.SetItemsProcessed(state.iterations() * n);
}

// Arguments: frame size, and 1 for the stereo downmix.
void BM_MicrophoneMix(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  FrameWork fw(false);
  std::unique_ptr<ChainStages> stages(buildChainStages(fw));
  auto chain = std::make_unique<ProcessingChain>(fw, 0);
  chain->micChannels = 2;
  MicrophoneMix& m = stages->microphones;
  m.position = 0.5f;
  m.active[0] = m.active[1] = 1;
  m.balance[1] = 0.25f;
  m.downmix = state.range(1) != 0 ? 1 : 0;
  std::vector<float> x(2 * kChannelRowStride), mic(2 * kChannelRowStride);
  for (int32_t i = 0; i < n; ++i) {
    mic[i] = std::sin(0.01f * float(i));
    mic[kChannelRowStride + i] = std::cos(0.013f * float(i));
  }
  ChainBlock b;
  b.main = x.data();
  b.mic = mic.data();
  chain_run::ChainRun r{};
  r.st = stages.get();
  r.chain = chain.get();
  r.b = &b;
  r.channels = 2;
  r.n = n;
  for (auto _ : state) {
    chain_run::mixMicrophones(r);
    m.reset[0] = m.reset[1] = 1;
    benchmark::DoNotOptimize(x.data());
  }
  fw.stopWorkers.store(1);
  state.counters["budget_ns"] = 0.001 * 1e9 * (n / 2) / 48000.0;
  state.SetItemsProcessed(state.iterations() * n);
}

// Argument: frame size (half overlap).
void BM_SignalTapFeed(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  OldSamples tap;
  tap.initRate(nullptr, 48000, false);
  WindowSet windows{};
  allocThreadBuffers(&windows, false);
  FrameGeometry g{};
  g.windows = &windows;
  g.update(n, n / 2, static_cast<int32_t>(std::log2(n)), 48000.0f);
  std::vector<float> x(n);
  for (int32_t i = 0; i < n; ++i) x[i] = 20000.0f * std::sin(0.01f * float(i));
  for (auto _ : state) {
    feedSignalTap(&tap, x.data(), g, 0);
    benchmark::ClobberMemory();
  }
  freeWindowSet(&windows);
  state.counters["budget_ns"] = 0.001 * 1e9 * (n / 2) / 48000.0;
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK_TEMPLATE(BM_ChainBlock, false)->Arg(1024)->Arg(4096);
BENCHMARK_TEMPLATE(BM_ChainBlock, true)->Arg(128)->Arg(256);
BENCHMARK(BM_MicrophoneMix)->Args({4096, 0})->Args({4096, 1})->Args({256, 0});
BENCHMARK(BM_SignalTapFeed)->Arg(4096)->Arg(256);

}  // namespace

}  // namespace quillon
