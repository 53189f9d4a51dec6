#pragma once

// Per-sample and per-bin kernels of the final clipper's engine. Each keeps a
// frame inside a ceiling envelope or a spectrum inside a limit spectrum.
//
// Envelopes: one non-negative value per sample, 1.0 the nominal ceiling; the
// range of sample i is [-g lo env[i], +g hi env[i]] (g the ceiling scale,
// hi and lo the positive and negative ceiling factors). A null envelope
// counts as 1.0 everywhere.
//
// The X4 forms work on groups of four with the vector unit's arithmetic of
// dynamics/numeric.h (subnormals flushed, the ARM estimate tables), so they
// give the same bits on x86-64 and 32-bit ARM; they leave the n mod 4 last
// samples alone and do nothing when n < 4.

#include <cstdint>

namespace quillon {
namespace clip {

// In place: x = max(min(x, g hi env), -(g lo env)).
void clampToEnvelope(int32_t n, float* x, const float* env, float g, float hi, float lo);
void clampToEnvelopeX4(int32_t n, float* x, const float* env, float g, float hi, float lo);
// The part of clampToEnvelopeX4's test for its fast products that reads
// the envelope alone, taken once for n samples of env: several clamps of
// frames under the same envelope then skip it. The clamp's form with it
// gives the same bits (with another n it tests the envelope itself).
struct EnvelopeTest {
  const float* env = nullptr;
  int32_t n = 0;
  bool plain = false;
};
EnvelopeTest testEnvelope(const float* env, int32_t n);
void clampToEnvelopeX4Tested(int32_t n, float* x, const EnvelopeTest& env, float g, float hi,
                             float lo);
// Holds x within [-(g lo env), g hi env] by a smooth gain rather than a
// clip: each sample over its limit opens a dip in the gain, centred on it,
// (1 - (k / (w + 1))^2)^2 deep in proportion at |k| <= w and just deep
// enough at k = 0 to bring that sample to its limit; each sample takes the
// lowest dip over it. A gain that moves over 2w + 1 samples keeps the
// products near the frequencies that made the peak, where a clip spreads
// them over the whole band. A block without an over keeps its bits; the
// clamp after the gain (the four-lane one with `fast`) meets only what
// rounding left. `gain`: n floats of scratch.
void smoothClampToEnvelope(int32_t n, float* x, const float* env, float g, float hi, float lo,
                           int32_t w, float* gain, bool fast);
// The same into dst; src is not written.
void clampToEnvelopeCopy(int32_t n, const float* src, const float* env, float* dst, float g,
                         float hi, float lo);
void clampToEnvelopeCopyX4(int32_t n, const float* src, const float* env, float* dst, float g,
                           float hi, float lo);

// Reflecting clip with T = g env, F = k env: a sample above T is mirrored
// about T but not below F; below -T mirrored about -T but not above -F.
void reflectClip(int32_t n, float* x, const float* env, float g, float k);
void reflectClipX4(int32_t n, float* x, const float* env, float g, float k);

// The clamp and the reflecting clip of a frame upsampled by 2 or 4: x holds
// 2n or 4n samples, each run of 2 or 4 sharing one envelope value (n values
// used; the fast forms cover the first 4 floor(n / 4) of them).
void clampToEnvelopeUp2(int32_t n, float* x, const float* env, float g, float hi, float lo);
void clampToEnvelopeUp2X4(int32_t n, float* x, const float* env, float g, float hi, float lo);
void clampToEnvelopeUp4(int32_t n, float* x, const float* env, float g, float hi, float lo);
void clampToEnvelopeUp4X4(int32_t n, float* x, const float* env, float g, float hi, float lo);
void reflectClipUp2(int32_t n, float* x, const float* env, float g, float k);
void reflectClipUp2X4(int32_t n, float* x, const float* env, float g, float k);
void reflectClipUp4(int32_t n, float* x, const float* env, float g, float k);
void reflectClipUp4X4(int32_t n, float* x, const float* env, float g, float k);

// Hard clip of samples [start, end) writing the magnitude each lost into
// residue.
void clipWithResidue(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                     float lo, float* residue);
void clipWithResidueX4(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                       float lo, float* residue);

// Compensated clip of samples [start, end): the clipped value is pushed
// further inside (never past zero) by f r, f = 1 / (1 - t) - 1,
// t = min(|r| / (residue + 1), kmax), r the signed overshoot; the residue
// becomes |r + w|. It anticipates the overshoot that the spectral limit of
// the previous pass brought back.
void compensatedClip(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                     float lo, float kmax, float* residue);
void compensatedClipX4(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                       float lo, float kmax, float* residue);
// Both on upsampled samples [start, end) of a 4x frame (sample j uses
// env[j / 4]; start and end multiples of 4).
void clipWithResidueUp4(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                        float lo, float* residue);
void clipWithResidueUp4X4(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                          float lo, float* residue);
void compensatedClipUp4(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                        float lo, float kmax, float* residue);
void compensatedClipUp4X4(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                          float lo, float kmax, float* residue);

// The clip law of one 4x pass of a frame of N samples: with a symmetric
// ceiling (hi = lo = 1), no plain-clip flag and no forced clip, the
// reflecting clip of the whole frame at floor kf; otherwise, over the part
// (1: the first half, 2: the second, else all), the hard clip with residue
// on pass 1 and the compensated clip (kmax = min(progress + 0.5, 0.875))
// after. The gain limiter (`useGainLimiter`: its switch and the first-pass
// flag) is the caller's: true is returned, nothing clipped, when it should
// run on the frame instead. While it is on, parts other than 1 clip the
// second half.
struct Up4Pass {
  int32_t part = 3;
  int32_t N = 0;
  float hi = 1.0f, lo = 1.0f;
  uint8_t plainClip = 0, forceClip = 0, useGainLimiter = 0, fast = 0;
  int32_t pass = 1;
  float progress = 0.0f;
};
bool limitStepUp4(const Up4Pass& p, float* x, const float* env, float g, float kf, float* residue);

// Whole-frame clamp: when the frame's sum lies outside [-g lo Se, g hi Se]
// (Se the envelope's sum) the frame is scaled by the ratio that brings the
// sum to the violated bound. Returns whether the frame was scaled.
bool clampFrameSum(int32_t n, float* x, const float* env, float g, float hi, float lo);

// Spectra in the engine's layout: n + 2 floats, bins 0 .. n/2 as (re, im),
// the imaginary parts of bins 0 and n/2 zero. The FFT's packed layout
// carries the Nyquist bin in position 1.
void packedToSpectrum(int32_t n, float* s);
void spectrumToPacked(int32_t n, float* s);

// Every bin j = 0 .. n/2 scaled to at most k limit[2j]:
// s = min(1, k limit / (|bin| + 1e-8)).
void limitBinMagnitudes(int32_t n, float* spectrumBins, const float* limit, float k);
// Fast form: two bins a group over n/4 + 1 groups (for n divisible by 4 the
// pair after bin n/2 too: the buffers hold n + 4 floats); each float uses
// the limit in its own position and r = 1/sqrt(max(|bin|^2, 1e-11)) from
// the estimate chain recpe(recpe(rsqrte(q))) (about 8 bits).
void limitBinMagnitudesX4(int32_t n, float* spectrumBins, const float* limit, float k);
// The ordered spectra (FFT packed layout) of `lanes` sub-frames of n points
// in the batch layout, float j of lane t at x[j * lanes + t], each limited
// as packedToSpectrum, limitBinMagnitudesX4 (fast) or limitBinMagnitudes,
// then spectrumToPacked would limit it alone, lane t < used by the row
// limits + t * stride, the lanes from used on (whose results nobody reads)
// by row 0.
void limitBatchBins(bool fast, int32_t n, int32_t lanes, int32_t used, float* x,
                    const float* limits, int32_t stride, float k);

// Rational soft clip against the envelope: x C / (C + |x|) with C =
// 2 g hi env above zero and 2 g lo env below (C/2 at x = C, tending to C).
// Groups of four divide through the reciprocal estimate refined by two
// Newton steps, the remainder exactly.
void softClipToEnvelope(int32_t n, float* x, const float* env, float g, float hi, float lo);

// The soft clip of a frame followed by the limit of its spectrum to `limit`
// (the engine's limit spectrum, (v, v) pairs over n + 4 floats): the frame
// x (n + 4 floats of room) is soft clipped, transformed, its bins limited
// (fast form by `fast`), DC restored unless `dcLimit`, and transformed back
// (x 1/n). `setup` is the FFT set-up of n, `work` its work area.
void softClipLimitSpectrum(int32_t n, float* x, const float* env, float g, float hi, float lo,
                           const float* limit, bool dcLimit, bool fast, const void* setup,
                           float* work);

// Joins spectrum a (below) to b (above) in b: with k1, k2 the bins of f1
// and f2 rounded to the nearest multiple of 8 (ties up, at most n/2), bins
// below k1 become a's and bins k1 .. k2 move from a to b linearly (bin k2
// stays b's).
void mixSpectra(int32_t n, float rate, const float* a, float* b, float f1, float f2);
// The reference merge after a gap-protection pass: plain, mixSpectra of the
// reference src into the clipped dst. Banded ("also reduce loud bass"): dst
// keeps its own bins below fb0 and fades to src over [fb0, fb1) (bins
// unrounded), src takes dst's bins below fb1 when `commit`, then src up to
// f1 and the fade back to dst as in the plain mode.
void bandStep(int32_t n, float rate, float* src, float* dst, bool banded, bool commit, float f1,
              float f2, float fb0, float fb1);

// Copy of n samples into dst; every value not strictly inside
// (-limit, +limit), NaN included, becomes 0.
void copySanitised(int32_t n, const float* src, float* dst, float limit);

}  // namespace clip
}  // namespace quillon
