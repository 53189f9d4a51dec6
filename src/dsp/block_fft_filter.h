#pragma once

#include <cstdint>

namespace quillon {

// Band-pass by FFT convolution, run one sample at a time with one block of
// latency. Each finished block is zero-padded to the transform size N
// (twice the block), its bins from round(N lowerEdge / rate) to
// round(N upperEdge / rate) kept and all others cleared (the Nyquist term
// included), and overlap-added with the previous block's tail.
struct BlockFftFilter {
  float upperEdge = 20000.0f;   // Hz
  float lowerEdge = 0.0f;       // Hz
  float sampleRate = 48000.0f;  // Hz, written by the caller before a chunk
  int32_t order = 0;
  int32_t blockLength = 0;
  int32_t position = 0;
  int32_t current = 0;
  float* blocks[2] = {nullptr, nullptr};  // collecting / filtered
  float* tail = nullptr;
  float* spectrum = nullptr;
  float* work = nullptr;

  // Transform of 2^order points on blocks of half that; needs the FFT
  // set-ups. Allocates once.
  void init(int32_t fftOrder = 13);
  void free();
  // The filtered sample of one block ago.
  float processSample(float sample);

 private:
  void filterBlock(float* block);
};

}  // namespace quillon
