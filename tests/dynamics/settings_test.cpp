/*
 * Checks which edits of a settings block count as a change against its stored copy, and what the
 * choice lists contain. The comparison works on a run of bytes that ends before the block's
 * pointer, so the pointer and the result fields behind it must not report a change. The list tests
 * fix the stored values and their order, along with a few labels.
 */
#include "dynamics/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace quillon {

namespace {

// Live blocks and copies start with the same values, so a reported change comes from the test's
// own edit.
struct Blocks {
  DynamicsSettings live{};
  DynamicsSettings copy{};
  DynamicsBandSettings band{};
  DynamicsBandSettings bandCopy{};
};

TEST(DynamicsSettings, IdenticalBlocksAreUnchanged) {
  Blocks b;
  b.live.band = &b.band;
  b.live.ratioMax = 4.0f;
  b.copy = b.live;
  b.bandCopy = b.band;
  EXPECT_FALSE(dynamicsSettingsChanged(b.live, b.copy));
  EXPECT_FALSE(dynamicsBandSettingsChanged(b.band, b.bandCopy));
}

TEST(DynamicsSettings, ComparedRangeEndsBeforeBandPointer) {
  Blocks b;
  b.copy = b.live;
  // Fields after the compared range: the band pointer and the results.
  b.live.band = &b.band;
  b.live.resultA = 3.0f;
  b.live.resultB = 4.0f;
  EXPECT_FALSE(dynamicsSettingsChanged(b.live, b.copy));
  // First and last compared fields.
  b.copy = b.live;
  b.live.autoFixAttackShape = 1;
  EXPECT_TRUE(dynamicsSettingsChanged(b.live, b.copy));
  // A new copy clears the first difference; without it the next check would pass on
  // autoFixAttackShape alone.
  b.copy = b.live;
  b.live.adaptiveWindowCenterSpeed = 0.25f;
  EXPECT_TRUE(dynamicsSettingsChanged(b.live, b.copy));
}

TEST(DynamicsSettings, ChangeMarkerOfAFreshCopyCountsAsChange) {
  Blocks b;
  b.copy = b.live;
  // Only the copy carries the marker. No setting differs, yet the comparison must report a change,
  // which lets a marked copy force a recompute.
  b.copy.changeMarker = 1;
  EXPECT_TRUE(dynamicsSettingsChanged(b.live, b.copy));
}

TEST(DynamicsSettings, NegativeZeroAndNaNCompareAsBytes) {
  Blocks b;
  b.live.ratioMax = 0.0f;
  b.copy = b.live;
  b.live.ratioMax = -0.0f;  // equal as floats, different bytes
  EXPECT_TRUE(dynamicsSettingsChanged(b.live, b.copy));
  // NaN is unequal to itself as a float, so only a comparison of bytes can find these blocks
  // equal.
  b.live.ratioMax = NAN;
  b.copy = b.live;  // the same NaN bytes: no change, no endless recompute
  EXPECT_FALSE(dynamicsSettingsChanged(b.live, b.copy));
}

TEST(DynamicsBandSettings, ComparedRange) {
  struct Case {
    const char* what;
    void (*edit)(DynamicsBandSettings&);
    bool changed;
  };
  const Case cases[] = {
      {"enabled", [](DynamicsBandSettings& s) { s.enabled = 1; }, true},
      {"outputTrim", [](DynamicsBandSettings& s) { s.outputTrim = 0.5f; }, true},
      {"window", [](DynamicsBandSettings& s) { s.window = 3.0f; }, true},
      {"eq pointer",
       [](DynamicsBandSettings& s) { s.sidechainEq = reinterpret_cast<FilterDesign*>(&s); }, false},
  };
  for (const Case& c : cases) {
    DynamicsBandSettings live{}, copy{};
    c.edit(live);
    EXPECT_EQ(dynamicsBandSettingsChanged(live, copy), c.changed) << c.what;
  }
}

TEST(DynamicsSettingsChoices, DetectionTypesInMenuOrderWithLabelsAsStored) {
  SettingsChoiceList list = detectionTypeChoices();
  ASSERT_EQ(list.count, 7);
  // The stored value is not the menu position: row 3 stores 5, for example. Sorting the list by
  // value would break this order.
  const int32_t order[] = {0, 9, 10, 5, 6, 4, 1};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(list.items[k].value, order[k]);
  EXPECT_EQ(std::string(list.items[3].label), "  RMS (deprecated)");
  EXPECT_EQ(std::string(list.items[6].label), "  Averaging (deprecated, compatibility +2.3 dB)");
}

TEST(DynamicsSettingsChoices, ListsHaveTheirValues) {
  struct Case {
    SettingsChoiceList list;
    // One digit per entry in list order, so the string fixes the count as well. This works only
    // while the values stay below 10.
    std::string values;
  };
  const Case cases[] = {
      {limiterTypeChoices(), "0123"},   {adaptiveWindowShapeChoices(), "01235"},
      {compressorTypeChoices(), "123"}, {compressorTypeChoicesFull(), "237"},
      {agcTypeChoices(), "123"},        {adaptivePeakModeChoices(), "01"},
  };
  for (const Case& c : cases) {
    std::string got;
    for (int k = 0; k < c.list.count; ++k) got += std::to_string(c.list.items[k].value);
    EXPECT_EQ(got, c.values);
  }
  // Value 4 is absent from this list, so item 4 is the entry that stores 5.
  EXPECT_EQ(std::string(adaptiveWindowShapeChoices().items[4].label),
            "U shape for release, V shape for attack");
}

}  // namespace

}  // namespace quillon
