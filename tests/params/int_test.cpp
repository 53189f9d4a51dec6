/*
 * Checks how integer, decimal and hex items turn positions, typed text and normalised floats into
 * a stored integer and back into display text. The tests add items to the fixture's model, drive
 * them through the setters and read the result from live or the text methods. Limits apply to the
 * stored value, while a display factor or range changes what is typed and shown. Steps within a
 * test build on the value left before them, so a refused entry must leave it alone.
 */
#include <cstring>

#include "fixture.h"
#include "params/lists/pages.h"
#include "params/objects/int_params.h"
#include "params/objects/remote_request.h"

namespace quillon {

namespace {

using IntTest = ParamsFixture;

TEST_F(IntTest, PositionsAndTypedValues) {
  PInt* count = add(new PInt(model.get(), 8, 8, 1, TYPE_INT, 4, 32, 32, 8, "Cnt", nullptr, nullptr,
                             "Count", "%d"));
  // With limits 4 and 32, position 0.5 gives 4 + 0.5 x 28 = 18; the values 33 and 3 below lie one
  // beyond each limit and are refused, not clamped.
  count->setFromPosition(0, 0.5f);
  EXPECT_EQ(count->live, 18);
  EXPECT_FLOAT_EQ(count->position(5), 0.5f);
  EXPECT_FALSE(count->setWithWarning(0, 33));
  EXPECT_FALSE(count->setWithWarning(0, 3));
  EXPECT_EQ(count->live, 18);
  // Typed text beyond 32 bits saturates (and is then out of range) rather
  // than wrapping into the range: 2^32 + 10 must not read as 10.
  for (const char* typed :
       {"4294967306", "-4294967286", "18446744073709551626", "9223372036854775817"})
    EXPECT_FALSE(count->setFromText(0, typed, true)) << typed;
  EXPECT_EQ(count->live, 18);
  EXPECT_TRUE(count->setFromText(0, "10", true));
  EXPECT_EQ(count->live, 10);

  PInt* rate = add(new PInt(model.get(), 8, 8, 2, TYPE_INT, 8, 48000, 48000, 8, "Rate", nullptr,
                            nullptr, "Rate", "%d Hz"));
  // The item stores thousands: a typed 48000 becomes 48 and is multiplied again for display, while
  // settingText keeps the stored 48.
  rate->setDisplayFactor(1000);
  rate->setDisplayFactor(0);  // ignored
  EXPECT_TRUE(rate->setFromText(0, "48000", true));
  EXPECT_EQ(rate->live, 48);
  EXPECT_STREQ(rate->valueText(0), "48000");
  EXPECT_STREQ(rate->formatValue(0, rate->live), "48000 Hz");
  EXPECT_FALSE(rate->setFromFloat(0.0f));
  EXPECT_EQ(rate->settingText(0, 0), "48");
  rate->setHighSpecial(100, "max");
  // The special value also caps the item: 500 is under the maximum of 48000, yet it is held to
  // 100, which then reads "max".
  EXPECT_TRUE(rate->setValue(500));
  EXPECT_EQ(rate->live, 100);
  EXPECT_STREQ(rate->formatValue(0, 100), "max");
}

// A normalised float becomes trunc(f x span + 0.125), held to the range
// unless the item is a full 64-bit mask; the text width is the display
// text's length less the value's, plus the digits.
TEST_F(IntTest, FloatValuesAndTextWidth) {
  PInt* level = add(new PInt(model.get(), 8, 8, 1, TYPE_INT, 0, 10, 100, 5, "Lvl", nullptr, nullptr,
                             "Level", "%d dB"));
  EXPECT_EQ(level->fromFloat(0.0286f), 2);  // 2.86 + 0.125 truncates to 2
  // The float is scaled by the span of 100, not the maximum of 10: 2.88 + 0.125 = 3.005 truncates
  // to 3.
  EXPECT_EQ(level->fromFloat(0.0288f), 3);
  EXPECT_EQ(level->fromFloat(0.5f), 10);  // 50 is held to the maximum
  EXPECT_EQ(level->fromFloat(-0.5f), 0);
  level->setValue(7);
  level->updateWidths();
  EXPECT_EQ(level->textWidth, int32_t(std::strlen("7 dB") - std::strlen("7")) + level->digits);
}

TEST_F(IntTest, DecimalEntry) {
  PDec* dec = add(new PDec(model.get(), 8, 8, 1, 4, 0, "Dec", nullptr, nullptr, "Width", "%d"));
  EXPECT_EQ(dec->maximum, 9999);
  // The first run of digits is taken: the text and minus sign before it are skipped, and the x
  // ends it.
  EXPECT_TRUE(dec->setFromText(0, "w=-1920x1080", true));
  EXPECT_EQ(dec->live, 1920);
  EXPECT_FALSE(dec->setFromText(0, "none", true));
  EXPECT_FALSE(dec->setFromText(0, "12345", true));  // outside the range
  EXPECT_EQ(dec->live, 1920);
}

TEST_F(IntTest, HexEntry) {
  PHex* mask =
      add(new PHex(model.get(), 8, 8, 1, 16, 0, "Mask", nullptr, nullptr, "Mask", "%llX", 5));
  // Sixteen hex digits fill 64 bits, which a signed int64_t holds as -1. This maximum cannot work
  // as an ordinary upper bound, since 255 must still be accepted below.
  EXPECT_EQ(mask->maximum, -1);
  EXPECT_TRUE(mask->setFromText(0, "#FFFFFFFFFFFFFFFF", true));
  EXPECT_EQ(mask->live, -1);
  EXPECT_EQ(mask->settingText(0, 0), "-1");
  EXPECT_EQ(mask->parseValue("-1"), -1);
  EXPECT_EQ(mask->fromFloat(2.0f), static_cast<int64_t>(2.0f * -1.0f + 0.125f));
  // 0.5 x -1 + 0.125 = -0.375 truncates to 0, one away from the live -1.
  EXPECT_FALSE(mask->setFromFloat(0.5f));
  mask->setValue(255);
  EXPECT_STREQ(mask->valueText(0), "FF");
  EXPECT_EQ(mask->parseValue("0x10"), 16);

  PHex* colour = add(
      new PHex(model.get(), 8, 8, 2, 6, 0x123456, "Col", nullptr, nullptr, "Colour", "%06llX", 2));
  EXPECT_EQ(colour->maximum, 16777215);  // six hex digits: 0xFFFFFF
  colour->setValue(255);
  EXPECT_STREQ(colour->valueText(0), "0000FF");
  EXPECT_STREQ(colour->formatValue(0, 255), "0000FF");
  EXPECT_FALSE(colour->setFromText(0, "zzz", true));
  EXPECT_FALSE(colour->setFromFloat(256.0f / 16777215.0f));  // differs by 1
}

TEST_F(IntTest, JsonRecord) {
  PInt* count = add(new PInt(model.get(), 8, 8, 1, TYPE_INT, 0, 10, 10, 3, "Cnt", nullptr, nullptr,
                             "Count", "%d bands"));
  RemoteRequest request{1};
  std::string reply;
  // The fragment starts with a comma because it continues an object already begun in the reply.
  count->writeJson(&request, reply);
  EXPECT_EQ(reply, ", \"value_text\": \"3 bands\", \"value\": \"3\", \"type\": \"int\"");
  EXPECT_EQ(count->maximumValue(), 10);
  EXPECT_EQ(count->liveValue32(), 3);
}

TEST_F(IntTest, LastSetByTellsAnEditFromTheStoredValue) {
  PInt* count = add(new PInt(model.get(), 8, 8, 1, TYPE_INT, 0, 10, 10, 3, "Cnt", nullptr, nullptr,
                             "Count", "%d"));
  PHr* header = add(new PHr(model.get(), 8, 8, 2, "Header"));
  EXPECT_TRUE(header->lastSetBy(0));
  EXPECT_TRUE(count->lastSetBy(0));
  count->setValue(7);
  EXPECT_EQ(count->lastSetVariant, 5);
  EXPECT_FALSE(count->lastSetBy(0));
  // Returning to the stored 3 makes the answer true again, so it depends on the value and not on
  // whether an edit happened.
  count->setValue(3);
  EXPECT_TRUE(count->lastSetBy(0));
}

// The range a processing figure hands over moves what is shown and typed,
// never the value or its limits; handing the same range again marks nothing.
TEST_F(IntTest, RangeMovesTheShownValueOnly) {
  PInt* limit = add(new PInt(model.get(), 32, 32, 1, 23, 0, 512, 16384, 40, "TMBS", nullptr,
                             nullptr, "Limit", "%d kbit/s"));
  // Taking a mark also clears it. Both views are emptied first so that the marks expected further
  // down can come only from setRange.
  limit->takeViewChanged(0);
  limit->takeViewChanged(kPassView);
  // The range is added for display and subtracted from typed totals: 40 shows as 340, and 400 is
  // stored as 100.
  EXPECT_TRUE(limit->setRange(300));
  EXPECT_EQ(limit->live, 40);
  EXPECT_EQ(limit->minimum, 0);
  EXPECT_EQ(limit->maximum, 512);
  EXPECT_STREQ(limit->formatValue(0, limit->live), "340 kbit/s");
  EXPECT_STREQ(limit->valueText(0), "340");
  EXPECT_EQ(limit->settingText(0, 0), "40");
  EXPECT_TRUE(limit->takeViewChanged(0));
  EXPECT_TRUE(limit->takeViewChanged(kPassView));
  EXPECT_TRUE(limit->setFromText(0, "400", true));  // a typed total
  EXPECT_EQ(limit->live, 100);
  EXPECT_FALSE(limit->setFromText(0, "900", true));  // 600 lies above the limit
  EXPECT_EQ(limit->live, 100);
  limit->takeViewChanged(0);
  limit->takeViewChanged(kPassView);
  EXPECT_FALSE(limit->setRange(300));
  EXPECT_FALSE(limit->takeViewChanged(0));
  EXPECT_FALSE(limit->takeViewChanged(kPassView));
}

TEST_F(IntTest, PlainIntegerIgnoresRowEvents) {
  PInt* count = add(new PInt(model.get(), 8, 8, 1, TYPE_INT, 0, 10, 10, 3, "Cnt", nullptr, nullptr,
                             "Count", "%d"));
  // A list manager answers this event by counting a row as used; a plain integer must neither
  // change nor mark a change.
  count->countEvent(2);
  EXPECT_EQ(count->live, 3);
  EXPECT_FALSE(count->valueChanged.test(0));
  EXPECT_EQ(count->configWord(), 10);
}

}  // namespace

}  // namespace quillon
