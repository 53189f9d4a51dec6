/*
 * Checks the texts, label places and greyed or hidden states that the meter, resampler and
 * band-pass widgets derive from their parameters. Most tests build a MeterTextWorld, fill a
 * parameter's fields directly, place a widget on it with adopt and then call the widget's refresh
 * or update method themselves before reading the result. The parameter is thus the only input, and
 * the explicit refresh is what carries a later change of it to the widget. The label arithmetic is
 * also tested without a parameter, and one test compares drawn pixels with it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gui/scopes/band_pass_mini.h"
#include "gui/scopes/compact_meter.h"
#include "gui/scopes/level_display.h"
#include "gui/text/glyph_run.h"
#include "gui/text/number_label_cache.h"
#include "params/displays/meters.h"
#include "params/displays/status.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "scopes_meters_fixture.h"
#include "text_fixture.h"

namespace quillon {
namespace {

// Joins a model for the parameters with a text-capable widget world, so that one object holds both
// ends of a test. Tests that loop over cases make a new one per case, which keeps parameter state
// from leaking between rows.
struct MeterTextWorld : meters_test::MeterModel, text_test::TextWorld {
  using meters_test::MeterModel::add;
  MeterTextWorld() { theme.applyColors(); }
  ~MeterTextWorld() {
    // The root holds plain pointers to these widgets, so they are detached before owned destroys
    // them. The base classes are destroyed only after this body, so the root is still alive here.
    for (auto& w : owned) root.removeChild(w.get(), true);
    owned.clear();
  }
  // Takes a made widget under the root at a place and size, and runs a frame.
  template <class W>
  W& adopt(std::unique_ptr<W> made, Rect at) {
    // The reference is taken before the pointer is moved into owned; the widget itself stays where
    // it is, so the reference remains good until the world goes.
    W& w = *made;
    w.setPosition({at.x0, at.y0});
    // Rect lists x0, x1, y0, y1: {0, 300, 130, 190} gives a widget 300 wide and 60 high at (0,
    // 130).
    w.fixedSize = {at.x1 - at.x0, at.y1 - at.y0};
    owned.push_back(std::move(made));
    root.addChild(&w);
    w.updateVisibility();
    frame();
    return w;
  }
  // Makes a meter whose scale runs from start over range, with a major step of major. The number
  // 900 is fixed, so a test that needs a second parameter beside it gives that one another number,
  // as the stereo meter does with 901.
  PDisplayOne* meter(int32_t mode, int32_t range, int32_t start, int32_t major,
                     const char* format) {
    return add(new PDisplayOne(model.get(), 8, 8, 900, mode, range, start, major, 1, nullptr, 0, 1,
                               3, 13, 0, "Meter", format));
  }
};

// Widens byte by byte without decoding UTF-8, so it suits only ASCII expectations.
std::u32string u32(const char* s) { return std::u32string(s, s + std::strlen(s)); }

TEST(DbReadout, LabelsTheMajorBoundariesInside) {
  struct Case {
    const char* what;
    MeterScale scale;
    bool vertical;
    std::vector<int32_t> values;
  };
  // The labels are start + k x major strictly between the two ends: 0 + 25k below 100 gives 25, 50
  // and 75. A negative range counts down, so from 0 to -12 in steps of 6 only -6 lies inside. A
  // range of a single step has no inner boundary and gives an empty list.
  const Case cases[] = {
      // The ends (-30 and 0) lie on the readout's edges and carry no label.
      {"dB", MeterScale(1, 30, -30, 6, 2), false, {-24, -18, -12, -6}},
      {"filling", MeterScale(2, 100, 0, 25, 5), false, {25, 50, 75}},
      {"rate", MeterScale(2, 4, -2, 1, 1), false, {-1, 0, 1}},
      // Values fall downwards: the highest label first, at the top.
      {"vertical", MeterScale(0, 12, 0, 4, 2), true, {8, 4}},
      {"inverted", MeterScale(1, -12, 0, 6, 1), false, {-6}},
      {"one division", MeterScale(1, 1, 0, 1, 1), false, {}},
  };
  MeterTextWorld w;
  for (const Case& c : cases) {
    // Only the scale and the direction matter here, so no parameter is given. The scale is passed
    // by address; the case table outlives each readout.
    DbReadout r(&w.context, nullptr, nullptr, &c.scale, c.vertical);
    int32_t values[16];
    int32_t indexes[16];
    const int32_t n = r.labelledValues(values, indexes, 16);
    // Comparing whole vectors checks the count and the order as well as the values.
    EXPECT_EQ(std::vector<int32_t>(values, values + n), c.values) << c.what;
  }
}

TEST(DbReadout, LabelOffsetsStayInsideTheReadout) {
  struct Case {
    int32_t index, size, length, divisions, offset;
  };
  // The label is centred on index x length / divisions and then kept inside. For index 3 and size
  // 60 that is 75 - 30 = 45, but the last start that fits is 100 - 60 = 40. For size 120 that last
  // start would be -20, so the limit at 0 has to win over the one at the end.
  const Case cases[] = {
      {1, 10, 100, 4, 20},  // centred: 25 - 5
      {3, 11, 100, 4, 70},  // 75 - floor(5.5)
      {3, 60, 100, 4, 40},  // pushed back to end at the readout's end
      {1, 60, 100, 4, 0},   // never before the start
      {1, 120, 100, 4, 0},  // wider than the readout
      {2, 7, 90, 30, 3},    // 6 - floor(3.5)
  };
  for (const Case& c : cases)
    EXPECT_EQ(DbReadout::labelOffset(c.index, c.size, c.length, c.divisions), c.offset)
        << c.index << " " << c.size;
}

TEST(DbReadout, DrawsEachLabelInItsPlaceOnly) {
  MeterTextWorld w;
  PDisplayDbs* dbs = w.add(new PDisplayDbs(w.model.get(), 8, 8, 902, 30, -30, 6, 2, 0));
  auto& r = w.adopt(DbReadout::create(&w.context, dbs, nullptr, false), Rect{0, 300, 0, 30});
  ASSERT_EQ(r.size.x, 300);
  // Where each label must go, from the cached label sizes.
  std::vector<bool> inLabel(400, false);
  // Marks the columns each label may cover. The scale has 30 divisions from -30, so the index is v
  // + 30: -24 becomes index 6, centred on 6 x 300 / 30 = 60.
  for (int32_t v : {-24, -18, -12, -6}) {
    GlyphRun* run = w.context.fonts->labels->label(v, 1);
    const int32_t i = v + 30;
    const int32_t x = DbReadout::labelOffset(i, run->measuredWidth, 300, 30);
    for (int32_t k = x; k < x + run->measuredWidth; ++k) inLabel[k] = true;
  }
  // The corner serves as the background sample: the nearest label is centred on x 60, and the end
  // value -30 has no label there.
  const uint32_t ground = w.pixel(0, 0);
  std::vector<int32_t> inkColumns;
  for (int32_t x = 0; x < 300; ++x)
    for (int32_t y = 0; y < r.size.y; ++y)
      if (w.pixel(x, y) != ground) {
        EXPECT_TRUE(inLabel[x]) << "ink outside the labels at x " << x;
        inkColumns.push_back(x);
        // One inked pixel settles the column, so a misplaced column is reported once and not for
        // every row.
        break;
      }
  // Without this, a readout that drew nothing would pass the loop above.
  EXPECT_FALSE(inkColumns.empty());
}

// A device's report reaches the display as a change of the meter's values
// (its enabled state stays): the numbers give way to it then, and come
// back when it goes, as they do on a change of the enabled state.
TEST(DbReadout, SingleMeterErrorHidesTheNumbers) {
  MeterTextWorld w;
  PDisplayOne* p = w.meter(1, 30, -30, 6, "");
  p->deviceSlot = 2;
  auto& display = w.adopt(LevelDisplay::createOne(&w.context, p, false), Rect{0, 300, 0, 60});
  EXPECT_EQ(display.readout->hidden, 0);
  // Each pass uses just one of the two refresh calls, so that call alone must both hide the
  // numbers and bring them back. A pass ends with the report cleared, which gives the next one the
  // same starting state.
  for (const bool valueChange : {true, false}) {
    SCOPED_TRACE(valueChange ? "value change" : "enabled change");
    auto refresh = [&] {
      if (valueChange)
        display.readout->refreshValue();
      else
        display.readout->refreshActive();
    };
    std::snprintf(p->statusText, sizeof p->statusText, "%s", "No sound card");
    refresh();
    EXPECT_EQ(display.readout->hidden, 1);
    EXPECT_EQ(display.errorLook, 1);
    p->statusText[0] = '\0';
    refresh();
    EXPECT_EQ(display.readout->hidden, 0);
    EXPECT_EQ(display.errorLook, 0);
  }
}

TEST(CompactMeter, CaptionShowsTheErrorAndTheFormattedValue) {
  struct Case {
    const char* what;
    int32_t mode;
    const char* format;
    float raw;
    int32_t slot;
    const char* error;
    const char* value;
    bool valueShown, titleShown;
    // A buffer meter: its main value 1.0, its fill in the limit lane.
    bool statusCoded = false;
    float limit = -1.0f;
  };
  // In mode 2 the value is a fraction shown as a percentage (0.42 gives 42.0 %); in mode 0 it is
  // printed as it is. A negative reading leaves the value text empty but not hidden, whereas 0.0
  // is a real reading. With statusCoded the number comes from limit, so 0.375 gives 37.5 %
  // although main is 1.0. The error becomes the title for slot 3 but not for slot 13.
  const Case cases[] = {
      {"percent scale", 2, "%.1f %%", 0.42f, 13, "", "42.0 %", true, false},
      {"no reading", 2, "%.1f %%", -1.0f, 13, "", "", true, false},
      {"plain scale", 0, "%.2f", 0.5f, 13, "", "0.50", true, false},
      {"no format", 2, "", 0.42f, 13, "", "", false, false},
      {"error of a device", 2, "%.1f %%", 0.1f, 3, "Device lost", "10.0 %", true, true},
      {"error without a source", 2, "%.1f %%", 0.1f, 13, "Device lost", "10.0 %", true, false},
      {"buffer meter: its fill", 2, "%.1f %%", 1.0f, 13, "", "37.5 %", true, false, true, 0.375f},
      {"buffer meter, empty", 2, "%.1f %%", 1.0f, 13, "", "0.0 %", true, false, true, 0.0f},
      {"buffer meter without a buffer", 2, "%.1f %%", 1.0f, 13, "", "", true, false, true, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeterTextWorld w;
    PDisplayOne* p = w.meter(c.mode, 100, 0, 25, c.format);
    p->deviceSlot = c.slot;
    std::snprintf(p->statusText, sizeof p->statusText, "%s", c.error);
    p->committed[0].main = c.raw;
    p->statusCoded = c.statusCoded;
    p->committed[0].limit = c.limit;
    auto& m = w.adopt(CompactMeter::createOne(&w.context, p, false, false), Rect{0, 300, 0, 40});
    ASSERT_NE(m.caption, nullptr);
    m.refreshValue();
    EXPECT_EQ(m.caption->value.hidden == 0, c.valueShown);
    // A hidden text is not compared; the table's string has no meaning in such a row.
    if (c.valueShown) {
      EXPECT_EQ(m.caption->value.text, u32(c.value));
    }
    EXPECT_EQ(m.caption->title.hidden == 0, c.titleShown);
    if (c.titleShown) {
      EXPECT_EQ(m.caption->title.text, u32(c.error));
    }
  }
}

TEST(CompactMeter, VerticalBareAndTwoChannelMetersHaveNoCaption) {
  MeterTextWorld w;
  PDisplayOne* one = w.meter(1, 30, -30, 6, "%.1f");
  // The range of -12 from 0 runs downwards, which is what makes this meter's bar inverted below.
  auto* two = w.add(
      new PDisplayTwo(w.model.get(), 8, 8, 901, 1, -12, 0, 6, 1, nullptr, 0, 1, 27, "Stereo"));
  // The three meters are examined as constructed, without being placed or drawn. They are declared
  // after the world, so they are destroyed before the context they were made with.
  auto vertical = CompactMeter::createOne(&w.context, one, true, false);
  auto bare = CompactMeter::createOne(&w.context, one, false, true);
  auto pair = CompactMeter::createTwo(&w.context, two, true, false, false);
  EXPECT_EQ(vertical->caption, nullptr);
  EXPECT_EQ(bare->caption, nullptr);
  EXPECT_EQ(pair->caption, nullptr);
  // A vertical meter on a positive range grows from the bottom; an inverted
  // vertical one from the top.
  EXPECT_EQ(vertical->bar.reversed, 1);
  EXPECT_EQ(pair->bar.inverted, 1);
  EXPECT_EQ(pair->bar.reversed, 0);
  EXPECT_EQ(pair->bar.combined, 0);
  EXPECT_EQ(pair->bar.centreColours, 1);
  // Leaving out the caption does not switch off the bar's scale.
  EXPECT_EQ(bare->bar.noScale, 0);
}

TEST(ResampleReadout, TextsFollowTheResampler) {
  struct Case {
    const char* what;
    float loopGain, ratio, fill;
    const char* rateTitle;
    const char* rateValue;
    const char* fillValue;
    bool rateNumbersActive;
  };
  // The rate text is the ratio's distance from 1 in percent: 1.00005 gives 0.0050% and 0.99 gives
  // -1.0000%. The filling text is half of fill, so 1.0 reads 50% and 2.0 reads 100%. A loop gain
  // of 2 changes the rate title and turns off the rate numbers even though the ratio is exactly 1.
  const Case cases[] = {
      {"nominal", 1.0f, 1.00005f, 1.0f, "Resample rate", "0.0050%", "50%", true},
      {"slow", 1.0f, 0.99f, 0.5f, "Resample rate", "-1.0000%", "25%", true},
      {"boosted", 2.0f, 1.0f, 2.0f, "Resample rate (turbo mode)", "0.0000%", "100%", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeterTextWorld w;
    PResampleStatus* p = w.resampler(c.loopGain, c.ratio, c.fill);
    auto& panel =
        w.adopt(std::make_unique<ResamplePanel>(&w.context, p, false), Rect{0, 300, 0, 120});
    CompactMeter& rate = *panel.rate->meter;
    CompactMeter& fill = *panel.filling->meter;
    rate.refreshValue();
    fill.refreshValue();
    // The scale numbers are a widget of their own and are refreshed by their own call, apart from
    // the meter's.
    panel.rate->readout->refreshValue();
    ASSERT_NE(rate.caption, nullptr);
    EXPECT_EQ(rate.caption->title.text, u32(c.rateTitle));
    EXPECT_EQ(rate.caption->value.text, u32(c.rateValue));
    EXPECT_EQ(fill.caption->title.text, U"Buffer filling");
    EXPECT_EQ(fill.caption->value.text, u32(c.fillValue));
    EXPECT_EQ(panel.rate->readout->active != 0, c.rateNumbersActive);
    // The boost concerns the rate alone; the filling numbers stay active in every case.
    EXPECT_EQ(panel.filling->readout->active, 1);
  }
}

// The scale numbers follow their meter's state as it changes, not only as
// it was when they were made: the rate readout's numbers grey once the
// resampler boosts its rate (a change of the meter's values) and come back
// when it stops, and grey without resampling; a level display's numbers grey with their meter
// disabled (a change of its enabled state) and come back enabled.
TEST(DbReadout, FollowsItsMetersChanges) {
  MeterTextWorld w;
  PResampleStatus* p = w.resampler(1.0f, 1.0f, 1.0f);
  auto& panel =
      w.adopt(std::make_unique<ResamplePanel>(&w.context, p, false), Rect{0, 300, 0, 120});
  DbReadout& rate = *panel.rate->readout;
  ASSERT_EQ(rate.active, 1);
  // The boosted gain comes first because the readout starts active: this order shows the change to
  // grey and then the return. It also leaves gain 1.0 behind, so the inactive state checked after
  // the loop comes from the resample mode alone.
  for (const float loopGain : {2.0f, 1.0f}) {
    SCOPED_TRACE(loopGain);
    p->values[0] = loopGain;
    rate.refreshValue();
    const bool turbo = loopGain > 1.0f;
    EXPECT_EQ(rate.active, turbo ? 0 : 1);
    EXPECT_EQ((rate.stateMask & kStateGreyed) != 0, turbo);
  }
  p->resampleMode = 0;  // no resampling: the numbers have nothing to show
  rate.refreshValue();
  EXPECT_EQ(rate.active, 0);

  PDisplayOne* m = w.meter(1, 30, -30, 6, "");
  // Placed at y 130, below the resampler panel that ends at 120, since both stay under the same
  // root.
  auto& display = w.adopt(LevelDisplay::createOne(&w.context, m, false), Rect{0, 300, 130, 190});
  DbReadout& numbers = *display.readout;
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    m->enabled = enabled;
    numbers.refreshEnabled();
    EXPECT_EQ(numbers.active, enabled ? 1 : 0);
    EXPECT_EQ((numbers.stateMask & kStateGreyed) != 0, !enabled);
  }
}

TEST(BandPassMini, TextsFollowTheFiltersAndTheTransmitter) {
  struct Case {
    const char* what;
    int32_t high, low, transmitterLow, limits, kind;
    const char* lowText;
    const char* caption;  // null: hidden
  };
  // With limits 0 the low-pass text keeps the filter's own frequency and the caption names the
  // transmitter's, with kind 1 for AM and 2 for FM. With limits 1 the transmitter's 15000 replaces
  // 16000 in the text itself, so the caption has nothing to add and is hidden. Kind 0 hides it
  // too.
  const Case cases[] = {
      {"AM limit not followed", 30, 15000, 9000, 0, 1, "15000 Hz", "(AM: 9000 Hz)"},
      {"FM limit not followed", 30, 16000, 15000, 0, 2, "16000 Hz", "(FM: 15000 Hz)"},
      {"limit in use", 30, 16000, 15000, 1, 2, "15000 Hz", nullptr},
      {"no transmitter", 30, 16000, 15000, 0, 0, "16000 Hz", nullptr},
      // "%d Hz" of 123456789 needs 12 characters: cut to the 9 that fit.
      {"too long", 30, 123456789, 0, 0, 0, "123456789", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeterTextWorld w;
    auto* p = w.add(new PBandpassMini(w.model.get(), 8, 8, 964));
    p->setFilters(c.high, c.low, c.transmitterLow);
    p->setTransmitterLimit(c.limits, c.kind);
    auto& b = w.adopt(std::make_unique<BandPassMini>(&w.context, p, false), Rect{0, 400, 0, 30});
    b.updateCaption();
    EXPECT_EQ(b.highPassText.text, U"30 Hz");
    EXPECT_EQ(b.lowPassText.text, u32(c.lowText));
    EXPECT_EQ(b.caption.hidden == 0, c.caption != nullptr);
    if (c.caption != nullptr) {
      EXPECT_EQ(b.caption.text, u32(c.caption));
    }
  }
}

TEST(BandPassMini, GreysWithItsParameter) {
  MeterTextWorld w;
  auto* p = w.add(new PBandpassMini(w.model.get(), 8, 8, 964));
  auto& b = w.adopt(std::make_unique<BandPassMini>(&w.context, p, true), Rect{0, 400, 0, 30});
  // The last constructor argument selects the variant icon, a string of one character.
  EXPECT_EQ(b.icon.text, std::u32string(1, BandPassMini::kIconVariant));
  p->enabled = false;
  b.updateEnabled();
  // Greying has to reach the text parts as well as the outer widget. The casts give the list a
  // single element type, which the loop needs.
  for (Widget* t : {static_cast<Widget*>(&b), static_cast<Widget*>(&b.highPassText),
                    static_cast<Widget*>(&b.caption)})
    EXPECT_NE(t->stateMask & kStateGreyed, 0u);
  p->enabled = true;
  b.updateEnabled();
  EXPECT_EQ(b.lowPassText.stateMask & kStateGreyed, 0u);
}

}  // namespace
}  // namespace quillon
