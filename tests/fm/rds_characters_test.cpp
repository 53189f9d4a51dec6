#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fm/rds/rds_coding.h"

namespace quillon {
namespace {

// Texts into the codes of the RDS basic character table (the standard's
// table: ASCII but for the currency sign at 0x24 and the horizontal bar at
// 0x5E; accented letters, currency and arrows in the upper half), from
// UTF-8, from Windows-1252 and raw. What the table lacks, and malformed
// UTF-8, becomes one space per character.
TEST(RdsDecoder, TextsBecomeCodesOfTheRdsTable) {
  struct Case {
    const char* name;
    std::string text;
    RdsTextEncoding encoding;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"ASCII", "Az09 !", kTextUtf8, {0x41, 0x7A, 0x30, 0x39, 0x20, 0x21}},
      {"line ends", "\r\n", kTextUtf8, {0x0D, 0x0A}},
      {"dollar, currency sign, bar", "$\u00A4\u2015", kTextUtf8, {0xAB, 0x24, 0x5E}},
      {"two-byte letters",
       "\u00E9\u00FC\u00DF\u00F1\u00C7\u00E1",
       kTextUtf8,
       {0x82, 0x99, 0x8D, 0x9A, 0x8B, 0x80}},
      {"three-byte signs", "\u20AC\u2190\u2030", kTextUtf8, {0xA9, 0xAC, 0xA3}},
      {"letters of the second half",
       "\u00A3\u0151\u017D\u017E\u00C1\u00F8",
       kTextUtf8,
       {0xAA, 0xA7, 0xCD, 0xDD, 0xC0, 0xF7}},
      {"four-byte character",
       "a\xF0\x9F\x98\x80"
       "b",
       kTextUtf8,
       {0x61, 0x20, 0x62}},
      {"stray continuation byte",
       "a\x80"
       "b",
       kTextUtf8,
       {0x61, 0x20, 0x62}},
      {"cut-off sequence", "a\xC3", kTextUtf8, {0x61, 0x20}},
      {"not in the table", "\u4E2D", kTextUtf8, {0x20}},
      {"Windows-1252", "\xE9\x80\x8A\xFC\x81", kTextWindows1252, {0x82, 0xA9, 0xCC, 0x99, 0x20}},
      {"raw", "\x82\xAB\x24", kTextRaw, {0x82, 0xAB, 0x24}},
  };
  for (const Case& c : cases) {
    uint8_t out[32];
    const int32_t n =
        toRdsChars(c.text.data(), static_cast<int32_t>(c.text.size()), c.encoding, out, 32);
    EXPECT_EQ(std::vector<int>(out, out + n), c.codes) << c.name;
  }
  // The receiver's side: the codes back to the characters.
  EXPECT_EQ(unicodeForRdsChar(0xAB), 0x24u);
  EXPECT_EQ(unicodeForRdsChar(0x24), 0xA4u);
  EXPECT_EQ(unicodeForRdsChar(0x82), 0xE9u);
  EXPECT_EQ(unicodeForRdsChar(0xA9), 0x20ACu);
  EXPECT_EQ(unicodeForRdsChar(0x41), 0x41u);
}

// What is on air, shown in the page's encoding: UTF-8 (one to three
// bytes), Windows-1252 (its own codes above 0x7F, '?' for what it lacks),
// raw (the RDS code); a character that does not fit the buffer is left out.
TEST(RdsDecoder, CharactersShownInTheChosenEncoding) {
  struct Case {
    uint32_t codePoint;
    RdsTextEncoding encoding;
    std::string bytes;
  };
  const Case cases[] = {
      {0x41, kTextUtf8, "A"},
      {0xE9, kTextUtf8, "\xC3\xA9"},
      {0x20AC, kTextUtf8, "\xE2\x82\xAC"},
      {0x41, kTextWindows1252, "A"},
      {0xE9, kTextWindows1252, "\xE9"},
      {0x20AC, kTextWindows1252, "\x80"},
      {0x0160, kTextWindows1252, "\x8A"},
      {0x4E2D, kTextWindows1252, "?"},
      {0xE9, kTextRaw, "\x82"},
      {0x24, kTextRaw, "\xAB"},
  };
  for (const Case& c : cases) {
    char out[16];
    int32_t length = 0;
    appendInEncoding(out, &length, sizeof out, c.codePoint, c.encoding);
    EXPECT_EQ(std::string(out, length), c.bytes) << c.codePoint << " in " << c.encoding;
    EXPECT_EQ(out[length], 0);
  }
  // A buffer of capacity + 1 bytes: three bytes do not fit after two, two
  // after one do (with the terminating zero in the last byte).
  char out[4] = {'x', 'y', 0, '#'};
  int32_t length = 2;
  appendInEncoding(out, &length, 3, 0x20AC, kTextUtf8);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(std::string(out, 2), "xy");
  length = 1;
  appendInEncoding(out, &length, 3, 0xE9, kTextUtf8);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::string(out, 4), std::string("x\xC3\xA9\0", 4));
}

}  // namespace
}  // namespace quillon
