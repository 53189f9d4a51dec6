/*
 * Fills the product and quotient tables from powers and logarithms of the generator, once per
 * process. The table pointers stay null until then, so buildGfTables must come before gfMultiply
 * or gfDivide.
 */
#include "mpx_ip/transport/gf_tables.h"

#include <mutex>

namespace quillon {

const uint8_t* gfProductTable = nullptr;
const uint8_t* gfQuotientTable = nullptr;

namespace {

uint8_t tables[2 * 65536];

void fill() {
  uint16_t log[256];
  uint8_t power[511];
  uint32_t x = 1;
  for (int32_t e = 0; e < 255; ++e) {
    power[e] = static_cast<uint8_t>(x);
    log[x] = static_cast<uint16_t>(e);
    x <<= 1;
    // Reduces on overflow to a ninth bit: 0x80 doubled is 0x100, which becomes 0x87.
    if (x & 0x100) x ^= 0x187;
  }
  for (int32_t e = 255; e < 511; ++e) power[e] = power[e - 255];
  log[0] = 512;
  // 1 gets logarithm 255 instead of 0, so its inverse exponent is 0 and the largest sum is 510,
  // the last index of power.
  log[1] = 255;
  uint8_t* product = tables;
  uint8_t* quotient = tables + 65536;
  for (int32_t b = 0; b < 256; ++b) product[b] = quotient[b] = 0;
  for (int32_t a = 1; a < 256; ++a) {
    const int32_t l = log[a];
    const int32_t inverse = 255 - l;
    product[a * 256] = quotient[a * 256] = 0;
    for (int32_t b = 1; b < 256; ++b) {
      product[a * 256 + b] = power[l + log[b]];
      quotient[a * 256 + b] = power[inverse + log[b]];
    }
  }
  gfQuotientTable = quotient;
  gfProductTable = product;
}

}  // namespace

void buildGfTables() {
  static std::once_flag once;
  std::call_once(once, fill);
}

}  // namespace quillon
