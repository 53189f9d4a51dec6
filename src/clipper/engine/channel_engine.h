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

// What a frame may lie over its envelope and still count as under it.
//
// The output at a sample is the sum of the frames covering it, whose
// envelopes there add up to 1. A frame that passes unchanged lies within
// up x e + its tolerance there, one that is clipped within up x e, so the
// output lies within up + the sum of the covering frames' tolerances at
// that sample, whichever of them passed: a frame's over reaches the output
// as it is, not scaled up by its envelope, however small that is there.
//
// Where a frame's envelope is kFrameEndEnvelope or more its tolerance is
// kCeilingTolerance (4 of 32,768, rounding: 0.001 dB at the ceiling), so a
// real over sets the clipper going: the frames covering a sample that one
// frame holds under kFrameEndEnvelope carry the other 15/16 of it between
// them (three frames at most with the chain's windows), so one of them
// sees at least 5/16 of the over.
//
// At a frame's ends, under kFrameEndEnvelope, the stages before the
// clipper leave a residue of their spectral filters that follows the
// frame's level (a band split whose bands' gains differ wraps part of the
// frame round its ends): up to 27 of 32,768 measured on loud programme.
// There the tolerance is kEndResidueShare of the frame's peak P (at least
// kCeilingTolerance). A frame that passes has P <= c + 4, c the larger
// ceiling (its peak lies in its middle, under c x 1 + 4, or at its ends,
// under c / 16 + P / 512, so under c / 15.97), so its ends lie at most
// c / 512 + 0.01 over (64 of 32,768: 0.017 dB). With the chain's windows
// no two frames covering a sample are both under 1/16 there (their ends
// are under half an advance long), so the output stays within
// c x (1 + 1/512) + 4 x (the other covering frames): 0.02 dB at two
// frames a sample, an over no ear or peak meter tells from the ceiling.
constexpr float kCeilingTolerance = 4.0f;
constexpr float kFrameEndEnvelope = 0.0625f;
constexpr float kEndResidueShare = 1.0f / 512.0f;

// Whether a sample of x lies above up x env or below -(down x env) by more
// than its tolerance (null env: 1.0): kCeilingTolerance, or where env is
// under kFrameEndEnvelope, the larger of it and kEndResidueShare x the
// largest |x| (NaNs left out).
bool exceedsCeiling(int32_t n, const float* x, const float* env, float up, float down);

// A frame of bass alone over only at its ends is not clipped by the
// engine. On a steady low tone the residue at the ends reaches 1/114 of
// the frame's peak (106 on a tone of 13,000 at a band edge), over the
// ends' tolerance, while the frame's middle lies far under the ceiling;
// the engine's whole-frame filtering of the low band, run on some frames
// of the tone and not on others, modulated it at the frame rate (a pair
// of -42 dB at 100 Hz +- 23.4 Hz). Such a frame passes with its ends held
// within c x env + kEndResidueShare x c (at least kCeilingTolerance), c
// the ceiling on that side: the same bound on the output as a frame that
// passes (above), which does not depend on the frame's own level. A frame
// with mids or highs still goes to the engine: their loudness lowers the
// bass clip's threshold and they meet the limits of the highs, so the
// engine still takes from such a frame what those ask, as it did before
// the rule. "Bass alone": the energy-weighted mean of (2 pi f / rate)^2 over
// the frame's components f at most that of kBassAloneHz (measured by the
// first difference), so a 100 Hz tone is bass alone, and with 1 kHz beside
// it only while that lies more than 15.05 dB under it.
constexpr float kBassAloneHz = 200.0f;

// Where x is bass alone (above) and no sample of x with env at
// kFrameEndEnvelope or more lies over up x env + kCeilingTolerance or
// under -(down x env + it) (a NaN or an infinity anywhere counts as not),
// writes x to out (which may be x) with the samples under
// kFrameEndEnvelope held within up x env + the ends' tolerance and
// -(down x env + it), and returns true. Otherwise (or with a null env)
// returns false and leaves out as it was.
bool holdFrameEnds(int32_t n, const float* x, const float* env, float up, float down, float rate,
                   float* out);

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
