#pragma once

namespace quillon {

// The carrier sine table of the composite and RDS code: 16,384 entries (4,096
// per cycle, phase 0 to 4 cycles), each sin 2πx, sin 4πx, sin 6πx,
// sin 4π(x + 1/8), sin 7πx, sin 7.5πx, sin 8πx and 0, with x = i / 4096.
inline constexpr int kCarrierTableEntries = 16384;
extern float carrierSineTable[kCarrierTableEntries][8];

void buildCarrierSineTable();

}  // namespace quillon
