#pragma once

#include <cstdint>

namespace quillon {

class ClipEngine;

// One channel's frame for its engine.
struct ChannelFrame {
  const float* input = nullptr;     // n samples, already weighted by the frame window
  float* output = nullptr;          // n samples (may equal input)
  const float* envelope = nullptr;  // the frame window (1.0 = the ceiling), null: 1.0
  int32_t n = 0;
  int32_t hop = 0;  // the frame's hop point: the larger of advance and overlap
  float rate = 48000.0f;
};

// Largest and smallest frame the engine clips (its work areas hold frames
// of up to 8,192 samples).
constexpr int32_t kEngineMinFrame = 64;
constexpr int32_t kEngineMaxFrame = 8192;
// Full scale of the chain's samples: the ceiling factor 1.0.
constexpr float kClipFullScale = 32768.0f;

// What a frame may lie over its envelope and still count as under it. The
// stages before the clipper filter their frames in the spectrum, which
// leaves a residue at the frame's ends, where the envelope falls to 1e-12:
// up to 0.3 on programme under the ceiling (1e-5 of full scale). That alone
// must not set the clipper going on audio it has nothing to do for. Two
// overlapping frames add at most 2 x this (0.002 dB at the ceiling).
constexpr float kCeilingTolerance = 4.0f;

// Whether a sample of x lies above up x env or below -(down x env) by more
// than kCeilingTolerance (null env: 1.0).
bool exceedsCeiling(int32_t n, const float* x, const float* env, float up, float down);

// The masking levels of the allowed spectrum, from the input's bin
// magnitudes: narrow[k] the largest magnitude within k -+ (1 + k >> shift)
// (the masking of a component: about 1/32 of its frequency on each side,
// 1/64 with tone protection), wide[k] the largest within k >> 3 .. k + 1
// (the components up to three octaves below whose harmonics a clip puts
// into bin k). With ownBinOnly (limiter mode) both are the bin's own
// magnitude. `queue` holds `bins` ints.
void maskingLevels(int32_t bins, const float* mag, int32_t shift, bool ownBinOnly, float* narrow,
                   float* wide, int32_t* queue);

// The engine driver of one channel: brings the frame under the ceiling
// envelope (+-32768 x the engine's ceiling factors x envelope) while keeping
// the distortion that clipping adds inside the allowed spectrum.
//
// The allowed spectrum is the input's own: bin k of the output may reach
// (1 + a(k)) x the largest input magnitude within a masking neighbourhood of
// k (about 1/32 of k on each side, 1/64 with tone protection, none in
// limiter mode), a(k) being the owner's per-frequency distortion limit
// (params.ownerCurve, "Maximum distortion per frequency", linear excess)
// plus the dirty bass / mids / highs allowances of the band k lies in,
// scaled by the sloppy factor. Where the input has no energy (above its
// band limit) clipping may add none.
//
// Passes (4 + clipping strictness, at most 24): a clip against the envelope
// (the first a hard clip that records the residue, the later ones a
// compensated clip that anticipates the overshoot the spectral limit brings
// back, or the gain limiter in limiter mode), then the spectral limit of
// the clipped frame. A final hard clamp
// guarantees the ceiling. A frame that never exceeds the ceiling is copied
// unchanged. Frame sizes need not be powers of two (the FFT's extra sizes
// serve too). Frames are independent of each other: no state is carried, so
// the result does not depend on block order or threads.
//
// `fast` selects the X4 kernels. Returns the number of passes run: 0 for a
// frame copied unchanged, and for one the engine cannot transform (n
// outside [64, 8192], not a multiple of 4, or no FFT set-up), which is
// hard clipped to the envelope instead.
int32_t runChannelEngine(ClipEngine& engine, const ChannelFrame& frame, bool fast);

}  // namespace quillon
