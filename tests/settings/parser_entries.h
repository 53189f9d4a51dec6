#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon::settings_test {

// The settings-text reader and writer as a fuzz entry (tests/fuzz): both
// forms parsed; a built-in text cut to its "[Preset info]"; the file form's
// result written and read again to the same map; escaping undone exactly;
// texts cut and copied between characters. A broken promise aborts.
void fuzzSettingsText(const uint8_t* data, size_t size);

}  // namespace quillon::settings_test
