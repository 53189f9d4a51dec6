#pragma once

#include <atomic>
#include <cstdint>

#include "audio_io/device.h"

namespace quillon {

// The audio connection of the plug-in host the instance runs in. No thread
// of its own: the host writes the input ring (then advanceRingWrite) and
// takes its output blocks (then signalBlockReady). Also the device the
// device layer's own tests drive.
class SCPluginDevice : public SCDevice {
 public:
  static constexpr int32_t kInputRingSize = 131072;

  explicit SCPluginDevice(const void* hostLink);
  ~SCPluginDevice() override;

  const char* name() const override { return "PLUGIN"; }
  void updateState(int32_t elapsedMs) override;
  bool mayRetryOpen(int64_t) override { return true; }
  bool open() override;
  bool start() override;
  bool stop() override { return true; }
  // The host tells the channels it exchanges and starts feeding the input
  // ring (any thread); the overseer's next update takes the channel counts.
  void connectHost(int32_t inputChannels, int32_t outputChannels);

  const void* hostLink;
  uint8_t created = 1;
  // Set while the host feeds the input ring; without it the input targets
  // count no frames.
  std::atomic<uint8_t> hostFeeding{0};
  uint8_t spare = 0;
  // Channel counts the host announced, not yet taken over.
  std::atomic<int32_t> hostInputChannels{0};
  std::atomic<int32_t> hostOutputChannels{0};
  std::atomic<bool> hostCountsPending{false};
};

}  // namespace quillon
