#pragma once

#include <cstdint>

// Item ids. The full enumeration of named ids is generated from the settings
// source table; until it exists, the few ids the model itself needs are
// declared here with the same names and values.
#if __has_include("params/tree/param_ids.h")
#include "params/tree/id_names.h"
#include "params/tree/param_ids.h"
#else
enum ParamId : int32_t {
  ID_NONE = -1,
  PARAM_END = 10085,          // last of the parameters proper (0..10085)
  DYNAMIC_ID_START = 100000,  // numbered families and search slots
  ID_IDCOUNT = 100715,        // closes the numbering
};
// Identifier text of an id; the generated name table answers for real.
inline const char* paramIdName(int32_t) { return "Unknown ID"; }
#endif

// Number of id-indexed table entries of a model: ids 0 .. ID_IDCOUNT - 1.
constexpr int32_t kIdTableSize = 100715;

// True for an id that may index the model's tables. Every id that comes from
// outside (web clients, settings files) passes through this first.
constexpr bool isTableId(int32_t id) {
  return static_cast<uint32_t>(id) < static_cast<uint32_t>(kIdTableSize);
}

// Views of an instance: 0 the local GUI, 1..8 web sessions, 10 the remote
// control session; entry 11 of every per-view array is the summary entry the
// model's passes read and clear. Slot 9 is unused.
constexpr int32_t kViewCount = 12;
constexpr int32_t kLocalView = 0;
constexpr int32_t kFirstWebView = 1;
constexpr int32_t kLastWebView = 8;
constexpr int32_t kRemoteView = 10;
constexpr int32_t kPassView = 11;
constexpr int32_t kAllViews = -1;  // "every view" in per-view setters
