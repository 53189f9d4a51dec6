#pragma once

// The spectral masks the engine's frame filters are made of, on spectra in
// the engine's layout (n + 2 floats, bins 0 .. n/2 as (re, im) pairs).
// Every frequency maps to a bin on its own: bin(f) = n/2 for a negative f
// (an edge that is not wanted), else trunc(n f / rate) held to [0, n/2].

#include <cstdint>

namespace quillon {
namespace clip {

struct MaskGeometry {
  int32_t n;   // frame size, a power of two
  float rate;  // sample rate, Hz
};

int32_t binOf(const MaskGeometry& g, float hz);

// Linear band mask: bins below bin(f0) cleared, a linear rise from bin(f0)
// (gain 0) to bin(f1) (gain 1), a linear fall from bin(f2) (gain 1) towards
// bin(f3), bins from bin(f3) to n/2 cleared. With bin(f0) = 0 and bin(f1) =
// 1 the rise is bin 0 x 0, bin 1 x 1/3. Returns 1 when bin(f1) = 0 and
// bin(f3) = 1 (a low-pass that passes only DC), else 0.
int32_t applyBandMask(const MaskGeometry& g, float* spectrumBins, float f0, float f1, float f2,
                      float f3);

// Shaped rise from bin(fLo) to bin(fHi) with a dip of depth
// t = clamp((fHi / fLo - 1) 0.1, 0, 0.15) at a third of the way; bins below
// bin(fLo) cleared, the Nyquist bin cleared.
void applyShapedRiseMask(const MaskGeometry& g, float* spectrumBins, float fLo, float fHi);

// dst = src with the band mask's gains (no narrow-start case).
void bandMaskCopy(const MaskGeometry& g, const float* src, float* dst, float f0, float f1, float f2,
                  float f3);

// Squared fall from bin(f0) (gain 1) to bin(f1), bins from bin(f1) to n/2
// cleared; bins below bin(f0) untouched.
void applySquaredFallMask(const MaskGeometry& g, float* spectrumBins, float f0, float f1);

}  // namespace clip
}  // namespace quillon
