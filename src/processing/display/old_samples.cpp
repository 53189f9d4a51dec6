#include "processing/display/old_samples.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/aligned.h"
#include "dsp/chain_stage.h"
#include "dsp/fft.h"
#include "dsp/ring_sample.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

// The remote's wave level and the views read the ring on their own threads
// while these writes go on, so each sample is stored whole.
void storeRun(float* ring, int32_t at, const float* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) storeRingSample(ring, at + i, source[i]);
}

void freeTable(TapSlotTable* table) {
  if (!table) return;
  float* ring = table->ring;
  table->ring = nullptr;
  alignedFree(ring);
  alignedFree(table);
}

}  // namespace

OldSamples::~OldSamples() {
  for (float*& f : frames) {
    float* p = f;
    f = nullptr;
    alignedFree(p);
  }
  freeTable(slotTable.exchange(nullptr));
  freeTable(retiredTable.exchange(nullptr));
  freeTable(spareTable.exchange(nullptr));
  if (mutexReady_) pthread_mutex_destroy(&mutex);
}

void OldSamples::initCommon(float* fftWork, int32_t firstLength) {
  transformWork = fftWork;
  for (auto& marks : readerMarks) {
    for (int32_t& m : marks) m = -1;
  }
  initRecursiveMutex(&mutex);
  mutexReady_ = true;
  length = firstLength;
  grow(length + kTapGrowthHeadroom);
  writerTable();
  completeGrowth();
  // Equal-power window pairs: each rising entry squared plus its mirror
  // squared is 1.
  for (int32_t k = 0; k < 32; ++k) {
    const float v =
        std::sqrt((1.0f - std::cos((static_cast<float>(k) + 0.5f) * 3.14159265f / 32.0f)) / 2.0f);
    shortWindow[k] = v;
    shortWindow[255 - k] = v;
  }
  for (int32_t k = 0; k < 128; ++k) {
    const float r = (1.0f - std::cos((static_cast<float>(k) + 0.5f) * 3.14159265f / 128.0f)) / 2.0f;
    sineWindow[k] = std::sqrt(r);
    sineWindow[128 + k] = std::sqrt(1.0f - r);
  }
}

void OldSamples::initRate(float* fftWork, int32_t rate, bool halved) {
  initCommon(fftWork, halved ? rate / 16 : rate / 8);
}

void OldSamples::initFixed(float* fftWork, bool halved) {
  const int32_t sizes[4] = {288, 288, 1056, 1056};
  for (int32_t i = 0; i < 4; ++i) {
    frames[i] = static_cast<float*>(alignedAlloc(sizeof(float) * sizes[i]));
    if (frames[i]) std::memset(frames[i], 0, sizeof(float) * sizes[i]);
  }
  initCommon(fftWork, halved ? 48000 : 96000);
}

// The collect thread asks for a longer ring while the tap's writer, a
// processing thread, goes on writing the one it has: the new ring is made
// here and handed over, and the writer itself carries its samples over and
// publishes it (writerTable), so that the ring is only ever written by
// that one thread.
void OldSamples::grow(int32_t capacity) {
  // The spare first: this thread alone makes one, so once it reads none the
  // writer has none left to take, and a take already made shows its pending
  // mark and its retired ring (both stored before the spare was cleared).
  // Read the other way round, a whole take could fall between the reads and
  // a second spare slip in while the first growth is still pending.
  if (spareTable.load(std::memory_order_acquire) || growthPending.load(std::memory_order_acquire) ||
      retiredTable.load(std::memory_order_acquire))
    return;
  auto* table = static_cast<TapSlotTable*>(alignedAlloc(128));
  float* ring =
      static_cast<float*>(alignedZeroedAlloc(sizeof(float) * static_cast<size_t>(capacity)));
  if (!table || !ring) {
    // Keep the old ring: a tap never goes on without one.
    alignedFree(table);
    alignedFree(ring);
    return;
  }
  std::memset(static_cast<void*>(table), 0, 128);
  table->ring = ring;
  newCapacity = capacity;
  spareTable.store(table, std::memory_order_release);
}

