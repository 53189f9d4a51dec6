#include "audio_io/devices/plugin_device.h"

#include <algorithm>

#include "audio_io/device_manager.h"
#include "runtime/timed_lock.h"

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
  hostInputChannels.store(std::clamp(inputChannels, 0, kMaxDeviceChannels));
  hostOutputChannels.store(std::clamp(outputChannels, 0, kMaxDeviceChannels));
  hostCountsPending.store(true, std::memory_order_release);
  hostFeeding = 1;
}

bool SCPluginDevice::start() {
  dataTimeoutMs = 0;  // the host may pause for as long as it likes
  return true;
}

void SCPluginDevice::updateState(int32_t elapsedMs) {
  // A rate change never reopens the host link: the host runs at its own rate.
  sampleRate.acknowledge();
  // The counts change under deviceMutex, which the factory holds while it
  // reads them; without the lock they wait for the next tick.
  if (hostCountsPending.exchange(false, std::memory_order_acq_rel)) {
    pthread_mutex_t* mutex = manager != nullptr ? &manager->deviceMutex : nullptr;
    if (mutex == nullptr || mutex_lock_1s(mutex)) {
      inputRing->setDeviceChannelCount(hostInputChannels.load());
      outputRing->setDeviceChannelCount(hostOutputChannels.load());
      if (mutex != nullptr) pthread_mutex_unlock(mutex);
    } else {
      hostCountsPending.store(true, std::memory_order_release);
    }
  }
  watchdogStep(elapsedMs, true);
  bool changed = false;
  const int32_t total = recountChannels(&changed);
  // No selection to validate; only a change of the channels reopens.
  moveState(total, true, changed);
}

}  // namespace quillon
