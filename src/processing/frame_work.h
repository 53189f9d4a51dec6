#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/block_order.h"

namespace quillon {

class ProcessingThread;
struct FrameGeometry;
struct CollectThread;
struct FftBlockPair;

// The stage container of one path. The framework uses its block order and
// its input peaks; the chain's stage objects (the composite carriers' among
// them) join it with the chain.
struct ChainHost;

struct FrameWork {
  // `threads`: how many processing threads the path may run, and so how
  // many chains it builds (ChainHost; negative: as many as the path can run).
  explicit FrameWork(bool lowLatency, int32_t threads = -1);
  ~FrameWork();
  FrameWork(const FrameWork&) = delete;
  FrameWork& operator=(const FrameWork&) = delete;

  // The body of a processing thread (threaded: one block per go until
  // stopped), or one block in the dispatcher's thread followed by one
  // collect pass.
  static void processBlock(ProcessingThread* thread, bool threaded);

  // Windows a raw block and brings it to the processing geometry: the input
  // of geometry `in` (channel c at c x 25,088 floats, changed in place) is
  // converted between FFT orders, resampled to `out`'s size when that
  // differs from `targetSize`, and written scaled to `prepared` (channel c
  // at c x 4,224 floats). `pair` lends the transforms and work areas.
  static void prepareInput(FftBlockPair* pair, const FrameGeometry* in, int32_t targetSize,
                           const FrameGeometry* out, float* input, int32_t channels,
                           float* prepared);

  // Releases every block-order waiter and the stage objects.
  void stopChains();

  // Samples of delay the delossifier adds to the output while it works on
  // the signal (its first two switches on) at an FFT order above 11; the
  // display taps count it in their output latency.
  int32_t extraOutputLatency(int32_t order) const;

  const bool lowLatency;
  ChainHost* chains = nullptr;  // the stage objects and each thread's chain
  BlockOrder blockOrder;
  std::atomic<float> inputPeaks[2][2] = {};  // merged in block order, read by the meters
  std::atomic<uint8_t> inputPeakReset{1};
  // Output peak pairs (the low-latency path uses two, the second with its
  // reset byte), written by the collect loop, read by the meters.
  std::atomic<float> outputPeaks[3][2] = {};
  std::atomic<uint8_t> outputPeakReset[3] = {};
  // Written by every block (the same values while the settings hold).
  std::atomic<uint8_t> hopMismatch{0};
  std::atomic<int32_t> channelModes[4] = {};
  std::atomic<uint8_t> stopWorkers{0};
};

}  // namespace quillon
