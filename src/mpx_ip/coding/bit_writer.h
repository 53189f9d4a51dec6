#pragma once

#include <cstdint>

namespace quillon {

// Writes fields most significant bit first into bytes filled from bit 7
// down; each byte is cleared before its first bit. The byte count is the
// byte index, plus one when the last byte holds bits.
struct BitWriter {
  uint8_t* out = nullptr;
  int32_t byteIndex = 0;
  int32_t bitPosition = 0;  // bits used in the current byte, 0 .. 7

  void reset(uint8_t* buffer) {
    out = buffer;
    byteIndex = 0;
    bitPosition = 0;
  }
  int64_t bitsUsed() const { return static_cast<int64_t>(byteIndex) * 8 + bitPosition; }
  int32_t bytes() const { return byteIndex + (bitPosition > 0 ? 1 : 0); }
  // The low `width` bits of value (width up to 64).
  void write(uint64_t value, int32_t width) {
    for (int32_t b = width - 1; b >= 0; --b) {
      if (bitPosition == 0) out[byteIndex] = 0;
      if ((value >> b) & 1u) out[byteIndex] |= static_cast<uint8_t>(0x80u >> bitPosition);
      if (++bitPosition == 8) {
        bitPosition = 0;
        ++byteIndex;
      }
    }
  }
};

// Reads what a BitWriter wrote; reading past `size` bytes sets `overrun`
// and gives zero bits.
struct BitReader {
  const uint8_t* in = nullptr;
  int32_t size = 0;
  int64_t bit = 0;
  bool overrun = false;

  BitReader(const uint8_t* data, int32_t bytes) : in(data), size(bytes) {}
  uint64_t read(int32_t width) {
    uint64_t v = 0;
    for (int32_t i = 0; i < width; ++i) {
      const int64_t byte = bit >> 3;
      uint32_t b = 0;
      if (byte < size) {
        b = (in[byte] >> (7 - (bit & 7))) & 1u;
      } else {
        overrun = true;
      }
      v = (v << 1) | b;
      ++bit;
    }
    return v;
  }
  int32_t bytesTouched() const { return static_cast<int32_t>((bit + 7) >> 3); }
};

}  // namespace quillon
