#include "audio_io/devices/plugin_device.h"

#include <algorithm>

namespace quillon {

SCPluginDevice::SCPluginDevice(const void* link)
    : SCDevice(kPluginDevice, true, true), hostLink(link) {
  openAllChannels.requested = true;
  inputRing->setDeviceChannelCount(0);
  outputRing->setDeviceChannelCount(0);
  outputRing->deliveryFlag = 1;
}

SCPluginDevice::~SCPluginDevice() { resetRings(this); }

bool SCPluginDevice::open() {
  inputRing->size = kInputRingSize;
  resetBlockSizes(this);
  return true;
}

void SCPluginDevice::connectHost(int32_t inputChannels, int32_t outputChannels) {
  inputRing->setDeviceChannelCount(std::clamp(inputChannels, 0, kMaxDeviceChannels));
  outputRing->setDeviceChannelCount(std::clamp(outputChannels, 0, kMaxDeviceChannels));
  hostFeeding = 1;
}

bool SCPluginDevice::start() {
  dataTimeoutMs = 0;  // the host may pause for as long as it likes
  return true;
}

void SCPluginDevice::updateState(int32_t elapsedMs) {
  // A rate change never reopens the host link: the host runs at its own rate.
  sampleRate.acknowledge();
  watchdogStep(elapsedMs, true);
  bool changed = false;
  const int32_t total = recountChannels(&changed);
  // No selection to validate; only a change of the channels reopens.
  moveState(total, true, changed);
}

}  // namespace quillon
