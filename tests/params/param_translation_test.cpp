#include <gtest/gtest.h>

#include <cstring>

#include "params/texts/param_translation.h"

namespace quillon {

namespace {

struct PatternCase {
  const char* english;
  const char* translation;
  const char* shown;
};

TEST(ParamTranslation, TranslatedPatternMustKeepTheConversions) {
  const PatternCase cases[] = {
      {"%d messages", "{0} Meldungen", "%d Meldungen"},
      {"%d messages", "Meldungen", "%d messages"},  // conversion lost
      {"%s at %d", "{1} bei {0}", "%s at %d"},      // types swapped
      {"%d of %d", "{1} von {0}", "%d von %d"},     // same types: allowed
      {"%d%%", "{0} %", "%d %%"},                   // translator's % is literal
      {"%.1f %%", "{0} Prozent {1}", "%.1f Prozent %%"},
      {"Other '%s' settings", "Andere '%n' {0}", "Andere '%%n' %s"},
  };
  for (const PatternCase& c : cases) {
    TranslationTable table;
    std::vector<std::string> pieces;
    table[makeTranslationKey(c.english, KEYMODE_FORMAT, &pieces)] = c.translation;
    char shown[64] = {};
    translatePattern(table, shown, sizeof shown, c.english, true);
    EXPECT_STREQ(shown, c.shown) << c.english << " / " << c.translation;
  }
}

TEST(ParamTranslation, PatternOffShowsEnglish) {
  TranslationTable table;
  table["{0} messages"] = "{0} Meldungen";
  char shown[64] = {};
  EXPECT_TRUE(translatePattern(table, shown, sizeof shown, "%d messages", false));
  EXPECT_STREQ(shown, "%d messages");
  EXPECT_FALSE(translatePattern(table, shown, sizeof shown, "%d messages", false));
}

TEST(ParamTranslation, GrowableTextPutsNumbersBack) {
  TranslationTable table;
  table["Band {0} gain"] = "Banda {0} ganancia";
  std::string shown;
  EXPECT_TRUE(translateGrowable(table, shown, "Band 12 gain", true));
  EXPECT_EQ(shown, "Banda 12 ganancia");
  EXPECT_TRUE(translateGrowable(table, shown, "Band 12 gain", true));  // again: a change
  EXPECT_TRUE(translateGrowable(table, shown, "Band 12 gain", false));
  EXPECT_EQ(shown, "Band 12 gain");
  EXPECT_FALSE(translateGrowable(table, shown, "Band 12 gain", false));
}

TEST(ParamTranslation, RecordTextPacksTwoBytesAWord) {
  int16_t out[8];
  int32_t pos = 0;
  appendRecordText(out, &pos, "abc", 100);
  ASSERT_EQ(pos, 3);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 0x6162);
  EXPECT_EQ(out[2], 0x6300);
  pos = 0;
  appendRecordText(out, &pos, "", 100);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(out[0], 0);
}

}  // namespace

}  // namespace quillon
