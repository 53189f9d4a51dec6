#pragma once

#include <cstdint>

#include "audio_io/device.h"

namespace quillon {

class IoTarget;
struct DeviceConfig;
class SCDeviceManager;

// What a device selection of an I/O record names.
struct DecodedSelection {
  int32_t kind = -1;            // device kind, -1 = no device
  int32_t channelsWithout = 0;  // channels reported when no device is bound
  int32_t soundCard = -1;       // list entry of a sound card
};
DecodedSelection decodeDeviceSelection(int32_t selection);

// The device kinds other files build. Each kind's file registers its maker at
// start-up; a kind without a maker is left without device and says so.
struct DeviceMaker {
  // An existing device matches the target's settings.
  bool (*matches)(SCDevice& device, const IoTarget& target, const DeviceConfig& settings) = nullptr;
  // A new device for the settings (its threads built, not started); null on failure.
  SCDevice* (*create)(const IoTarget& target, const DeviceConfig& settings) = nullptr;
  // Channels and the stereo option of a selection without a device (sound
  // cards: from the card list); false to use the default channel count.
  bool (*describeUnbound)(const DeviceConfig& settings, int32_t direction, int32_t* channels,
                          bool* stereoLimit) = nullptr;
};
void registerDeviceMaker(int32_t kind, const DeviceMaker& maker);
const DeviceMaker* deviceMakerFor(int32_t kind);

// Binds the target to the device its settings select, creating the device
// when none matches and the target is enabled. Returns the stereo-limit
// option it stored in the settings.
bool createDevice(IoTarget* target, DeviceConfig& settings);

// The side flag of a target index: the two input records.
inline bool targetSideFlag(int32_t targetIndex) { return targetIndex == 2 || targetIndex == 3; }

// The process-wide combined full-duplex sound card pair (-1 = none).
extern int32_t combinedFirst;
extern int32_t combinedSecond;

}  // namespace quillon
