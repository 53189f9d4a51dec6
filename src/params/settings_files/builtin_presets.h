#pragma once

#include "settings/settings_text.h"

namespace quillon {

// The presets the program carries, generated at build time from the
// registration's factory defaults (tools/builtin_presets); the table lives
// in the library ql_builtin_presets, which the program and the tests link.
extern const BuiltInPresets builtInPresetTable;

}  // namespace quillon
