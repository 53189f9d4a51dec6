#pragma once

#include <atomic>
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
  // The band count the current and adaptive AGC run with: the chosen one,
  // a negative choice running two bands.
  int32_t agcBandsInUse = 2;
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

// The passes write the record while the processing threads read it: every
// access to a numeric field from either side is one relaxed atomic access,
// so a value is never torn and the program has no data race. A change
// spread over several fields may still reach a block half-done.
template <typename T>
T loadSetting(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <typename T>
void storeSetting(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
