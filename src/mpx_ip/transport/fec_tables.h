#pragma once

#include <cstdint>

namespace quillon {

// Coefficients of the redundancy blocks (tools/fec_tables): the stored rows
// for 2 to 6 redundancy blocks (for each m, one row of 256 - m entries per
// block 1 .. m - 1, m = 2 first), and the tables X and Y of the Cauchy rule
// for 7 and more.
extern const uint8_t kFecRows[3770];
extern const uint8_t kFecX[256];
extern const uint8_t kFecY[30876];

// Offset of the first row of m (2 .. 6) in kFecRows.
constexpr int32_t fecRowsOffset(int32_t m) {
  int32_t at = 0;
  for (int32_t n = 2; n < m; ++n) at += (n - 1) * (256 - n);
  return at;
}
// Offset of the Y segment of m (7 .. 255).
constexpr int32_t fecYOffset(int32_t m) { return 249 * (m - 7) - (m - 6) * (m - 7) / 2; }

}  // namespace quillon
