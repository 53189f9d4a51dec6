/*
 * Turns half spectra into rows of magnitudes held in a ring that displays read while processing
 * goes on. A recording starts with advance(), which hands the writer a fresh row and publishes the
 * one before it. The stage's input then fills that position's "before" row, and its output later
 * fills the "after" row under the same index, so the index returned by the first step must be kept
 * for the second. Row values go out as single ring stores, and slot 527 tells a reader how far the
 * row is valid.
 */
#include "blocks/restoration/spectrum_history.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "blocks/restoration/half_spectrum.h"
#include "dsp/fft.h"
#include "dsp/frame_geometry.h"
#include "dsp/ring_sample.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"
#include "dsp/zeroed_pages.h"

namespace quillon {

// The constructor does not touch the rows or maxima, so this block has to arrive zeroed. The two
// row arrays alone take 2 x 2 x 512 x 528 x 4 = 4,325,376 bytes.
void* SpectrumHistory::operator new(size_t size) {
  return zeroedPagesOrDie(size, "SpectrumHistory");
}

void SpectrumHistory::operator delete(void* block, size_t size) { zeroedPagesFree(block, size); }

void SpectrumHistory::clear() {
  std::memset(before, 0, sizeof before);
  std::memset(after, 0, sizeof after);
  std::memset(rowMax, 0, sizeof rowMax);
  clearCounters();
}

// Shared by the constructor and clear(). marksRows keeps its value, so a history whose writer
// marks rows is still read that way after a clear.
void SpectrumHistory::clearCounters() {
  ringIndex.store(0, std::memory_order_relaxed);
  previousIndex.store(0, std::memory_order_relaxed);
  published.store(0, std::memory_order_relaxed);
  updateCount.store(0, std::memory_order_relaxed);
  for (auto& row : rowsFinished) row.store(0, std::memory_order_relaxed);
  std::fill(trackedTop, trackedTop + 2, 0.0f);
  std::fill(kneeDepth, kneeDepth + 2, 0.0f);
  std::fill(floorDepth, floorDepth + 2, 0.0f);
  rowPowerMode = 0;
}

void SpectrumHistory::finishRow(int32_t rowNumber) {
  // Running numbers start at 1, so 0 means no row has finished here. Rows 5 and 517 share slot 5,
  // and the full number stored tells a reader which lap is complete.
  rowsFinished[rowNumber & (kRows - 1)].store(rowNumber, std::memory_order_release);
}

int32_t SpectrumHistory::advance(int32_t* rowNumber) {
  // The count of rows started decides the row: (count - 1) mod 512 is the
  // one the displays read as the newest finished row.
  // A writer that marks its rows says so before its first row is counted:
  // a view that sees the count sees the marking too.
  if (rowNumber != nullptr && !marksRows.load(std::memory_order_relaxed))
    marksRows.store(1, std::memory_order_relaxed);
  // The atomic increment gives writers that advance together different counts, hence different
  // rows. The first call gets count 1: it writes row 1 and publishes row 0, still zero. Call 512
  // gets row 0 and publishes row 511.
  const int32_t count = updateCount.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (rowNumber != nullptr) *rowNumber = count;
  const int32_t index = count & (kRows - 1);
  const int32_t last = (count - 1) & (kRows - 1);
  published.store(last, std::memory_order_release);
  previousIndex.store(last, std::memory_order_relaxed);
  ringIndex.store(index, std::memory_order_relaxed);
  return index;
}

namespace {

inline float binMagnitude(const float* x, int32_t k) {
  const float re = x[2 * k], im = x[2 * k + 1];
  return std::sqrt(re * re + im * im);
}

void sortDescending(float* row, int32_t count) {
  if (count > 1) std::sort(row, row + count, std::greater<float>());
}

}  // namespace

namespace {

// A display row is read by the views while a writer may be taking its place
// in the ring again: each value goes in as one relaxed store, the row made
// whole (and sorted) first in `local`.
void publishRow(float* row, const float* local, int32_t last, int32_t count) {
  // Slots after `last` keep values from an earlier lap, so a reader must stop at the count in slot
  // 527. With `last` at -1 only that slot changes.
  for (int32_t k = 0; k <= last; ++k) storeRingSample(row, k, local[k]);
  storeRingSample(row, SpectrumHistory::kCountSlot, static_cast<float>(count));
}

}  // namespace

float writeSpectrumRow(const SpectrumHistory* history, const float* spectrum, float* row, int32_t n,
                       float scale, uint8_t sort) {
  float local[SpectrumHistory::kRowFloats];
  float largest = 0.0f;
  int32_t count = n;
  int32_t last = -1;
  if (n >= 0 && n <= 512) {
    // Read once, so that one row never mixes both scales. A null history gives plain magnitudes;
    // under power mode a magnitude of 4 becomes 4 x 2 = 8.
    const bool power = history && history->rowPowerMode;
    // Runs through bin n itself, so the spectrum must hold 2n + 2 floats, and the stored count n
    // is one less than the number of values.
    for (int32_t k = 0; k <= n; ++k) {
      const float m = scale * binMagnitude(spectrum, k);
      local[k] = power ? m * std::sqrt(m) : m;
      largest = std::max(largest, local[k]);
    }
    if (sort) sortDescending(local, n + 1);
    last = n;
  } else if (n > 512) {
    const int32_t step = n >> 9;
    // n = 2048 gives step 4 and 512 sums. n = 1000 gives step 1 and would need 1000 slots, so the
    // count is cut to 526 and higher bins are dropped. The cap also leaves room for the closing 0
    // below slot 527.
    count = std::min(n / step, static_cast<int32_t>(SpectrumHistory::kCountSlot) - 1);
    for (int32_t i = 0; i < count; ++i) {
      float sum = 0.0f;
      for (int32_t j = i * step; j < i * step + step; ++j) sum += scale * binMagnitude(spectrum, j);
      local[i] = sum;
      largest = std::max(largest, sum);
    }
    local[count] = 0.0f;
    if (sort) sortDescending(local, count + 1);
    last = count;
  }
  publishRow(row, local, last, count);
  return largest;
}

float writeSumSpectrumRow(const float* a, const float* b, float* row, int32_t n, float scale,
                          uint8_t sort) {
  float local[SpectrumHistory::kRowFloats];
  float largest = 0.0f;
  const int32_t last = std::min(n, static_cast<int32_t>(SpectrumHistory::kCountSlot) - 1);
  for (int32_t k = 0; k <= last; ++k) {
    // The complex values are added before the magnitude is taken, so phase counts: 3 and -3 cancel
    // to 0, where summed magnitudes would give 6.
    const float re = a[2 * k] + b[2 * k], im = a[2 * k + 1] + b[2 * k + 1];
    local[k] = scale * std::sqrt(re * re + im * im);
    largest = std::max(largest, local[k]);
  }
  if (sort && last >= 0) sortDescending(local, last + 1);
  publishRow(row, local, last, n);
  return largest;
}

namespace {

// The magnitudes of bins 0 .. lastBin of the frame's spectrum into `row`;
// returns their maximum.
float writeStageRow(const SpectrumHistory* history, const FrameGeometry* geometry, float* work,
                    float* fftScratch, const float* frame, int32_t lastBin, float* row) {
  const int32_t N = geometry->size;
  const FftSetup* setup = fftSetupTable[geometry->order];
  const float* weight = geometry->windows ? geometry->windows->Wc : nullptr;
  if (!geometry->longOverlap && weight) {
    // The weighted copy goes into `work` and is transformed in place, which leaves the caller's
    // frame unchanged.
    rowProduct(work, frame, weight, N);
    realFftForward(setup, work, work, fftScratch);
  } else {
    realFftForward(setup, frame, work, fftScratch);
  }
  // The transform packs the real value of bin N/2 into the imaginary slot of bin 0. Moving it to
  // its own place lets binMagnitude treat every bin alike, and is why `work` needs N + 2 floats.
  // The move must come before work[1] is zeroed.
  work[N] = work[1];
  work[1] = 0.0f;
  work[N + 1] = 0.0f;
  // With N = 2048 and lastBin = 600 the limits are 600, 1024 and 526, so bins 0 .. 526 are
  // written. A negative lastBin writes no bins, returns 0 and is itself stored as the count.
  const int32_t b = std::min(lastBin, std::min(N / 2, SpectrumHistory::kCountSlot - 1));
  const bool power = history->rowPowerMode != 0;
  float largest = 0.0f;
  for (int32_t k = 0; k <= b; ++k) {
    const float m = binMagnitude(work, k);
    const float v = power ? m * std::sqrt(m) : m;
    storeRingSample(row, k, v);
    largest = std::max(largest, v);
  }
  storeRingSample(row, SpectrumHistory::kCountSlot, static_cast<float>(lastBin < 0 ? lastBin : b));
  return largest;
}

bool canRecord(const SpectrumHistory* history, const FrameGeometry* geometry, const float* work,
               const float* fftScratch, const float* frame) {
  // The order's range is tested before it indexes the setup table, so the sequence of these
  // conditions matters.
  return history && geometry && work && frame && fftScratch && geometry->order >= kFftMinOrder &&
         geometry->order <= kFftMaxOrder && fftSetupTable[geometry->order];
}

}  // namespace

int32_t recordStageSpectrum(SpectrumHistory* history, const FrameGeometry* geometry, float* work,
                            float* fftScratch, const float* frame, int32_t lastBin) {
  if (!canRecord(history, geometry, work, fftScratch, frame)) return -1;
  // Advancing only after the checks means a refused frame uses up no row and publishes nothing.
  const int32_t index = history->advance();
  // Overwrites the maximum left from the previous lap, so the input must be recorded before the
  // output is merged in.
  storeRingSample(history->rowMax[0], index,
                  writeStageRow(history, geometry, work, fftScratch, frame, lastBin,
                                history->beforeRow(0, index)));
  return index;
}

void recordStageOutputSpectrum(SpectrumHistory* history, const FrameGeometry* geometry, float* work,
                               float* fftScratch, const float* frame, int32_t lastBin,
                               int32_t index) {
  if (index < 0 || !canRecord(history, geometry, work, fftScratch, frame)) return;
  const float m = writeStageRow(history, geometry, work, fftScratch, frame, lastBin,
                                history->afterRow(0, index));
  const int32_t at = index & (SpectrumHistory::kRows - 1);
  // The load and store are separate steps, so two writers must not update the same position at
  // once. An input maximum of 0.8 and an output maximum of 0.5 leave 0.8.
  storeRingSample(history->rowMax[0], at, std::max(loadRingSample(history->rowMax[0], at), m));
}

int32_t recordCallSpectrum(SpectrumHistory* history, const StageCall& call, int32_t bins,
                           int32_t index) {
  const FrameGeometry* g = call.geometry;
  // The output is preferred when the call has one, for "before" rows too; the input is only the
  // fallback.
  const float* frame = call.out ? call.out : call.in;
  ScratchPool* pool = call.pool ? call.pool : (g ? g->pool : nullptr);
  // The transform needs size + 2 floats, which must fit the row stride before a scratch buffer is
  // claimed.
  if (!history || !g || !frame || !pool || g->size + 2 > kChannelRowStride) return -1;
  ScratchClaim work(pool);
  if (!work) return -1;
  float* fft = stageFftWork(call);
  if (index < 0) return recordStageSpectrum(history, g, work.get(), fft, frame, bins);
  recordStageOutputSpectrum(history, g, work.get(), fft, frame, bins, index);
  return index;
}

}  // namespace quillon