TapSlotTable* OldSamples::writerTable() {
  TapSlotTable* old = slotTable.load(std::memory_order_acquire);
  TapSlotTable* table = spareTable.load(std::memory_order_acquire);
  if (table == nullptr) return old;
  const int32_t capacity = newCapacity;
  const int32_t n = length.load(std::memory_order_relaxed);
  if (old && old->ring && n > 0) {
    // The newest sample keeps its index: the write index goes on as it was.
    const int32_t w = writeIndex;
    for (int32_t j = 0; j < n; ++j)
      table->ring[(capacity - n + w + j) % capacity] = loadRingSample(old->ring, (w + j) % n);
  }
  retiredTable.store(old, std::memory_order_release);
  slotTable.store(table, std::memory_order_seq_cst);
  growthPending.store(1, std::memory_order_release);
  // The spare goes last: the collect thread makes a new one only while no
  // spare, retired ring or pending growth is there, and with the spare
  // cleared first it could slip one in during the copy above, which the
  // next take would retire over this one's old ring and lose.
  spareTable.store(nullptr, std::memory_order_release);
  return table;
}

void OldSamples::completeGrowth() {
  if (!mutex_lock_1s(&mutex)) return;
  growing.store(1, std::memory_order_seq_cst);
  if (growthPending.load(std::memory_order_acquire)) {
    bool free = true;
    if (retiredTable.load(std::memory_order_acquire)) {
      int32_t sleeps = 0;
      while (inFlight.load(std::memory_order_seq_cst) > 0 && sleeps < 1000) {
        usleep(1000);
        ++sleeps;
      }
      // Still someone inside after a second: keep the retired ring and try
      // again at a later refresh rather than free memory in use.
      free = inFlight.load(std::memory_order_seq_cst) <= 0;
      if (free) freeTable(retiredTable.exchange(nullptr));
    }
    if (free) {
      // The length first: once the growth is no longer pending the collect
      // thread may make the next spare and set its own capacity.
      length = newCapacity;
      growthPending.store(0, std::memory_order_release);
    }
  }
  growing.store(0, std::memory_order_seq_cst);
  pthread_mutex_unlock(&mutex);
}

void OldSamples::refreshView(int32_t view, float delaySeconds) {
  if (TapSlotTable* retired = retiredTable.load(std::memory_order_acquire)) {
    bool inUse = false;
    for (int32_t k = 0; k < kTapReaderSlots; ++k) {
      inUse |= wanted[k].load(std::memory_order_acquire) != 0 ||
               retired->readers[k].load(std::memory_order_acquire) != 0;
    }
    if (!inUse) completeGrowth();
  }
  const int32_t n = static_cast<int32_t>(delaySeconds * stageField(effectiveRate) + 0.5f);
  int32_t p = (publishedPosition.load(std::memory_order_acquire) - n) % length;
  if (p < 0) p += length;
  viewReadPosition[view][0] = p;
  viewReadPosition[view][1] = p;
}

void OldSamples::ringCopy(const float* samples, int32_t count) {
  float* ring = writerTable()->ring;
  int32_t done = 0;
  while (done < count) {
    const int32_t piece = std::min(count - done, length - writeIndex);
    storeRun(ring, writeIndex, samples + done, piece);
    if (piece > 0) writeIndex += piece;
    done += piece;
    if (writeIndex >= length) {
      writeIndex = 0;
      ++wrapCount;
    }
  }
}

void OldSamples::writeSamples(const float* samples, int32_t count) {
  inFlight.fetch_add(1, std::memory_order_seq_cst);
  float* ring = growing.load(std::memory_order_seq_cst) ? nullptr : writerTable()->ring;
  int32_t done = 0;
  while (done < count && length > 0) {
    // An index left past the end (none is in normal running) wraps first.
    const int32_t piece = std::max(0, std::min(count - done, length - writeIndex));
    if (ring) storeRun(ring, writeIndex, samples + done, piece);
    done += piece;
    writeIndex += piece;
    if (writeIndex >= length) {
      writeIndex = 0;
      ++wrapCount;
    }
  }
  inFlight.fetch_sub(1, std::memory_order_seq_cst);
  publishedWriteIndex.store(writeIndex, std::memory_order_relaxed);
}

