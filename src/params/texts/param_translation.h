#pragma once

#include <cstdint>
#include <string>

#include "params/texts/translation.h"

namespace quillon {

// Translation helpers for texts beyond a parameter's name: printf patterns
// whose translation comes from a language file, and the growable texts of
// notices.

// The printf conversions of `pattern`, in order, as they are passed
// arguments (a "%%" takes none and is left out).
std::string patternConversions(const char* pattern);

// Translates the printf pattern `english` (format mode) into `dest` of
// `capacity` bytes. A language file is data: a translated pattern is kept
// only when it takes the same conversions, in the same order, as the
// English one; otherwise the English pattern is shown. True when the
// buffer was written.
bool translatePattern(const TranslationTable& table, char* dest, int32_t capacity,
                      const char* english, bool translatable);

// Number-mode translation of a text of any length: `shown` becomes the
// translation of `source` with its numbers put back, or `source` itself.
// True when `shown` was rewritten (also when a translation gives the same
// text again).
bool translateGrowable(const TranslationTable& table, std::string& shown, const std::string& source,
                       bool translatable);

// Appends `text` (at most `limit` bytes, stopping at its NUL) to a binary
// record: a length word, then two bytes a word, the first in the high half;
// an odd length's last word carries the terminating zero in its low half.
void appendRecordText(int16_t* out, int32_t* pos, const char* text, int32_t limit);

// Appends an int32 to a binary record as two words, low half first.
void appendRecordInt32(int16_t* out, int32_t* pos, int32_t value);

}  // namespace quillon
