/*
 * Checks how PEnum maps between keys, values, shown texts and remote words, over a fixed
 * ChoiceList or a RuntimeChoiceList that grows. Tests build an enum with makeEnum, change it by a
 * setting text, a value or remote words, then read live and the texts back. The enum works on the
 * caller's list, so an edited item or an appended device shows in an enum made earlier.
 */
#include <cstring>

#include "fixture.h"
#include "params/model/runtime_choice_list.h"
#include "params/objects/enum_param.h"
#include "params/objects/remote_request.h"
#include "processing/multiband_views.h"

namespace quillon {

namespace {

class EnumTest : public ParamsFixture {
 protected:
  // items must stay declared before list, which is built from it. The values 0, 9, 5 differ from
  // their positions after the first, so an index mistaken for a value would fail.
  EnumTest() : items{{0, "Off", "Off"}, {9, "Fast", "Fast"}, {5, "Slow", "Slow"}}, list(items) {}
  PEnum* makeEnum(int32_t id, OptionList* options, uint8_t keepUnknown, int32_t initial,
                  int32_t range = 24) {
    return add(new PEnum(model.get(), 8, 8, id, options, keepUnknown, range, initial, "Key",
                         nullptr, nullptr, "Choice", 0));
  }
  ChoiceItem items[3];
  ChoiceList list;
};

TEST_F(EnumTest, KeysSelectOptionsIgnoringTrailingBlanks) {
  PEnum* e = makeEnum(1, &list, 0, 0);
  EXPECT_EQ(e->parseValue("Fast   "), 9);
  EXPECT_EQ(e->parseValue("Fas"), kNoOption);
  EXPECT_TRUE(e->loadSetting(0, "Slow "));
  EXPECT_EQ(e->live, 5);
  EXPECT_EQ(e->settingText(0, 0), "Slow");
  EXPECT_STREQ(e->liveValueText(), "Slow");
}

TEST_F(EnumTest, AlsaDeviceWithOtherHwNumbersIsFound) {
  RuntimeChoiceList devices(8, 256);
  devices.append(-5, "Card A (hw:2,0) (ALSA)", "Card A");
  devices.append(3, "Card B (hw:1,0) (ALSA)", "Card B");
  PEnum* e = makeEnum(2, &devices, 1, kNoOption);
  testing::internal::CaptureStderr();
  // The list holds hw:2,0, so the exact match fails. The device is found with the hw numbers
  // disregarded, and a warning is printed. Without the (ALSA) ending even that finds nothing.
  EXPECT_EQ(e->parseValue("Card A (hw:1,0) (ALSA)"), -5);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Could not find exact match for \"Card A (hw:1,0) (ALSA)\""),
            std::string::npos);
  EXPECT_EQ(e->parseValue("Card A (hw:1,0)"), kNoOption);
  // Only digits on both sides of the comma are masked; a bare hw: and hw:4,a stay as they are.
  char text[] = "x hw:12,3 hw: hw:4,a hw:5,6";
  maskAlsaHwNumbers(text);
  EXPECT_STREQ(text, "x hw:*,* hw: hw:4,a hw:*,*");
}

TEST_F(EnumTest, MissingDeviceIsRememberedAndReturns) {
  RuntimeChoiceList devices(8, 256);
  devices.append(1, "Card A", "Card A");
  PEnum* e = makeEnum(3, &devices, 1, 1);
  e->loadSetting(0, "USB Mic");
  EXPECT_EQ(e->live, kNoOption);
  EXPECT_TRUE(e->notInList);
  EXPECT_STREQ(e->formatValue(0, e->live), "USB Mic (not detected)");
  EXPECT_EQ(e->settingText(0, 0), "USB Mic");
  devices.append(2, "USB Mic", "USB Mic");
  // The name kept from the setting is looked up again and now finds the appended device.
  e->setAllVariants();
  EXPECT_EQ(e->live, 2);
  EXPECT_FALSE(e->notInList);
}

TEST_F(EnumTest, RememberedEntryBeyondCount) {
  RuntimeChoiceList devices(4, 64);
  devices.append(1, "A", "Alpha");
  devices.append(2, "B", "Beta");
  // A count of 1 hides the second entry without erasing it, so value 2 is accepted and its text is
  // still found.
  devices.setCount(1);
  PEnum* e = makeEnum(4, &devices, 0, 1);
  EXPECT_TRUE(e->setValue(2));
  EXPECT_TRUE(e->notInList);
  EXPECT_STREQ(e->formatValue(0, 2), "Beta (not detected)");
}

