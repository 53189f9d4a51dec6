#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "params/tree/id_names.h"

namespace quillon {

namespace {

struct NameCase {
  int32_t id;
  const char* first;   // paramIdName
  const char* second;  // paramIdNameNoNone
};

// The boundaries of the numbering, the gaps between named stretches and the
// one slot (-1) where the two lookups differ.
const NameCase kCases[] = {
    {-1, "ID_NONE", "Unknown ID"},
    {0, "PARAM_CpuQuality", "PARAM_CpuQuality"},
    {565, "PARAM_Singleband2_peq", "PARAM_Singleband2_peq"},
    {566, "Unknown ID", "Unknown ID"},
    {819, "Unknown ID", "Unknown ID"},
    {820, "PARAM_Singleband2_peq_END", "PARAM_Singleband2_peq_END"},
    {44, "PARAM_MultibandVol10", "PARAM_MultibandVol10"},
    {43, "PARAM_MultibandVol9", "PARAM_MultibandVol9"},
    {2529, "PARAM_Distortion_per09", "PARAM_Distortion_per09"},
    {4130, "PARAM_Multiband3_ratio_band4_max", "PARAM_Multiband3_ratio_band4_max"},
    {2163, "DISABLED__PARAM_clipper_kelvomask_x16", "DISABLED__PARAM_clipper_kelvomask_x16"},
    {499, "PARAM_Ikke", "PARAM_Ikke"},
    {3822, "PARAM_new_clip_method_mirror_ruvan", "PARAM_new_clip_method_mirror_ruvan"},
    {1005, "Unknown ID", "Unknown ID"},
    {9982, "Unknown ID", "Unknown ID"},
    {9983, "Unknown ID", "Unknown ID"},
    {10085, "PARAM_END", "PARAM_END"},
    {10086, "Unknown ID", "Unknown ID"},
    {19999, "Unknown ID", "Unknown ID"},
    {20000, "ID_BAND1", "ID_BAND1"},
    {22112, "ID_SUBLEVEL_QLX", "ID_SUBLEVEL_QLX"},
    {20658, "ID_OPEN_MPXPOWER_OUT", "ID_OPEN_MPXPOWER_OUT"},
    {20377, "ID_GOTO_SPECTRAL_HOLE_FILLER", "ID_GOTO_SPECTRAL_HOLE_FILLER"},
    {25137, "DEBUGPARAM_TEST___new_highs_gap_protection_preclip_on_new",
     "DEBUGPARAM_TEST___new_highs_gap_protection_preclip_on_new"},
    {25138, "Unknown ID", "Unknown ID"},
    {99999, "Unknown ID", "Unknown ID"},
    {100000, "DYNAMIC_ID_START", "DYNAMIC_ID_START"},
    {100715, "ID_IDCOUNT", "ID_IDCOUNT"},
    {100716, "Unknown ID", "Unknown ID"},
    {-2, "Unknown ID", "Unknown ID"},
    {INT32_MIN, "Unknown ID", "Unknown ID"},
    {INT32_MAX, "Unknown ID", "Unknown ID"},
};

TEST(TreeIdNames, EdgeCasesThroughBothLookups) {
  for (const NameCase& c : kCases) {
    EXPECT_STREQ(paramIdName(c.id), c.first) << c.id;
    EXPECT_STREQ(paramIdNameNoNone(c.id), c.second) << c.id;
  }
}

TEST(TreeIdNames, BothLookupsShareEveryTextAndNamesAreUnique) {
  const char* unknown = paramIdName(566);
  std::set<std::string> seen;
  int named = 0;
  for (int32_t id = 0; id <= 100715; ++id) {
    const char* a = paramIdName(id);
    ASSERT_EQ(a, paramIdNameNoNone(id)) << id;  // the same object, not a copy
    ASSERT_NE(a, nullptr);
    if (a == unknown) continue;
    ASSERT_NE(std::strcmp(a, "Unknown ID"), 0) << id;
    ASSERT_TRUE(seen.insert(a).second) << a;
    ++named;
  }
  // -1 is named by the first lookup only; two items are the window's own
  // (the overview's MPX power row, the repair page's note on its
  // spectrograms), named in gaps of the interface items.
  EXPECT_EQ(named + 1, 14014 + 2);
  EXPECT_NE(paramIdName(-1), paramIdNameNoNone(-1));
}

TEST(TreeIdNames, EnumeratorsCarryTheirIds) {
  EXPECT_EQ(ID_NONE, -1);
  EXPECT_EQ(PARAM_END, 10085);
  EXPECT_EQ(ID_IDCOUNT, 100715);
  EXPECT_EQ(PARAM_Expander_Multiplier_band0, 2264);
  // Runs of underscores are collapsed in the enumerator only.
  EXPECT_EQ(DEBUGPARAM_TEST_new_highs_gap_protection_preclip_on_new, 25137);
  EXPECT_STREQ(paramIdName(DISABLED_PARAM_clipper_kelvomask_x16),
               "DISABLED__PARAM_clipper_kelvomask_x16");
}

}  // namespace

}  // namespace quillon
