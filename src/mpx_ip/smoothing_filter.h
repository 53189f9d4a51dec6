#pragma once

#include <cstdint>

namespace quillon {

// Bias-corrected exponential average: weight and sum decay together, so
// the mean (sum / weight) is the plain average of the first values and an
// exponential one later. While `skip` is above 0 an update only counts it
// down.
struct SmoothingFilter {
  double decay;
  double gain;  // 1 - decay
  double weight = 0.0;
  double sum = 0.0;
  int32_t skip = 0;

  void update(double value) {
    if (skip > 0) {
      --skip;
      return;
    }
    weight = decay * weight + gain;
    sum = decay * sum + gain * value;
  }
};

}  // namespace quillon
