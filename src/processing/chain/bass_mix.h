#pragma once

#include <cstdint>

namespace quillon {

// Sample arithmetic of the generated-bass, high-frequency and boost steps
// of the chain, one channel row at a time.

// x += g x y.
void addScaled(float* x, const float* y, float g, int32_t n);

// x += y - dry: what a step added to `dry` to make `y`, carried into x.
void addDifference(float* x, const float* y, const float* dry, int32_t n);

// The two channels after a step that may swap them: whole rows when
// `whole`, else only what the step generated moves across
// (row0 = dry0 + (row1 - dry1), row1 = dry1 + (row0 - dry0)).
void swapChannels(float* row0, float* row1, const float* dry0, const float* dry1, int32_t n,
                  bool whole);

// The KORB equaliser's raw boost D = row - dry replaces the row and
// floor = k x D; returns D at the middle sample.
float splitBoost(float* row, const float* dry, float* floor, float k, int32_t n);

// The compressed boost c scaled by g, but never weaker than the floor b in
// the direction of its sign.
inline float limitBoost(float c, float b, float g) {
  const float s = g * c;
  return c < 0.0f ? (s < b ? s : b) : (s > b ? s : b);
}

// row (the compressed boost) = dry - floor + limitBoost(row, floor, g).
void applyBoost(float* row, const float* dry, const float* floor, float g, int32_t n);

// Share of the raw boost dm that remains after limiting, from the middle
// samples of the compressed boost cm and the floor bm; 1 without a boost.
float remainingBoost(float dm, float cm, float bm, float g);

// Twin-engine boost: x *= max(min(ga, gb) x k, 1), never attenuating.
void combineBoost(float* x, const float* ga, const float* gb, float k, int32_t n);

}  // namespace quillon
