#pragma once

// Band coupling of the multiband stage: the group weights that say how
// strongly the bands of one band's group count in its combined gain, and
// the pair passes that keep one band's gain curve from straying too far
// from its neighbour's.

#include <cstdint>

namespace quillon {

// One pair pass: lowers `target` point by point against `second` (and
// `third` when given).
struct PairCurveCall {
  uint8_t kindA = 0;                 // adaptive engine kind: factor and minimum forms
  float* target = nullptr;           // the first band's curve, lowered in place
  const float* firstPair = nullptr;  // the first band's pair curve (minimum form with scratch)
  float c = 1.0f;                    // the pass's factor
  float e = -1.0f;                   // the third band's factor; negative: none
  const float* second = nullptr;
  const float* third = nullptr;
  float* scratch = nullptr;       // chain of limits across passes, or null
  uint8_t* mergeState = nullptr;  // set once a pass has started the chain
  int32_t length = 0;             // points of each curve
  int32_t hop = 0;                // of the block's frame
  uint8_t topPass = 0;
  float* firstState = nullptr;  // smoothing states kept between blocks
  float* thirdState = nullptr;
  // Stage values.
  int32_t pairOrder = 0;       // 1: harmonic form on every pass, 2: on the top passes
  float pairSmoothing = 1.0f;  // below 0.999 the harmonic limit is smoothed
  uint8_t pairLinearBlend = 0;
  uint8_t shortEngineChunks = 0;
  int32_t fftSize = 0;
  float sampleRate = 48000.0f;
};

void limitPairCurve(const PairCurveCall& call);

// The combined gain of a band group: the weighted harmonic mean
// 1 / sum(w[b] / G_b) over the group's bands first..last, capped at the
// band's own gain when `capOwn` is set.
void combineGroupGains(const float* const* curves, const float* weights, int32_t first,
                       int32_t last, const float* own, bool capOwn, int32_t length, float* sum,
                       float* out);

}  // namespace quillon
