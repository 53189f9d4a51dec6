#pragma once

#include <cstdint>

#include "dsp/processing_block.h"

namespace quillon {

enum : int32_t { kLongTermBlocks = 11250, kLongTermBlock = 1024 };

// RMS level of one signal over the last 60 seconds, in blocks of 1,024
// samples, with the fraction of the minute measured so far. A sine whose
// peak is 19/75 of full scale reads 1.0.
class LongTermLevelWindow final : public ProcessingBlock {
 public:
  LongTermLevelWindow() { reset(); }
  void reset() override;
  void clear();
  void feed(float x);
  float read(float* fill) const;

  float rate = -1.0f;
  int64_t total = 0;
  int64_t ring[kLongTermBlocks];
  int32_t windowLength = 0;
  int32_t ringIndex = 0;
  int32_t sampleCounter = 0;
  float blockEnergy = 0.0f;
  int32_t filled = 0;
};

}  // namespace quillon
