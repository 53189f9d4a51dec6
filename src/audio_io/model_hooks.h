#pragma once

#include <cstdint>

namespace quillon {

struct InstanceIo;
struct DeviceConfig;

// What the device layer needs of the settings model, which lives in a higher
// layer: the program fills these at start-up; a null member leaves the
// device layer on its own defaults.
struct ModelHooks {
  // Rebuilds the device choice lists of the instance's model (after a sound
  // card library restart).
  void (*buildDeviceLists)(InstanceIo& io, int32_t flags) = nullptr;
  // Whether the low-latency path is on, and switching it off.
  bool (*lowLatencyEnabled)(InstanceIo& io) = nullptr;
  void (*switchOffLowLatency)(InstanceIo& io) = nullptr;
  // The page name of a group (null: the fixed group name).
  const char* (*groupName)(const InstanceIo& io, bool input, int32_t index) = nullptr;
  // The lower limit of a record's buffer length item, seconds (0: its own minimum).
  void (*setBufferLowerLimit)(DeviceConfig& config, float seconds) = nullptr;
  // Stores a buffer length into the record's item within its limits; the
  // value it took.
  float (*storeBufferSeconds)(DeviceConfig& config, float seconds) = nullptr;
  // Renames the record's processing channels for the instance's channel count.
  void (*deviceNames)(DeviceConfig& config) = nullptr;
  // The record's channel selectors changed their labels or visibility.
  void (*channelChoicesChanged)(DeviceConfig& config) = nullptr;
  // A device a record's target uses was opened: its rate, block (0 while
  // unknown), the processing latency in samples (-1 unknown) and the
  // target's buffer length in seconds (0 for an input).
  void (*deviceOpened)(DeviceConfig& config, int32_t rate, int32_t block, int32_t processingSamples,
                       float seconds) = nullptr;
  // The input meters' state changed: whether the backup input has taken
  // over (false while the main input is clear).
  void (*inputMeterState)(InstanceIo& io, bool backupEngaged) = nullptr;
};
extern ModelHooks modelHooks;

}  // namespace quillon
