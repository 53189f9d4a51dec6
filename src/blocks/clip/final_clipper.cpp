/*
 * Builds, resets and tears down the final clipper and what it owns. A standalone clipper gets one
 * base engine; otherwise two channel engines are built, on shared history buffers if the caller
 * passes them and on its own if not. The worker half borrows the channel engines and each overlap
 * block points into its design block, so the destructor releases the users before what they use.
 */
#include "blocks/clip/final_clipper.h"

#include <cstring>
#include <new>

#include "dsp/aligned.h"
#include "dsp/fft_block.h"
#include "dsp/highs_rc.h"

namespace quillon {

EngineDriverHooks engineDriverHooks;

FilterDesignBlock* FilterDesignBlock::init(void* storage) {
  auto* block = static_cast<FilterDesignBlock*>(storage);
  block->leading = 0;
  block->flag = 0;
  // The assignments to design members have to follow this placement new, which would otherwise
  // construct over them.
  new (&block->design) FilterDesign();
  block->design.displayRange = 12;
  block->slotIndex = -1;
  block->design.changeCounter = 1;
  std::memset(block->design.points, 0, sizeof block->design.points);
  return block;
}

FilterDesignBlock* FilterDesignBlock::create() {
  return init(alignedAllocOrDie(sizeof(FilterDesignBlock), "design block"));
}

void FilterDesignBlock::destroy(FilterDesignBlock* block) {
  if (block == nullptr) return;
  // The design was built by placement new, so its destructor is called by hand before the storage
  // is freed. Only blocks from create belong here, as init also accepts storage from elsewhere.
  block->design.~FilterDesign();
  alignedFree(block);
}

void* FinalClipper::operator new(size_t size) {
  return alignedZeroedAllocOrDie(size, "FinalClipper");
}

void FinalClipper::operator delete(void* block) { alignedFree(block); }

FinalClipper::FinalClipper(const ClipperSettings* live, int32_t code, int32_t workerPartSwitch,
                           uint8_t standalone, float* const* sharedBuffers, int32_t variantArg,
                           const FftWorkspace* first, const FftWorkspace* second)
    : jobCode(code), variant(variantArg), liveSettings(live) {
  setClipBaseGeometry(this);
  fillBuiltInClipperSettings(&defaultSettings);
  // copyAreas and spectralLimit are 0 from operator new.
  reset();
  // These values are set here and not in reset, so a later reset leaves the rebuild state as it
  // is.
  rebuildRate = -1.0f;
  rebuildCounters[0] = rebuildCounters[1] = -1;
  rebuildFrameSize = -1;
  windowDesign[0] = windowDesign[1] = -1;
  rebuildZarDefaults = 0;
  for (int32_t k = 0; k < 2; ++k) {
    designBlocks[k] = FilterDesignBlock::create();
    // Raw storage comes from ProcessingBlock's allocator because the destructor releases the
    // finished block with a plain delete.
    void* storage = ProcessingBlock::operator new(sizeof(HighsRcFilter));
    overlapBlocks[k] =
        initOverlapBlock(storage, HighsRcFilter::kEmphasis, &designBlocks[k]->leading);
  }
  if (workerPartSwitch != 0) workerPart = new ClipWorkerPart(code + 1, first, second);
  if (sharedBuffers == nullptr) {
    // Zeroed by calloc: an engine that never runs leaves its fresh pages
    // untouched.
    auto ownBuffer = [] {
      return static_cast<float*>(alignedZeroedAllocOrDie(kEngineBufferBytes, "engine buffer"));
    };
    engineBuffer[0][0] = ownBuffer();
    // Only the first slot of each pair is filled, so an engine on own buffers has a null second
    // history, which its reset skips.
    if (!standalone) engineBuffer[1][0] = ownBuffer();
  }
  if (standalone) {
    standaloneEngine = new ClipEngineBase();
    standaloneEngine->useWorkers = true;
    return;
  }
  for (int32_t c = 0; c < 2; ++c) {
    // The shared array holds four pointers: channel 0 takes entries 0 and 1, channel 1 takes 2 and
    // 3. They are not stored in engineBuffer, so the destructor does not free them.
    float* firstBuffer = sharedBuffers ? sharedBuffers[2 * c] : engineBuffer[c][0];
    float* secondBuffer = sharedBuffers ? sharedBuffers[2 * c + 1] : engineBuffer[c][1];
    channelEngine[c] = new ClipEngine(firstBuffer, secondBuffer);
    // Construction leaves the index at -1; once set here, it is kept by the engine's reset.
    channelEngine[c]->params.channelIndex = c;
    if (engineDriverHooks.make != nullptr) engineDrivers[c] = engineDriverHooks.make();
  }
  // The links are made last because the worker half is built before the engines exist.
  if (workerPart != nullptr) {
    workerPart->engines[0] = channelEngine[0];
    workerPart->engines[1] = channelEngine[1];
  }
}

FinalClipper::~FinalClipper() {
  for (void*& d : engineDrivers) {
    if (d != nullptr && engineDriverHooks.destroy != nullptr) engineDriverHooks.destroy(d);
    d = nullptr;
  }
  delete workerPart;
  workerPart = nullptr;
  for (ClipEngine*& e : channelEngine) {
    delete e;
    e = nullptr;
  }
  delete standaloneEngine;
  standaloneEngine = nullptr;
  for (auto& pair : engineBuffer) {
    for (float*& b : pair) {
      alignedFree(b);
      b = nullptr;
    }
  }
  for (int32_t k = 0; k < 2; ++k) {
    delete overlapBlocks[k];
    overlapBlocks[k] = nullptr;
    FilterDesignBlock::destroy(designBlocks[k]);
    designBlocks[k] = nullptr;
  }
}

void FinalClipper::reset() {
  ProcessingBlock::reset();
  const FinalClipperOptions fresh{};
  // These two options survive a reset; the others return to their defaults. The engines and the
  // worker half are not reset from here.
  const uint8_t keepFilterFlag = options.overlapFilterFlag;
  const int32_t keepDesignWord = options.designWord;
  options = fresh;
  options.overlapFilterFlag = keepFilterFlag;
  options.designWord = keepDesignWord;
  useWorkers = true;
  lastOutputGain[0] = lastOutputGain[1] = 1.0f;
  meterRestart[0] = meterRestart[1] = 1;
}

void FinalClipper::setOrder(int32_t order) {
  // Channel engines and a standalone engine never coexist, so one branch is enough. The hop stays
  // unchanged, since setClipOrder writes only the order, sizes and masks.
  if (channelEngine[0] != nullptr) {
    setClipOrder(channelEngine[0], order);
    if (channelEngine[1] != nullptr) setClipOrder(channelEngine[1], order);
  } else if (standaloneEngine != nullptr) {
    setClipOrder(standaloneEngine, order);
  }
  setClipOrder(this, order);
}

void bindBlockWorkspace(ProcessingBlock* block, const FftWorkspace* ws) {
  FftBlock::bindWorkspace(block, ws);
}

}  // namespace quillon
