#include "fm/rds/rds_coding.h"

namespace quillon {

uint16_t rdsCheckword(uint16_t info) {
  constexpr uint32_t kGenerator = 0x5B9;  // x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1
  uint32_t r = static_cast<uint32_t>(info) << 10;
  for (int32_t bit = 25; bit >= 10; --bit) {
    if (r & (1u << bit)) r ^= kGenerator << (bit - 10);
  }
  return static_cast<uint16_t>(r & 0x3FF);
}

uint32_t rdsBlock(uint16_t info, RdsOffset offset) {
  return (static_cast<uint32_t>(info) << 10) |
         static_cast<uint32_t>(rdsCheckword(info) ^ kRdsOffsetWords[offset]);
}

namespace {

// Unicode of the table's upper half, codes 0x80..0xFF (0 where unused).
constexpr uint16_t kUpperHalf[128] = {
    0x00E1, 0x00E0, 0x00E9, 0x00E8, 0x00ED, 0x00EC, 0x00F3, 0x00F2,  // 0x80
    0x00FA, 0x00F9, 0x00D1, 0x00C7, 0x015E, 0x00DF, 0x00A1, 0x0132,  //
    0x00E2, 0x00E4, 0x00EA, 0x00EB, 0x00EE, 0x00EF, 0x00F4, 0x00F6,  // 0x90
    0x00FB, 0x00FC, 0x00F1, 0x00E7, 0x015F, 0x011F, 0x0131, 0x0133,  //
    0x00AA, 0x03B1, 0x00A9, 0x2030, 0x011E, 0x011B, 0x0148, 0x0151,  // 0xA0
    0x03C0, 0x20AC, 0x00A3, 0x0024, 0x2190, 0x2191, 0x2192, 0x2193,  //
    0x00BA, 0x00B9, 0x00B2, 0x00B3, 0x00B1, 0x0130, 0x0144, 0x0171,  // 0xB0
    0x00B5, 0x00BF, 0x00F7, 0x00B0, 0x00BC, 0x00BD, 0x00BE, 0x00A7,  //
    0x00C1, 0x00C0, 0x00C9, 0x00C8, 0x00CD, 0x00CC, 0x00D3, 0x00D2,  // 0xC0
    0x00DA, 0x00D9, 0x0158, 0x010C, 0x0160, 0x017D, 0x00D0, 0x013F,  //
    0x00C2, 0x00C4, 0x00CA, 0x00CB, 0x00CE, 0x00CF, 0x00D4, 0x00D6,  // 0xD0
    0x00DB, 0x00DC, 0x0159, 0x010D, 0x0161, 0x017E, 0x0111, 0x0140,  //
    0x00C3, 0x00C5, 0x00C6, 0x0152, 0x0177, 0x00DD, 0x00D5, 0x00D8,  // 0xE0
    0x00DE, 0x014A, 0x0154, 0x0106, 0x015A, 0x0179, 0x0166, 0x00F0,  //
    0x00E3, 0x00E5, 0x00E6, 0x0153, 0x0175, 0x00FD, 0x00F5, 0x00F8,  // 0xF0
    0x00FE, 0x014B, 0x0155, 0x0107, 0x015B, 0x017A, 0x0167, 0x0000,  //
};

// Windows-1252 bytes 0x80..0x9F (0 where the code page leaves them unused).
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

uint8_t rdsCharFor(uint32_t cp) {
  // The lower half is ASCII except for three codes.
  if (cp >= 0x20 && cp <= 0x7D && cp != 0x24 && cp != 0x5E) return static_cast<uint8_t>(cp);
  if (cp == 0x0D || cp == 0x0A) return static_cast<uint8_t>(cp);
  switch (cp) {
    case 0x00A4:
      return 0x24;  // currency sign
    case 0x2015:
      return 0x5E;  // horizontal bar
    case 0x00AF:
      return 0x7E;  // macron
    case 0x2018:
    case 0x2019:
      return 0x27;
    case 0x201C:
    case 0x201D:
      return 0x22;
    case 0x2013:
    case 0x2014:
      return 0x2D;
    default:
      break;
  }
  for (int32_t i = 0; i < 128; ++i) {
    if (kUpperHalf[i] != 0 && kUpperHalf[i] == cp) return static_cast<uint8_t>(0x80 + i);
  }
  return 0x20;
}

int32_t decodeTextChar(const char* text, int32_t length, RdsTextEncoding encoding,
                       uint32_t* codePoint) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  if (length <= 0) {
    *codePoint = 0;
    return 0;
  }
  const uint32_t b = s[0];
  if (encoding == kTextRaw) {
    *codePoint = b;
    return 1;
  }
  if (encoding == kTextWindows1252) {
    *codePoint = (b >= 0x80 && b < 0xA0) ? kWindows1252High[b - 0x80] : b;
    if (*codePoint == 0 && b != 0) *codePoint = 0x20;
    return 1;
  }
  // UTF-8: a malformed or cut sequence counts as one unknown byte.
  int32_t extra = 0;
  uint32_t cp = b;
  if (b >= 0xF0 && b < 0xF8) {
    extra = 3;
    cp = b & 0x07;
  } else if (b >= 0xE0) {
    extra = b < 0xF0 ? 2 : -1;
    cp = b & 0x0F;
  } else if (b >= 0xC0) {
    extra = 1;
    cp = b & 0x1F;
  } else if (b >= 0x80) {
    extra = -1;
  }
  if (extra < 0 || extra >= length) {
    *codePoint = extra == 0 ? b : 0xFFFD;
    return 1;
  }
  for (int32_t i = 1; i <= extra; ++i) {
    if ((s[i] & 0xC0) != 0x80) {
      *codePoint = 0xFFFD;
      return 1;
    }
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  *codePoint = cp;
  return 1 + extra;
}

uint32_t unicodeForRdsChar(uint8_t code) {
  if (code == 0x24) return 0x00A4;
  if (code == 0x5E) return 0x2015;
  if (code == 0x7E) return 0x00AF;
  if (code < 0x80) return code;
  return kUpperHalf[code - 0x80] ? kUpperHalf[code - 0x80] : 0x20;
}

void appendInEncoding(char* out, int32_t* length, int32_t capacity, uint32_t cp,
                      RdsTextEncoding encoding) {
  unsigned char bytes[4];
  int32_t n = 0;
  if (encoding == kTextRaw) {
    bytes[n++] = rdsCharFor(cp);
  } else if (encoding == kTextWindows1252) {
    uint32_t b = '?';
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) b = cp;
    for (int32_t i = 0; i < 32; ++i)
      if (kWindows1252High[i] != 0 && kWindows1252High[i] == cp) b = 0x80 + i;
    bytes[n++] = static_cast<unsigned char>(b);
  } else if (cp < 0x80) {
    bytes[n++] = static_cast<unsigned char>(cp);
  } else if (cp < 0x800) {
    bytes[n++] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    bytes[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else {
    bytes[n++] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    bytes[n++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  }
  if (*length + n > capacity) return;
  for (int32_t i = 0; i < n; ++i) out[(*length)++] = static_cast<char>(bytes[i]);
  out[*length] = 0;
}

int32_t toRdsChars(const char* text, int32_t length, RdsTextEncoding encoding, uint8_t* out,
                   int32_t max) {
  int32_t written = 0, pos = 0;
  while (written < max && pos < length && text[pos] != 0) {
    uint32_t cp = 0;
    pos += decodeTextChar(text + pos, length - pos, encoding, &cp);
    out[written++] = encoding == kTextRaw ? static_cast<uint8_t>(cp) : rdsCharFor(cp);
  }
  return written;
}

}  // namespace quillon
