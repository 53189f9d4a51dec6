#pragma once

#include "dsp/fft.h"

namespace quillon {

// The spectrum layout the blocks here work in: bins 0 .. N/2 as (re, im)
// pairs in N + 2 floats, the Nyquist value at float N, floats 1 and N + 1
// zero.

// Whether the set-up of an order exists (the process-wide table is made at
// start-up; without it the blocks pass their signal through).
inline bool fftReady(int32_t order) {
  return order >= kFftMinOrder && order <= kFftMaxOrder && fftSetupTable[order] != nullptr;
}

// Forward transform of N = setup->size samples into `spectrum` (N + 2
// floats; may be `in`).
inline void forwardUnpacked(const FftSetup* setup, const float* in, float* spectrum, float* work) {
  realFftForward(setup, in, spectrum, work);
  const int32_t n = setup->size;
  spectrum[n] = spectrum[1];
  spectrum[1] = 0.0f;
  spectrum[n + 1] = 0.0f;
}

// Inverse transform of such a spectrum into N samples times `scale`; the
// spectrum's float 1 is overwritten (out may be the spectrum).
inline void inverseUnpacked(const FftSetup* setup, float* spectrum, float* out, float* work,
                            float scale) {
  const int32_t n = setup->size;
  spectrum[1] = spectrum[n];
  realFftBackward(setup, spectrum, out, work);
  for (int32_t i = 0; i < n; ++i) out[i] *= scale;
}

// Whether every odd sample of the first n is zero (a signal spread to
// twice its rate with zeros between its samples).
inline bool oddSamplesZero(const float* x, int32_t n) {
  bool zero = true;
  for (int32_t i = 1; i < n; i += 2) zero &= x[i] == 0.0f;
  return zero;
}

// The forward transform of such a signal of N = 2 x half->size samples
// from the N/2-point transform of its even samples: bin k is bin k mod N/2
// of that, the upper half mirrored. `spectrum` (N + 2 floats) may be `in`.
inline void forwardUnpackedEvenOnly(const FftSetup* half, const float* in, float* spectrum,
                                    float* work) {
  const int32_t m = half->size;
  for (int32_t i = 0; i < m; ++i) spectrum[i] = in[2 * i];
  forwardUnpacked(half, spectrum, spectrum, work);
  for (int32_t k = m / 2 + 1; k < m; ++k) {
    spectrum[2 * k] = spectrum[2 * (m - k)];
    spectrum[2 * k + 1] = -spectrum[2 * (m - k) + 1];
  }
  spectrum[2 * m] = spectrum[0];
  spectrum[2 * m + 1] = 0.0f;
}

// The forward transform of N = 2^order samples, through the half-size
// transform when every odd sample is zero.
inline void forwardUnpackedSpread(int32_t order, const float* in, float* spectrum, float* work) {
  const int32_t n = 1 << order;
  if (order - 1 >= kFftMinOrder && fftSetupTable[order - 1] != nullptr && oddSamplesZero(in, n)) {
    forwardUnpackedEvenOnly(fftSetupTable[order - 1], in, spectrum, work);
  } else {
    forwardUnpacked(fftSetupTable[order], in, spectrum, work);
  }
}

}  // namespace quillon
