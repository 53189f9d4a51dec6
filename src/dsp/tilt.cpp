/*
 * Adds a scaled leaky integral of the input to the input itself, one state per channel. update
 * must run after a corner or the sample rate changes, since processSample uses only the stored
 * leak and gain.
 */
#include "dsp/tilt.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/messages.h"

namespace quillon {

namespace {

constexpr float kCornerOff = 4.5f;
constexpr float kInputLimit = 4e20f;
// Keeps the integrator's state finite however long a DC offset lasts.
constexpr float kStateLimit = 1e15f;

float cornerRate(float t) { return std::fabs(t) < kCornerOff ? 1.0f / t : 0.0f; }

void postNanInput() {
  static const char kText[] = "TILT: GOT NAN INPUT.";
  setPendingText(kText);
  pendingMessage.state.store(kMessageGlitch, std::memory_order_release);
}

}  // namespace

void Tilt::computeCoefficient() {
  const float c = cornerRate(corner1);
  const float d = cornerRate(firstForSecond ? corner1 : corner2);
  // The floor avoids a division by zero: with both corners off, c = d = 0 gives -100,000 s, and
  // the correction all but vanishes.
  float tau = d < c ? 1.0f / std::max(c - d, 0.00001f) : -1.0f / std::max(d - c, 0.00001f);
  effectiveTimeConstant = std::min(tau, 5.0f);
}

void Tilt::update() {
  for (float& s : state)
    if (!(std::fabs(s) < kStateLimit)) s = 0.0f;
  computeCoefficient();
  const float d = cornerRate(firstForSecond ? corner1 : corner2);
  leak = sampleRate > 0.0f ? std::exp(-d / sampleRate) : 1.0f;
  gain = sampleRate > 0.0f ? 1.0f / (effectiveTimeConstant * sampleRate) : 0.0f;
}

float Tilt::processSample(int32_t channel, float x) {
  // The negated comparison also catches NaN, which then never reaches the state.
  if (!(std::fabs(x) < kInputLimit)) {
    postNanInput();
    return 0.0f;
  }
  float& s = state[channel & 1];
  s = std::clamp(leak * s + x, -kStateLimit, kStateLimit);
  return x + gain * s;
}

}  // namespace quillon
