#pragma once

#include <cstdint>
#include <memory>

#include "dsp/block_controls.h"
#include "dsp/diff_listen.h"
#include "dsp/fft_block.h"
#include "multiband/compressor_stage.h"
#include "processing/chain/chain_stages.h"
#include "runtime/channel_jobs.h"

namespace quillon {

struct FrameWork;
struct FrameGeometry;
struct ScratchPool;
class ChainWorker;
class HighsRcFilter;
class CompositeFilter;
class ChainCompositeBuilder;

// Chain-local objects: private to the blocks one processing thread runs.
enum ChainLocal : int32_t {
  kLocalHoleFiller,       // the delossifier's hole filler (spectral block "O")
  kLocalStreamingFilter,  // stereo reduction of a streaming output pass
  kLocalMultipathFilter,  // stereo reduction of an FM or AM output pass
  kLocalPeakRemover,      // final peak remover of output pass 1
  kLocalSecondPassPeakRemover,
  kLocalMidSidePeakRemover,  // runs first on pass 1's mid/side form
  kLocalBandLimit,           // band limit between two peak-remover runs
  kLocalPhaseRemover,        // the AM output's phase-difference remover
  kLocalBassExciter,         // the bass exciter's spectral block ("K")
  kLocalFinalClipper,        // engine F: pass 1's final clipper (or FC's)
  kLocalSecondPassClipper,   // engine F5: pass 2's final clipper
  kLocalCount
};

// The context in which one processing thread runs the chain on its block:
// worker channels, FFT workspaces, work buffers, the difference-listening
// block, chain-local objects and the block's copy of the settings.
// The chain is of its owner's path: normal, with two channels (the
// processing thread and one worker), or low-latency, with one.
struct ProcessingChain {
  static constexpr int32_t kMaxChannels = 2;

  // `affinity` holds one setting per (thread, channel), thread-major; may be
  // null.
  ProcessingChain(FrameWork& owner, int32_t threadIndex, const int32_t* const* affinity = nullptr);
  ~ProcessingChain();
  ProcessingChain(const ProcessingChain&) = delete;
  ProcessingChain& operator=(const ProcessingChain&) = delete;

  // Before every block: the block's settings and geometry values, the pool,
  // the difference-listening block. A worker started since the last block is
  // taken into use; one whose body ended is let go (its channel runs on this
  // thread) and left to `restartStoppedWorkers`. No thread is started here.
  void prepareBlock(const ChainSettings& settings, const FrameGeometry& geometry, ScratchPool* pool,
                    int32_t channels, const int32_t channelCounts[4]);
  void updateThreadPriorities();
  // Off the audio threads, while blocks may run: starts the worker the
  // chain does not have (never started, failed to start or let go). True
  // when the worker runs or the chain has none.
  bool restartStoppedWorkers();
  // Puts `object` into a chain-local slot with its typed views; the old one
  // is deleted.
  void installLocal(ChainLocal slot, ChainStage* object);
  // Stops the worker (the path's stop flag must be set).
  void stopWorkers();

  FrameWork* framework;
  int32_t index;
  const bool lowLatency;       // the owner's path is the low-latency one
  const int32_t channelCount;  // worker channels in use: 1 low-latency, 2 normal
  ChainWorker* workers[kMaxChannels] = {};
  FftWorkspace plainWorkspace[2] = {};
  ChannelRecord records[kMaxChannels];
  int32_t geometryCopy[5] = {};  // order, overlap, size, hop, second hop
  // The microphone rows this block carries: the second input's channel
  // count (0 without one), at most 2.
  int32_t micChannels = 2;
  // The first carries the large spectrum block that the AGC, the de-essers,
  // the phase stages and the clippers work in; the second has none.
  FftWorkspace workspace[2] = {};
  DiffListen* differenceBlock = nullptr;
  ChainSettings settings;  // the block's own copy: controls, enables, values
  ChainStage* local[kLocalCount] = {};
  StageKinds localKinds[kLocalCount];  // the typed views of `local`
  // Overlap blocks of the output filters: the FM and AM outputs' FFT output
  // filter (an emphasis and a de-emphasis block, the first in use) and the
  // two FFT filters of a plain audio output.
  HighsRcFilter* outputOverlap[2] = {};
  // Framed low-passes: the first at the MPX power stage, the second after
  // the clip of the output passes (its cut-off is written at entry).
  FftBlock* framedLowpass[2] = {};
  HighsRcFilter* outputFilters[2] = {};
  float* commonComp = nullptr;
  float* staticBuffer = nullptr;
  ScratchPool* pool = nullptr;
  const FrameGeometry* blockRecord = nullptr;
  // Multiband 1's band signals of this chain's block, for Multiband 2 of the
  // same block when they combine. One record per chain: the next block runs
  // on another chain, so its Multiband 1 never overwrites what this block's
  // Multiband 2 has still to read.
  std::unique_ptr<BandRecord> bandRecord;
  // The voice detector's result for this chain's block (0 when it did not
  // run), written by the front end and read by the main chain.
  float voiceActivity = 0.0f;
  // The delossifier's result for this chain's block (-1 when its hole
  // filler did not run), written by the front end and read by WENA.
  float delossifierLevel = -1.0f;
  // The FM output's composite filter of this chain (normal path only) and
  // the builder the output path calls it through.
  CompositeFilter* composite = nullptr;
  ChainCompositeBuilder* compositeBuilder = nullptr;
};

}  // namespace quillon
