#pragma once

// The clip envelope of a frame's low band that clips its deepest bass at a
// relative level a and the rest of the band at full scale: the deepest bass
// is emphasised by 1 / a, the emphasised frame clipped at full scale, and
// the give-way this asks of the plain frame turned into an envelope for a
// plain clamp, never below the level at which a plain clip removes the same
// share of energy, long stretches above it flattened to one level each.

#include <cstdint>

#include "clipper/engine/gain_limiter.h"

namespace quillon {

struct FftSetup;

namespace clip {

struct EmphasisContext {
  const FftSetup* setup = nullptr;  // N points
  float* fftWork = nullptr;
  float rate = 48000.0f;
  float splitLow = 150.0f;   // F1: full emphasis below
  float splitHigh = 250.0f;  // F2: none above
  const float* E = nullptr;  // ceiling envelope (N), 1.0 = full scale
  float hi = 1.0f, lo = 1.0f;
  uint8_t gainLimiterOn = 0, firstPass = 0, fast = 0;
  // The gain limiter's call, used while its switch and the first-pass flag
  // are both set.
  GainLimiterCall limiter;
};

// x: the low band (N, read only); w: N + 2 floats of scratch (overwritten);
// env: the envelope out (N, absolute: 32,768 is full scale at E = 1); a: the
// deepest bass's relative level; S = 1 + the energy of x.
void emphasisClipEnvelope(const EmphasisContext& c, const float* x, float* w, float* env, float a,
                          float S);
// The envelopes of x at two levels a and b (into envA and envB), with the
// bits of two emphasisClipEnvelope calls; their level searches run side by
// side.
void emphasisClipEnvelopes(const EmphasisContext& c, const float* x, float* w, float* envA, float a,
                           float* envB, float b, float S);

}  // namespace clip
}  // namespace quillon
