#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/widget_records.h"

namespace quillon {

namespace {

class Collect : public WidgetRecordSink {
 public:
  void record(const int32_t* numbers, int32_t count) override {
    records.emplace_back(numbers, numbers + count);
    for (int32_t i = count; i < count + 4; ++i) padding += numbers[i];
  }
  void badCharacter(const char* at) override { bad.push_back(*at); }
  std::vector<std::vector<int32_t>> records;
  std::string bad;
  int64_t padding = 0;
};

// The id word is hexadecimal, the values decimal; what the client sends for
// a negative pick, an overlong number and a stray byte.
TEST(WidgetRecords, NumbersOfEachRecord) {
  struct Case {
    const char* text;
    std::vector<std::vector<int32_t>> records;
    const char* bad;
  };
  const Case cases[] = {
      {"/1004E2B,5,-800000/", {{0x1004E2B, 5, -800000}}, ""},
      {"/10/20,1/", {{0x10}, {0x20, 1}}, ""},
      // A value is decimal even when it has hex letters: they are refused.
      {"/A,1B/", {{0xA, 1}}, "B"},
      // Saturation at the int32 range in both directions.
      {"/FFFFFFFFFF,99999999999,-99999999999/", {{INT32_MAX, INT32_MAX, INT32_MIN}}, ""},
      // A record without any digit is skipped; text before the first slash
      // is skipped.
      {"1234/,/7/", {{7}}, ""},
      {"/7x/", {{7}}, "x"},
      // No slash at all: nothing.
      {"7,1", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t numbers[16];
    Collect sink;
    parseWidgetRecords(c.text, numbers, 16, sink);
    EXPECT_EQ(sink.records, c.records);
    EXPECT_EQ(sink.bad, c.bad);
    EXPECT_EQ(sink.padding, 0);
  }
}

// A record longer than the number buffer keeps its first numbers and the
// zero words behind them; the rest are reported, never written.
TEST(WidgetRecords, OverlongRecordStaysInsideTheBuffer) {
  std::string text = "/1F";
  for (int i = 0; i < 20; ++i) text += "," + std::to_string(i + 1);
  text += "/";
  int32_t numbers[12 + 1];
  numbers[12] = 0x5A5A5A5A;  // a guard word past the capacity
  Collect sink;
  parseWidgetRecords(text.c_str(), numbers, 12, sink);
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.records[0], (std::vector<int32_t>{0x1F, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(sink.padding, 0);
  EXPECT_EQ(sink.bad.size(), 13u);  // 12 commas and the closing slash
  EXPECT_EQ(numbers[12], 0x5A5A5A5A);
}

}  // namespace

}  // namespace quillon
