#pragma once

// What every block of the middle and late chain shares: the per-bin spectral
// gain, the per-frame block flag, the spectrum layout and the
// binding of a block to the settings record it reads live on every block.

#include <atomic>
#include <cstdint>

#include "dsp/fft.h"

namespace quillon {

class ChainStage;
struct ProcessingSettings;

// For every bin k in [s, e): outA[k] = gains[k] x a[k], outB[k] = gains[k] x b[k]
// (both floats of the complex bin). Works in groups of four bins counted from
// s and finishes the last group, so it may also write up to three bins past
// e - 1: the arrays need room for them. Inputs and outputs may be the same.
void applySpectralGain(int32_t s, int32_t e, const float* gains, const float* a, const float* b,
                       float* outA, float* outB);
// The same result for exactly the bins s .. e - 1.
void applySpectralGainExact(int32_t s, int32_t e, const float* gains, const float* a,
                            const float* b, float* outA, float* outB);

// Forward real FFT of 2^order samples into the bin layout the blocks use: bin
// k is the pair (2k, 2k + 1) for k = 0 .. N/2, the Nyquist value moved behind
// the others (N + 2 floats; the imaginary parts of DC and Nyquist are 0).
// The transforms the packing below wraps: the full ones, or a caller's
// pruned ones with the same bits for the bins it reads.
using RealTransform = void (*)(const FftSetup*, const float*, float*, float*);
void forwardSpectrum(int32_t order, const float* in, float* spectrum, float* work,
                     RealTransform transform = realFftForward);
// The inverse of forwardSpectrum, scaled by 1/N; the spectrum's Nyquist slot
// is used as scratch, `out` may be the spectrum itself.
void inverseSpectrum(int32_t order, float* spectrum, float* out, float* work,
                     RealTransform transform = realFftBackward);

// Every complex bin (pairs[2k], pairs[2k + 1]) of `bins` turned by the angle
// whose cosine and sine are c and s: (c re + s im, c im - s re).
void rotateBins(float* pairs, int32_t bins, float c, float s);

// Stores the chain's per-block flag byte into the block; nothing else.
void setBlockFlag(ChainStage& block, uint8_t flag);

// The settings record a block reads at the start of each of its blocks. The
// settings side binds it before the first block (a pointer store); a block
// with no record bound passes its signal through.
class SettingsBinding {
 public:
  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_release);
  }
  const ProcessingSettings* settings() const { return record_.load(std::memory_order_acquire); }

 private:
  std::atomic<const ProcessingSettings*> record_{nullptr};
};

}  // namespace quillon
