#pragma once

// Bin-by-bin magnitude limits of one spectrum against a reference spectrum:
// each bin of x keeps its phase and is scaled down to at most `ratio` times
// the magnitude of the same bin of y. Clipping adds spectral components the
// unclipped signal lacks; limiting the clipped spectrum to the unclipped one
// (ratio 1) removes what exceeds it and leaves the rest.
//
// Spectra are interleaved complex bins (re, im): bin k at floats 2k, 2k + 1.
// The counts are in floats (n floats = n / 2 bins). y is never written.

#include <cstdint>

namespace quillon {

// Exact form, floor(n / 2) bins: g = min(1, ratio (|y| + 1e-8) / (|x| + 1e-8)).
// Nothing when n <= 1.
void limitToSpectrum(int32_t n, float* x, const float* y, float ratio);

// Fast form over floor(n / 4) groups of four floats (two bins a group); the
// floats after the last whole group stay as they are. The squared magnitudes
// are floored at 1e-11 (the exact form adds 1e-8 to the magnitudes instead),
// so the two differ only for near-silent bins; the result is the same bits
// on every machine.
void limitToSpectrumX4(int32_t n, float* x, const float* y, float ratio);

// limitToSpectrumX4 with n = 256 (bins 0 .. 127).
void limitToSpectrum256X4(float* x, const float* y, float ratio);

// The frame runner's workspace: two 258-float spectrum areas, the second
// kFramesSecondArea floats after the first (64-byte aligned, caller-owned).
constexpr int32_t kFramesSecondArea = 2112;
constexpr int32_t kFramesWorkspaceFloats = kFramesSecondArea + 258;

// Runs a and b (n samples each) through 256-point frames at hop 128: each
// frame's halves weighted by `window` (first 128 values on the first half,
// last 128 on the second) except the first half of the first frame and the
// second half of the last, transformed, the bins of a's frame limited to
// `ratio` times b's (the fast form while the vector switch is on, read per
// frame; the Nyquist bin always exactly), transformed back, weighted again
// and overlap-added into `out` (first half added, second half written).
// Frames start at 0, 128, ... while s <= n - 256; nothing when n < 256. The
// pass is transparent at ratio >= 1 when w[i]^2 + w[i + 128]^2 = 1. `fftWork`
// is a work area of the FFT (at least 258 floats).
void limitToSpectrumFrames(float* workspace, int32_t n, const float* a, const float* b, float ratio,
                           float* out, const float* window, float* fftWork);

}  // namespace quillon
