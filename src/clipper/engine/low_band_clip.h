#pragma once

// The bass of a frame clipped on its own: a low-pass splits it off, a few
// clip passes (each with the spectral clean-up against the limit spectrum)
// and a final clamp bring it under the ceiling, and it is added back to the
// rest of the frame.

#include <cstdint>

#include "clipper/engine/frame_filters.h"
#include "clipper/engine/pass_clip.h"

namespace quillon {
namespace clip {

struct LowBandClip {
  PassClip clip;                         // N, ceiling factors, switches, residue, gain limiter
  FrameFilterContext filters;            // N points
  const float* env = nullptr;            // ceiling envelope (N)
  const float* limitSpectrum = nullptr;  // (v, v) pairs, N + 4 floats
  uint8_t dcLimiting = 0;
};

// The spectral clean-up of a pass: x (N + 4 floats) limited bin by bin to
// the limit spectrum, bin 0 kept unless DC limiting is on.
void spectralCleanUp(const LowBandClip& c, float* x);

// frame: N samples in and out; low: N + 4 floats of scratch; passes: clip
// passes (none for 0 or less); e0, e1: the low-pass's fall (Hz); level: the
// ceiling as a fraction of full scale; squaredFall: the squared fall instead
// of the linear one.
void clipLowBand(const LowBandClip& c, float* frame, float* low, int32_t passes, float e0, float e1,
                 float level, uint8_t squaredFall);

}  // namespace clip
}  // namespace quillon