void OldSamples::writePlain(const float* samples, int32_t count) {
  inFlight.fetch_add(1, std::memory_order_seq_cst);
  if (!growing.load(std::memory_order_seq_cst) && count > 0) ringCopy(samples, count);
  inFlight.fetch_sub(1, std::memory_order_seq_cst);
}

// A full input frame of 256 samples becomes 896 new output samples at four
// times the rate: its spectrum is extended with zeros to 1,024 points.
void OldSamples::emitFrame() {
  float* in = frames[frameIndex];
  float* out = frames[2 + frameIndex];
  const float* previous = frames[2 + (1 - frameIndex)];
  std::memcpy(frames[1 - frameIndex], in + 224, 32 * sizeof(float));
  for (int32_t k = 0; k < 32; ++k) {
    in[k] *= shortWindow[k];
    in[224 + k] *= shortWindow[224 + k];
  }
  realFftForward(fftSetupTable[8], in, out, transformWork);
  out[1] = 0.0f;
  out[254] = out[255] = 0.0f;
  for (int32_t i = 256; i <= 1024; ++i) out[i] = 0.0f;
  realFftBackward(fftSetupTable[10], out, out, transformWork);
  for (int32_t i = 0; i < 1024; ++i) out[i] *= 1.0f / 1024.0f;
  inFlight.fetch_add(1, std::memory_order_seq_cst);
  if (!growing.load(std::memory_order_seq_cst)) {
    float blended[128];
    for (int32_t i = 0; i < 128; ++i) {
      blended[i] = previous[896 + i] * sineWindow[128 + i] + out[i] * sineWindow[i];
    }
    ringCopy(blended, 128);
    ringCopy(out + 128, 768);
  }
  inFlight.fetch_sub(1, std::memory_order_seq_cst);
  positionOffset = 32;
  frameIndex = 1 - frameIndex;
}

void OldSamples::writeOversampled(const float* samples, int32_t count) {
  int32_t taken = 0;
  while (taken < count) {
    float* in = frames[frameIndex];
    const int32_t piece = std::min(count - taken, 256 - positionOffset);
    for (int32_t i = 0; i < piece; ++i) {
      const float x = samples[taken + i];
      in[positionOffset + i] = x;
      clipDistance = (x >= 32768.0f || x <= -32769.0f) ? 1 : clipDistance + 1;
    }
    positionOffset += piece;
    taken += piece;
    if (positionOffset > 255) emitFrame();
  }
}

void OldSamples::write(const float* samples, int32_t count, int32_t slot) {
  if (rateMultiplier <= 1 || !frames[0]) {
    writePlain(samples, count);
  } else {
    writeOversampled(samples, count);
  }
  slotWriteIndex[slot] = writeIndex;
  publishedWriteIndex.store(writeIndex, std::memory_order_relaxed);
}

void OldSamples::publishPosition(int32_t slot) {
  // The views ask for a longer ring from their own thread; the value alone
  // crosses, the growth below publishes the ring itself.
  const int32_t requested = stageField(requestedLength);
  if (requested > length && !retiredTable.load() &&
      !growthPending.load(std::memory_order_acquire)) {
    grow(tapCapacityFor(requested));
  }
  const int32_t n = static_cast<int32_t>(
      stageField(effectiveRate) * outputLatency.load(std::memory_order_relaxed) + 0.5f);
  int32_t p = slotWriteIndex[slot] - n;
  if (rateMultiplier >= 2) p += 4 * positionOffset;
  p %= length;
  if (p < 0) p += length;
  publishedPosition.store(p, std::memory_order_release);  // the samples before it are written
}

}  // namespace quillon
