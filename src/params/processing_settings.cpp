/*
 * Gives the settings record its start values and builds the table that maps field names to byte
 * offsets. The constructor clears the whole block, then sets the fields whose neutral value is not
 * zero. Table and record are expanded from the same field list, so they stay in step.
 */
#include "params/processing_settings.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

ProcessingSettings::ProcessingSettings() {
  // Has to come first, as it would wipe the values set below. It clears padding bytes too, which
  // matters for a record compared bytewise.
  std::memset(static_cast<void*>(this), 0, sizeof *this);
  agcBandsInUse = 2;
  // Display factors start at 1 (a value shown as it is), gate levels at
  // their floor of 0.1.
  for (MultibandExchange& x : multiband) {
    // The element counts are literals and must not exceed the array sizes in the field list.
    std::fill_n(x.densityFactor, 9, 1.0f);
    std::fill_n(x.outputFactor, 9, 1.0f);
    std::fill_n(x.attackResistanceFactor, 9, 1.0f);
    std::fill_n(x.releaseResistanceFactor, 9, 1.0f);
    std::fill_n(x.suddenDropRelease, 9, 1.0f);
  }
  std::fill_n(microphone.attackResistanceFactor, 9, 1.0f);
  std::fill_n(microphone.releaseResistanceFactor, 9, 1.0f);
  std::fill_n(microphone.densityFactor, 9, 1.0f);
  std::fill_n(microphone.outputFactor, 9, 1.0f);
  microphone.widebandAttackResistanceFactor = 1.0f;
  microphone.widebandReleaseResistanceFactor = 1.0f;
  std::fill_n(highsGateWeight, 7, 1.0f);
  std::fill_n(highsGateLevel, 7, 0.1f);
  std::fill_n(ncmeOutputStep, 9, 1.0f);
  singlebandAttackResistanceFactor = 1.0f;
  singlebandReleaseResistanceFactor = 1.0f;
  widebandAttackResistanceFactor = 1.0f;
  widebandReleaseResistanceFactor = 1.0f;
  std::fill_n(bassEqBandMix, 9, 1.0f);
  std::fill_n(noiseGateLevel, 7, 0.1f);
  std::fill_n(micNoiseGateLevel, 7, 0.1f);
}

// offsetof on a standard-layout record of plain fields.
const SettingsFieldInfo processingSettingsFields[] = {
#define FIELD(type, name) \
  {#name, static_cast<uint32_t>(offsetof(ProcessingSettings, name)), sizeof(type)},
#include "params/tree/settings_fields.inc"
#undef FIELD
    {nullptr, 0, 0},
};

// Leaves out the closing null row. The curve blocks have no rows, so they are not counted.
const uint32_t processingSettingsFieldCount =
    sizeof processingSettingsFields / sizeof processingSettingsFields[0] - 1;
