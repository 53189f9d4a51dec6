#pragma once

#include <cstdint>

namespace quillon {

// The 8-bit channel of a packed colour at `shift` (24 alpha, 16 red, 8
// green, 0 blue).
inline uint32_t colourChannel(uint32_t colour, int shift) { return (colour >> shift) & 255u; }

}  // namespace quillon
