#pragma once

#include <algorithm>
#include <cstdint>

#include "gui/text/text_entry.h"
#include "params/objects/text_params.h"

namespace quillon {

// The entry may hold as many characters as the item stores bytes: a text of
// wider characters is cut by the item between whole characters.
inline int32_t entryLimit(const TextParameter& item) {
  return std::clamp(item.capacity, 1, TextEntry::kEditBufferBytes - 1);
}

}  // namespace quillon
