#pragma once

// The segment clip-level track: one clip level per 25-sample segment of a
// frame, from the energies of two frames against the ceiling envelope
// window by window (50 samples, hop 25). A window's level is the clip level
// at which the second frame keeps no more energy there than a target from
// the first frame's energy and a smoothed ratio track whose lone peaks are
// bridged over; a bass measure relaxes the levels. The intermodulation
// protection limits a frame's highs to these levels.

#include <cstdint>

namespace quillon {

struct FftSetup;

namespace clip {

struct SegmentTrack {
  enum : int32_t { kMax = 200, kBins = 1025 };
  float V1[kMax], V2[kMax], G[kMax], H[kMax];
  float T[kMax];  // the clip levels the clamp reads
  int32_t segments = 0;
  uint32_t histogram[kBins] = {};
};

struct SegmentInputs {
  int32_t N = 0;  // at least 75, at most 5,000
  float rate = 48000.0f;
  const float* env = nullptr;  // ceiling envelope (null: 1.0)
  const float* w2 = nullptr;   // the second weight of the level histogram (null: 1.0)
  float bassReference = 0.1f;  // "Allowed highs distortion from non-tonal bass"
  float bassOffset = 0.0f;     // "Allowed highs distortion from bass tones"
  uint8_t keepShape = 0;       // the segment-shape switch
  // Peaks of the ratio track: G[p + 1] <= G[p] (false) or strictly below
  // with the last candidate always taken (true).
  bool strictPeaks = false;
  const FftSetup* setup = nullptr;  // N points
  float* fftWork = nullptr;
};

// Levels from F1 and F2 (N samples each) and the spectrum of Q (formed in
// S, N + 2 floats), then X (N samples) clamped to them. Frames outside 75 ..
// 5,000 samples are left alone.
void updateSegmentClipLevels(SegmentTrack& t, const SegmentInputs& in, float* S, const float* F1,
                             const float* F2, float* X, const float* Q);
// X limited to +-env x the levels, interpolated across each segment (the
// first 12 samples at the first level; samples 12 .. 36 and the last 38
// segments' tail unlimited).
void clampToSegmentClipLevels(const SegmentTrack& t, int32_t N, const float* env, float* X);

}  // namespace clip
}  // namespace quillon
