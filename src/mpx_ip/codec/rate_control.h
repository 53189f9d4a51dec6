#pragma once

#include <cstdint>

namespace quillon {

// The bit-rate control after one block, the same at both ends of a link:
// from the block's bits `used` (8 x (packet bytes - reset bytes)), its
// budget and the reservoir, the bits charged to the quality-factor control
// and the new reservoir. `latchedVersion` 0 selects the rule of the older
// codec, 1 the older rule of the current codecs;
// with a variable bit rate (`rateKbps` then its maximum) no credit is saved.
struct RateStep {
  int64_t budget;
  int64_t charged;
};
RateStep rateControlStep(int32_t latchedVersion, int64_t rateKbps, int32_t codecSamples,
                         int32_t codecRate, int64_t used, int64_t& reservoir,
                         bool variable = false);

// The one-byte code of a variable bit rate's noise level, as reset packets
// carry it: halvings towards 32 from the largest power of two below the
// level (32 -> 32, 64 -> 48, 128 -> 64, 256 -> 80).
int32_t noiseLevelCode(int32_t level);
// The level a code stands for: the halvings undone (the lowest bits a
// halving dropped read as 0). The encoder runs with it, so that a receiver,
// which sees only the code, follows the same step floor. Code 0 reads as 1.
int32_t noiseLevelOfCode(int32_t code);

}  // namespace quillon
