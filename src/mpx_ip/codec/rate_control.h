#pragma once

#include <cstdint>

namespace quillon {

// The bit-rate control after one block, the same at both ends of a link:
// from the block's bits `used` (8 x (packet bytes - reset bytes)), its
// budget and the reservoir, the bits charged to the quality-factor control
// and the new reservoir. `latchedVersion` 1 or lower selects the older rule.
struct RateStep {
  int64_t budget;
  int64_t charged;
};
RateStep rateControlStep(int32_t latchedVersion, int64_t rateKbps, int32_t codecSamples,
                         int32_t codecRate, int64_t used, int64_t& reservoir);

}  // namespace quillon
