#pragma once

// The gain limiter step: the smooth alternative to clipping ("Limit
// instead of clip"). Instead of cutting samples at the ceiling it gives
// every sample a gain of at most 1 that keeps it inside the ceiling,
// falling ahead of a peak (a backward pass: the frame is its own
// look-ahead) and recovering after it (a forward pass), at speeds that slow
// down from a fraction of the attack and release times (little bass
// overshoot) to the full times (strong bass overshoot, measured over a
// quarter period of the bass frequency around each sample).

#include <cstdint>

#include "blocks/clip/clip_engine.h"

namespace quillon {

// The work areas of one call, each at least n (= frame x a) floats.
struct GainLimiterWork {
  float* overshoot;
  float* measure;
  float* gain;
};

// One call on a frame of `frameLength` samples at `rate`: x holds n =
// frameLength x a samples for a = 2 or 4 (else n = frameLength) and one
// more float, set to 0; env holds the ceiling envelope at the frame rate
// (sample i uses env[i >> s], s = log2 a); g is the ceiling scale (the
// ceiling is symmetric: g env). `hop` is the frame's hop point Q (the
// slot's values are saved there). A null env counts as 1.0.
void gainLimitStep(GainLimiterState& state, const GainLimiterSettings& settings,
                   const GainLimiterWork& work, float* x, const float* env, int32_t a, float g,
                   int32_t frameLength, int32_t hop, float rate);

// One engine's gain limiter with what every call of a block shares.
struct GainLimiterCall {
  GainLimiterState* state = nullptr;
  const GainLimiterSettings* settings = nullptr;
  GainLimiterWork work{};
  int32_t hop = 0;
  float rate = 48000.0f;
  void run(float* x, const float* env, int32_t a, float g, int32_t frameLength) const {
    gainLimitStep(*state, *settings, work, x, env, a, g, frameLength, hop, rate);
  }
};

}  // namespace quillon
