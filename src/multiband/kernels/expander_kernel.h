#pragma once

// Member 001 of the kernel family: the expander's boost, computed per group
// of 8 samples from the punch of the level's rises and an adaptive average
// level, left in the deferred gain for the owner to apply.

#include <cstdint>

namespace quillon {

class MultibandGain;

// The fade ramps both channels read; rebuilt before the channel jobs when
// the frame length, the rise length or the overlap changed.
void prepareExpanderRamps(MultibandGain& gain);

void multibandKernelExpander(MultibandGain& gain, int32_t channel, int32_t deferApply);

}  // namespace quillon
