#pragma once

#include <cstdint>

namespace quillon {

// Highest item id that can have a help text.
constexpr int32_t kLastHelpTextId = 100714;

// Builds the help-text table (one text per item id 0..100714) once; later
// calls do nothing. The model calls it when an instance starts.
void init_help_texts();

// The help text of an item: "" when it has none, and for ids outside
// 1..100714.
const char* helpText(int32_t id);

}  // namespace quillon
