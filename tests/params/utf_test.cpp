#include <gtest/gtest.h>

#include <string>

#include "params/texts/utf.h"

namespace quillon {

namespace {

TEST(Utf, EncodesAndStopsBeforeACharacterThatDoesNotFit) {
  std::u32string text = {0x41, 0xE9, 0x20AC, 0x1F600};
  char out[11];
  utf32ToUtf8(out, 11, text);
  EXPECT_EQ(std::string(out), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  utf32ToUtf8(out, 10, text);
  EXPECT_EQ(std::string(out), "A\xC3\xA9\xE2\x82\xAC");
  utf32ToUtf8(out, 1, text);
  EXPECT_EQ(out[0], '\0');
  std::u32string longText(300, U'a');
  char big[256];
  utf32ToUtf8(big, sizeof big, longText);
  EXPECT_EQ(std::string(big).size(), 255u);
}

TEST(Utf, LineBreaksAndChanges) {
  std::u32string s;
  EXPECT_TRUE(assignUtf8(s, "ab\r\ncd", true));
  EXPECT_EQ(s, U"ab cd");
  EXPECT_FALSE(assignUtf8(s, "ab\r\ncd", true));
  EXPECT_TRUE(assignUtf8(s, "ab\r\ncd", false));
  EXPECT_EQ(s, U"ab\ncd");
  EXPECT_TRUE(assignUtf8(s, "ab\r", false));
  EXPECT_EQ(s, U"ab");
  EXPECT_TRUE(assignUtf8(s, "a\rb", false));
  EXPECT_EQ(s, U"a\nb");
}

TEST(Utf, MalformedInputAndLimits) {
  std::u32string s;
  EXPECT_EQ(utf8ToUtf32String(s, "\x81"), std::u32string(1, 1));
  EXPECT_EQ(utf8ToUtf32String(s, "\x80"), U"");
  EXPECT_EQ(utf8ToUtf32String(s, "\xC3\x41"), std::u32string(1, 0x101));
  EXPECT_EQ(utf8ToUtf32String(s, std::string(300, 'x').c_str()).size(), 192u);
  EXPECT_EQ(utf8ToUtf32(s,
                        "\xE2\x82\xAC"
                        "b",
                        2, true),
            std::u32string(1, 0x2080));
  EXPECT_EQ(utf8ToUtf32Text(s, std::string(100, 'y').c_str()).size(), 64u);
  // A character that starts before the limit is completed.
  std::string name(191, 'n');
  name += "\xC3\xA9";
  EXPECT_EQ(utf8ToUtf32String(s, name.c_str()).back(), U'\xE9');
}

TEST(Utf, LowerCaseForSearch) {
  std::u32string s = U"ÄRGER Straße ΣΩ Жук Ł";
  lowerInPlace(s);
  EXPECT_EQ(s, U"ärger straße σω жук ł");
}

}  // namespace

}  // namespace quillon
