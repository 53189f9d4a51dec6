#include "settings/processing_settings.h"

#include <cstddef>
#include <cstring>

// The generated fields run from the start of the record up to the first
// hand-written one; every one of them starts at zero.
ProcessingSettings::ProcessingSettings() {
  std::memset(static_cast<void*>(this), 0, offsetof(ProcessingSettings, tesselInterfaceName));
}

// offsetof on a standard-layout record of plain fields.
const SettingsFieldInfo processingSettingsFields[] = {
#define FIELD(type, name) \
  {#name, static_cast<uint32_t>(offsetof(ProcessingSettings, name)), sizeof(type)},
#include "settings/settings_fields.inc"
#undef FIELD
    {nullptr, 0, 0},
};

const uint32_t processingSettingsFieldCount =
    sizeof processingSettingsFields / sizeof processingSettingsFields[0] - 1;
