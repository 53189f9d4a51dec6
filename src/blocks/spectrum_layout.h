#pragma once

#include <cstdint>
#include <cstring>

#include "blocks/common/bin_lanes.h"
#include "dsp/fft.h"
#include "dsp/vfp_rows.h"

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
  rowScale(out, out, scale, n);
}

// Whether every odd sample of the first n is zero (a signal spread to
// twice its rate with zeros between its samples).
inline bool oddSamplesZero(const float* x, int32_t n) {
  // A float equals zero when its bits less the sign are zero: one OR over
  // the words, which the compiler runs several lanes wide.
  uint32_t bits = 0;
  for (int32_t i = 1; i < n; i += 2) {
    uint32_t word;
    std::memcpy(&word, x + i, sizeof word);
    bits |= word;
  }
  return (bits & 0x7FFFFFFFu) == 0;
}

// The forward transform of such a signal of N = 2 x half->size samples
// from the N/2-point transform of its even samples: bin k is bin k mod N/2
// of that, the upper half mirrored. `spectrum` (N + 2 floats) may be `in`.
inline void forwardUnpackedEvenOnly(const FftSetup* half, const float* in, float* spectrum,
                                    float* work) {
  const int32_t m = half->size;
  int32_t i = 0;
#if QL_BIN_LANES
  // In place the eight even samples of a group land below every sample a
  // later group reads.
  for (; i + bin_lanes::kLanes <= m; i += bin_lanes::kLanes) {
    bin_lanes::F8 even, odd;
    bin_lanes::loadPairs(in + 2 * i, even, odd);
    bin_lanes::store(spectrum + i, even);
  }
#endif
  for (; i < m; ++i) spectrum[i] = in[2 * i];
  forwardUnpacked(half, spectrum, spectrum, work);
  int32_t k = m / 2 + 1;
#if QL_BIN_LANES
  // Bins k .. k + 7 mirror bins m - k - 7 .. m - k, all below m / 2.
  for (; k + bin_lanes::kLanes <= m; k += bin_lanes::kLanes) {
    bin_lanes::F8 re, im;
    bin_lanes::loadPairs(spectrum + 2 * (m - k - 7), re, im);
    re = __builtin_shufflevector(re, re, 7, 6, 5, 4, 3, 2, 1, 0);
    im = __builtin_shufflevector(im, im, 7, 6, 5, 4, 3, 2, 1, 0);
    bin_lanes::storePairs(spectrum + 2 * k, re, -im);
  }
#endif
  for (; k < m; ++k) {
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
