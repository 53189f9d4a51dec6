#pragma once

// Frame filters of the clip engine: a frame of N samples through the
// forward transform, one of the band masks of band_masks.h and back (x 1/N).
// Output buffers hold N + 2 floats (the spectrum is formed in them); the
// frame result is their first N.

#include <cstdint>

#include "clipper/engine/band_masks.h"

namespace quillon {

struct FftSetup;

namespace clip {

struct FrameFilterContext {
  const FftSetup* setup = nullptr;  // N points
  float* fftWork = nullptr;
  float rate = 48000.0f;
  float* splitSpectrum = nullptr;  // N + 2 floats, for the band moves
  MaskGeometry geometry() const;
};

// dst (N + 2 floats) = src's bins with the band mask's gains (no narrow
// start), turned into a frame in place.
void bandpassFromSpectrum(const FrameFilterContext& c, const float* src, float* dst, float f0,
                          float f1, float f2, float f3);
void bandpassFrame(const FrameFilterContext& c, const float* in, float* out, float f0, float f1,
                   float f2, float f3);
// bandpassFrame of the frame whose spectrum the caller has (N + 2 floats,
// unchanged unless it is `out`): the same bits without transforming the
// frame again. With f0 = f1 = 0 it is lowpassFrame, with 1,200 / 3,600 Hz
// and no fall highpassFrameFixed.
void bandpassOfSpectrum(const FrameFilterContext& c, const float* spectrum, float* out, float f0,
                        float f1, float f2, float f3);
// Pass below bin(f2), linear fall to bin(f3); returns the band mask's flag
// (1: only DC passed).
int32_t lowpassFrame(const FrameFilterContext& c, const float* in, float* out, float f2, float f3);
void lowpassFrameInPlace(const FrameFilterContext& c, float* frame, float f2, float f3);
// Nothing below 1,200 Hz, a linear rise to 3,600 Hz, the Nyquist bin cleared.
void highpassFrameFixed(const FrameFilterContext& c, float* frame);
// Squared fall from bin(f0) to bin(f1), nothing from bin(f1) up.
void lowpassFrameSquared(const FrameFilterContext& c, const float* in, float* out, float f0,
                         float f1);
// The part of `low` above the rise f0 .. f1 (linear, or the shaped rise)
// moves into `high`. When the rise's top lies below bin 2 everything but
// the Nyquist component moves.
void moveHighBand(const FrameFilterContext& c, float* low, float* high, float f0, float f1);
// The same two, from the spectrum of `low` (respectively of the input)
// when the caller has it already (N + 2 floats, not changed): the same
// bits without a second transform of the same frame.
void moveHighBandFromSpectrum(const FrameFilterContext& c, const float* spectrum, float* low,
                              float* high, float f0, float f1);
void lowpassFromSpectrum(const FrameFilterContext& c, const float* spectrum, float* out, float f2,
                         float f3);
// moveHighBand into fresh rows: `low` becomes `in` less its part above the
// rise, `high` that part, the bits of copying `in` into `low`, clearing
// `high` and moving (`in` may be `low`; the second form from `in`'s
// spectrum).
void splitHighBand(const FrameFilterContext& c, const float* in, float* low, float* high, float f0,
                   float f1);
void splitHighBandFromSpectrum(const FrameFilterContext& c, const float* spectrum, const float* in,
                               float* low, float* high, float f0, float f1);
void moveHighBandShaped(const FrameFilterContext& c, float* low, float* high, float fLo, float fHi);

}  // namespace clip
}  // namespace quillon
