#pragma once
#include <cstdint>

#include "params/tree/param_ids.h"

namespace quillon {

// Identifier text of an id for diagnostic lines: "ID_NONE" for -1, the
// enumerator's text for every named id, "Unknown ID" for anything else.
// Never null; the text lives as long as the program.
const char* paramIdName(int32_t id);

// The same texts (the same objects) read without the slot of -1: -1 and
// every other id outside 0..100715 answer "Unknown ID".
const char* paramIdNameNoNone(int32_t id);

}  // namespace quillon
