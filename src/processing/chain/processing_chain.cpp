#include "processing/chain/processing_chain.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "blocks/composite_filter.h"
#include "blocks/filter_stages.h"
#include "blocks/output/hard_limit_stage.h"
#include "blocks/restoration/spectral_worker.h"
#include "blocks/spectral_stage.h"
#include "blocks/stereo/stereo_stages.h"
#include "clipper/clipper_stage.h"
#include "dsp/aligned.h"
#include "dsp/frame_geometry.h"
#include "dsp/highs_rc.h"
#include "processing/chain/chain_worker.h"
#include "processing/chain/clip_support_wiring.h"
#include "processing/frame_work.h"

namespace quillon {

namespace {

// Two channel rows: the spectrum work area the dynamics stages share.
constexpr size_t kCommonCompBytes = 2 * kChannelRowStride * sizeof(float);
// The shared area is created zero but for a fixed marker in its last float
// that marks the area's end; the chain itself never reads it.
constexpr float kCommonCompEndMarker = 9029.0f;
// The blocks' spare work buffer: one frame of the largest FFT.
constexpr size_t kStaticBufferBytes = kLargestFrameFloats * sizeof(float);

void* zeroed(size_t bytes, const char* label) { return alignedZeroedAllocOrDie(bytes, label); }

// Output clippers and composite clip stages exist only on the normal path.
bool normalOnlyLocal(int32_t k) {
  return (k >= kLocalPeakRemover && k <= kLocalMidSidePeakRemover) || k == kLocalFinalClipper ||
         k == kLocalSecondPassClipper;
}

// The object of a chain-local slot: the stereo reductions of the output
// passes, pass-through objects elsewhere (the chain's host puts the final
// clippers F and F5 in, on its path's shared engine buffers).
ChainStage* newLocalStage(int32_t k) {
  switch (k) {
    case kLocalMultipathFilter:
      return new StereoSectionStage(StereoSectionStage::kMultipath);
    case kLocalStreamingFilter:
      return new StereoSectionStage(StereoSectionStage::kStreaming);
    case kLocalFinalClipper:
    case kLocalSecondPassClipper:
      return new ClipperStage();
    case kLocalHoleFiller:
      return new SpectralWorker(SpectralRole::kHoleFiller, kJobHoleFiller);
    case kLocalBassExciter:
      return new SpectralWorker(SpectralRole::kExciter, kJobBassExciter);
    case kLocalBandLimit:
      return new FramedFilterStage();
    case kLocalPeakRemover:
    case kLocalSecondPassPeakRemover:
    case kLocalMidSidePeakRemover:
      return new HardLimitStage();
    default:
      return new ChainStage();
  }
}

}  // namespace

ProcessingChain::ProcessingChain(FrameWork& owner, int32_t threadIndex,
                                 const int32_t* const* affinity)
    : framework(&owner),
      index(threadIndex),
      lowLatency(owner.lowLatency),
      channelCount(owner.lowLatency ? 1 : 2),
      bandRecord(std::make_unique<BandRecord>()) {
  for (FftWorkspace& w : plainWorkspace) w = {nullptr, allocWorkBuffer()};
  for (FftWorkspace& w : workspace) w = {nullptr, allocWorkBuffer()};
  workspace[0].block =
      static_cast<float*>(zeroed(kWorkspaceBlockBytes, "ProcessingChain spectrum work area"));
  const char* kind = lowLatency ? "LQLL" : "Normal";
  for (int32_t c = 0; c < channelCount; ++c) {
    const int32_t* setting = affinity ? affinity[threadIndex * channelCount + c] : nullptr;
    workers[c] = new ChainWorker(&records[c], threadIndex, c, kind, &owner.stopWorkers, setting);
  }
  commonComp = static_cast<float*>(zeroed(kCommonCompBytes, "ProcessingChain::common_comp"));
  commonComp[kCommonCompBytes / sizeof(float) - 1] = kCommonCompEndMarker;
  staticBuffer = static_cast<float*>(zeroed(kStaticBufferBytes, "ProcessingChain::staticBuffer"));
  differenceBlock = initScratchBlock(alignedAllocOrDie(sizeof(DiffListen), "CLASS"));
  for (int32_t k = 0; k < kLocalCount; ++k) {
    if (owner.lowLatency && normalOnlyLocal(k)) continue;
    installLocal(static_cast<ChainLocal>(k), newLocalStage(k));
  }
  for (FftBlock*& f : framedLowpass) f = new FftBlock();
  outputOverlap[0] = new HighsRcFilter(HighsRcFilter::kEmphasis, nullptr);
  outputOverlap[1] = new HighsRcFilter(HighsRcFilter::kDeemphasis, nullptr);
  for (HighsRcFilter*& f : outputFilters)
    f = new HighsRcFilter(HighsRcFilter::kDeemphasis, nullptr);
  if (!lowLatency) {
    composite = new CompositeFilter(&workspace[1]);
    compositeBuilder = new ChainCompositeBuilder();
    compositeBuilder->filter = composite;
  }
  if (!lowLatency && workers[1]->startWorker()) records[1].notRunning = 0;
}

ProcessingChain::~ProcessingChain() {
  stopWorkers();
  deleteEach(workers);
  deleteEach(local);
  deleteEach(framedLowpass);
  deleteEach(outputOverlap);
  deleteEach(outputFilters);
  delete compositeBuilder;
  compositeBuilder = nullptr;
  delete composite;
  composite = nullptr;
  differenceBlock->~DiffListen();
  alignedFree(differenceBlock);
  alignedFree(commonComp);
  alignedFree(staticBuffer);
  for (FftWorkspace& w : workspace) {
    alignedFree(w.block);
    alignedFree(w.work);
  }
  for (FftWorkspace& w : plainWorkspace) alignedFree(w.work);
}

void ProcessingChain::installLocal(ChainLocal slot, ChainStage* object) {
  delete local[slot];
  local[slot] = object;
  localKinds[slot] = kindsOf(object);
}

void ProcessingChain::stopWorkers() {
  for (ChainWorker* w : workers) {
    if (w) w->stopWorker();
  }
}

bool ProcessingChain::restartStoppedWorkers() {
  if (lowLatency) return true;
  if (framework->stopWorkers.load(std::memory_order_acquire)) return false;
  return workers[1]->startWorker();
}

void ProcessingChain::updateThreadPriorities() {
  bool restricted = false;
  if (workers[0]->affinitySetting) {
    applyCpuAffinity(pthread_self(), workers[0]->affinitySetting, &restricted);
  }
  if (!lowLatency && !records[channelCount - 1].notRunning) {
    workers[channelCount - 1]->applyAffinity("ProcessingChain<Normal> update chx");
  }
}

void ProcessingChain::prepareBlock(const ChainSettings& s, const FrameGeometry& g,
                                   ScratchPool* threadPool, int32_t channels,
                                   const int32_t* channelCounts) {
  settings = s;
  // Input group 2 is the second input, whose rows the microphone chain works on.
  micChannels = channelCounts ? std::clamp(channelCounts[2], 0, int32_t{kMaxChannels}) : 2;
  geometryCopy[0] = g.order;
  geometryCopy[1] = g.overlap;
  geometryCopy[2] = g.size;
  geometryCopy[3] = g.size - g.overlap;
  geometryCopy[4] = g.size - g.overlap2;
  blockRecord = &g;
  if (!lowLatency) {
    // Only this thread changes the record's running state while blocks run;
    // the starter publishes a new thread through `threadUp`.
    ChainWorker* w = workers[1];
    if (records[1].notRunning) {
      if (w->threadAlive()) records[1].notRunning = 0;
    } else if (w->finished.load(std::memory_order_acquire)) {
      records[1].notRunning = 1;
      w->threadUp.store(0, std::memory_order_release);
    }
  }
  updateThreadPriorities();
  // Blocks that split their work per channel hand channel 1 to the chain's
  // worker while it runs; the low-latency chain has none.
  settings.controls.useWorkers = !lowLatency && !records[1].notRunning ? 1 : 0;
  pool = threadPool;
  differenceBlock->pool = threadPool;
  differenceBlock->perChannel = g.size;
  differenceBlock->channels = channels;
  differenceBlock->enabled = s.controls.hearButtons;
  bindChainLocals(*this);
}

}  // namespace quillon
