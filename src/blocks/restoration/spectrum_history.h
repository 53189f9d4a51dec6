#pragma once

// The scrolling spectrum history behind a stage's spectrum displays: per
// channel a ring of 512 "before" rows (the stage's input) and 512 "after"
// rows (its output), each of up to 527 values with the value count in its
// last slot, and per row position the larger maximum of the two rows.
// Writers run on the processing thread and the chain's workers (one channel
// each); the displays read finished rows without a lock: the producer
// publishes the index of the last finished row before it starts the next.

#include <atomic>
#include <cstdint>

namespace quillon {

struct FrameGeometry;
struct StageCall;

struct SpectrumHistory {
  enum : int32_t { kRows = 512, kRowFloats = 528, kCountSlot = 527 };

  // The rows and maxima start at zero from operator new's zeroed pages, so
  // that rows no stage ever writes (a role without a display writer, a
  // second channel, the idle history) take no memory; a history exists only
  // through new.
  SpectrumHistory() { clearCounters(); }
  // Zeroed pages of their own; the program stops when the memory cannot be
  // had.
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

  // Zeroes the rows, the maxima, the indexes and the power-mode byte.
  void clear();
  // Starts a new display frame: publishes the row written last and moves
  // the write index on by one row (mod 512). Returns the new index. Writers
  // of several chains may advance at once: each gets its own row.
  // `rowNumber`, when given, gets the row's running number, and the
  // history's rows are then read only once marked (finishRow).
  int32_t advance(int32_t* rowNumber = nullptr);
  // Marks the row of running number `rowNumber` whole: a writer whose
  // frames run on several threads at once finishes its rows out of order,
  // so the displays read only rows marked so.
  void finishRow(int32_t rowNumber);

  float* beforeRow(int32_t channel, int32_t index) { return before[channel & 1][index & 511]; }
  float* afterRow(int32_t channel, int32_t index) { return after[channel & 1][index & 511]; }

  float before[2][kRows][kRowFloats];
  float after[2][kRows][kRowFloats];
  float rowMax[2][kRows];
  std::atomic<int32_t> ringIndex;
  std::atomic<int32_t> previousIndex;
  // The row published for the displays (the last finished one) and how many
  // rows were published.
  std::atomic<int32_t> published{0};
  std::atomic<int32_t> updateCount{0};
  // Per row position the running number of the row last finished there,
  // and whether the writer marks its rows at all.
  std::atomic<int32_t> rowsFinished[kRows];
  std::atomic<uint8_t> marksRows{0};
  // State of the hole filler kept with its display.
  float trackedTop[2];
  float kneeDepth[2];
  float floorDepth[2];
  uint8_t rowPowerMode;  // rows hold magnitude^1.5

 private:
  void clearCounters();
};

// One display row from a half spectrum (interleaved re, im, bin 0 first):
// n at most 512 writes scale x |X[k]| (or its power 1.5 under the history's
// power mode) for k = 0 .. n; larger n write n / (n >> 9) sums of (n >> 9)
// magnitudes and a 0 after them. With `sort` the values are put in
// descending order. Slot 527 gets the value count. Returns the largest value
// (0 when none is above 0), taken before sorting.
float writeSpectrumRow(const SpectrumHistory* history, const float* spectrum, float* row, int32_t n,
                       float scale, uint8_t sort);

// row[k] = scale x |A[k] + B[k]| for k = 0 .. n, sorted descending with
// `sort`; slot 527 = n. Returns the largest value, taken before sorting.
float writeSumSpectrumRow(const float* a, const float* b, float* row, int32_t n, float scale,
                          uint8_t sort);

// One row of a stage's low-frequency spectrum: the frame (channel 0),
// weighted by the crossfade window unless the overlap is long, is
// transformed into `work` (N + 2 floats) with `fftScratch` as the FFT work
// area; the ring advances and bins 0 .. lastBin of the magnitudes go into
// channel 0's "before" row with their maximum. Returns the row written (-1
// when nothing was).
int32_t recordStageSpectrum(SpectrumHistory* history, const FrameGeometry* geometry, float* work,
                            float* fftScratch, const float* frame, int32_t lastBin);

// The same stage's output into channel 0's "after" row `index` (the one its
// input went to), without advancing; the row maximum becomes the larger of
// the two rows' maxima.
void recordStageOutputSpectrum(SpectrumHistory* history, const FrameGeometry* geometry, float* work,
                               float* fftScratch, const float* frame, int32_t lastBin,
                               int32_t index);

// The rows of a chain call (channel 0 of its output rows) into a stage's
// display, with a scratch buffer of the call's pool: `index` -1 starts a new
// "before" row, another index writes that row's "after" row. Returns the row
// written (-1: none, e.g. no scratch this frame).
int32_t recordCallSpectrum(SpectrumHistory* history, const StageCall& call, int32_t bins,
                           int32_t index);

}  // namespace quillon
