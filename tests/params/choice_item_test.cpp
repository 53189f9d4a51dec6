/*
 * Checks how a choice item sizes, translates and copies its text, then how a list hands out such
 * items.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "params/model/choice_item.h"

namespace quillon {

TEST(ChoiceItem, CapacityIsThreeTimesLabelClamped) {
  struct Case {
    std::string label;
    int32_t capacity;
  };
  // Three times the length, held within 128 to 256: 42 characters give 126, raised to 128; 43 give
  // 129; 86 give 258, cut to 256, where the 300-character label is also cut.
  const Case cases[] = {
      {"", 128},
      {"Off", 128},
      {std::string(42, 'a'), 128},
      {std::string(43, 'a'), 129},
      {std::string(85, 'a'), 255},
      {std::string(86, 'a'), 256},
      {std::string(300, 'a'), 256},
  };
  for (const Case& c : cases) {
    ChoiceItem item(1, "k", c.label.c_str());
    EXPECT_EQ(item.capacity(), c.capacity) << c.label.size();
    EXPECT_EQ(item.shownLength(), std::min<int32_t>(c.label.size(), c.capacity));
  }
}

TEST(ChoiceItem, TranslatesLabelAndCopyLosesTranslation) {
  TranslationTable table{{"Band {0} gain", "Banda {0} ganancia"}};
  ChoiceItem item(3, "B3", "Band 3 gain");
  // The 3 in the label matches {0} and is carried into the translated text.
  item.translate(table, true);
  EXPECT_STREQ(item.shownText(), "Banda 3 ganancia");
  EXPECT_STREQ(item.key(), "B3");
  // Copied while the translation is showing, so a plain copy of the shown text would fail here.
  ChoiceItem copy(item);
  EXPECT_STREQ(copy.shownText(), "Band 3 gain");
  EXPECT_EQ(copy.value, 3);
  item.translate(table, false);
  EXPECT_STREQ(item.shownText(), "Band 3 gain");
}

TEST(ChoiceList, ServesItemsInOrder) {
  static ChoiceItem items[] = {{0, "Off", "Off"}, {9, "Fast", "Fast mode"}};
  ChoiceList list(items);
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(list.entryLimit(), 2);
  // The argument is a position, not a value: position 1 holds value 9.
  EXPECT_EQ(list.item(1).value, 9);
  EXPECT_STREQ(list.item(1).shownText(), "Fast mode");
  EXPECT_EQ(list.item(0).flags, 0);
  EXPECT_EQ(list.item(0).shown, 1);
}

}  // namespace quillon
