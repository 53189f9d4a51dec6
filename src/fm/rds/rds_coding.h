#pragma once

#include <cstdint>

namespace quillon {

// The RDS data-link layer: 26-bit blocks (16 information bits, 10 check bits
// plus an offset word, most significant bit first) and the character table.

enum RdsOffset : int32_t { kOffsetA, kOffsetB, kOffsetC, kOffsetCPrime, kOffsetD };
inline constexpr uint16_t kRdsOffsetWords[5] = {0x0FC, 0x198, 0x168, 0x350, 0x1B4};

// The 10-bit checkword of `info` before its offset is added: the remainder
// of info(x) * x^10 divided by x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1.
uint16_t rdsCheckword(uint16_t info);
// The whole block, bit 25 first on air.
uint32_t rdsBlock(uint16_t info, RdsOffset offset);

// Input text encodings of the RDS texts.
enum RdsTextEncoding : int32_t { kTextUtf8 = 0, kTextWindows1252 = 1, kTextRaw = 2 };

// The RDS basic-table code of a Unicode character; a character the table
// lacks becomes a space.
uint8_t rdsCharFor(uint32_t codePoint);
// Decodes one character of `text` (`length` bytes left) in `encoding` and
// returns the number of bytes it used (at least 1 while length > 0).
int32_t decodeTextChar(const char* text, int32_t length, RdsTextEncoding encoding,
                       uint32_t* codePoint);
// The Unicode character of an RDS code (the inverse of rdsCharFor).
uint32_t unicodeForRdsChar(uint8_t code);
// Appends a character to `out` in `encoding` (a character Windows-1252
// lacks becomes '?'; raw takes the RDS code) when it fits within
// `capacity` bytes, and terminates the text: `out` holds capacity + 1.
void appendInEncoding(char* out, int32_t* length, int32_t capacity, uint32_t codePoint,
                      RdsTextEncoding encoding);

// Converts up to `max` characters of the text into RDS codes (raw copies the
// bytes); returns how many it wrote. Stops at a terminating zero.
int32_t toRdsChars(const char* text, int32_t length, RdsTextEncoding encoding, uint8_t* out,
                   int32_t max);

}  // namespace quillon
