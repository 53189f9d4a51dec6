#pragma once

#include <cstdint>

namespace quillon {

struct ClipperSettings;
struct ProcessingSettings;

// Copies the clipper's fields of the settings record into `s`, each read
// once with loadSetting; the keyless fields keep what `s` holds (the
// built-in values when `s` was filled with them). The per-frequency
// distortion curve ("Maximum distortion per frequency") is copied into
// s->design when the record's curve count differs from `*curveCount`
// (-1 forces it), which then takes the new count; its level becomes the
// design's floor. Returns whether any copied value changed.
bool copyClipperSettings(const ProcessingSettings& r, ClipperSettings* s, int32_t* curveCount);

}  // namespace quillon
