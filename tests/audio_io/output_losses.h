// Audio the instance lost on its way to a host: output blocks dropped
// (the device mutex busy), output deliveries that timed out and the frames
// they left out after an output ring stayed full for 500 ms.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "audio_io/device_manager.h"

namespace quillon {

// The path's counts of lost audio; a record may serve several runs of one
// process, so a run reads what its own exchange added.
struct PathLosses {
  int64_t blocksDropped = 0, deliveryTimeouts = 0, framesDroppedFull = 0;
};
inline PathLosses pathLosses(const InstanceIo* io) {
  if (io == nullptr) return {};
  const IoCounters& c = io->counters;
  return {c.blocksDropped.load(), c.deliveryTimeouts.load(), c.framesDroppedFull.load()};
}

// What was lost since `before`, empty when nothing was.
inline std::string audioLostSince(const PathLosses& before, const InstanceIo* io) {
  const PathLosses now = pathLosses(io);
  std::string lost;
  for (const auto& [what, count] :
       {std::pair{"output blocks dropped", now.blocksDropped - before.blocksDropped},
        std::pair{"output deliveries timed out", now.deliveryTimeouts - before.deliveryTimeouts},
        std::pair{"output frames dropped on a full ring",
                  now.framesDroppedFull - before.framesDroppedFull}})
    if (count != 0)
      lost += std::string(lost.empty() ? "" : ", ") + what + " " + std::to_string(count);
  return lost;
}

}  // namespace quillon
