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

}  // namespace quillon
