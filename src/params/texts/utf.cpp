#include "params/texts/utf.h"

namespace quillon {

namespace {

// Reads UTF-8 into `out` by the byte limit, rewriting only the characters
// that differ. With `completeLast`, a character that starts before the
// limit may read its remaining bytes beyond it (up to a zero byte).
class Utf8Reader {
 public:
  Utf8Reader(std::u32string& out, bool singleLine) : out(out), singleLine(singleLine) {}

  bool read(const char* text, size_t limit, bool completeLast) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    reserve(bytes, limit);
    uint32_t c = 0;
    int32_t remaining = 0;
    bool inCharacter = false;
    for (size_t i = 0;; ++i) {
      bool pastLimit = i >= limit;
      if (pastLimit && (!inCharacter || !completeLast)) break;
      unsigned char b = bytes[i];
      if (b == 0) break;
      inCharacter = true;
      if (b >= 0xF0) {
        remaining = 2;
        c += static_cast<uint32_t>(b & 0x07) << 18;
      } else if (b >= 0xE0) {
        remaining = 1;
        c += static_cast<uint32_t>(b & 0x0F) << 12;
      } else if (b >= 0xC0) {
        remaining = 0;
        c += static_cast<uint32_t>(b & 0x1F) << 6;
      } else {
        c += static_cast<uint32_t>(b >= 0x80 ? b & 0x3F : b) << (6 * remaining);
        if (remaining == 0) {
          emit(c);
          c = 0;
          inCharacter = false;
        } else {
          --remaining;
        }
      }
    }
    if (inCharacter) emit(c);
    if (position < out.size()) {
      out.resize(position);
      changed = true;
    }
    return changed;
  }

 private:
  void reserve(const unsigned char* bytes, size_t limit) {
    size_t characters = 0;
    for (size_t i = 0; i < limit && bytes[i] != 0; ++i) {
      if (bytes[i] < 0x80 || bytes[i] >= 0xC0) ++characters;
    }
    if (out.capacity() < characters) out.reserve(characters);
  }

  void emit(uint32_t c) {
    if (c == 0) return;
    if (heldReturn) {
      heldReturn = false;
      store(singleLine ? U' ' : U'\n');
      if (c == 10) return;
    }
    if (c == 13) {
      heldReturn = true;
    } else if (c == 10) {
      store(singleLine ? U' ' : U'\n');
    } else {
      store(static_cast<char32_t>(c));
    }
  }

  void store(char32_t c) {
    if (position < out.size()) {
      if (out[position] != c) {
        out[position] = c;
        changed = true;
      }
    } else {
      out.push_back(c);
      changed = true;
    }
    ++position;
  }

  std::u32string& out;
  bool singleLine;
  bool heldReturn = false;
  bool changed = false;
  size_t position = 0;
};

}  // namespace

void utf32ToUtf8(char* dest, size_t size, const std::u32string& text) {
  size_t p = 0;
  for (char32_t c : text) {
    unsigned char bytes[4];
    size_t k;
    if (c < 0x80) {
      bytes[0] = static_cast<unsigned char>(c);
      k = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      k = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      k = 3;
    } else {
      bytes[0] = static_cast<unsigned char>((0xF0 + (c >> 18)) & 0xFF);
      bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      k = 4;
    }
    if (p + k >= size) break;
    for (size_t i = 0; i < k; ++i) dest[p++] = static_cast<char>(bytes[i]);
  }
  dest[p] = '\0';
}

bool assignUtf8(std::u32string& out, const char* utf8, bool singleLine) {
  return Utf8Reader(out, singleLine).read(utf8, 8192, true);
}

std::u32string& utf8ToUtf32(std::u32string& out, const char* utf8, size_t length, bool singleLine) {
  Utf8Reader(out, singleLine).read(utf8, length, false);
  return out;
}

std::u32string& utf8ToUtf32String(std::u32string& out, const char* utf8) {
  Utf8Reader(out, true).read(utf8, 192, true);
  return out;
}

std::u32string& utf8ToUtf32Text(std::u32string& out, const char* utf8) {
  Utf8Reader(out, false).read(utf8, 64, true);
  return out;
}

char32_t lowerChar(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

void lowerInPlace(std::u32string& text) {
  for (char32_t& c : text) c = lowerChar(c);
}

}  // namespace quillon
