#pragma once

#include <cstdint>

namespace quillon {

// Byte arithmetic in GF(2^8) with the polynomial x^8 + x^7 + x^2 + x + 1
// (0x187) and generator 2, as two full tables of 256 x 256 bytes: row a,
// column b holds a x b (products) and b / a (quotients; division by 0
// gives 0). Built once per process, never freed.
extern const uint8_t* gfProductTable;
extern const uint8_t* gfQuotientTable;

// Builds both tables when they are not built yet (safe to call from
// several threads).
void buildGfTables();

inline uint8_t gfMultiply(uint8_t a, uint8_t b) { return gfProductTable[a * 256 + b]; }
// b / a
inline uint8_t gfDivide(uint8_t b, uint8_t a) { return gfQuotientTable[a * 256 + b]; }

}  // namespace quillon
