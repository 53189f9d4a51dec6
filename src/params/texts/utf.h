#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon {

// Conversions between zero-terminated UTF-8 byte strings and strings of
// 32-bit code points. They validate nothing: malformed input gives some
// characters and never makes them read or write outside their limits.

// Writes `text` as UTF-8 into `dest` of `size` bytes (size >= 1), always
// zero-terminated; stops before the first character that does not fit.
void utf32ToUtf8(char* dest, size_t size, const std::u32string& text);

// Replaces `out` with at most 8,192 bytes of `utf8`; line breaks become a
// blank (single line) or a line feed. True when `out` changed.
bool assignUtf8(std::u32string& out, const char* utf8, bool singleLine);
// Reads exactly the first `length` bytes (or up to a zero byte).
std::u32string& utf8ToUtf32(std::u32string& out, const char* utf8, size_t length, bool singleLine);
// Parameter names: at most 192 bytes, single line.
std::u32string& utf8ToUtf32String(std::u32string& out, const char* utf8);
// Preset name and author fields: at most 64 bytes, multi-line.
std::u32string& utf8ToUtf32Text(std::u32string& out, const char* utf8);

// Lower case of one character for the settings search: ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic capitals; others unchanged.
char32_t lowerChar(char32_t c);
// Lower-cases a string in place, character by character.
void lowerInPlace(std::u32string& text);

}  // namespace quillon
