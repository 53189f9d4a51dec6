#pragma once

#include <cstdint>

// Item ids: the enumeration of named ids and their identifier texts are
// generated from the settings source table.
#include "params/tree/id_names.h"
#include "params/tree/param_ids.h"

namespace quillon {

// Number of id-indexed table entries of a model: ids 0 .. ID_IDCOUNT - 1.
constexpr int32_t kIdTableSize = ID_IDCOUNT;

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

}  // namespace quillon
