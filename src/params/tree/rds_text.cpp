/*
 * Turns typed RDS lists into numbers or AF codes, sorts group numbers into per-list arrays, and
 * prints group shares. Both parsers run on forEachEntry, which splits the text at separators and
 * stops at the first entry its callback refuses; the parser then returns -1. The numbers from
 * parseSeparatedList, with -1 as list end, have the form fillExtendedGroupLists reads.
 */
#include "params/tree/rds_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace quillon {

namespace {

constexpr size_t kMaxDigits = 6;
constexpr int32_t kLowestAfTenths = 876;    // 87.6 MHz, code 1
constexpr int32_t kHighestAfTenths = 1079;  // 107.9 MHz, code 204

bool isSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';';
}
bool endsList(char c) { return c == ';' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One entry of a text: [begin, end), and whether a list end stood between
// it and the entry before.
struct Entry {
  size_t begin = 0;
  size_t end = 0;
  bool afterListEnd = false;
};

// Moves `pos` past the next entry of text[0, size); false at the end.
bool nextEntry(const char* text, size_t size, size_t& pos, Entry& e) {
  e.afterListEnd = false;
  while (pos < size && isSeparator(text[pos])) {
    // One list end anywhere in a run of separators is enough, so "5 ; , 7" marks the 7.
    if (endsList(text[pos])) e.afterListEnd = true;
    ++pos;
  }
  if (pos >= size) return false;
  e.begin = pos;
  while (pos < size && !isSeparator(text[pos])) ++pos;
  e.end = pos;
  return true;
}

// Hands each entry of the text (its start, length and whether a list end
// came before it) to `take`; false as soon as `take` refuses one.
template <typename Take>
bool forEachEntry(const char* text, size_t capacity, Take take) {
  // strnlen keeps the scan inside the buffer when the text has no terminator.
  size_t size = strnlen(text, capacity);
  size_t pos = 0;
  Entry e;
  while (nextEntry(text, size, pos, e)) {
    if (!take(text + e.begin, e.end - e.begin, e.afterListEnd)) return false;
  }
  return true;
}

bool readInteger(const char* p, size_t n, int32_t& out) {
  bool negative = n > 0 && p[0] == '-';
  size_t first = negative ? 1 : 0;
  // Catches an empty entry and a lone '-'; the digit limit keeps v at 999999 or below, so it
  // cannot overflow.
  if (n == first || n - first > kMaxDigits) return false;
  int32_t v = 0;
  for (size_t i = first; i < n; ++i) {
    if (!isDigit(p[i])) return false;
    v = v * 10 + (p[i] - '0');
  }
  out = negative ? -v : v;
  return true;
}

// "MHz[.d[0]]" on the 100 kHz raster, in tenths of a MHz.
bool readFrequency(const char* p, size_t n, int32_t& tenths) {
  size_t i = 0;
  int32_t whole = 0;
  for (; i < n && isDigit(p[i]); ++i) {
    if (i == 3) return false;
    whole = whole * 10 + (p[i] - '0');
  }
  if (i == 0) return false;
  int32_t tenth = 0;
  if (i < n) {
    // Digits after the point: "99.10" has n = 5 and i = 2, giving 2 decimals, tenth = 1 and 991
    // tenths.
    size_t decimals = n - i - 1;
    if (p[i] != '.' || decimals == 0 || decimals > 2) return false;
    if (!isDigit(p[i + 1]) || (decimals == 2 && p[i + 2] != '0')) return false;
    tenth = p[i + 1] - '0';
  }
  tenths = whole * 10 + tenth;
  return tenths >= kLowestAfTenths && tenths <= kHighestAfTenths;
}

}  // namespace

int32_t parseSeparatedList(const char* text, size_t capacity, int32_t* numbers, int32_t maxNumbers,
                           bool listMode) {
  int32_t count = 0;
  bool whole = forEachEntry(text, capacity, [&](const char* p, size_t n, bool afterListEnd) {
    int32_t v = 0;
    if (!readInteger(p, n, v)) return false;
    // A list end is written only between numbers and never doubles a negative one: "3 4; 5" gives
    // 3, 4, -1, 5, while "3 -1; 5" gives 3, -1, 5.
    bool closeList = listMode && afterListEnd && count > 0 && numbers[count - 1] >= 0;
    if (closeList && count < maxNumbers) numbers[count++] = -1;
    if (count < maxNumbers) numbers[count++] = v;
    return true;
  });
  // Entries past maxNumbers are still checked, so a bad one there also gives -1. The array may
  // already hold earlier numbers by then.
  return whole ? count : -1;
}

void fillExtendedGroupLists(const int32_t* numbers, int32_t count, RdsExtendedGroupLists& lists) {
  std::memset(&lists, 0, sizeof lists);
  // A negative value means the next non-negative number is a list index. For 3, 5, 6, -1, 4, 7,
  // list 3 gets 5 and 6, and list 4 gets 7.
  int32_t list = -1;
  for (int32_t k = 0; k < count; ++k) {
    int32_t n = numbers[k];
    if (n < 0) {
      list = -1;
    } else if (list < 0) {
      // An index that is too large is kept as well, so the groups after it are dropped instead of
      // being read as new indices.
      list = n;
    } else if (list < kRdsExtendedLists && lists.length[list] < kRdsExtendedListLength) {
      lists.groups[list][lists.length[list]++] = n;
    }
  }
}

int32_t parseAfFrequencies(const char* text, size_t capacity, uint8_t* codes, int32_t maxCodes) {
  int32_t count = 0;
  bool whole = forEachEntry(text, capacity, [&](const char* p, size_t n, bool) {
    int32_t tenths = 0;
    if (!readFrequency(p, n, tenths)) return false;
    // 99.1 MHz is 991 tenths and becomes 991 - 875 = 116; the range check in readFrequency keeps
    // the result within a byte.
    if (count < maxCodes) codes[count++] = static_cast<uint8_t>(tenths - (kLowestAfTenths - 1));
    return true;
  });
  return whole ? count : -1;
}

void formatRdsGroupShare(int64_t count, int64_t total, char* out, size_t size) {
  if (count < 1) {
    std::snprintf(out, size, "0");
    return;
  }
  // The percentage per group comes first and is then multiplied by the count: 5 of 200 gives 0.5 *
  // 5, printed as "5 (2.5 %)".
  float factor = 1.0f / static_cast<float>(total < 1 ? 1 : total) * 100.0f;
  std::snprintf(out, size, "%" PRId64 " (%.1f %%)", count,
                static_cast<double>(static_cast<float>(count) * factor));
}

}  // namespace quillon
