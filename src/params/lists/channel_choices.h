#pragma once

#include <cstdint>

namespace quillon {

class Model;

// The I/O targets of an instance's I/O records.
enum IoTargetIndex : int32_t {
  kIoFmOutput = 0,
  kIoLqllOutput = 1,
  kIoInput1 = 2,
  kIoInput2 = 3,
  kIoHdOutput = 4,
  kIoFirstStream = 5,  // streaming outputs 1..8
  kIoTargetCount = 13,
};

// The channel choice items of a record's selectors: `count` items, the
// first two from `first` on, channels 3 and up from `third` on (0: none).
struct ChannelItems {
  int32_t first, count, third;
};
ChannelItems channelItems(int32_t recordIndex);

// Marks the channel choices of the records a device thread reported (the
// model's pending bits) as offering new options; run by each pass, under
// the pass lock.
void markPendingChannelChoices(Model& model);

}  // namespace quillon
