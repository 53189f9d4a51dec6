#pragma once

// The clip laws of one engine pass on a frame of N samples: the envelope
// clamp (in place or into a copy), the whole-frame clamp, and the choice
// between the reflecting clip, the hard clip with residue and the
// compensated clip, or the gain limiter once the block's first pass ran
// with "Limit instead of clip" on.

#include <cstdint>

#include "clipper/engine/gain_limiter.h"

namespace quillon {
namespace clip {

struct PassClip {
  int32_t N = 0;
  float hi = 1.0f, lo = 1.0f;  // positive and negative ceiling factors
  uint8_t gainLimiterOn = 0;   // "Limit instead of clip"
  uint8_t firstPass = 0;       // set once the block's first pass ran
  uint8_t plainClip = 0;       // never the reflecting clip
  uint8_t fast = 0;            // four-wide forms
  float* residue = nullptr;    // N floats: what each sample lost in the last pass
  GainLimiterCall limiter;
  bool limiterTakes() const { return gainLimiterOn && firstPass; }
};

// x (N + 1 floats of room) held to the envelope: mode 0 per sample, else
// the whole frame scaled when its sum leaves the envelope's sum.
void clampStep(const PassClip& c, float* x, const float* env, int32_t mode, float g);
void clampCopyStep(const PassClip& c, const float* src, float* dst, const float* env, float g);
// One clipping pass (pass 1 the first of its loop): reflecting with floor
// k env while the ceiling is symmetric and nothing forbids it, else the
// hard clip with residue on pass 1 and the compensated clip after it
// (kmax = min(progress + 0.5, 0.875)); blockMode takes the whole-frame
// clamp.
void limitStep(const PassClip& c, float* x, const float* env, int32_t pass, float g, float k,
               float progress, uint8_t forceClip, uint8_t blockMode);

}  // namespace clip
}  // namespace quillon
