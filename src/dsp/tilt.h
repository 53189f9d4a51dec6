#pragma once

#include <cstdint>

namespace quillon {

// Tilt correction: undoes the low-frequency tilt of an RC coupling with time
// constant t1 and puts one of t2 in its place, H(s) = (s + 1/t1) / (s + 1/t2),
// run as y = x + L(x) / tau with L a leaky integrator of pole 1/t2 and tau the
// effective time constant. A corner of 4.5 s or more is off (pole 0).
struct Tilt {
  float corner1 = 5.0f;                // s
  float corner2 = 5.0f;                // s
  uint8_t firstForSecond = 0;          // t2 = t1
  float effectiveTimeConstant = 5.0f;  // s, written by computeCoefficient
  float sampleRate = 48000.0f;         // Hz, stored by the caller before update
  float leak = 1.0f;
  float gain = 0.0f;
  float state[2] = {0.0f, 0.0f};

  void computeCoefficient();
  // After sampleRate was stored: clamps the states, recomputes coefficients.
  void update();
  // Channel 0 or 1. NaN or out-of-range input gives 0 and posts
  // "TILT: GOT NAN INPUT." as a glitch message.
  float processSample(int32_t channel, float x);
};

}  // namespace quillon
