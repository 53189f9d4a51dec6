/*
 * Holds the choice lists and section names of the settings tree to exact expected contents, so an
 * accidental edit of the tables makes a test fail. A small helper turns a list identifier into its
 * table entry, and the tests then compare option values, keys and labels with literals, or two
 * lists with each other. The section test reads its own table by row position. The tests only read
 * these tables, so they need no set-up and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "params/tree/choice_lists.h"
#include "params/tree/sections.h"

namespace quillon {

namespace {

// The list identifier is itself the index into kChoiceListDefs, so the enum and the table have to
// keep the same order.
const ChoiceListDef& list(TreeList l) { return kChoiceListDefs[l]; }

// Collects the values in the order the list holds them, so that one vector comparison checks the
// whole order. An empty list gives an empty vector.
std::vector<int32_t> values(const ChoiceListDef& l) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < l.count; ++i) v.push_back(l.options[i].value);
  return v;
}

// One expected option. The index is the position in the list and often differs from the value:
// position 205 of the first alternative frequency list carries value 204.
struct OptionCase {
  TreeList list;
  int32_t index;
  int32_t value;
  const char* key;
  const char* label;
};

// Byte-exact texts where they are easy to get wrong: leading blanks, runs of
// blanks, a label opening with a quote, keys that differ from labels.
const OptionCase kOptions[] = {
    {TREE_LIST_PARAM_NATURALDYNAMICS_DetectionType_band0, 3, 5, "RMS (real RMS)",
     "  RMS (deprecated)"},
    {TREE_LIST_PARAM_NATURALDYNAMICS_DetectionType_band0, 6, 1, "RMS",
     "  Averaging (deprecated, compatibility +2.3 dB)"},
    {TREE_LIST_PARAM_Singleband1_DetectionType, 1, 9, "Symmetrical RMS",
     "RMS         (Symmetrical RMS in Analog mode)"},
    {TREE_LIST_PARAM_bass_clipping_delay_legacy_mode, 0, 0, "0",
     "\"Zarvex 2.0 Clipper\" (louder, punchier, cleaner)"},
    {TREE_LIST_PARAM_equalizer_before_mb, 1, 1, "Between Multibands", "Before Multibands"},
    {TREE_LIST_PARAM_BASSCLIPPER_remove_harmonics_type_experimental, 0, 1, "Limit below thesholds",
     "Limit harmonics below thresholds"},
    {TREE_LIST_PARAM_NCME_BASS_Bands, 0, 2, "2", "1"},
    {TREE_LIST_PARAM_Loudness_PreLimiter_Bands, 8, 12, "2048", "2048 bands"},
    {TREE_LIST_PARAM_PASSWORD_PROTECTION_MASK_ADMIN_0, 2, 3, "Edit", "Modify"},
    {TREE_LIST_PARAM_DISPLAY_SYNC, 0, -1, "Master", "Automatic"},
    {TREE_LIST_PARAM_NORMALOUTPUT_BITRATE, 10, 320, "320", "320 kbit/s"},
    {TREE_LIST_PARAM_FM_RDS_PTY, 2, 2, "2", "Current Affairs (Affairs)"},
    {TREE_LIST_PARAM_FM_RDS_PTY, 31, 31, "31", "Alarm - Alarm ! (Alarm !)"},
    {TREE_LIST_PTY_RBDS, 2, 2, "2", "Information"},
    {TREE_LIST_PTY_RBDS, 31, 31, "31", "Emergency"},
    {TREE_LIST_PARAM_FM_RDS_AltFreq1, 0, -1, "--.-", "--.-"},
    {TREE_LIST_PARAM_FM_RDS_AltFreq1, 1, 0, "87.5", "87.5 (unsupported)"},
    {TREE_LIST_PARAM_FM_RDS_AltFreq1, 205, 204, "107.9", "107.9"},
    {TREE_LIST_PARAM_FM_RDS_AltFreq1, 340, 339, "1602", "1602"},
    {TREE_LIST_AF_CODES_10KHZ, 340, 339, "1602", "1720"},
    {TREE_LIST_PARAM_UECP_EonPsnSelection_S000, 0, -1, "OFF", "-"},
    {TREE_LIST_PARAM_FM_RDS_PIN_DAY, 30, 31, "31", "31"},
};

TEST(TreeChoices, OptionsAreByteExact) {
  for (const OptionCase& c : kOptions) {
    const ChoiceListDef& l = list(c.list);
    // The assertion ends the test before an index past the end is used to read options. The checks
    // after it only record failures, so one run reports each wrong field.
    ASSERT_LT(c.index, l.count) << l.name;
    const ChoiceOptionDef& o = l.options[c.index];
    EXPECT_EQ(o.value, c.value) << l.name << " " << c.index;
    EXPECT_STREQ(o.key, c.key) << l.name << " " << c.index;
    EXPECT_STREQ(o.label, c.label) << l.name << " " << c.index;
  }
}

// Whole vectors are compared, so a moved, missing or extra option fails as well as a changed
// value.
TEST(TreeChoices, ShownOrderIsNotValueOrder) {
  EXPECT_EQ(values(list(TREE_LIST_PARAM_NATURALDYNAMICS_DetectionType_band0)),
            (std::vector<int32_t>{0, 9, 10, 5, 6, 4, 1}));
  EXPECT_EQ(values(list(TREE_LIST_PARAM_Singleband1A_legacy_limiter)),
            (std::vector<int32_t>{2, 0, 1, 3}));
  EXPECT_EQ(values(list(TREE_LIST_PARAM_FM_RDS_DecodeLatin)), (std::vector<int32_t>{0, 2, 1}));
}

TEST(TreeChoices, ListSizes) {
  // The last of the 341 options sits at index 340 and carries 339, because the list opens with an
  // option of value -1.
  EXPECT_EQ(list(TREE_LIST_PARAM_FM_RDS_AltFreq1).count, 341);
  EXPECT_EQ(list(TREE_LIST_AF_CODES_10KHZ).count, 341);
  EXPECT_EQ(list(TREE_LIST_PARAM_FM_RDS_AFB_TUNINGFREQ).count, 206);
  EXPECT_EQ(list(TREE_LIST_PARAM_UECP_EonPsnSelection_S000).count, 256);
  EXPECT_EQ(list(TREE_LIST_PARAM_FM_RDS_PTY).count, 32);
  EXPECT_EQ(list(TREE_LIST_PTY_RBDS).count, 32);
}

// The two detection lists differ only in their labels, so switching a
// setting from one to the other keeps its stored value and key.
TEST(TreeChoices, DetectionListsShareValuesAndKeys) {
  const ChoiceListDef& a = list(TREE_LIST_PARAM_NATURALDYNAMICS_DetectionType_band0);
  const ChoiceListDef& b = list(TREE_LIST_PARAM_Singleband1_DetectionType);
  // Asserted before the loop, which uses one index for both lists.
  ASSERT_EQ(a.count, b.count);
  int differentLabels = 0;
  for (int32_t i = 0; i < a.count; ++i) {
    EXPECT_EQ(a.options[i].value, b.options[i].value);
    EXPECT_STREQ(a.options[i].key, b.options[i].key);
    // The comparison adds 0 or 1, so this counts the options whose labels differ.
    differentLabels += std::strcmp(a.options[i].label, b.options[i].label) != 0;
  }
  EXPECT_GT(differentLabels, 0);
}

// The two AF code lists share keys (files stay the same) and differ in the
// medium-wave labels only.
TEST(TreeChoices, AfCodeVariantsShareKeys) {
  const ChoiceListDef& a = list(TREE_LIST_PARAM_FM_RDS_AltFreq1);
  const ChoiceListDef& b = list(TREE_LIST_AF_CODES_10KHZ);
  // The loop takes its end from the first list only; ListSizes holds both counts at 341.
  for (int32_t i = 0; i < a.count; ++i) {
    EXPECT_STREQ(a.options[i].key, b.options[i].key);
    // Labels from value 220 on are left out: value 339 has the key 1602 in both lists but the
    // labels 1602 and 1720.
    if (a.options[i].value < 220) {
      EXPECT_STREQ(a.options[i].label, b.options[i].label);
    }
  }
}

// Identical lists are one object.
TEST(TreeChoices, IdenticalListsShareTheirOptions) {
  // These two checks compare addresses, not texts. A second copy of the same options would fail
  // the first one.
  EXPECT_EQ(list(TREE_LIST_PARAM_NCME_Bands).options,
            list(TREE_LIST_PARAM_MULTIBAND3_MIC_Bands).options);
  EXPECT_NE(list(TREE_LIST_PARAM_NCME_Bands).options,
            list(TREE_LIST_PARAM_NCME_BASS_Bands).options);
}

// Rows are addressed by position, so inserting a row in kSectionRows moves the numbers used here.
TEST(TreeSections, StoredTextFallsBackToFirstText) {
  // Row 23 has a stored text of its own, which wins over its first text.
  EXPECT_STREQ(sectionStoredText(kSectionRows[23]), "Quillon Configuration");
  EXPECT_STREQ(kSectionRows[23].first, "BrevikQLS Configuration");
  EXPECT_STREQ(sectionStoredText(kSectionRows[0]), "User rights");
  EXPECT_STREQ(sectionStoredText(kSectionRows[28]), "FM Transmitter");
  EXPECT_STREQ(kSectionRows[29].first, kSectionRows[28].first);
  EXPECT_STREQ(sectionStoredText(kSectionRows[90]), "Recent presets");
  EXPECT_STREQ(kSectionRows[5].first, "");  // the unused row
}

}  // namespace

}  // namespace quillon
