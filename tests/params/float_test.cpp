/*
 * Checks how float parameter items turn slider positions, typed texts, saved settings and remote
 * records into values, and values back into display texts. Each fixture test registers its items
 * with the fixture's model and calls them directly, reading the outcome from `live`, from the
 * returned text or from the record words written. Plain items come from one helper that numbers
 * them; decibel, ratio, inverse and tilt items are built by hand with ids of their own. Two tests
 * run a second thread against the same calls, and the last one builds its own session and model.
 */
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "dsp/tilt.h"
#include "fixture.h"
#include "params/objects/float_params.h"
#include "params/objects/remote_request.h"

namespace quillon {

namespace {

class FloatTest : public ParamsFixture {
 protected:
  // `precision` is more than a digit count: its high bits can select a rounding mode, as
  // RoundingModes shows. `reciprocal` set to 1 gives the "/ 2.0" and "x 2.0" scale, and `factor`
  // multiplies the value for display only.
  PFloat* makeFloat(float lo, float hi, float curve, int32_t precision, const char* format,
                    float factor = 1.0f, uint8_t reciprocal = 0, float initial = 0.0f) {
    return add(new PFloat(model.get(), 8, 8, lo, hi, 1.0f, initial, curve, factor, nextId++,
                          TYPE_FLOAT, precision, "Key", nullptr, nullptr, "Level", format, 0,
                          reciprocal));
  }
  // Googletest builds a new fixture for each test, so the ids start at 1 again every time; within
  // a test each item made by the helper gets a different one.
  int32_t nextId = 1;
};

TEST_F(FloatTest, PositionCurves) {
  PFloat* linear = makeFloat(0, 100, 1, 0, "%.0f");
  EXPECT_FLOAT_EQ(linear->valueFromPosition(0.5f), 50.0f);
  EXPECT_FLOAT_EQ(linear->positionFromValue(50.0f), 0.5f);
  PFloat* power = makeFloat(0, 100, -4, 0, "%.0f");
  // The sign of a curve is dropped: -4 is kept as 4, so the middle of the slider gives 100 * 0.5^4
  // = 6.25.
  EXPECT_FLOAT_EQ(power->curve, 4.0f);
  EXPECT_FLOAT_EQ(power->valueFromPosition(0.5f), 6.25f);
  for (float curve : {8.0f, 20.0f}) {
    PFloat* steep = makeFloat(0, 100, curve, 0, "%.0f");
    for (float p : {0.05f, 0.1f, 0.3f, 0.6f, 0.9f}) {
      EXPECT_NEAR(steep->positionFromValue(steep->valueFromPosition(p)), p, 1e-5f)
          << curve << " " << p;
    }
  }
  // Curves above 5 open the slider's low end in square-root stages (two up
  // to 15, four beyond) before the power law; a curve of 5 is a plain power.
  auto expected = [](double p, double curve) {
    // In each stage k is 1 / t, so at p = t the root gives t again and the curve has no jump
    // there. The order counts, since a stage works on the result of the one before. With curve 8,
    // p = 0.01 becomes 0.25 * sqrt(0.04) = 0.05, then 0.75 * sqrt(0.05 * 4/3) = 0.194, and only
    // then is raised to the 8th power.
    auto stage = [&p](double t, double k) {
      if (p < t) p = t * std::sqrt(p * k);
    };
    if (curve > 15) {
      stage(0.125, 8);
      stage(0.25, 4);
    }
    if (curve > 5) {
      if (curve <= 15) stage(0.25, 4);
      if (curve > 15) stage(0.5, 2);
      stage(0.75, 4.0 / 3.0);
    }
    return 100.0 * std::pow(p, curve);
  };
  for (float curve : {5.0f, 8.0f, 20.0f}) {
    PFloat* item = makeFloat(0, 100, curve, 0, "%.0f");
    for (float p : {0.01f, 0.1f, 0.2f, 0.4f, 0.7f, 0.9f}) {
      const double value = expected(p, curve);
      // The tolerance is relative because the values span many decades; the 1e-9 keeps it above
      // zero in effect at the low end, where curve 5 at 0.01 gives just 1e-8.
      EXPECT_NEAR(item->valueFromPosition(p), value, 1e-5 * value + 1e-9) << curve << " " << p;
      // The inverse is fed the test's own value, not the item's, so matching errors in the two
      // directions cannot cancel out.
      EXPECT_NEAR(item->positionFromValue(static_cast<float>(value)), p, 2e-5f)
          << curve << " " << p;
    }
  }
}

TEST_F(FloatTest, ReciprocalScale) {
  PFloat* ratio = makeFloat(0.5f, 4, 1, 1, "%.1f", 1, 1);
  // Below 1 the scale counts by the reciprocal: 0.5 lies one unit under 1 (1 / 0.5 = 2) and 4 lies
  // three above it. That is a span of 4, or 40 steps of a tenth, with the value 1 a quarter of the
  // way up.
  EXPECT_FLOAT_EQ(ratio->stepCount(), 40.0f);
  EXPECT_FLOAT_EQ(ratio->positionFromValue(1.0f), 0.25f);
  EXPECT_STREQ(ratio->formatValue(0, 0.5f), "/ 2.0");
  EXPECT_STREQ(ratio->formatValue(0, 2.0f), "x 2.0");
  EXPECT_STREQ(ratio->formatValue(0, 1.0f), "1.0");
}

TEST_F(FloatTest, StepsAndUnits) {
  PFloat* p = makeFloat(0, 1, 1, 1, "%.1f %%", 100);
  // The display factor enters the step count: 0..1 is shown as 0..100 with one decimal, which
  // makes 1000 steps.
  EXPECT_FLOAT_EQ(p->stepCount(), 1000.0f);
  int16_t out[10];
  int32_t index = 0;
  // Straight after construction the units are still 1 and 10. The record written below carries
  // those that suit 1000 steps: 10, 10 and 100.
  EXPECT_EQ(p->stepUnit, 1);
  EXPECT_EQ(p->pageUnit, 10);
  static_cast<Parameter*>(p)->appendExtraValue(out, &index, 0);
  ASSERT_EQ(index, 10);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 10);
  EXPECT_EQ(out[2], 100);
  EXPECT_EQ(out[5], 1);   // dont_store_password
  EXPECT_EQ(out[8], -1);  // no linked text
  EXPECT_EQ(out[9], -1);

