#pragma once

#include <cstdint>

namespace quillon {

// Smooths a main channel before it is coded: a one-pole filter whose pull
// towards the previous output grows with the ratio of a high-pass level to
// a band-pass level of the input. Below the threshold samples pass as
// they are. `twoStage` is the variant with fast and slow levels.
class InputConditioner {
 public:
  explicit InputConditioner(bool twoStage = false) : twoStage(twoStage) {}
  void reset();
  // In place; a count of 0 only repairs the state.
  void process(float* samples, int32_t count);

 private:
  void sanitise();

  bool twoStage;
  float bandOut = 0.0f;
  float lastOut = 0.0f;
  float highLevel = 0.0f, bandLevel = 0.0f;
  float fastHigh = 0.0f, fastBand = 0.0f;
  double highIn = 0.0, highOut = 0.0;
  double bandIn[4] = {}, bandOuts[4] = {};
  int32_t ringIndex = 0;
};

}  // namespace quillon
