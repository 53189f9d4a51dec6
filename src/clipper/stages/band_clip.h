#pragma once

// Band routines of the iterative clip stage: a two-channel band-pass with
// trapezoid edges taken from the channels' spectra, and one channel's clip
// with spectral repair, which clips a block in several passes and after
// each pass puts the unclipped spectrum back below a moving edge.

#include <cstdint>

namespace quillon {

// Spectra here are n + 2 floats: bins 0 .. n/2 as (re, im), the Nyquist
// real in element n (the transform's packed element 1 moved out).

// out[c] (n samples) := the inverse transform of spectra[c] shaped by the
// engine's linear band mask (a, b, c, d) Hz, scaled by 1/n: with the bin
// of f = int(n f / rate) (n/2 for a negative f), zero below a; rising from
// a (weight 0) by j / (kb - ka + 1); whole from b to c; falling from c
// (weight 1) by 1 - j / (kd - kc + 1); zero from d on, the Nyquist bin
// included. spectra are only read; out needs n + 2 floats each. Nothing for an order outside 5 ..
// 16 or without its FFT set-up.
void bandPassPair(int32_t order, float rate, const float* const* spectra, float* const* out,
                  float a, float b, float c, float d, float* fftWork);

// The settings of the spectral repair.
struct SpectralRepairSettings {
  // The clipper's CPU limit level: above 3 the repair runs 3 passes, else 5.
  int32_t clipStrength = 0;
  // Repair count: 0 keeps every pass at its first (t = 0) level and edges.
  int32_t repairCount = 1;
  // Edges (Hz) of pass j with t = 1 - j s: lo = base1 + spread + slope1 t,
  // hi = base2 + spread + slope2 t.
  float base1 = 0.0f, slope1 = 0.0f, base2 = 0.0f, slope2 = 0.0f, spread = 0.0f;
  // The clip level rises by repairGain t; levelFraction is of full scale.
  float repairGain = 0.0f;
  float levelFraction = 1.0f;
  // Per-sample clip envelope (n values, 1.0 = the level; null: 1.0).
  const float* envelope = nullptr;
};

// A channel's engine as the band routines see it: its positive and
// negative ceiling factors and its clipped-off magnitude buffer (n floats,
// carried from pass to pass of a band clip).
struct BandClipEngine {
  float hi = 1.0f, lo = 1.0f;
  float* residue = nullptr;
};

// x (n samples, n + 2 floats of room) clipped in place with spectral
// repair; reference (n + 2 floats) receives x's spectrum before the first
// pass. Each pass clamps x to the level times the envelope, then takes the
// reference's bins below lo, blends the two linearly up to hi and keeps
// x's above (edges rounded to multiples of 8 bins). `reduced` (the stage
// byte) clips at 0.95 of the level. The clamp's vector form follows
// the "CPU NEON" switch. fftWork is the calling thread's own.
void clipWithSpectralRepair(const SpectralRepairSettings& s, int32_t order, float rate, float* x,
                            float* reference, const BandClipEngine& engine, float* fftWork,
                            bool reduced);

}  // namespace quillon
