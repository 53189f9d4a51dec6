#pragma once

// The final clipper's hold of the waveform between the samples: a clip
// that keeps every sample at its ceiling still lets the reconstructed
// waveform pass it by up to about half a dB where the clip left sharp
// corners. With "Oversample limiters" on, the clipped frame's peaks at
// four times the rate are found by interpolation and brought to the
// ceiling by the same smooth gain dips the final pass uses for samples.

#include <cstdint>

namespace quillon {
namespace clip {

// In place on the n samples of x (one channel's frame, zero outside it):
// each point at 1/4, 1/2 and 3/4 between samples i and i + 1 (a 32-tap
// Kaiser-windowed sinc) and each sample is held within
// [-(g lo env), g hi env] (env: the lower of the two samples' envelope
// values held at 1/16 and above, null meaning 1) by a gain dip of half-width w around sample i,
// (1 - (k / (w + 1))^2)^2 deep in proportion; each sample takes the
// lowest dip over it. Up to four rounds, each on what the last left;
// a frame without such a peak keeps its bits. A block of samples whose
// neighbourhood cannot reach its limit (its largest |x| times the sum of
// the taps' magnitudes, or else each point's central taps summed and the
// outer ones bounded so) is passed by, and a round after the first checks
// only the blocks a dip changed or that held a point over: the result is
// that of checking every point every round. gain, peaks: n floats of
// scratch. Allocates nothing.
void holdTruePeaks(int32_t n, float* x, const float* env, float g, float hi, float lo, int32_t w,
                   float* gain, float* peaks);

// The closer test's central sums (16 taps of each of the three phases) of
// the eight points whose central taps start at `at` (at[0 .. 22] read):
// out[p][q] for phase p of point q. The plain form sums each point's taps
// in order as scalar floats do; centralSums gives its bits (of a NaN only
// that it is one) on every machine, 32-bit ARM's vector unit making them
// where no sample under them is subnormal or under 2^-96.
void centralSumsPlain(const float* at, float out[3][8]);
void centralSums(const float* at, float out[3][8]);
// Whether every one of those sums is within room (> 0) in magnitude (a NaN
// is not): the closer test's verdict on the eight points.
bool centralSumsWithin(const float* at, float room);

}  // namespace clip
}  // namespace quillon
