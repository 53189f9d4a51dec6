#pragma once

#include <cstdint>

// The processing settings record: one field per processing parameter,
// written only by the value passes and read by the processing code without
// a lock. The fields are declared once, as rows FIELD(type, name) of the
// list generated from the settings source table; the same list names them
// for the passes (processingSettingsFields).
//
// A field is named with its parameter's full identifier.
struct ProcessingSettings {
#define FIELD(type, name) type name{};
#include "params/tree/settings_fields.inc"
#undef FIELD

  // The network interface each MPX-over-IP destination row sends on, as the
  // transport names it ("" lets the system choose).
  char tesselInterfaceName[100][65]{};
  // The band count the current and adaptive AGC run with; the passes keep
  // it equal to the chosen one.
  int32_t agcBandsInUse = 0;
};

// Name and byte offset of one field of the record.
struct SettingsFieldInfo {
  const char* name;
  uint32_t offset;
  uint32_t size;
};

// Every field of the record, in declaration order.
extern const SettingsFieldInfo processingSettingsFields[];
extern const uint32_t processingSettingsFieldCount;
