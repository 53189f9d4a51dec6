#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillon {

// Translation of the texts parameters show. A text's variable parts (runs of
// digits in names, printf conversions in formats) are replaced by numbered
// placeholders "{0}", "{1}", ... before lookup and put back afterwards, so
// one table entry serves "Band 3 gain" and "Band 4 gain".

// Key text -> translation. An empty translation counts as none.
using TranslationTable = std::unordered_map<std::string, std::string>;
// Keys already written to one export file.
using ExportedKeys = std::set<std::string>;

enum KeyMode : int32_t {
  KEYMODE_NUMBERS = 0,  // variable parts are runs of decimal digits
  KEYMODE_FORMAT = 1,   // variable parts are printf conversions
};

// The key of `text` (line feed -> "\n", '=' -> "\=", '\' -> "\\", variable
// parts -> placeholders); the parts are appended to `pieces` in order.
std::string makeTranslationKey(const char* text, KeyMode mode, std::vector<std::string>* pieces);

// Writes the translation of `english` (or `english` itself) into `dest` of
// `capacity` bytes, always NUL-terminated. True when the buffer was written.
bool translateText(const TranslationTable& table, char* dest, int32_t capacity, const char* english,
                   KeyMode mode, bool translatable);
bool translateTextAlways(const TranslationTable& table, char* dest, int32_t capacity,
                         const char* english, KeyMode mode);

// Writes at most one export line "<key padded>= <translation>" for
// `english`; adds an empty entry to `table` for an untranslated key.
void writeTranslationLines(FILE* file, ExportedKeys& exported, TranslationTable& table,
                           const char* english, KeyMode mode);

}  // namespace quillon
