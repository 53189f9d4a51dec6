#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "dsp/processing_block.h"

namespace quillon {

enum : int32_t {
  kTapReaderSlots = 24,  // reader slot k = 2 x view + sub-slot
  kTapSlotIndexes = 17,
  kTapViews = 12,
  kTapGrowthHeadroom = 28672,
};

// The ring a tap publishes, with the number of readers registered on each
// reader slot of this very ring.
struct TapSlotTable {
  float* ring;
  std::atomic<int32_t> readers[kTapReaderSlots];
};

// A live-display tap: the most recent stretch of one signal, with the write
// index, the position the outputs deliver now, and one read position per
// view. Writers and readers share the ring without a lock: both raise the
// in-flight counter and back out while a growth completes.
class OldSamples final : public ProcessingBlock {
 public:
  OldSamples() = default;
  ~OldSamples() override;

  // Ring of rate / 8 (halved: rate / 16) samples plus the growth headroom.
  void initRate(float* fftWork, int32_t rate, bool halved);
  // Ring of 96,000 (halved: 48,000) samples plus headroom, with the frame
  // buffers of the oversampling writer.
  void initFixed(float* fftWork, bool halved);

  // Makes a larger ring for the tap's writer to take over (writerTable).
  void grow(int32_t capacity);
  // The ring the tap's writer writes, called by that writer only, inside
  // its in-flight section: a ring grow made meanwhile is taken over here,
  // filled with the old samples in order and published; the old one is
  // retired until no reader can be inside it.
  TapSlotTable* writerTable();
  void completeGrowth();
  // Sets view `view`'s read positions `delaySeconds` before the published
  // position, completing a pending growth when the retired ring is unused.
  void refreshView(int32_t view, float delaySeconds);

  // Appends samples of the block in block-order slot `slot` (oversampled
  // four times when the rate multiplier is 2 or more) and records where
  // the block ended.
  void write(const float* samples, int32_t count, int32_t slot);
  // Grows on request, then publishes the position the outputs deliver now.
  void publishPosition(int32_t slot);

  // A run of samples from the per-frame writers, in one pass of the
  // writers' protocol. The write index moves on even while a growth holds
  // the ring, so the positions stay those of the signal.
  void writeSamples(const float* samples, int32_t count);

  float* frames[4] = {};
  std::atomic<int32_t> length{0};  // changes only when a growth completes
  std::atomic<TapSlotTable*> slotTable{nullptr};
  int32_t writeIndex = 0;
  // writeIndex as it stood after the last write, for the views' threads.
  std::atomic<int32_t> publishedWriteIndex{0};
  int32_t slotWriteIndex[kTapSlotIndexes] = {};
  int32_t viewReadPosition[kTapViews][2] = {};
  std::atomic<int32_t> publishedPosition{0};
  float baseRate = 0.0f;
  float effectiveRate = 0.0f;
  // The rate the samples are written at, for a tap that keeps no rate of
  // its own (its views read at the published position, with no delay):
  // the band analysis places its third-octave bins by it.
  float analysisRate = 0.0f;
  int32_t readerBookkeeping[2][kTapReaderSlots] = {};
  std::atomic<float> outputLatency{0.0f};  // set by the entry and the collect thread
  int32_t rateMultiplier = 1;
  int32_t positionOffset = 0;
  int32_t frameIndex = 0;
  float* transformWork = nullptr;
  int32_t clipDistance = 0;
  int32_t wrapCount = 0;
  int32_t readerValues[kTapReaderSlots] = {};
  int32_t readerMarks[2][kTapReaderSlots] = {};
  std::atomic<TapSlotTable*> retiredTable{nullptr};
  std::atomic<TapSlotTable*> spareTable{nullptr};  // made by grow, not yet taken over
  std::atomic<uint8_t> wanted[kTapReaderSlots] = {};
  int32_t newCapacity = 0;
  int32_t requestedLength = 0;
  std::atomic<uint8_t> growthPending{0};
  float shortWindow[256] = {};
  float sineWindow[256] = {};
  std::atomic<int32_t> inFlight{0};
  std::atomic<uint8_t> growing{0};
  pthread_mutex_t mutex;

 private:
  void initCommon(float* fftWork, int32_t firstLength);
  void writePlain(const float* samples, int32_t count);
  void writeOversampled(const float* samples, int32_t count);
  void emitFrame();
  void ringCopy(const float* samples, int32_t count);
  bool mutexReady_ = false;
};

// Growth capacity for a reader's requested length.
inline int32_t tapCapacityFor(int32_t requested) {
  return ((requested + 16) & ~15) + kTapGrowthHeadroom;
}

}  // namespace quillon