  // The step count spans the range from its minimum; the units follow the
  // count: 100 to 499 steps drag by one, from 500 on by five.
  struct Row {
    float lo, hi;
    float steps;
    int32_t step, drag, page;
  };
  // 20..120 tells the span (100) from the maximum (120); the other two rows sit on either side of
  // the change at 500 steps.
  for (const Row& r : {Row{20, 120, 100, 5, 1, 10}, Row{-250, 249, 499, 5, 1, 10},
                       Row{-250, 250, 500, 5, 5, 10}}) {
    PFloat* q = makeFloat(r.lo, r.hi, 1, 0, "%.0f Hz");
    EXPECT_FLOAT_EQ(q->stepCount(), r.steps) << r.lo << ".." << r.hi;
    int16_t units[10];
    int32_t at = 0;
    static_cast<Parameter*>(q)->appendExtraValue(units, &at, 0);
    EXPECT_EQ(units[0], r.step) << r.lo << ".." << r.hi;
    EXPECT_EQ(units[1], r.drag) << r.lo << ".." << r.hi;
    EXPECT_EQ(units[2], r.page) << r.lo << ".." << r.hi;
  }
}

TEST_F(FloatTest, SteppingSnapsToTheGrid) {
  // 100 steps of 1; a unit of 10 by forcing the units.
  struct Case {
    float start;
    int32_t count;
    float expected;
  };
  // The last four cases hold the ends: 3 less ten and 97 plus ten would leave the range and stop
  // at 0 and 100, and a value already at an end stays there.
  const Case cases[] = {{25, -1, 20}, {25, 1, 30}, {25.4f, 1, 35}, {24.6f, 1, 30},
                        {3, -1, 0},   {0, -1, 0},  {97, 1, 100},   {100, 1, 100}};
  PFloat* p = makeFloat(0, 100, 1, 0, "%.0f");
  p->refreshUnits();
  for (const Case& c : cases) {
    p->live = c.start;
    // Set after the refresh, since the unit that follows from 100 steps is 5, as the 20..120 row
    // above shows.
    p->stepUnit = 10;
    p->stepBy(0, c.count, 0);
    EXPECT_FLOAT_EQ(p->live, c.expected) << c.start << " " << c.count;
  }
  p->live = 50;
  // 0.504 of 0..100 is 50.4, so the value must neither move a step nor pick up the fraction.
  p->dragTo(0, 0, 0.504f);  // less than half a step
  EXPECT_FLOAT_EQ(p->live, 50.0f);
}

// The saver and the remote's workers take items' setting texts at the same
// time, each in its own area, copying each text as soon as it has it: each
// must get its own item's text, never the other thread's.
TEST_F(FloatTest, SettingTextsTakenOnTwoThreadsAtOnceStayTheirOwn) {
  PFloat* a = makeFloat(0, 100, 1, 2, "%.2f", 1, 0, 2.5f);
  PFloat* b = makeFloat(0, 100, 1, 2, "%.2f", 1, 0, 71.25f);
  constexpr int32_t kRounds = 100000;
  // Each call counts its mistakes in a variable of its own, which is read after the join, so plain
  // integers do. The two expected texts differ in every digit position, so a mixed text would
  // show.
  const auto take = [](PFloat* item, const char* expected, int32_t* wrong) {
    SettingTextArea area;
    for (int32_t i = 0; i < kRounds; ++i) {
      const std::string text = item->settingValueText(0, 0, area);
      if (text != expected) ++*wrong;
    }
  };
  int32_t wrongA = 0, wrongB = 0;
  std::thread other(take, b, "71.25", &wrongB);
  take(a, "2.5", &wrongA);
  other.join();
  EXPECT_EQ(wrongA, 0);
  EXPECT_EQ(wrongB, 0);
}

// A settings pass sets a value's display scale (an automatic band's factor)
// while a web reply formats the value: every text is the value under one of
// the two scales (under the thread sanitizer: no race on the scale).
TEST_F(FloatTest, DisplayScaleSetWhileATextIsFormattedGivesOneOfItsTexts) {
  PFloat* level = makeFloat(0, 100, 1, 2, "%.2f", 1, 0, 10.0f);
  std::atomic<bool> done{false};
  std::thread pass([&] {
    // The scale flips on every pass, so the formatting loop meets both values and the moments of
    // change between them.
    for (int32_t i = 0; !done.load(); ++i) level->setDisplayScale(i % 2 == 0 ? 2.0f : 1.0f);
  });
  int32_t wrong = 0;
  std::string last;
  for (int32_t i = 0; i < 20000; ++i) {
    const std::string text = level->formatValue(0, 10.0f);
    if (text != "10.00" && text != "20.00") {
      ++wrong;
      last = text;
    }
  }
  // Has to come before the join: the other thread leaves its loop only on this flag.
  done = true;
  pass.join();
  EXPECT_EQ(wrong, 0) << last;
  // The scale reaches the text (else this would check nothing).
  level->setDisplayScale(2.0f);
  EXPECT_STREQ(level->formatValue(0, 10.0f), "20.00");
}

TEST_F(FloatTest, SpecialTextsAndEntry) {
  PFloat* p = makeFloat(0, 10, 1, 1, "%.1f ms", 1, 0, 5);
  p->setLowSpecial("off", 0);
  EXPECT_FLOAT_EQ(p->lowThreshold, 0.0f);
  // A text that merely begins with the special text is taken for it.
  EXPECT_TRUE(p->setFromText(0, "offline", true));
  EXPECT_FLOAT_EQ(p->live, 0.0f);
  EXPECT_STREQ(p->formatValue(0, p->live), "off");
  // The saved form puts the number first and the special text in brackets, and parsing it gives
  // the number back.
  EXPECT_EQ(p->settingText(0, 0), "0 (off)");
  EXPECT_FLOAT_EQ(p->parseValue("0 (off)"), 0.0f);
  EXPECT_TRUE(p->setFromText(0, "2.5 ms", true));
  EXPECT_FLOAT_EQ(p->live, 2.5f);
  EXPECT_EQ(p->settingText(0, 0), "2.5");
  // 1e30 fits a float but lies far beyond the maximum of 10: it is refused, not cut to 10. An
  // empty text is refused as well.
  EXPECT_FALSE(p->setFromText(0, "1e30", true));
  EXPECT_FALSE(p->setFromText(0, "", true));
  EXPECT_FALSE(p->isInRange() == false);
  EXPECT_FALSE(p->setWithWarning(0, -1.0f));  // sign refused for minimum >= 0
  // A typed special text stands for its value, not for the number it reads as.
  p->setHighSpecial("max", 10);
  EXPECT_TRUE(p->setFromText(0, "max", true));
  EXPECT_FLOAT_EQ(p->live, 10.0f);
  PFloat* q = makeFloat(1, 10, 1, 1, "%.1f s", 1, 0, 5);
  q->setLowSpecial("auto", 1);
  EXPECT_TRUE(q->setFromText(0, "auto", true));  // read as a number it would be 0, out of range
  EXPECT_FLOAT_EQ(q->live, 1.0f);
}

TEST_F(FloatTest, SavedTextsPastAFloatAreRefused) {
  // A damaged settings file or a request: the value in force stays.
  PFloat* p = makeFloat(1, 1000, 5, 1, "%.1f : 1", 1, 0, 4);
  // The special text is itself a spelling of infinity, so the cases below must not reach 1000
  // through it. "INFINITY" is refused although it begins with "INF", unlike "offline" for "off"
  // above.
  p->setHighSpecial("INF", 1000);
  // 1e39 overflows a float, while 4.1e19 fits in one and must be refused all the same.
  for (const char* text : {"inf", "-inf", "nan", "-nan", "1e39", "-1e39", "4.1e19", "INFINITY"}) {
    p->loadSetting(0, text);
    EXPECT_FLOAT_EQ(p->live, 4.0f) << text;
    EXPECT_FLOAT_EQ(p->parseValue(text), 4.0f) << text;
  }
  // Numbers within reach still load, the special text too.
  p->loadSetting(0, "1000 (INF)");
  EXPECT_FLOAT_EQ(p->live, 1000.0f);
  p->loadSetting(0, "25.5");
  EXPECT_FLOAT_EQ(p->live, 25.5f);
}

TEST_F(FloatTest, DisplayPostProcessing) {
  // The "$" is not printed; it marks where trailing zeros are dropped, together with a bare
  // decimal point: "1.50" becomes "1.5" and "2.00" becomes "2".
  PFloat* ms = makeFloat(0, 10, 1, 2, "%.2f$ ms");
  EXPECT_STREQ(ms->formatValue(0, 1.5f), "1.5 ms");
  EXPECT_STREQ(ms->formatValue(0, 2.0f), "2 ms");
  PFloat* db = makeFloat(-10, 10, 1, 1, "%+.1f dB");
  // printf would give "-0.0" here. A value that rounds to zero loses its sign, and a space takes
  // the sign's place so the text keeps its width.
  EXPECT_STREQ(db->formatValue(0, -0.04f), " 0.0 dB");
  EXPECT_STREQ(db->formatValue(0, -0.5f), "-0.5 dB");
  // These texts stay free of exponents, where "%g" would write 1e-05.
  EXPECT_EQ(plainNumberText(0.00001), "0.00001");
  EXPECT_EQ(plainNumberText(1.5e-7), "0.00000015");
  EXPECT_EQ(plainNumberText(3e12), "3000000000000");
}

TEST_F(FloatTest, RoundingModes) {
  // Nice values: hundreds above 1000, fifties above 500, tens above 100,
  // fives above 50, units above 10, fifths above 5, tenths above 1.
  // Significant values: three digits from 100 on, tenths from 10 on.
  PFloat* nice = makeFloat(0, 100000, 1, 0x11000000, "%.1f");
  PFloat* significant = makeFloat(0, 100000, 1, 0x12000001, "%.1f");
  struct Row {
    PFloat* item;
    float value;
    const char* shown;
  };
  // Exact halves go up: 2345 becomes 2350 and 234.5 becomes 235, where printf's own rounding of
  // 234.5 to a whole number would give 234.
  for (const Row& r :
       {Row{nice, 1234, "1200.0"}, Row{nice, 777, "800.0"}, Row{nice, 345, "350.0"},
        Row{nice, 73, "75.0"}, Row{nice, 23.4f, "23.0"}, Row{nice, 7.3f, "7.4"},
        Row{nice, 3.14f, "3.1"}, Row{nice, 0.5f, "0.5"}, Row{significant, 12345, "12300.0"},
        Row{significant, 2345, "2350.0"}, Row{significant, 234.5f, "235.0"},
        Row{significant, 23.45f, "23.5"}, Row{significant, 5.55f, "5.6"}})
    EXPECT_STREQ(r.item->formatValue(0, r.value), r.shown) << r.value;
  PFloat* half = makeFloat(0, 10, 1, 0x10000002, "%.2f");
  EXPECT_EQ(half->decimals, 2);
  // This mode rounds to halves: 1.3 is nearer to 1.5 than to 1.0, and the two decimals are still
  // printed.
  EXPECT_STREQ(half->formatValue(0, 1.3f), "1.50");
  // Negative decimals borrow from the mode bits: 0x12000000 - 3 is 0x11FFFFFD, whose top byte
  // reads 0x11. Decoding must still find the significant mode with -3, so the top byte alone does
  // not settle the mode.
  PrecisionCode code = decodePrecision(0x12000000 - 3);
  EXPECT_TRUE(code.roundSignificant);
  EXPECT_EQ(code.decimals, -3);
}

TEST_F(FloatTest, FractionAndFloatEntry) {
  PFloat* p = makeFloat(-12, 12, 1, 1, "%.1f");
  // With a span set, the float form is a fraction of the range counted from the minimum: (6 + 12)
  // / 24 = 0.75, and back, 0.25 * 24 - 12 = -6.
  p->fractionSpan = 24;
  p->setValue(6);
  EXPECT_FLOAT_EQ(p->valueAsFloat(0), 0.75f);
  EXPECT_FLOAT_EQ(p->fromFloat(0.25f), -6.0f);
  PFloat* q = makeFloat(1, 10, 1, 1, "%.1f", 1, 0, 2);
  EXPECT_FALSE(q->setFromFloat(0.0f));  // 0 lies outside 1..10
}

TEST_F(FloatTest, JsonAndWebRecords) {
  PFloat* p = makeFloat(0, 10, 1, 1, "%.1f \"dB\"", 1, 0, 2);
  RemoteRequest request{2};
  std::string reply;
  p->writeJson(&request, reply);
  EXPECT_EQ(reply, ", \"value_text\": \"2.0 \\\"dB\\\"\", \"value\": \"2\", \"type\": \"float\"");

  int16_t out[64];
  int32_t pos = 0;
  RecordContext context;
  context.sendAll = true;
  p->appendChangedValue(&request, &context, out, &pos);
  EXPECT_EQ(out[0], 100);  // steps
  EXPECT_EQ(out[2], 20);   // current position
  EXPECT_EQ(out[6], 8);    // display text "2.0 "dB"" length
  // A remote record holds the item's id, a kind and the data; the count passed along leaves out
  // the id. Kind 1 carries a slider position as the raw bits of a float, hence the memcpy into an
  // integer word; 0.5 of 0..10 gives 5.
  int32_t drag[4] = {p->id, 1, 0, 0};
  float half = 0.5f;
  std::memcpy(&drag[2], &half, sizeof half);
  EXPECT_TRUE(p->applyRemoteValue(&request, drag, 3, nullptr));
  EXPECT_FLOAT_EQ(p->live, 5.0f);
  // Kind 3 carries a typed text: its length, then one character to a word.
  int32_t text[8] = {p->id, 3, 3, '7', '.', '5', 0, 0};
  EXPECT_TRUE(p->applyRemoteValue(&request, text, 5, nullptr));
  EXPECT_FLOAT_EQ(p->live, 7.5f);
  // The count of 3 covers the kind, the length and a single character, so reading must stop at the
  // words received: the text is "1".
  int32_t lying[4] = {p->id, 3, 5000, '1'};  // claims more characters than sent
  EXPECT_TRUE(p->applyRemoteValue(&request, lying, 3, nullptr));
  EXPECT_FLOAT_EQ(p->live, 1.0f);
  // Kind 98 brings the item back to 2, the value it was made with.
  int32_t reset[2] = {p->id, 98};
  EXPECT_TRUE(p->applyRemoteValue(&request, reset, 1, nullptr));
  EXPECT_FLOAT_EQ(p->live, 2.0f);
  EXPECT_TRUE(session.modified);
}

TEST_F(FloatTest, ShortTextCutsWithDots) {
  PFloat* p = makeFloat(0, 10, 1, 1, "%.1f ABCDEFGHIJK", 1, 0, 2);  // "2.0 ABCDEFGHIJK": 15
  int32_t length = 0;
  p->textWidth = 13;
  // At a width of 13 the text becomes nine characters and three dots, 12 in all. At 12 it is
  // simply cut after 12 characters, without dots.
  EXPECT_STREQ(p->shortText(5, &length), "2.0 ABCDE...");
  EXPECT_EQ(length, 12);
  p->textWidth = 12;
  EXPECT_STREQ(p->shortText(5, &length), "2.0 ABCDEFGH");
}

TEST_F(FloatTest, DbParameter) {
  PFloatDb* gain = add(new PFloatDb(model.get(), 8, 8, 0, 1, 1, 1, 1, 1, 1, 50, 1, "Gain", nullptr,
                                    nullptr, "Gain", "%+.1f dB"));
  EXPECT_TRUE(gain->wholeDbScale);
  EXPECT_TRUE(gain->zeroIsMinimum);
  // Zero has no level in dB, so the minimum of 0 is replaced by 1e-5, which is -100 dB; 0 itself
  // is shown as that floor.
  EXPECT_NEAR(gain->minimum, 1e-5f, 1e-7f);
  EXPECT_STREQ(gain->formatValue(0, 1.0f), " 0.0 dB");
  EXPECT_STREQ(gain->formatValue(0, 0.0f), "-100.0 dB");
  // A tenth of a step above the bottom still gives a true 0, not the 1e-5 that stands in as the
  // minimum.
  EXPECT_FLOAT_EQ(gain->valueFromPosition(0.1f / gain->stepCount()), 0.0f);
  EXPECT_FLOAT_EQ(gain->valueFromPosition(1.0f), 1.0f);
  // The typed number is read as dB: 10^(-6.0206 / 20) = 0.5.
  EXPECT_TRUE(gain->setFromText(0, "-6.0206", true));
  EXPECT_NEAR(gain->live, 0.5f, 1e-4f);
}

TEST_F(FloatTest, RatioInvertedAndTilt) {
  PFloatRev* ratio = add(new PFloatRev(model.get(), 8, 8, 1, 1000, 1, 1, 1, 1, 2, 1, "R", nullptr,
                                       nullptr, "Ratio", "%.1f$ : 1"));
  EXPECT_FLOAT_EQ(ratio->valueFromPosition(0), 1.0f);
  EXPECT_NEAR(ratio->valueFromPosition(1), 1000.0f, 0.1f);
  EXPECT_NEAR(ratio->positionFromValue(ratio->valueFromPosition(0.3f)), 0.3f, 1e-5f);
  EXPECT_STREQ(ratio->formatValue(0, 4.0f), "4 : 1");
  PFloatInvDisp* rise = add(new PFloatInvDisp(model.get(), 8, 8, 0, 1, 1, 0.5f, 1, 1, 1, 3, 4, "T",
                                              nullptr, nullptr, "Rise", "%.4f s (%.0f Hz)"));
  // The second place shows the reciprocal: 1 / 0.5 s = 2 Hz.
  EXPECT_STREQ(rise->formatValue(0, 0.5f), "0.5000 s (2 Hz)");
  PTilt* tilt =
      add(new PTilt(model.get(), 8, 8, 5, 1, 5, 4, 0, "Tilt", nullptr, nullptr, "Tilt", "%s"));
  // Setting -1 first means the 5 read below comes from setting 0, not from construction. 5 is the
  // value that stands for "DISABLED".
  tilt->setValue(-1);
  tilt->setValue(0);
  EXPECT_FLOAT_EQ(tilt->live, 5.0f);
  EXPECT_STREQ(tilt->formatValue(0, 5.0f), "DISABLED");
  // The value is in seconds and shown in microseconds with thousands separators; the two escaped
  // bytes are the micro sign in UTF-8.
  EXPECT_STREQ(tilt->formatValue(0, -0.0012f), "-1,200 \xC2\xB5s");
  EXPECT_STREQ(tilt->formatValue(0, -4.5f), "-4,500,000 \xC2\xB5s");
  // The middle of the slider is the disabled position, and the bottom end is -5 ms.
  EXPECT_FLOAT_EQ(tilt->valueFromPosition(0.5f), 5.0f);
  EXPECT_NEAR(tilt->valueFromPosition(0.0f), -0.005f, 1e-6f);
  EXPECT_NEAR(tilt->positionFromValue(tilt->valueFromPosition(0.8f)), 0.8f, 1e-5f);
  Tilt filter;
  PTilt* withFilter = add(new PTilt(model.get(), 8, 8, 5, 1, 5, 5, 0, "Tilt2", nullptr, nullptr,
                                    "Tilt", "%s / %s", &filter));
  EXPECT_STREQ(withFilter->formatValue(0, 5.0f), "DISABLED / DISABLED");
  // A two-part format registered before any filter exists.
  PTilt* noFilter = add(
      new PTilt(model.get(), 8, 8, 5, 1, 5, 6, 0, "Tilt3", nullptr, nullptr, "Tilt", "%s / %s"));
  // Without a filter to ask, the second place repeats the item's own text.
  EXPECT_STREQ(noFilter->formatValue(0, -0.0012f), "-1,200 \xC2\xB5s / -1,200 \xC2\xB5s");
}

TEST_F(FloatTest, LinkedDisplayAndDefaults) {
  PFloat* a = makeFloat(0, 10, 1, 1, "%.1f", 1, 0, 2);
  PFloat* b = makeFloat(0, 10, 1, 1, "%.1f", 1, 0, 3);
  PFloat* c = makeFloat(0, 10, 1, 1, "%.1f", 1, 0, 4);
  PFloat* shown = makeFloat(0, 10, 1, 1, "%.1f %.1f %.1f %.1f", 1, 0, 1);
  shown->linkDisplay(b, c, a, 0.25f, 0.4f, false);
  // The first place shows the item linked third (2.0) and the second this item's own value; the
  // last two are worked out from the links with the weights 0.25 and 0.4.
  EXPECT_STREQ(shown->formatValue(0, 1.0f), "2.0 1.0 1.5 3.2");
  shown->setDefaultValue(7);
  EXPECT_FLOAT_EQ(shown->defaultValue, 7.0f);
  // A new default leaves the value in force alone; only the default changes, with bit 11 marking
  // it.
  EXPECT_FLOAT_EQ(shown->live, 1.0f);
  EXPECT_TRUE(shown->valueChanged.test(11));
}

TEST(FmHiss, TouchMarksChangedOnNewData) {
  InstanceSession session;
  Model model(&session);
  uint8_t fresh = 0;
  // The item keeps a pointer to the flag, so `fresh` is declared before it and outlives it, as the
  // session and the model do.
  PFmHiss hiss(&model, 8, 8, 20400, &fresh);
  hiss.touchView(0);
  EXPECT_FALSE(hiss.valueChanged.test(3));
  fresh = 1;
  hiss.touchView(0);
  // Touching the view takes the flag back to 0, so one arrival of data is reported once.
  EXPECT_EQ(fresh, 0);
  EXPECT_TRUE(hiss.valueChanged.test(3));
}

}  // namespace

}  // namespace quillon
