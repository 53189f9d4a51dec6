#pragma once

namespace quillon {
namespace clip {

// The clipper's sample scale: full scale of 16-bit audio, which its levels
// and thresholds are written in.
inline constexpr float kFull = 32768.0f;

}  // namespace clip
}  // namespace quillon
