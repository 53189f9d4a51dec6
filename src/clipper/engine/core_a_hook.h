#pragma once

// Core A as the channel driver's alternate kernel: it clips the driver's
// working frame with the driver's envelope and limit spectrum before the
// driver's clip passes, and hands its segment clip levels to the passes'
// highs limiting.

#include <memory>
#include <vector>

#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/core_a.h"

namespace quillon {
namespace clip {

struct DriverCoreA {
  DriverCoreA();
  ChannelClipDriver* driver = nullptr;
  CoreA core;
  std::unique_ptr<EngineHistory> ownHistory;  // used while no shared buffer is given
  std::vector<float> ones;                    // the overlap weights (1.0)
  int32_t overlap = -1;                       // samples shared with the previous frame (-1: N / 2)
  // 1: the core takes the drive's spectrum of the frame where the driver
  // says it holds it; 0: the core transforms the frame itself (the same
  // bits, one transform more).
  uint8_t takesDriveSpectrum = 1;
};

// Sets the driver's alternate kernel to the core (first, before the band
// section) and its segment track to the core's.
void attachCoreA(ChannelClipDriver& driver, DriverCoreA& a);

}  // namespace clip
}  // namespace quillon
