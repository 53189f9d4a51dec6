#pragma once

#include <algorithm>
#include <cmath>

namespace quillon {

// One step of a side-boost gain tracker: falls towards vol / (e + vol) at
// the down speed while the normalised excursion would pass the soft limit,
// else recovers at a release rate that restarts small after each fall.
inline void trackSideGain(float e, float vol, float up, float down, float& g, float& k) {
  if ((e + vol) * g > vol) {
    g = (1.0f - down) * g + down * vol / (e + vol);
    k = std::min(1.0f, 4.0f * up);
  } else {
    k = std::min(1.0f, 4.0f * up + k);
  }
  g = (1.0f - k * up) * g + k * up;
}

// The boosted side of side sample `s` from the level tracker's gain `gx` and
// the side tracker's `gy`: their ratio, at most `most` (when not negative),
// times `mult`; never below the input side when `neverBelow` is set.
inline float boostSide(float s, float gx, float gy, float most, float mult, bool neverBelow) {
  float gain = gy / gx;
  if (most >= 0.0f) gain = std::min(gain, most);
  const float sb = mult * s * gain;
  return neverBelow && std::fabs(s) > std::fabs(sb) ? s : sb;
}

}  // namespace quillon
