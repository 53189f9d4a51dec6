#pragma once

// A path of the chain for tests: stage objects, chains and pools of a
// FrameWork, and a block run as a processing thread makes it.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/fft.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/main_chain.h"
#include "processing/chain/processing_chain.h"
#include "processing/frame_work.h"

namespace chain_test {

constexpr int32_t kRow = kChannelRowStride;

// Multiplies the signal by a fixed gain (a stand-in with a visible effect);
// spectrum histories and the BS.412 controller's link calls leave it alone.
class GainStage : public ChainStage {
 public:
  explicit GainStage(float g) : gain(g) { enable = 1; }
  void process(StageCall& call) override {
    if (call.operation >= kOpRecordInput) return;
    for (int32_t c = 0; c < call.channels; ++c) {
      for (int32_t i = 0; i < call.n; ++i) call.out[c * kRow + i] = gain * call.in[c * kRow + i];
    }
  }
  float gain;
};

// One-pole filter whose state runs from block to block: its output depends
// on the order in which blocks reach it.
class OnePoleStage : public ChainStage {
 public:
  OnePoleStage() { enable = 1; }
  void process(StageCall& call) override {
    for (int32_t c = 0; c < 2 && c < call.channels; ++c) {
      for (int32_t i = 0; i < call.n; ++i) {
        state[c] = 0.75f * state[c] + 0.25f * call.in[c * kRow + i];
        call.out[c * kRow + i] = state[c];
      }
    }
  }
  float state[2] = {};
};

// Output C and D, the flags and the label slot of a block (the flags keep
// what a test set before it when the chain leaves them).
struct BlockOutputs {
  std::vector<float> outC = std::vector<float>(2 * kRow);
  std::vector<float> outD = std::vector<float>(2 * kRow);
  uint8_t flagC = 0, flagD = 0;
  const char* label = nullptr;

  // The block's buffers: `main` and these outputs, flags and label slot.
  ChainBlock blockFor(float* main) {
    ChainBlock block;
    block.main = main;
    block.outC = outC.data();
    block.outD = outD.data();
    block.flagC = &flagC;
    block.flagD = &flagD;
    block.stageLabel = &label;
    return block;
  }
};

template <bool Lqll>
struct Path {
  explicit Path(int32_t n, int32_t threads, int32_t order = 0)
      : fw(Lqll), stages(buildChainStages(fw)), outputs(threads) {
    if (order == 0) order = n == 128 ? 7 : (n == 256 ? 8 : 10);
    geometry.update(n, n / 2, order, 48000.0f);
    for (int32_t t = 0; t < threads; ++t) {
      chains.emplace_back(new ProcessingChain<Lqll>(fw, t));
      pools.emplace_back(new ScratchPool());
    }
    stages->enables[kEnCompositeClip] = 1;
  }
  ~Path() {
    fw.stopWorkers.store(1);
    chains.clear();
  }

  // One block as a processing thread runs it: start marks, chain, finish.
  void runBlock(int32_t thread, int32_t slot, float* main, StageTrace* trace = nullptr,
                int32_t* lastMarks = nullptr, float* mic = nullptr) {
    BlockOrder& order = fw.blockOrder;
    order.threadSlot[thread] = slot;
    order.signalStage(thread, 1, 0);
    order.waitStage(thread, 2, 2, 0);
    order.signalStage(thread, 3, 0);
    const int32_t counts[4] = {2, 2, 2, 2};
    chains[thread]->prepareBlock(*stages, geometry, pools[thread].get(), 2, counts);
    BlockOutputs& o = outputs[thread];
    o.label = "Framework";
    ChainBlock block = o.blockFor(main);
    block.mic = mic;
    block.trace = trace;
    runChainBlock(fw, *stages, *chains[thread], thread, geometry, channels, block);
    if (lastMarks) {
      lastMarks[0] = order.marks[slot][0].load();
      lastMarks[1] = order.marks[slot][1].load();
    }
    order.signalStage(thread, kMarkFinished, 1);
    order.signalStage(thread, kMarkFinished, 0);
  }

  FrameWork fw;
  std::unique_ptr<ChainStages> stages;
  FrameGeometry geometry{};
  int32_t channels = 2;
  std::vector<std::unique_ptr<ProcessingChain<Lqll>>> chains;
  std::vector<std::unique_ptr<ScratchPool>> pools;
  // What each thread's last block left besides its main buffer: one set per
  // thread, since threads running blocks side by side must not share them.
  std::vector<BlockOutputs> outputs;
};

// One block of the path's own chains on `thread`, as a processing thread
// runs it after the dispatcher handed it block-order slot `slot`.
inline void runHostBlock(FrameWork& fw, ScratchPool& pool, const FrameGeometry& g,
                         int32_t thread, int32_t slot, float* main) {
  BlockOrder& order = fw.blockOrder;
  order.threadSlot[thread] = slot;
  order.signalStage(thread, kMarkStarted, 0);
  order.waitStage(thread, kMarkPeaks, kMarkPeaks, 0);
  order.signalStage(thread, kMarkPeaks + 1, 0);
  const int32_t counts[4] = {2, 2, 2, 2};
  fw.chains->prepareBlock(thread, g, &pool, 2, counts);
  BlockOutputs o;
  ChainBlock block = o.blockFor(main);
  fw.chains->frontEnd(thread, g, 2, block);
  fw.chains->mainChain(thread, g, 2, block);
  order.signalStage(thread, kMarkFinished, 1);
  order.signalStage(thread, kMarkFinished, 0);
}

inline std::vector<float> testBlock(int32_t n, int32_t seed) {
  std::vector<float> x(2 * kRow, 0.0f);
  for (int32_t i = 0; i < n; ++i) {
    x[i] = 0.5f * std::sin(0.01f * float(i + seed * n));
    x[kRow + i] = 0.25f * std::cos(0.013f * float(i + seed * n));
  }
  return x;
}

// The block as the chain must leave it when no stage changes it.
inline std::vector<float> withNoise(std::vector<float> x, int32_t n, uint32_t* state) {
  for (int32_t i = 0; i < n; ++i) {
    const float d = nextDenormalNoise(state);
    x[i] += d;
    x[kRow + i] += d;
  }
  return x;
}

inline void enableAll(ChainStages& s) {
  for (auto& e : s.enables) e = 1;
  for (ChainStage* o : s.slots) {
    if (o) o->enable = 1;
  }
}

inline void installEverywhere(ChainStages& s, float gain) {
  for (int32_t k = 0; k < kSlotCount; ++k) {
    if (s.slots[k]) s.install(static_cast<StageSlot>(k), new GainStage(gain));
  }
}

inline void expectRowsEqual(const std::vector<float>& got, const std::vector<float>& want, int32_t n) {
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(got[c * kRow + i], want[c * kRow + i]) << "channel " << c << " sample " << i;
    }
  }
}

// The shared FFT set-ups for one test.
struct FftSetups {
  FftSetups() { createFftSetups(); }
  ~FftSetups() { releaseFftSetups(); }
};

}  // namespace chain_test
