/*
 * Turns a text of address entries into a fixed table of address and prefix pairs, and matches
 * peers against it by a linear scan. parse rebuilds the text copy and the table together, so
 * refresh can compare a new text with the copy and skip the work. allows reads only the first
 * count entries.
 */
#include "runtime/ipv4_whitelist.h"

#include <cstring>

namespace quillon {

namespace {

constexpr uint32_t kLocalhost = 0x7F000001u;

bool separator(char c) {
  return c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\r' || c == '\n';
}

// One entry's text [s, e): fills `out`, false when it is dropped.
bool parseEntry(const char* s, const char* e, Ipv4Whitelist::Entry* out) {
  int64_t field[4] = {0, 0, 0, 0};
  bool wildcard[4] = {false, false, false, false};
  int32_t fields = 0;  // fields started
  bool inField = false, anyAddress = false, slash = false;
  int64_t prefix = -1;
  for (const char* p = s; p < e; ++p) {
    const char c = *p;
    if (slash) {
      if (c >= '0' && c <= '9') {
        prefix = (prefix < 0 ? 0 : prefix) * 10 + (c - '0');
        // Checked after each digit, so a long run of digits is dropped long before the number
        // could overflow.
        if (prefix > 32) return false;
      } else if (c == '.' || c == '*' || c == '/' || c == '-') {  // a negative prefix too
        return false;
      }
      continue;
    }
    if (c >= '0' && c <= '9') {
      if (!inField) {
        if (fields == 4) return false;  // a fifth field
        ++fields;
        inField = true;
      }
      field[fields - 1] = field[fields - 1] * 10 + (c - '0');
      if (field[fields - 1] > 255) return false;
      anyAddress = true;
    } else if (c == '*') {
      if (!inField) {
        if (fields == 4) return false;
        ++fields;
        inField = true;
      }
      wildcard[fields - 1] = true;
      anyAddress = true;
    } else if (c == '.') {
      if (!inField) {  // an empty field counts as 0
        if (fields == 4) return false;
        ++fields;
      }
      inField = false;
      if (fields == 4) return false;  // a dot after the fourth field
    } else if (c == '/') {
      slash = true;
    }
  }
  if (slash && prefix < 0) return false;
  if (!anyAddress && !slash) return false;
  for (int32_t i = 0; i < 4; ++i)
    if (wildcard[i]) field[i] = 0;
  int32_t bits = 32;
  if (slash) {
    bits = static_cast<int32_t>(prefix);
  } else if (fields == 4) {
    // Only an unbroken run of wildcards at the end shortens the prefix: 10.1.*.* takes off 8 bits
    // twice, leaving 16, with address 0x0A010000.
    for (int32_t i = 3; i >= 0 && wildcard[i]; --i) bits -= 8;
  }
  out->address =
      static_cast<uint32_t>((field[0] << 24) | (field[1] << 16) | (field[2] << 8) | field[3]);
  out->prefix = bits;
  return true;
}

}  // namespace

Ipv4Whitelist::Ipv4Whitelist() {
  std::memset(text, 0, sizeof text);
  entries[0] = {kLocalhost, 32};
  count = 1;
}

void Ipv4Whitelist::parse(const char* source) {
  // Clearing comes first, so `source` must not point into `text`. The extra last byte stays zero
  // and ends the copy even at kMaxText characters.
  std::memset(text, 0, sizeof text);
  if (source) std::strncpy(text, source, kMaxText);
  entries[0] = {kLocalhost, 32};
  count = 1;
  const char* p = text;
  while (*p) {
    while (*p && separator(*p)) ++p;
    const char* start = p;
    while (*p && !separator(*p)) ++p;
    if (p > start && count < kMaxEntries) {
      Entry e;
      if (parseEntry(start, p, &e)) entries[count++] = e;
    }
  }
}

void Ipv4Whitelist::refresh(const char* source) {
  const char* s = source ? source : "";
  // parse keeps only kMaxText characters, so a difference beyond them must not count, or each call
  // would parse again.
  if (std::strncmp(s, text, kMaxText) != 0) parse(s);
}

bool Ipv4Whitelist::allows(uint32_t address) const {
  for (int32_t i = 0; i < count; ++i) {
    const Entry& e = entries[i];
    if (e.prefix == 0) return true;
    // A prefix of 16 gives ~(0xFFFFFFFF >> 16) = 0xFFFF0000. 32 is split off because shifting a
    // 32-bit value by 32 is undefined.
    const uint32_t mask = e.prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> e.prefix);
    if ((address & mask) == (e.address & mask)) return true;
  }
  return false;
}

}  // namespace quillon
