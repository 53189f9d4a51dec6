/*
 * Sets up and resets the state objects of the clip stage: a base engine, a per-channel engine and
 * a worker half. Their storage arrives zeroed, so the constructors leave the large zero areas
 * unwritten, fill the tables that need other values and finish with their own reset. Each reset
 * runs its base's reset first and leaves the filled tables alone. The channel engine borrows its
 * history buffers, while the worker half allocates and frees its own buffers.
 */
#include "blocks/clip/clip_engine.h"

#include <algorithm>
#include <cstring>

#include "blocks/rf_spectrum_analyzer.h"
#include "dsp/aligned.h"

namespace quillon {

void setClipBaseGeometry(ProcessingBlock* block) {
  setClipOrder(block, 13);
  block->hop = 1024;
}

void setClipOrder(ProcessingBlock* block, int32_t order) {
  block->sizeLog2 = order;
  // Order 13 gives size 8192, mask 8191, half 4096 and half mask 4095. Order 31 would overflow
  // int32_t, so an order outside 0 to 30 gives size 0 and both masks -1.
  block->blockSize = order >= 0 && order < 31 ? int32_t{1} << order : 0;
  block->blockMask = block->blockSize - 1;
  block->halfSize = block->blockSize / 2;
  block->halfMask = block->halfSize - 1;
}

void* ClipEngineBase::operator new(size_t size) {
  return alignedZeroedAllocOrDie(size, "clip engine");
}

void ClipEngineBase::operator delete(void* block) { alignedFree(block); }

ClipEngineBase::ClipEngineBase() {
  setClipBaseGeometry(this);
  std::fill(limitTable, limitTable + kLimitFrames * kLimitFrameFloats, -1.0f);
  // window, byteArea and both accumulators are 0 from operator new.
  stageBuffer = nullptr;
  useWorkers = true;
  ClipEngineBase::reset();
}

void ClipEngineBase::reset() {
  ProcessingBlock::reset();
  smoothMids = 4.0f;
  limiterSwitch = 0;
  index = -1;
}

namespace {

void clearHistory(float* buffer) {
  if (buffer == nullptr) return;
  std::memset(buffer, 0, sizeof(EngineHistory));
}

}  // namespace

ClipEngine::ClipEngine(float* historyFirst, float* historySecond) {
  // Replaces the true that the base constructor has just set.
  useWorkers = false;
  // spectra, bands[3] and frames are 0 from operator new.
  for (int32_t b = 0; b < 3; ++b) std::fill(bands[b], bands[b] + kBandFloats, -1.0f);
  std::fill(limitRows, limitRows + kLimitRows * kLimitRowFloats, -1.0f);
  // The pointers must be in place before the reset below, which clears the buffers through them.
  history[0] = historyFirst;
  history[1] = historySecond;
  currentHistory = historyFirst;
  ClipEngine::reset();
}

void ClipEngine::reset() {
  ClipEngineBase::reset();
  // The channel index is the owner's assignment, so it outlives the return of the other parameters
  // to their defaults.
  const int32_t channel = params.channelIndex;
  params = ClipEngineParams{};
  params.channelIndex = channel;
  clearHistory(history[0]);
  clearHistory(history[1]);
}

void* ClipWorkerPart::operator new(size_t size) {
  return alignedZeroedAllocOrDie(size, "clip worker part");
}

void ClipWorkerPart::operator delete(void* block) { alignedFree(block); }

ClipWorkerPart::ClipWorkerPart(int32_t code, const FftWorkspace* first, const FftWorkspace* second)
    : jobCode(code) {
  setClipBaseGeometry(this);
  for (float*& w : workBuffers) {
    w = fftWorkSize() > 0 ? static_cast<float*>(alignedAllocOrDie(fftWorkSize(), "clip work"))
                          : nullptr;
  }
  analyzer = new RfSpectrumAnalyzer(first, second);
  for (float*& a : analysisBuffers) {
    a = static_cast<float*>(alignedZeroedAllocOrDie(kAnalysisBytes, "clip analysis"));
  }
  // workSignals, oversampledSignal, spectrumPairs and outputPairs are 0 from
  // operator new.
  for (auto& r : levelRanges) {
    r[0] = -2.0f;
    r[1] = 2.0f;
  }
  std::fill(tableA, tableA + 64, -1.0f);
  std::fill(tableB, tableB + 16, -1);
  startLevels[0] = startLevels[1] = 13398.0f;
  hundred = 100;
  markers[0] = markers[1] = kDeadMarker;
  ClipWorkerPart::reset();
}

// The engines, stages and twin pointers are borrowed, so they are not deleted here.
ClipWorkerPart::~ClipWorkerPart() {
  for (float*& w : workBuffers) {
    alignedFree(w);
    w = nullptr;
  }
  delete analyzer;
  analyzer = nullptr;
  for (float*& a : analysisBuffers) {
    alignedFree(a);
    a = nullptr;
  }
}

void ClipWorkerPart::reset() {
  ProcessingBlock::reset();
  params = ClipWorkerParams{};
  active = 1;
  midBassLevel = 1.0f;
  refinementLevel = 1.0f;
  lastIndex = -1;
}

}  // namespace quillon
