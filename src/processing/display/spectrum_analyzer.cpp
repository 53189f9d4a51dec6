/*
 * Turns audio into spectra along two paths that share one window table. transformFrame weights a
 * two-channel frame already in the frame buffer and overwrites it with both spectra. processBlock
 * instead copies a view's samples out of a tap's ring, transforms them and folds the bins into
 * band levels. setOrder rebuilds the window for both, so the order processBlock leaves behind, 13,
 * also governs a later transformFrame.
 */
#include "processing/display/spectrum_analyzer.h"

#include <cmath>
#include <cstring>

#include "dsp/aligned.h"
#include "dsp/chain_stage.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/ring_sample.h"
#include "processing/display/old_samples.h"
#include "processing/path_layout.h"

namespace quillon {

SpectrumAnalyzer::SpectrumAnalyzer(float* fftWork, int32_t shift)
    : windowShift(shift), fftWorkArea(fftWork) {
  // Order 11 means frames of 2,048 samples, but the buffers below are sized for 8,192, so a later
  // move to order 13 needs no reallocation.
  setOrder(11);
  frameBuffer = allocZeroedFloats(4 * kSpectrumReadLength);  // 4 floats per sample
  pairBuffer = allocZeroedFloats(2 * kSpectrumReadLength);   // one stereo pair per sample
  transform = new FftBlock();
  transform->fftWork = fftWork;
  reset();
}

SpectrumAnalyzer::~SpectrumAnalyzer() {
  FftBlock* t = transform;
  transform = nullptr;
  delete t;
  float* f = frameBuffer;
  frameBuffer = nullptr;
  alignedFree(f);
  float* p = pairBuffer;
  pairBuffer = nullptr;
  alignedFree(p);
}

void SpectrumAnalyzer::reset() {
  ProcessingBlock::reset();
  spectrumReady[0] = spectrumReady[1] = 0;
}

void SpectrumAnalyzer::setOrder(int32_t n) {
  if (n == order) return;
  order = n;
  size = 1 << n;
  sizeMask = size - 1;
  halfSize = size / 2;
  halfMask = halfSize - 1;
  // At shift 0 each edge is half the frame, so order 13 gives 4,096 entries, exactly what the
  // window table holds.
  edgeLength = halfSize >> windowShift;
  workLength = 2 * size;
  const int32_t p = 2 * (size - edgeLength);
  positions[0] = p;
  positions[1] = p + 2;
  positions[2] = p - 2 * edgeLength;
  positions[3] = p + 1;
  positions[4] = 0;
  for (int32_t& c : counters) c = 0;
  const float step = 0.5f / static_cast<float>(edgeLength > 0 ? edgeLength : 1);
  for (int32_t i = 0; i < edgeLength; ++i) {
    const float x = static_cast<float>(i) * step;
    const double w = 0.3635819 - 0.4891775 * static_cast<double>(std::cos(6.2831855f * x)) +
                     0.1365995 * static_cast<double>(std::cos(12.566371f * x)) -
                     0.0106411 * static_cast<double>(std::cos(18.849556f * x));
    window[i] = static_cast<float>(w);
  }
  pairCounter = 0;
}

void SpectrumAnalyzer::transformFrame() {
  const int32_t n = size, l = edgeLength;
  for (int32_t i = 0; i < l; ++i) {
    const int32_t j = n - 1 - i;
    pairBuffer[2 * i] = window[i] * frameBuffer[4 * i];
    pairBuffer[2 * i + 1] = window[i] * frameBuffer[4 * i + 2];
    pairBuffer[2 * j] = window[i] * frameBuffer[4 * j];
    pairBuffer[2 * j + 1] = window[i] * frameBuffer[4 * j + 2];
  }
  // The middle passes unweighted; at shift 0 the two edges meet and this loop does nothing.
  for (int32_t i = l; i < n - l; ++i) {
    pairBuffer[2 * i] = frameBuffer[4 * i];
    pairBuffer[2 * i + 1] = frameBuffer[4 * i + 2];
  }
  transform->forwardStereo(frameBuffer, order, pairBuffer);
  spectrumReady[0] = spectrumReady[1] = 1;
}

void SpectrumAnalyzer::processBlock(int32_t view, OldSamples& tap, float* work, float latency,
                                    float offset, float* bands) {
  const int32_t k = 2 * view;
  // The wanted flag stays up until the reader count is raised, so from the table load to the end
  // of the copy at least one of them marks the table as in use.
  tap.wanted[k].store(1, std::memory_order_seq_cst);
  TapSlotTable* table = tap.slotTable.load(std::memory_order_acquire);
  table->readers[k].fetch_add(1, std::memory_order_seq_cst);
  tap.wanted[k].store(0, std::memory_order_seq_cst);
  const int32_t m = tap.rateMultiplier;
  // With m 2 and zero latency, the start lies 16,384 + 512 = 16,896 ring positions behind the
  // view's read position.
  int32_t start = tap.viewReadPosition[view][0] - m * kSpectrumReadLength -
                  static_cast<int32_t>(latency * stageField(tap.effectiveRate) + 0.5f);
  if (latency == 0.0f) start -= m * 256;
  tap.inFlight.fetch_add(1, std::memory_order_seq_cst);
  if (!tap.growing.load(std::memory_order_seq_cst)) {
    const int32_t length = tap.length;
    while (start < 0) start += length;
    for (int32_t j = 0; j < kSpectrumReadLength; ++j) {
      work[j] = static_cast<float>(m) * loadRingSample(table->ring, start);
      start += m;
      if (start >= length) start -= length;
    }
  }
  tap.inFlight.fetch_sub(1, std::memory_order_seq_cst);
  table->readers[k].fetch_sub(1, std::memory_order_seq_cst);

  setOrder(13);
  for (int32_t i = 0; i < edgeLength; ++i) {
    work[i] *= window[i];
    work[size - 1 - i] *= window[i];
  }
  realFftForward(fftSetupTable[13], work, work, fftWorkArea);
  // The packed real transform leaves the top bin's real part in slot 1; giving it a slot pair of
  // its own takes two floats beyond the frame.
  work[size] = work[1];
  work[1] = 0.0f;
  work[size + 1] = 0.0f;
  float tapRate = stageField(tap.effectiveRate);
  if (tapRate < 1.0f) tapRate = static_cast<float>(m) * stageField(tap.analysisRate);
  const float rate = tapRate < 1.0f ? 1.0f : tapRate;
  // At 48,000 Hz q is 2: band 0 reads bin 2, band 1 reads bins 2 to 3, and band 32 runs from 2580
  // to the cap at 4095. Neighbouring bands overlap.
  const float q = 96000.0f / rate;
  const double c = 1.2599210498948732;
  for (int32_t band = 0; band < kSpectrumBands; ++band) {
    const double lo = band == 0 ? 1.0 : std::pow(c, band - 1);
    const double hi = band == 0 ? c : std::pow(c, band + 1);
    int32_t first = static_cast<int32_t>(static_cast<float>(lo) * q);
    int32_t last = static_cast<int32_t>(static_cast<float>(hi) * q);
    first = first > 4095 ? 4095 : first;
    last = last > 4095 ? 4095 : last;
    // The sum starts from the caller's value, so an uncleared band would add to its level.
    float energy = bands[band];
    for (int32_t b = first; b <= last; ++b)
      energy += work[2 * b] * work[2 * b] + work[2 * b + 1] * work[2 * b + 1];
    bands[band] = 6.0f * std::log(1.0f + std::sqrt(energy)) - offset;
  }
}

}  // namespace quillon