TEST_F(EnumTest, TextsOfValues) {
  PEnum* fresh = makeEnum(5, nullptr, 0, kNoOption);
  EXPECT_STREQ(fresh->formatValue(0, kNoOption), "(No value selected)");
  EXPECT_STREQ(fresh->formatValue(0, 3), "ENUM INVALID");
  items[1].shown = 0;
  PEnum* e = makeEnum(6, &list, 0, 0);
  EXPECT_STREQ(e->formatValue(0, 9), "");
  // Floats are scaled by the range of 24: 0.5 x 24 = 12, and back, 5 / 24.
  EXPECT_EQ(e->fromFloat(0.5f), 12);
  EXPECT_EQ(e->fromFloat(-0.5f), -12);
  e->setValue(5);
  EXPECT_FLOAT_EQ(makeEnum(7, &list, 0, 5)->valueAsFloat(0), 5.0f / 24.0f);
}

TEST_F(EnumTest, OutsideValueFallsBackToDefault) {
  PEnum* e = makeEnum(8, &list, 0, 9);
  e->setValue(5);
  EXPECT_TRUE(e->setValue(77));
  EXPECT_EQ(e->live, 9);
  EXPECT_STREQ(e->rememberedKey, "");
  RuntimeChoiceList empty(4, 16);
  PEnum* none = makeEnum(9, &empty, 0, 1);
  // With an empty list there is no option to fall back to, so the value stays as it was.
  EXPECT_FALSE(none->setValue(77));
  EXPECT_EQ(none->live, 1);
}

TEST_F(EnumTest, ResetMenuResetsEvenOnSameChoice) {
  int resets = 0;
  int32_t reason = 0;
  model->hooks.resetMultibandStates = [&](int32_t why) {
    ++resets;
    reason = why;
  };
  model->setScopeRange(9, IndexRange{0, 0});
  PEnum* menu = makeEnum(kResetMenuId, &list, 0, 0);
  EXPECT_FALSE(menu->isSaved());
  menu->setWithWarning(0, 9);
  menu->setWithWarning(0, 9);
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(reason, kMultibandResetMenu);
  // An unknown value is refused here, where the enum of the previous test falls back to its
  // default.
  EXPECT_FALSE(menu->setValue(77));
  EXPECT_EQ(menu->live, 9);
}

TEST_F(EnumTest, WebRecordWithOptions) {
  ChoiceItem three[] = {{7, "abc", "abc"}};
  ChoiceList one(three);
  PEnum* e = makeEnum(10, &one, 0, 7);
  RemoteRequest request{2};
  int16_t out[32];
  int32_t pos = 0;
  e->appendChangedValue(&request, nullptr, out, &pos);
  ASSERT_EQ(pos, 10);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 1);  // one option
  EXPECT_EQ(out[7], 3);  // text length
  EXPECT_EQ(out[8], ('a' << 8) | 'b');
  EXPECT_EQ(out[9], 'c' << 8);
  pos = 0;
  e->appendChangedValue(&request, nullptr, out, &pos);
  EXPECT_EQ(pos, 0);
  // -9999 travels as its low 16 bits and a high word of -1; this enum has no list and still
  // accepts it.
  int32_t words[3] = {10, -9999 & 0xFFFF, -1};
  EXPECT_TRUE(makeEnum(11, nullptr, 1, 0)->applyRemoteValue(&request, words, 2, nullptr));
}

TEST_F(EnumTest, LanguageChoiceKeepsOptionTexts) {
  model->translations["Fast"] = "Schnell";
  PEnum* language = makeEnum(kLanguageChoiceId, &list, 0, 0);
  PEnum* other = makeEnum(12, &list, 0, 0);
  // Both enums share the items, so the language menu has to be checked first: the other one's
  // translation changes the texts for both.
  language->applyTranslation();
  EXPECT_STREQ(items[1].shownText(), "Fast");
  other->applyTranslation();
  EXPECT_STREQ(items[1].shownText(), "Schnell");
}

TEST_F(EnumTest, JsonIsEscaped) {
  ChoiceItem quoted[] = {{1, "a\"b", "say \"hi\""}};
  ChoiceList q(quoted);
  PEnum* e = makeEnum(13, &q, 0, 1);
  RemoteRequest request{0};
  std::string reply;
  e->writeJson(&request, reply);
  EXPECT_EQ(reply,
            ", \"value_text\": \"say \\\"hi\\\"\", \"value\": \"a\\\"b\", \"type\": \"enum\"");
}

}  // namespace

}  // namespace quillon
