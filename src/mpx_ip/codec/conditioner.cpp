/*
 * Pulls each sample towards the previous output by a gain taken from two levels, then updates
 * those levels from the same input sample. The gain for a sample therefore rests on the samples
 * before it. All filter state carries over from one call to the next, so the blocks of a stream
 * have to arrive in order.
 */
#include "mpx_ip/codec/conditioner.h"

#include <algorithm>
#include <cmath>

namespace quillon {

namespace {

// NaN, infinities and magnitudes from 4e27 become 0; -3.95e27 becomes -3.9e27. Without this a
// single NaN would stay in the recursive filters, since each new output is built from the last
// one.
template <class T>
void repair(T& v) {
  if (std::isnan(v) || std::fabs(v) >= static_cast<T>(4e27)) {
    v = 0;
  } else if (v < static_cast<T>(-3.9e27)) {
    v = static_cast<T>(-3.9e27);
  }
}

constexpr float kLevelGain = 0.009999990463256836f;

}  // namespace

void InputConditioner::reset() { *this = InputConditioner(twoStage); }

void InputConditioner::sanitise() {
  repair(bandOut);
  repair(lastOut);
  repair(highLevel);
  repair(bandLevel);
  repair(fastHigh);
  repair(fastBand);
  repair(highIn);
  repair(highOut);
  for (double& v : bandIn) repair(v);
  for (double& v : bandOuts) repair(v);
}

void InputConditioner::process(float* samples, int32_t count) {
  sanitise();
  for (int32_t i = 0; i < count; ++i) {
    const float x = samples[i];
    // The floor of 0.001 keeps the division finite while the band level is 0, as after a reset.
    const float rho = highLevel / std::max(bandLevel, 0.001f);
    float g;
    if (!twoStage) {
      if (rho < 0.55f) {
        g = 1.0f;
      } else {
        // q is rho / 0.55, so at the threshold s and g are both 1 and the curve starts without a
        // jump. At rho 1.1, q is 2, s is 22 / 31 = 0.71 and g about 0.92.
        const float q = rho * 1.8181817531585693f;
        const float s = (18.0f + 2.0f * q) / (9.0f + 11.0f * q);
        g = (2.0f - s) * s;
      }
    } else if (rho < 0.62f) {
      g = 1.0f;
    } else {
      const float q = rho * 1.6129032373428345f;
      g = std::min(1.0f, (18.0f + 2.0f * q) / (9.0f + 11.0f * q));
    }
    const float y = lastOut + g * (x - lastOut);
    samples[i] = y;
    lastOut = y;
    // The two level filters run on the input, fused steps.
    const double scaledHigh = 0.6079896496231161 * static_cast<double>(x);
    const double w = std::fma(0.2159792992, highOut, scaledHigh - highIn);
    highIn = scaledHigh;
    highOut = w;
    const double scaledBand = 0.034835352545500305 * static_cast<double>(x);
    // Slot ringIndex holds the oldest entry of both rings, so it must be read before the new
    // values overwrite it below.
    const double x2 = bandIn[(ringIndex + 2) & 3];  // two samples back
    const double x4 = bandIn[ringIndex];            // four samples back
    const double b1 = bandOuts[(ringIndex + 3) & 3], b2 = bandOuts[(ringIndex + 2) & 3];
    const double b3 = bandOuts[(ringIndex + 1) & 3], b4 = bandOuts[ringIndex];
    double b = scaledBand - 2.0 * x2 + x4;
    b = std::fma(3.3547207868, b1, b);
    b = std::fma(-4.2731170649, b2, b);
    b = std::fma(2.465807258, b3, b);
    b = std::fma(-0.548193795, b4, b);
    bandIn[ringIndex] = scaledBand;
    bandOuts[ringIndex] = b;
    ringIndex = (ringIndex + 1) & 3;
    bandOut = static_cast<float>(b);
    const auto absW = static_cast<float>(std::fabs(w));
    const auto absB = static_cast<float>(std::fabs(b));
    if (!twoStage) {
      highLevel = std::min(1.0f, 0.99f * highLevel + kLevelGain * absW);
      bandLevel = std::min(1.0f, 0.99f * bandLevel + kLevelGain * absB);
    } else {
      fastHigh = std::min(1.0f, 0.99f * fastHigh + kLevelGain * absW);
      fastBand = std::min(1.0f, 0.99f * fastBand + kLevelGain * absB);
      auto slow = [](float level, float fast) {
        // A level rises ten times faster than it falls: 1 % of the way per sample against 0.1 %.
        const bool rising = std::fabs(fast) > level;
        const float k1 = rising ? 0.99f : 0.999f;
        const float k2 = rising ? kLevelGain : 0.0009999871253967285f;
        return std::min(1.0f, k1 * level + k2 * std::fabs(fast));
      };
      highLevel = slow(highLevel, fastHigh);
      bandLevel = slow(bandLevel, fastBand);
    }
  }
}

}  // namespace quillon
