/*
 * Checks how a text becomes a lookup key and how its translation comes back out.
 * makeTranslationKey swaps numbers or printf conversions for {0}, {1} and so on and collects the
 * removed pieces, translateText looks up the key and puts the pieces into a fixed buffer, and
 * writeTranslationLines writes keys to a file and adds a missing one to the table. Each test
 * builds its own table and buffer, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "params/texts/translation.h"

namespace quillon {

namespace {

struct KeyCase {
  const char* text;
  KeyMode mode;
  const char* key;
  std::vector<std::string> pieces;
};

// In number mode the sign and the decimal point stay in the key, so "1.5 dB" gives two pieces, and
// "=", backslash and newline are escaped. In format mode plain digits stay, and forms such as
// %hhd, %*d and %1$d are left in the key untouched.
TEST(Translation, KeysAndPieces) {
  const KeyCase cases[] = {
      {"Band 12 gain", KEYMODE_NUMBERS, "Band {0} gain", {"12"}},
      {"1.5 dB", KEYMODE_NUMBERS, "{0}.{1} dB", {"1", "5"}},
      {"-3 dB", KEYMODE_NUMBERS, "-{0} dB", {"3"}},
      {"a=b\\c\nd", KEYMODE_NUMBERS, "a\\=b\\\\c\\nd", {}},
      {"%.1f dB", KEYMODE_FORMAT, "{0} dB", {"%.1f"}},
      {"%d%%", KEYMODE_FORMAT, "{0}{1}", {"%d", "%%"}},
      {"%5.1f%%", KEYMODE_FORMAT, "{0}{1}", {"%5.1f", "%%"}},
      {"%hhd", KEYMODE_FORMAT, "%hhd", {}},
      {"%*d", KEYMODE_FORMAT, "%*d", {}},
      {"%1$d", KEYMODE_FORMAT, "%1$d", {}},
      {"%d$ x", KEYMODE_FORMAT, "{0} x", {"%d$"}},
      {"%lld 7", KEYMODE_FORMAT, "{0} 7", {"%lld"}},
      {"Other '%s' settings", KEYMODE_FORMAT, "Other '{0}' settings", {"%s"}},
  };
  for (const KeyCase& c : cases) {
    std::vector<std::string> pieces;
    EXPECT_EQ(makeTranslationKey(c.text, c.mode, &pieces), c.key) << c.text;
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
}

// A piece is put back once: "Twice 2" becomes "2+{0}" because the second {0} finds its piece used.
// A translation may drop a piece, and an empty or absent one leaves the English text.
TEST(Translation, LookupPutsPiecesBack) {
  TranslationTable table{{"{0} at {1}", "{1} at {0}"},
                         {"Gain {0}", "Verstaerkung"},
                         {"Twice {0}", "{0}+{0}"},
                         {"Empty", ""}};
  char buffer[192] = "";
  struct Case {
    const char* english;
    const char* shown;
  };
  for (Case c : {Case{"3 at 4", "4 at 3"}, Case{"Gain 5", "Verstaerkung"}, Case{"Twice 2", "2+{0}"},
                 Case{"Empty", "Empty"}, Case{"None", "None"}}) {
    translateText(table, buffer, sizeof buffer, c.english, KEYMODE_NUMBERS, true);
    EXPECT_STREQ(buffer, c.shown) << c.english;
  }
  EXPECT_TRUE(translateText(table, buffer, sizeof buffer, "3 at 4", KEYMODE_NUMBERS, true));
  // The buffer already holds "4 at 3" here, so a true result does not mean that this call changed
  // it.
  EXPECT_TRUE(translateText(table, buffer, sizeof buffer, "3 at 4", KEYMODE_NUMBERS, true));
  EXPECT_FALSE(translateText(table, buffer, sizeof buffer, "3 at 4", KEYMODE_NUMBERS, false) &&
               std::strcmp(buffer, "3 at 4") != 0);
  EXPECT_FALSE(translateText(table, buffer, sizeof buffer, "3 at 4", KEYMODE_NUMBERS, false));
}

TEST(Translation, TooLongTranslationIsReportedAndCut) {
  // 191 characters and the terminator exactly fill the 192 bytes. One more is reported and cut
  // back to 191.
  TranslationTable table{{"Fits", std::string(191, 'a')}, {"Over", std::string(192, 'b')}};
  char buffer[192];
  testing::internal::CaptureStderr();
  translateText(table, buffer, sizeof buffer, "Fits", KEYMODE_NUMBERS, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(std::strlen(buffer), 191u);
  testing::internal::CaptureStderr();
  translateText(table, buffer, sizeof buffer, "Over", KEYMODE_NUMBERS, true);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Translated text is too long (192 bytes, max 192)"),
            std::string::npos);
  EXPECT_EQ(std::strlen(buffer), 191u);
}

TEST(Translation, TranslatedFormatCannotAddConversions) {
  // Percent signs that the translation brings itself are doubled, so snprintf below still consumes
  // only the one double it is given.
  TranslationTable table{{"{0} dB", "{0} dB %s%n"}};
  char format[48];
  translateText(table, format, sizeof format, "%.1f dB", KEYMODE_FORMAT, true);
  EXPECT_STREQ(format, "%.1f dB %%s%%n");
  char shown[64];
  std::snprintf(shown, sizeof shown, format, 2.5);
  EXPECT_STREQ(shown, "2.5 dB %s%n");
}

TEST(Translation, ExportLineForm) {
  TranslationTable table{{"Gain", "G\xC3\xA4in\nx"}};
  ExportedKeys exported;
  char* data = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&data, &size);
  writeTranslationLines(file, exported, table, std::string(30, 'k').c_str(), KEYMODE_NUMBERS);
  writeTranslationLines(file, exported, table, "Gain", KEYMODE_NUMBERS);
  writeTranslationLines(file, exported, table, "Gain", KEYMODE_NUMBERS);
  for (const char* skipped : {"1", "-", "(%)", "3 / 4"}) {
    writeTranslationLines(file, exported, table, skipped, KEYMODE_NUMBERS);
  }
  writeTranslationLines(nullptr, exported, table, "Never", KEYMODE_NUMBERS);
  // The stream must be closed before data and size are read, since open_memstream settles both on
  // flush or close. The buffer then belongs to the caller, hence the free.
  std::fclose(file);
  std::string text(data, size);
  std::free(data);
  std::string first = std::string(30, 'k') + std::string(164, ' ') + "= \n";
  std::string second = "Gain" + std::string(194 + 2 - 4, ' ') + "= G\xC3\xA4in\\nx\n";
  EXPECT_EQ(text, first + second);
  EXPECT_EQ(table.count(std::string(30, 'k')), 1u);
  EXPECT_EQ(table.count("Never"), 0u);
}

}  // namespace

}  // namespace quillon
