#pragma once
// How the multiband compressors' items are laid out in the tree, as their
// rules walk them: a band family holds one id per band, and a band
// coupling matrix's rows are ten ids apart.
#include <cstdint>

namespace quillon {

inline constexpr int32_t kMultibandBands = 9;
inline constexpr int32_t kMicBands = 9;  // the microphone compressor's
// The coupling cells of one row follow each other; rows are ten ids apart.
inline constexpr int32_t kCouplingRowStride = 10;

}  // namespace quillon
