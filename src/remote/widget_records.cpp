/*
 * Splits the text after its first '/' into records of numbers, each closed by '/', and hands them
 * to the sink one by one. A record's first number is hexadecimal, the rest decimal: "x/1F,-5/"
 * gives one record of 31 and -5. Text after the last '/' is never delivered.
 */
#include "remote/widget_records.h"

#include <cstring>

namespace quillon {

void parseWidgetRecords(const char* text, int32_t* numbers, int32_t capacity,
                        WidgetRecordSink& sink) {
  const char* p = std::strchr(text, '/');
  p = p ? p + 1 : text + std::strlen(text);
  int32_t count = 0;
  int64_t number = 0;
  bool hex = true, negative = false, any = false;
  for (; *p != '\0'; ++p) {
    const char c = *p;
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    if (digit >= 0) {
      const int64_t base = hex ? 16 : 10;
      // Digits are subtracted after a minus, so "-12" runs through -1 to -12 and INT32_MIN is
      // reachable.
      number = number * base + (negative ? -digit : digit);
      // Saturate: a widget number never needs more than 32 bits.
      if (number > INT32_MAX) number = INT32_MAX;
      if (number < INT32_MIN) number = INT32_MIN;
      any = true;
    } else if (c == '-') {
      negative = true;
    } else if (c == ',' || c == '/') {
      // Leaves room for four zeros behind the last number; one that does not fit is reported and
      // dropped.
      if (count < capacity - 4) {
        numbers[count++] = static_cast<int32_t>(number);
        for (int32_t k = count; k < count + 4; ++k) numbers[k] = 0;
      } else {
        sink.badCharacter(p);
      }
      number = 0;
      hex = false;
      negative = false;
      if (c == '/') {
        // A record without a digit, as in "//", is skipped.
        if (any) sink.record(numbers, count);
        count = 0;
        hex = true;
        any = false;
      }
    } else {
      sink.badCharacter(p);
    }
  }
}

}  // namespace quillon
