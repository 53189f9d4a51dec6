/*
 * Builds the processing chains of one path, one per thread, and takes each block through them
 * around a single shared set of stage objects. A block's settings are copied into its block-order
 * slot by dispatchSettings; prepareBlock then finds that copy through the thread's slot and loads
 * it into the thread's chain, so both must come before frontEnd and mainChain. Chains can be added
 * while blocks run, because the new count is published only after the chains it covers.
 */
#include "processing/chain/chain_host.h"

#include <sched.h>

#include <algorithm>

#include "dsp/frame_geometry.h"
#include "processing/chain/clip_support_wiring.h"
#include "processing/chain/spectral_binding.h"
#include "processing/frame_work.h"

namespace quillon {

ChainHost::ChainHost(FrameWork& framework, int32_t threads)
    : fw(framework), stages(buildChainStages(framework)) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the affinity call fails, processors keeps its initial 1. prepareBlock compares it with
  // twice the rotation threads: with 4 processors, 2 threads leave takeBack at 0 (4 > 4 fails) and
  // 3 threads set it to 1 (6 > 4).
  if (sched_getaffinity(0, sizeof set, &set) == 0) processors = std::max(CPU_COUNT(&set), 1);
  // Every thread's chain, with its blocks and work areas, exists before the
  // thread's first block: a processing thread's block allocates nothing.
  const int32_t most = framework.lowLatency ? kLowLatencySlots : kNormalSlots;
  growTo(threads < 0 ? most : std::max(threads, 1));
}

void ChainHost::growTo(int32_t threads) {
  const int32_t most = fw.lowLatency ? kLowLatencySlots : kNormalSlots;
  const int32_t target = std::min(threads, most);
  // This function is the count's only writer, so a relaxed load is enough, but two calls must not
  // overlap or both would build the same indices. With 2 chains built and 4 asked for, only 2 and
  // 3 are made; a smaller request changes nothing.
  const int32_t built = chainCount.load(std::memory_order_relaxed);
  for (int32_t t = built; t < target; ++t) {
    if (fw.lowLatency) {
      lowLatency[t] = new ProcessingChain(fw, t);
    } else {
      normal[t] = new ProcessingChain(fw, t);
      installChainClippers(*normal[t], *stages);
    }
  }
  // The release store pairs with the acquire load in restartStoppedWorkers, which therefore sees
  // the finished chain behind every index below the count.
  if (target > built) chainCount.store(target, std::memory_order_release);
}

bool ChainHost::restartStoppedWorkers() {
  bool all = true;
  const int32_t built = chainCount.load(std::memory_order_acquire);
  for (int32_t t = 0; t < built; ++t) {
    // The &= does not short-circuit, so one failed start does not keep later chains from being
    // tried. The null check matters after stop(), which leaves chainCount unchanged.
    if (ProcessingChain* chain = chainOf(t)) all &= chain->restartStoppedWorkers();
  }
  return all;
}

ChainHost::~ChainHost() { stop(); }

void ChainHost::stop() {
  deleteEach(normal);
  deleteEach(lowLatency);
  // The stage objects outlive the chains here, so pointers published by blocks, such as the
  // clipper stored by runEnd, are cleared rather than left over from the last block.
  stages->publishedClipper.store(nullptr);
  stages->publishedPeakRemover.store(nullptr);
  stages->publishedHoleFiller.store(nullptr);
}

namespace {

// The objects that take the block's hear-buttons switch before it runs.
constexpr StageSlot kBlockFlagSlots[] = {kSlotMultibandNd,   kSlotMultiband1,
                                         kSlotMultiband2,    kSlotMultibandPe,
                                         kSlotMultibandBass, kSlotLegacyBassBoost};

}  // namespace

void ChainHost::dispatchSettings(int32_t orderSlot) {
  if (orderSlot < 0 || orderSlot >= kMaxOrderSlots) return;
  dispatched[orderSlot] = *stages;
}

void ChainHost::prepareBlock(int32_t thread, const FrameGeometry& g, ScratchPool* pool,
                             int32_t channels, const int32_t channelCounts[4]) {
  const ChainSettings& settings = dispatched[fw.blockOrder.threadSlot[thread]];
  const uint8_t hear = settings.controls.hearButtons;
  for (StageSlot s : kBlockFlagSlots) {
    if (stages->slots[s]) stages->slots[s]->blockFlag.store(hear, std::memory_order_relaxed);
  }
  ProcessingChain* chain = chainOf(thread);
  if (!chain) return;  // a thread index beyond the path's chains, or after stop()
  chain->prepareBlock(settings, g, pool, channels, channelCounts);
  // Only this block's thread posts to the record, and none is posted now.
  chain->records[1].takeBack =
      2 * rotationThreads.load(std::memory_order_relaxed) > processors ? 1 : 0;
  bindChainSpectralWorkers(*stages, *chain);
}

ProcessingChain* ChainHost::chainOf(int32_t thread) const {
  if (fw.lowLatency) return thread >= 0 && thread < kLowLatencySlots ? lowLatency[thread] : nullptr;
  return thread >= 0 && thread < kNormalSlots ? normal[thread] : nullptr;
}

namespace {

// One section of the chain on the thread's chain of the host's path.
void runSection(ChainHost& h, int32_t thread, const FrameGeometry& g, int32_t channels,
                ChainBlock& block, bool front) {
  ProcessingChain* chain = h.chainOf(thread);
  // Without a chain for the thread the section is skipped and the block's buffers stay as they
  // were.
  if (!chain) return;
  if (front) {
    processFrontEnd(h.fw, *h.stages, *chain, thread, g, channels, block);
  } else {
    processMainChain(h.fw, *h.stages, *chain, thread, g, channels, block);
  }
}

}  // namespace

void ChainHost::frontEnd(int32_t thread, const FrameGeometry& g, int32_t channels,
                         ChainBlock& block) {
  runSection(*this, thread, g, channels, block, true);
}

void ChainHost::mainChain(int32_t thread, const FrameGeometry& g, int32_t channels,
                          ChainBlock& block) {
  runSection(*this, thread, g, channels, block, false);
}

void ChainHost::feedAudioSource(const float* main, const float* outC, bool flagC, int32_t channels,
                                const FrameGeometry* geometries, int32_t readPosition) {
  AudioSourceBlock block{};
  block.rows = flagC && outC ? outC : main;
  block.channels = channels;
  block.gain = 1.0f;
  block.processing = &geometries[0];
  block.second = &geometries[1];
  block.scaled = &geometries[3];
  block.input = &geometries[2];
  block.readPosition = readPosition;
  // The pointer is never null, since attachAudioSource puts the built-in sink in place of null.
  audioSource.load(std::memory_order_acquire)->feed(block);
}

void ChainHost::attachAudioSource(AudioSourceSink* source) {
  audioSource.store(source ? source : &noAudioSource, std::memory_order_release);
}

}  // namespace quillon
