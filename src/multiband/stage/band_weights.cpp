#include "multiband/stage/band_weights.h"

#include <algorithm>
#include <cmath>

namespace quillon {

namespace {

constexpr float kPi = 3.14159265f;

float raisedCosine(float x) { return (1.0f - std::cos(kPi * x)) * 0.5f; }

}  // namespace

float frequencyWeight(float f, const AnchorMultipliers& m) {
  // At and below 35 Hz the low anchor acts whole; above, it fades with 35 / f.
  const float low = f > 35.0f ? raisedCosine(35.0f / f) : 1.0f;
  const float midLow = f <= 330.0f ? raisedCosine(f / 330.0f) : raisedCosine(330.0f / f);
  const float midHigh = f <= 2200.0f ? raisedCosine(f / 2200.0f) : raisedCosine(2200.0f / f);
  const float high = raisedCosine(std::min(f, 10000.0f) / 10000.0f);
  return (1.0f + (m.low - 1.0f) * low) * (1.0f + (m.midLow - 1.0f) * midLow) *
         (1.0f + (m.midHigh - 1.0f) * midHigh) * (1.0f + (m.high - 1.0f) * high);
}

}  // namespace quillon
