#pragma once

#include <cstdint>

namespace quillon {

// The "/update" request text: records "ID,v1,v2,.../" after the first
// slash, the id in upper-case hexadecimal, the values in decimal with an
// optional minus. Numbers saturate at the int32 range; a record without a
// digit is skipped.
class WidgetRecordSink {
 public:
  virtual ~WidgetRecordSink() = default;
  // `numbers[0]` is the id word, `count` the numbers read; the four words
  // behind the last are zero (a parameter may read a value or two past it).
  virtual void record(const int32_t* numbers, int32_t count) = 0;
  // A byte that is no digit, sign or separator, or a number beyond the
  // capacity; `at` points at it (terminated text).
  virtual void badCharacter(const char* at) = 0;
};

// Reads the records of `text` (terminated) into `numbers` (room for
// `capacity` words, at least 5) and hands each to `sink`.
void parseWidgetRecords(const char* text, int32_t* numbers, int32_t capacity,
                        WidgetRecordSink& sink);

}  // namespace quillon
