#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "processing/chain/audio_source.h"
#include "processing/chain/main_chain.h"
#include "processing/path_layout.h"
#include "runtime/block_order.h"

namespace quillon {

struct FrameWork;
struct FrameGeometry;
struct ScratchPool;

// The chains of one path and its stage objects, as a FrameWork holds them:
// the stage objects and the chain of every processing thread the path is
// built for are made with the host, before any audio; the path's driver
// runs no more threads than there are chains.
struct ChainHost {
  // Builds the chains of threads 0 .. threads - 1: at least one (0: the
  // blocks run in the dispatcher on chain 0), every thread the path can run
  // when negative or above the path's maximum.
  explicit ChainHost(FrameWork& framework, int32_t threads = -1);
  ~ChainHost();
  ChainHost(const ChainHost&) = delete;
  ChainHost& operator=(const ChainHost&) = delete;

  // The dispatcher, after filling the staging settings for the block that
  // takes block-order slot `orderSlot`: the block's own copy of them. The
  // slot's previous block has left the chain by then (the dispatcher waits
  // for it), so a block keeps its settings however long it runs.
  void dispatchSettings(int32_t orderSlot);
  // Before the front end: hands the thread's chain the settings dispatched for the thread's
  // block-order slot, the geometry, pool and channel counts.
  void prepareBlock(int32_t thread, const FrameGeometry& g, ScratchPool* pool, int32_t channels,
                    const int32_t channelCounts[4]);
  void frontEnd(int32_t thread, const FrameGeometry& g, int32_t channels, ChainBlock& block);
  void mainChain(int32_t thread, const FrameGeometry& g, int32_t channels, ChainBlock& block);
  // The low-latency block to the encoder's audio source at gain 1: output
  // C when the main chain made it (flag C), else the main buffer.
  // `geometries` are the thread's frames A to E.
  void feedAudioSource(const float* main, const float* outC, bool flagC, int32_t channels,
                       const FrameGeometry* geometries, int32_t readPosition);
  // Attaches an encoder's audio source (null: none); the caller keeps it
  // alive while blocks run.
  void attachAudioSource(AudioSourceSink* source);
  // Teardown after the block order was released and the stop flag set:
  // stops the workers and deletes every chain.
  void stop();

  // The thread's chain on the host's path (null outside the path's threads
  // or after stop()).
  ProcessingChain* chainOf(int32_t thread) const;

  // Off the audio threads, while blocks may run: builds the chains missing
  // for `threads` processing threads (at most the path's maximum). The path's
  // driver learns the new count only afterwards, so no block reaches a chain
  // before it is whole.
  void growTo(int32_t threads);
  // Off the audio threads, while blocks may run: starts every chain's
  // worker that is not running (a failed start, or a body that ended). The
  // chains take them into use at their next block. False when one could not
  // be started (tried again at the next call).
  bool restartStoppedWorkers();

  FrameWork& fw;
  // The processors the process may use, and the processing threads of the
  // rotation (each with its worker), written by the blocks of the path:
  // with more of these threads than processors a chain takes back a
  // worker's share that has not started by the time its own is done.
  int32_t processors = 1;
  std::atomic<int32_t> rotationThreads{1};
  std::atomic<int32_t> chainCount{0};  // threads 0 .. chainCount - 1 have a chain
  std::unique_ptr<ChainStages> stages;
  ChainSettings dispatched[kMaxOrderSlots];
  ProcessingChain* normal[kNormalSlots] = {};
  ProcessingChain* lowLatency[kLowLatencySlots] = {};
  AudioSourceSink noAudioSource;
  std::atomic<AudioSourceSink*> audioSource{&noAudioSource};
};

}  // namespace quillon
