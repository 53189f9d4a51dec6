#pragma once

#include <cmath>
#include <cstdint>

#include "processing/display/display_sources.h"

namespace quillon {

// A composite tap at 192 kHz that hands out a sine of `cycles` periods per
// 8192 samples (bin-centred in the composite spectrum's transform) and
// remembers how far back it was asked to read.
class ToneTap : public ScopeTap {
 public:
  float rate() const override { return 192000.0f; }
  int32_t step() const override { return 1; }
  int32_t length() const override { return 1 << 20; }
  int32_t writeCount(int32_t, int32_t) const override { return written; }
  int32_t available() const override { return 1 << 30; }
  void request(int32_t) override {}
  int32_t takePending(int32_t, int32_t) override { return 0; }
  void restart(int32_t, int32_t) override {}
  bool copy(int32_t, int32_t, float* dest, int32_t count, int32_t delay) override {
    lastDelay = delay;
    for (int32_t i = 0; i < count; ++i)
      dest[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * cycles * i / 8192.0));
    return true;
  }
  float ringSample(int32_t) const override { return 0.0f; }
  int32_t writePosition() const override { return 0; }
  int32_t secondPosition() const override { return 0; }
  int32_t clampLimit() const override { return 0; }

  float amplitude = 16384.0f;
  double cycles = 100.0;
  int32_t written = 0;
  int32_t lastDelay = -1;
};

}  // namespace quillon
