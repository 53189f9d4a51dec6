/*
 * Turns the device choice in a target's settings into a slot number of the manager's device table.
 * createDevice decodes the selection, looks through the table for a device that fits, and has the
 * kind's maker build one if none does. The result goes out as a number in deviceNumber.requested,
 * not as a pointer, and the channel count is written back into the settings. The maker table has
 * no lock, so registration must be over before other threads look makers up.
 */
#include "audio_io/device_factory.h"

#include <cstdio>

#include "audio_io/device_manager.h"
#include "audio_io/devices/plugin_device.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"

namespace quillon {

int32_t combinedFirst = -1;
int32_t combinedSecond = -1;

namespace {

// Kinds 0..7; the plug-in is built here, the other kinds register themselves.
DeviceMaker makers[8];

}  // namespace

void registerDeviceMaker(int32_t kind, const DeviceMaker& maker) {
  // A kind outside 0..7 is ignored silently; registering a kind again replaces its earlier maker.
  if (kind >= 0 && kind < 8) makers[kind] = maker;
}

const DeviceMaker* deviceMakerFor(int32_t kind) {
  // Without create the whole row counts as absent, so its matches and describeUnbound are not used
  // either.
  if (kind < 0 || kind >= 8 || makers[kind].create == nullptr) return nullptr;
  return &makers[kind];
}

DecodedSelection decodeDeviceSelection(int32_t selection) {
  DecodedSelection decoded;
  // The lower bounds are inclusive: -300000 is still a network input, while -300001 fails that
  // test and goes on to the output one. A value no branch takes keeps kind -1 and 0 channels.
  if (selection >= 0) {
    decoded.kind = kSoundCardDevice;
    decoded.soundCard = selection;
  } else if (selection == kSelectNone || selection == kSelectNoneAlt) {
    decoded.channelsWithout = 64;
  } else if (selection <= kSelectNetworkInputLast && selection >= -300000) {
    decoded.kind = kNetworkInputDevice;
    decoded.channelsWithout = 2;
  } else if (selection <= kSelectNetworkOutputLast && selection >= -400000) {
    decoded.kind = kNetworkOutputDevice;
    decoded.channelsWithout = 2;
  } else if (selection <= kSelectStreamingLast && selection >= -500000) {
    decoded.kind = kStreamingOutputDevice;
    decoded.channelsWithout = 2;
  } else if (selection == kSelectStreamUrl) {
    // Kind stays -1, so createDevice neither searches nor builds and just reports two channels.
    decoded.channelsWithout = 2;
  } else if (selection == kSelectPlugin) {
    decoded.kind = kPluginDevice;
  } else if (selection == kSelectFfmpeg) {
    decoded.kind = kFfmpegDevice;
    decoded.channelsWithout = 2;
  }
  return decoded;
}

int32_t SCDeviceManager::addDevice(SCDevice* device) {
  device->manager = this;
  for (int32_t i = 0; i < kDeviceSlots; ++i) {
    // Reset for each slot, because a failed exchange overwrites it with the slot's occupant. On -1
    // the caller still owns the device.
    SCDevice* empty = nullptr;
    if (devices[i].compare_exchange_strong(empty, device, std::memory_order_acq_rel)) {
      devicesChanged = 1;
      return i;
    }
  }
  return -1;
}

// Null would match the first empty slot, so callers must rule it out first, as createDevice does.
int32_t SCDeviceManager::slotOf(const SCDevice* device) const {
  for (int32_t i = 0; i < kDeviceSlots; ++i) {
    if (devices[i].load(std::memory_order_acquire) == device) return i;
  }
  return -1;
}

bool createDevice(IoTarget* target, DeviceConfig& settings) {
  target->bound = true;
  target->enabled.requested = settings.ioEnabled && settings.secondEnable;
  target->sampleRate.requested = settings.sampleRate.applied;
  target->latencyMode.requested = settings.latencyMode.applied;
  target->latencyFrames.requested = settings.latencyFrames.applied;
  target->deviceSelection.requested = settings.deviceSelection.applied;
  target->deviceNameText = settings.deviceName;
  target->furtherWord = settings.furtherWord;
  const bool enabled = target->enabled.requested;

  SCDeviceManager& manager = target->device != nullptr && target->device->manager != nullptr
                                 ? *target->device->manager
                                 : deviceManagerInstance();
  const DecodedSelection selection = decodeDeviceSelection(settings.deviceSelection.applied);
  const int32_t direction = settings.isInput ? 0 : 1;
  SCDevice* device = nullptr;
  int32_t channels = selection.channelsWithout;
  bool stereoLimit = false;

  if (selection.kind >= 0) {
    const DeviceMaker* maker = deviceMakerFor(selection.kind);
    // The search also runs for a disabled target, which may share an existing device but never
    // causes a new one.
    for (int32_t i = manager.firstSlot; i < kDeviceSlots && device == nullptr; ++i) {
      SCDevice* candidate = manager.devices[i].load(std::memory_order_acquire);
      if (candidate == nullptr || candidate->kind != selection.kind) continue;
      if (selection.kind == kPluginDevice) {
        // One host link per instance: the instance is the link.
        if (static_cast<SCPluginDevice*>(candidate)->hostLink == target->io) device = candidate;
      } else if (maker != nullptr && maker->matches != nullptr &&
                 maker->matches(*candidate, *target, settings)) {
        device = candidate;
      }
    }
    if (device == nullptr && enabled) {
      SCDevice* created = nullptr;
      // Tested before the maker, so a plug-in needs no registration.
      if (selection.kind == kPluginDevice) {
        created = new SCPluginDevice(target->io);
      } else if (maker != nullptr) {
        created = maker->create(*target, settings);
      } else {
        // Indexed by device kind: the order must follow the kind numbers.
        static const char* const kMissing[] = {
            "Sound cards are not available in this build",
            "",
            "",
            "FFmpeg is not available in this build",
            "AES67/Livewire input is not available in this build",
            "AES67/Livewire output is not available in this build",
            "Streaming output is not available in this build",
        };
        target->setErrorText(kMissing[selection.kind]);
      }
      if (created != nullptr) {
        // With a full table the new device is deleted and the target goes on as unbound.
        if (manager.addDevice(created) < 0) {
          delete created;
        } else {
          device = created;
        }
      }
    }
    if (device != nullptr) {
      const DeviceRing* ring = direction == 0 ? static_cast<DeviceRing*>(device->inputRing)
                                              : static_cast<DeviceRing*>(device->outputRing);
      const int32_t count = ring != nullptr ? ring->deviceChannelCount.load() : -1;
      // A missing ring and a ring reporting -1 both give 64; a ring reporting 2 gives 2.
      channels = count == -1 ? 64 : count;
      stereoLimit = device->offersStereoLimit(direction);
    } else if (maker != nullptr && maker->describeUnbound != nullptr) {
      // Works on copies, so a describeUnbound that returns false leaves the default count
      // untouched.
      int32_t described = channels;
      bool limit = false;
      if (maker->describeUnbound(settings, direction, &described, &limit)) {
        channels = described;
        stereoLimit = limit;
      }
    }
  }
  const int32_t slot = device != nullptr ? manager.slotOf(device) : -1;
  settings.offeredChannels = channels;
  settings.reportedStereoLimit = stereoLimit;
  settings.largestDeviceBlock = target->deviceBlock.load(std::memory_order_relaxed);
  target->deviceNumber.requested = slot;
  // A choice that holds a card its list does not have hands on no option
  // (kSelectNoneAlt); one in the list that could not be made is missing too.
  const bool unlisted = settings.deviceSelection.applied == kSelectNoneAlt;
  // Other kinds that fail to get a device do not raise this flag, nor does a disabled target.
  target->soundCardMissing.store(enabled && device == nullptr &&
                                 (unlisted || selection.kind == kSoundCardDevice));
  return stereoLimit;
}

}  // namespace quillon
