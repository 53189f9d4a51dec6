/*
 * Samples collect in one block while the other, already filtered, is read out at the same
 * position. A full block is filtered in place and the two swap roles, so the first blockLength
 * outputs are zeros. init must come before the first sample; the edges and the rate are read
 * afresh for each block.
 */
#include "dsp/block_fft_filter.h"

#include <algorithm>
#include <cmath>

#include "dsp/aligned.h"
#include "dsp/fft.h"

namespace quillon {

namespace {

// Zeroed by calloc: pages past what the filter's frames use stay out of
// memory.
float* zeroedFloats(int32_t count) {
  return static_cast<float*>(alignedZeroedAllocOrDie(sizeof(float) * static_cast<size_t>(count)));
}

}  // namespace

void BlockFftFilter::init(int32_t fftOrder) {
  // Lets init run again with another order without leaking; the pointers start null, so the first
  // call frees nothing.
  free();
  order = fftOrder;
  const int32_t n = int32_t{1} << order;
  blockLength = n / 2;
  position = 0;
  current = 0;
  for (float*& block : blocks) block = zeroedFloats(blockLength);
  tail = zeroedFloats(blockLength);
  spectrum = zeroedFloats(n + 2);
  work = zeroedFloats(n + 2);
}

void BlockFftFilter::free() {
  for (float*& block : blocks) {
    alignedFree(block);
    block = nullptr;
  }
  alignedFree(tail);
  alignedFree(spectrum);
  alignedFree(work);
  tail = spectrum = work = nullptr;
}

float BlockFftFilter::processSample(float sample) {
  const float out = blocks[current ^ 1][position];
  blocks[current][position] = sample;
  if (++position == blockLength) {
    filterBlock(blocks[current]);
    current ^= 1;
    position = 0;
  }
  return out;
}

void BlockFftFilter::filterBlock(float* block) {
  const int32_t n = 2 * blockLength;
  const FftSetup* setup = fftSetupTable[order];
  std::copy(block, block + blockLength, spectrum);
  std::fill(spectrum + blockLength, spectrum + n, 0.0f);
  realFftForward(setup, spectrum, spectrum, work);
  const int32_t half = n / 2;
  // With n = 8192 at 48000 Hz, edges of 100 and 20000 Hz give bins 17 and 3413.
  const int32_t low = std::max(0, static_cast<int32_t>(std::lround(n * lowerEdge / sampleRate)));
  const int32_t high =
      std::min(half - 1, static_cast<int32_t>(std::lround(n * upperEdge / sampleRate)));
  // The first two floats are the packed DC and Nyquist terms, which the loop from bin 1 would not
  // reach.
  if (low > 0) spectrum[0] = 0.0f;
  spectrum[1] = 0.0f;
  for (int32_t k = 1; k < half; ++k) {
    if (k < low || k > high) spectrum[2 * k] = spectrum[2 * k + 1] = 0.0f;
  }
  realFftBackward(setup, spectrum, spectrum, work);
  // A forward and backward transform together multiply by n.
  const float scale = 1.0f / float(n);
  for (int32_t i = 0; i < blockLength; ++i) {
    // The old tail must be added before the next line replaces it with this block's overhang.
    block[i] = spectrum[i] * scale + tail[i];
    tail[i] = spectrum[blockLength + i] * scale;
  }
}

}  // namespace quillon
