/*
 * Paints meter bars into plain memory and compares the pixels with spans and colours worked out in
 * the tests. The first tests drive the painting, tick and colour functions directly with fractions
 * of the bar; the later ones put readings into parameters and let the bar turn them into fractions
 * itself. In both groups the pixel buffer and theme are prepared first, then the bar's direction
 * and scale, and drawing comes last. Colours are handled in two forms, straight and premultiplied,
 * and a straight colour has to be converted before it is compared with a pixel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "gui/draw/canvas.h"
#include "gui/draw/gui_theme.h"
#include "gui/scopes/meter_bar.h"
#include "params/displays/meters.h"
#include "params/displays/status.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "scopes_meters_fixture.h"
#include "widget_fixture.h"

namespace quillon {
namespace {

// Straight colour to the canvas's premultiplied form, computed here from
// the rule c * (alpha + 1) >> 8 rather than taken from the code.
uint32_t pm(uint32_t c) {
  // The alpha passes through unchanged and only the three colour channels are scaled by it.
  const uint32_t a = c >> 24;
  uint32_t out = a << 24;
  // The +1 makes alpha 255 a multiplication by 256/256, so opaque colours come out unchanged. At
  // alpha 0x99 (153) a full channel gives 255 * 154 >> 8 = 153, equal to the alpha, as
  // premultiplied white should be.
  for (int s : {16, 8, 0}) out |= ((((c >> s) & 255u) * (a + 1)) >> 8) << s;
  return out;
}

// A translucent straight colour painted over an opaque premultiplied pixel.
uint32_t straightOver(uint32_t straight, uint32_t pixel) { return blendPixel(pm(straight), pixel); }

// Source-over of two straight colours in doubles, rounded to the nearest.
uint32_t mix(uint32_t x, uint32_t y) {
  // x lies on top of y. With x at alpha 0x99 over an opaque y, a is 153 and wy is 255 * 0.4 = 102,
  // so the result is opaque again and takes 60 % of x and 40 % of y.
  const double a = x >> 24, b = y >> 24;
  const double wy = b * (1.0 - a / 255.0);
  const double alpha = a + wy;
  uint32_t out = static_cast<uint32_t>(std::floor(alpha + 0.5)) << 24;
  for (int s : {16, 8, 0}) {
    // Dividing by the combined alpha brings the result back to straight form, so callers still
    // pass it through pm. At least one of the two colours must have a non-zero alpha.
    const double v = (a * ((x >> s) & 255u) + wy * ((y >> s) & 255u)) / alpha;
    out |= static_cast<uint32_t>(std::floor(v + 0.5)) << s;
  }
  return out;
}

// A bar on its own pixels, pre-filled with the display background.
struct PaintedBarWorld {
  // The colours are applied before the background is read from the palette. The canvas then
  // borrows the vector's storage, so the vector must keep its size; tests that want other contents
  // refill it in place.
  explicit PaintedBarWorld(int32_t w, int32_t h) : width(w), height(h), pixels(w * h) {
    theme.applyColors();
    bg = pm(theme.palette(meter_palette::kDisplayBackground));
    std::fill(pixels.begin(), pixels.end(), bg);
    canvas.pixels = pixels.data();
    canvas.stride = w;
    canvas.clip = Rect{0, w, 0, h};
  }
  uint32_t at(int32_t x, int32_t y) const { return pixels[y * width + x]; }
  uint32_t pal(int index) const { return theme.palette(index); }

  // Every pixel of row y in [x0, x1) (or of column x in [y0, y1)).
  void expectRow(int32_t y, int32_t x0, int32_t x1, uint32_t colour) const {
    // An empty range checks nothing, which lets a case switch off a span by giving it equal ends.
    // A failed ASSERT leaves only this helper, so the calling test carries on with its next row.
    for (int32_t x = x0; x < x1; ++x) ASSERT_EQ(at(x, y), colour) << "x " << x << " y " << y;
  }
  void expectColumn(int32_t x, int32_t y0, int32_t y1, uint32_t colour) const {
    for (int32_t y = y0; y < y1; ++y) ASSERT_EQ(at(x, y), colour) << "x " << x << " y " << y;
  }

  int32_t width, height;
  std::vector<uint32_t> pixels;
  widget_test::WidgetWorld world;
  GuiTheme& theme = world.theme;
  Canvas canvas;
  uint32_t bg = 0;
};

// Sets by hand the direction and scale fields that painting reads. The scale is borrowed, so it
// has to outlive the bar's drawing; null means a bar without ticks.
MeterBar& setUp(MeterBar& bar, bool vertical, bool inverted, const MeterScale* scale) {
  bar.vertical = vertical ? 1 : 0;
  bar.inverted = inverted ? 1 : 0;
  // Pixel rows count downwards while an upright meter grows upwards, so a plain vertical bar is
  // already reversed. Inverting it cancels that, and inverting a horizontal bar makes it start at
  // the right.
  bar.reversed = (vertical != inverted) ? 1 : 0;
  bar.noScale = scale == nullptr ? 1 : 0;
  bar.painter.axis = bar.vertical;
  // The side painter works across the bar, so its axis is the opposite of the main painter's.
  bar.sidePainter.axis = bar.vertical == 0 ? 1 : 0;
  bar.painter.scale = bar.sidePainter.scale = scale;
  return bar;
}

// Both colours are opaque, so pm leaves them as they are. They match what type 24 yields in the
// colour table below, which lets the parameter tests reuse them.
constexpr uint32_t kBar = 0xFF00D2FFu;
constexpr uint32_t kExcess = 0xFF00FF00u;

// The three ends cut the 100 pixels into bar, excess, background and limit, each starting where
// the one before stops. With meter 0.5 and excess 0.7 the excess shows only from 50 to 70, and a
// limit of 0.2 covers the last 20 pixels, from 80.
TEST(MeterBarPaint, HorizontalSpansFromTheLeft) {
  struct Case {
    const char* what;
    float meter, excess, limit;
    bool translucent;
    int32_t barEnd, excessEnd, limitFrom;
  };
  const Case cases[] = {
      {"meter alone", 0.5f, 0.0f, 0.0f, false, 50, 50, 100},
      {"excess beyond the meter", 0.5f, 0.7f, 0.0f, false, 50, 70, 100},
      {"excess equal to the meter", 0.5f, 0.5f, 0.0f, false, 50, 50, 100},
      {"limit from the right end", 0.25f, 0.0f, 0.2f, false, 25, 25, 80},
      {"rounded to the nearest pixel", 0.334f, 0.0f, 0.0f, false, 33, 33, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PaintedBarWorld w(100, 10);
    MeterBar bar(&w.world.context, nullptr);
    setUp(bar, false, false, nullptr);
    // After the two zeros come the meter, excess, limit, gate and median, each as a fraction, with
    // 0 leaving that part out.
    bar.paintBar(w.canvas, 100, 10, 0, 0, c.meter, c.excess, c.limit, 0, 0, c.translucent, kBar,
                 kExcess);
    // The first and last rows are enough to show that the spans cover the full thickness.
    for (int32_t y : {0, 9}) {
      w.expectRow(y, 0, c.barEnd, pm(kBar));
      w.expectRow(y, c.barEnd, c.excessEnd, pm(kExcess));
      w.expectRow(y, c.excessEnd, c.limitFrom, w.bg);
      w.expectRow(y, c.limitFrom, 100, straightOver(w.pal(meter_palette::kContrastMark), w.bg));
    }
  }
}

TEST(MeterBarPaint, TranslucentOverlapIsAStripeAlongTheTopEdge) {
  PaintedBarWorld w(100, 10);
  MeterBar bar(&w.world.context, nullptr);
  setUp(bar, false, false, nullptr);
  bar.paintBar(w.canvas, 100, 10, 0, 0, 0.5f, 0.7f, 0, 0, 0, true, kBar, kExcess);
  // Alpha 0x99 is 60 %, so the stripe is the bar colour mixed 60:40 with the background. The mix
  // is done on straight colours and only the result is premultiplied.
  const uint32_t stripe = pm(mix(0x9900D2FFu, w.pal(meter_palette::kDisplayBackground)));
  // nearest(0.2 x 10) = 2 rows over the shorter of the two bars.
  for (int32_t y : {0, 1}) w.expectRow(y, 0, 50, stripe);
  // Row 2 is the first below the stripe and has the plain bar colour. The overlap ends at pixel
  // 50, where the meter stops, so the excess beyond it has no stripe even in row 0.
  w.expectRow(2, 0, 50, pm(kBar));
  w.expectRow(0, 50, 70, pm(kExcess));
}

TEST(MeterBarPaint, VerticalMeterGrowsFromTheBottomWithLimitAndGateAtTheTop) {
  PaintedBarWorld w(8, 100);
  MeterBar bar(&w.world.context, nullptr);
  setUp(bar, true, false, nullptr);
  // The meter's 0.3 fills the lowest 30 rows, 70 to 100, and the limit's 0.15 the top 15. The
  // gate's 0.5 is measured across the bar: 4 of its 8 columns.
  bar.paintBar(w.canvas, 8, 100, 0, 0, 0.3f, 0, 0.15f, 0.5f, 0, false, kBar, kExcess);
  const uint32_t limit = straightOver(w.pal(meter_palette::kContrastMark), w.bg);
  // The gate block: nearest(0.1 x 100) rows at the top, its left half filled.
  for (int32_t x = 0; x < 4; ++x)
    w.expectColumn(x, 0, 10, straightOver(w.pal(meter_palette::kGateMark), limit));
  // The right half of the gate block stays at the limit colour. In the left half the gate is
  // blended over the limit, not over the background, so the limit has to be painted first.
  for (int32_t x = 4; x < 8; ++x) w.expectColumn(x, 0, 10, limit);
  for (int32_t x = 0; x < 8; ++x) {
    w.expectColumn(x, 10, 15, limit);
    w.expectColumn(x, 15, 70, w.bg);
    w.expectColumn(x, 70, 100, pm(kBar));
  }
}

TEST(MeterBarPaint, InvertedHorizontalMeterGrowsFromTheRight) {
  PaintedBarWorld w(100, 4);
  MeterBar bar(&w.world.context, nullptr);
  setUp(bar, false, true, nullptr);
  // A meter of 0.25 covers the last 25 pixels, from 75. The gate of 1.0 fills the whole thickness
  // of its 10-pixel block, so row 0 shows it.
  bar.paintBar(w.canvas, 100, 4, 0, 0, 0.25f, 0, 0, 1.0f, 0, false, kBar, kExcess);
  // The gate sits at the start when the bar is reversed.
  w.expectRow(0, 0, 10, straightOver(w.pal(meter_palette::kGateMark), w.bg));
  w.expectRow(0, 10, 75, w.bg);
  w.expectRow(0, 75, 100, pm(kBar));
}

TEST(MeterBarPaint, MedianMarkerStaysInsideTheBar) {
  struct Case {
    float median;
    bool vertical;
    int32_t halfWidth, start;
  };
  // The marker is twice its half width long and centred on the median: 0.5 gives 50 - 1 = 49. Near
  // the ends it is moved, not cut: 0.001 would start below 0 and is held at 0, and 0.999 is held
  // at 100 - 4 = 96.
  const Case cases[] = {
      {0.5f, false, 1, 49},
      {0.001f, false, 2, 0},
      {0.999f, false, 2, 96},
      {0.25f, true, 1, 74},  // measured from the bottom: 1 - 0.25
  };
  for (const Case& c : cases) {
    PaintedBarWorld w(c.vertical ? 6 : 100, c.vertical ? 100 : 6);
    MeterBar bar(&w.world.context, nullptr);
    setUp(bar, c.vertical, false, nullptr);
    bar.markerHalfWidth = c.halfWidth;
    // All the other fractions are 0, so the marker is the only thing that can differ from the
    // background.
    bar.paintBar(w.canvas, w.width, w.height, 0, 0, 0, 0, 0, 0, c.median, false, kBar, kExcess);
    const uint32_t mark = straightOver(w.pal(meter_palette::kContrastMark), w.bg);
    for (int32_t i = 0; i < 100; ++i) {
      const bool in = i >= c.start && i < c.start + 2 * c.halfWidth;
      const uint32_t got = c.vertical ? w.at(3, i) : w.at(i, 3);
      ASSERT_EQ(got, in ? mark : w.bg) << "median " << c.median << " at " << i;
    }
  }
}

TEST(MeterBarTicks, BoundariesOfTheScaleCarryTicks) {
  struct Case {
    const char* what;
    MeterScale scale;
    bool vertical;
    int32_t length;
    std::vector<int32_t> major, minor;
  };
  // Ticks sit at multiples of the steps, not at distances from the start. On the scale of 10 units
  // from 2 over 100 pixels, the value 6 lands at (6 - 2) * 10 = 40, and 3 and 9 land at 10 and 70;
  // along y the positions are mirrored, so 6 moves to 60. The two ends carry no tick. Without a
  // minor step nothing is drawn, not even majors, while without a major step every tick is a minor
  // one.
  const Case cases[] = {
      // -30 .. 0 dB: boundaries every 3 px, majors at -24, -18, -12, -6.
      {"dB along x",
       MeterScale(1, 30, -30, 6, 3),
       false,
       90,
       {18, 36, 54, 72},
       {9, 27, 45, 63, 81}},
      // Values fall downwards along y: 12 at the top.
      {"along y", MeterScale(0, 12, 0, 4, 2), true, 24, {8, 16}, {4, 12, 20}},
      {"range of one", MeterScale(0, 1, 0, 1, 1), false, 50, {}, {}},
      {"range of zero", MeterScale(0, 0, 0, 1, 1), false, 50, {}, {}},
      // A negative range counts from start + range.
      {"inverted", MeterScale(1, -4, 0, 2, 1), false, 40, {20}, {10, 30}},
      // A start off the minor steps: 3, 6 and 9 of 3..11 along x, 9, 6, 3
      // of 11..3 down y; 6 is major.
      {"start off the steps", MeterScale(0, 10, 2, 6, 3), false, 100, {40}, {10, 70}},
      {"start off the steps along y", MeterScale(0, 10, 2, 6, 3), true, 100, {60}, {30, 90}},
      // Negative values: -8 (major) and -4 of -11..-3.
      {"negative values", MeterScale(1, 10, -12, 8, 4), false, 100, {40}, {80}},
      {"no minor step", MeterScale(1, 30, -30, 6, 0), false, 90, {}, {}},
      {"no major step", MeterScale(1, 30, -30, 0, 10), false, 90, {}, {30, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PaintedBarWorld w(c.vertical ? 3 : c.length, c.vertical ? c.length : 3);
    BarPainter p;
    p.axis = c.vertical ? 1 : 0;
    p.scale = &c.scale;
    // No bar surrounds the painter here, so its axis, scale and rectangle are all given by hand
    // before it draws.
    p.setRect(w.width, w.height, 0, 0);
    p.drawTicks(w.canvas);
    // The whole line is compared, so a tick in a wrong place fails as surely as a missing one.
    std::vector<uint32_t> expected(c.length, w.bg);
    for (int32_t i : c.major) expected[i] = straightOver(0xCC666666u, w.bg);
    for (int32_t i : c.minor) expected[i] = straightOver(0x4C808080u, w.bg);
    for (int32_t i = 0; i < c.length; ++i)
      ASSERT_EQ(c.vertical ? w.at(1, i) : w.at(i, 1), expected[i]) << "at " << i;
  }
}

TEST(MeterColours, TypesGiveTheirColours) {
  widget_test::WidgetWorld world;
  GuiTheme& t = world.theme;
  t.applyColors();
  // The colours compared here are straight, so neither the palette entries nor the mixes go
  // through pm.
  const uint32_t bg = t.palette(meter_palette::kDisplayBackground);
  const uint32_t light = t.palette(meter_palette::kLightAccent),
                 main = t.palette(meter_palette::kMainAccent);
  struct Case {
    int32_t type;
    bool translucent;
    uint32_t colour, excess;
  };
  // The translucent flag changes the excess and leaves the bar colour alone: type 2 has green for
  // both without it, and a 60 % green over the background as its excess with it. Type 31 gives the
  // same pair either way, and types 36 and -2 get the background for both.
  const Case cases[] = {
      {0, false, t.palette(meter_palette::kNeutralFill), t.palette(meter_palette::kNeutralFill)},
      {16, false, 0xFFFF0000u, 0xFFFF0000u},
      {2, false, 0xFF00FF00u, 0xFF00FF00u},
      {25, false, 0xFF00D2FFu, 0xFF00D2FFu},
      {28, false, 0xFFFFFF00u, 0xFFFFFF00u},
      {35, false, 0xFFFF6400u, 0xFFFF6400u},
      {24, false, 0xFF00D2FFu, 0xFF00FF00u},
      {27, false, bg, main},
      {31, false, 0xFFFFFFFFu, mix(0x99FFFFFFu, bg)},
      {31, true, 0xFFFFFFFFu, mix(0x99FFFFFFu, bg)},
      {32, false, 0xFFFF6060u, 0xFFFF6060u},
      {36, false, bg, bg},
      {-2, false, bg, bg},
      {7, false, light, main},
      {33, false, light, main},
      // Types 4 and 20 are always translucent.
      {4, false, 0xFF00D2FFu, mix(0x9900D2FFu, bg)},
      {20, false, light, mix(0x99000000u | (light & 0xFFFFFFu), bg)},
      {2, true, 0xFF00FF00u, mix(0x9900FF00u, bg)},
  };
  for (const Case& c : cases) {
    // Starting from 1 instead of 0 makes an output that the call never writes differ from the
    // opaque colours listed.
    uint32_t colour = 1, excess = 1;
    meterColours(t, c.type, &colour, &excess, c.translucent);
    EXPECT_EQ(colour, c.colour) << "type " << c.type;
    EXPECT_EQ(excess, c.excess) << "type " << c.type;
  }
}

// ---- the bar over its parameters

using meters_test::MeterModel;

// Ties a bar to a parameter and fits it to the whole pixel buffer. The bar uses the world's
// context, so the world must be declared first and outlive it.
struct PlacedBar {
  PlacedBar(PaintedBarWorld& w, Parameter* p, bool vertical, bool inverted, const MeterScale* scale)
      : bar(&w.world.context, p) {
    setUp(bar, vertical, inverted, scale);
    bar.position = {0, 0};
    bar.size = {w.width, w.height};
    // Takes up the parameter's state as it is at this moment, so a test that switches the
    // parameter on later calls this again before it draws.
    bar.refreshActive();
  }
  MeterBar bar;
};

TEST(MeterBarDraw, SingleMeterValuesOnItsScale) {
  struct Case {
    const char* what;
    int32_t mode, range, start;
    float meter;
    int32_t lit;  // pixels from the anchor
  };
  // -6.02 dB on a 30 dB scale: 1 - 6.0206 / 30 of 100 pixels.
  const int32_t sixDb =
      static_cast<int32_t>(std::floor(100.0 * (1.0 + 20.0 * std::log10(0.5) / 30.0) + 0.5));
  // In dB mode 0.5 becomes 1 - 6.0206 / 30 = 0.799, or 80 of 100 pixels, while in plain mode 0.42
  // is already the fraction. Zero in dB, a negative reading and a NaN must all light nothing, and
  // 3.0 stops at the full length.
  const Case cases[] = {
      {"half scale in dB", 1, 30, -30, 0.5f, sixDb},
      {"silence in dB", 1, 30, -30, 0.0f, 0},
      {"no value on an inverted scale", 0, -12, 0, -1.0f, 0},
      {"no value", 0, 100, 0, -1.0f, 0},
      {"plain fraction", 0, 100, 0, 0.42f, 42},
      {"above full scale", 0, 100, 0, 3.0f, 100},
      {"not a number", 0, 100, 0, std::nanf(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeterModel m;
    auto* p = m.add(new PDisplayOne(m.model.get(), 8, 8, 900, c.mode, c.range, c.start, 6, 1,
                                    nullptr, 0, 1, 3, 13, 0, "Meter", ""));
    // The reading goes straight into the slot that drawing takes it from, so no audio has to run.
    p->committed[0].main = c.meter;
    PaintedBarWorld w(100, 4);
    // The direction follows the sign of the range here because the bar is given no scale, which
    // also keeps ticks out of the pixels compared below.
    PlacedBar placed(w, p, false, c.range < 0, nullptr);
    placed.bar.draw(w.canvas);
    // An inverted scale grows from the right end.
    for (int32_t x = 0; x < 100; ++x) {
      const bool lit = c.range < 0 ? x >= 100 - c.lit : x < c.lit;
      ASSERT_EQ(w.at(x, 1), lit ? pm(0xFF00D2FFu) : w.bg) << "x " << x;
    }
  }
}

TEST(MeterBarDraw, ZoneColoursFollowTheMeterValue) {
  struct Case {
    float meter;
    int zone;
  };
  // The value 0.8 still has the middle colour and 0.81 the high one, so the boundary itself
  // belongs to the lower zone.
  for (const Case& c : {Case{0.5f, meter_palette::kMeterLow}, Case{0.8f, meter_palette::kMeterMid},
                        Case{0.81f, meter_palette::kMeterHigh}}) {
    MeterModel m;
    auto* p = m.add(new PDisplayOne(m.model.get(), 8, 8, 900, 2, 100, 0, 25, 5, nullptr, 0, 1, 34,
                                    13, 0, "CPU", "%.1f %%"));
    p->committed[0].main = c.meter;
    PaintedBarWorld w(100, 4);
    PlacedBar placed(w, p, false, false, nullptr);
    placed.bar.draw(w.canvas);
    // The lowest reading lights 50 pixels, so the first pixel is inside the lit part in each case.
    EXPECT_EQ(w.at(0, 0), pm(w.pal(c.zone))) << c.meter;
  }
}

// A two-channel meter in green (type 2) at two levels of a 0..100 scale.
PDisplayTwo* stereoMeter(MeterModel& m, float first, float second) {
  // Levels are fractions of the bar, not scale values: 0.3 on the 0..100 scale lights 30 of 100
  // pixels.
  auto* p = m.add(
      new PDisplayTwo(m.model.get(), 8, 8, 901, 0, 100, 0, 25, 5, nullptr, 0, 1, 2, "Stereo"));
  p->count[0] = {2, 2};
  p->values[0][0].sent.main = first;
  p->values[0][1].sent.main = second;
  return p;
}

TEST(MeterBarDraw, TwoChannelsSplitTheThicknessWithASeparator) {
  MeterModel m;
  PDisplayTwo* p = stereoMeter(m, 0.3f, 0.6f);
  PaintedBarWorld w(100, 9);
  // Whatever an earlier frame left: the strips, the line and the
  // background between them are all painted again.
  std::fill(w.pixels.begin(), w.pixels.end(), 0x12345678u);
  PlacedBar placed(w, p, false, false, nullptr);
  // Keeps one strip per channel. One row of the nine goes to the separator and the other eight
  // split into two strips of 4 rows, with the line at row 4.
  placed.bar.combined = 0;
  placed.bar.draw(w.canvas);
  const uint32_t green = pm(0xFF00FF00u);
  for (int32_t y = 0; y < 4; ++y) {
    w.expectRow(y, 0, 30, green);
    w.expectRow(y, 30, 100, w.bg);
  }
  // The separator's colour is written in premultiplied form already, so it goes to blendPixel
  // without pm.
  w.expectRow(4, 0, 100, blendPixel(0xCC515151u, w.bg));
  for (int32_t y = 5; y < 9; ++y) {
    w.expectRow(y, 0, 60, green);
    w.expectRow(y, 60, 100, w.bg);
  }
}

// A frame paints every pixel of its bar whatever the frame before left
// there: the background where no span lands and the spans.
TEST(MeterBarDraw, EveryPixelIsPaintedOverAnEarlierFrame) {
  // A pixel the bar skips keeps this value and fails the comparison, which a buffer pre-filled
  // with the background would hide.
  constexpr uint32_t kJunk = 0x12345678u;
  struct Case {
    const char* what;
    int16_t colour;
    bool reversed;
    float meter, excess;
    int32_t barFrom, barTo, excessFrom, excessTo;
  };
  // Type 24: bar 00D2FF, excess 00FF00; type 4: translucent excess.
  const Case cases[] = {
      {"meter and excess", 24, false, 0.3f, 0.7f, 0, 30, 30, 70},
      {"excess under the meter", 24, false, 0.6f, 0.4f, 0, 60, 0, 0},
      {"from the right", 24, true, 0.25f, 0.5f, 75, 100, 50, 75},
      {"nothing lit", 24, false, 0.0f, 0.0f, 0, 0, 0, 0},
      {"excess alone", 24, false, 0.0f, 0.5f, 0, 0, 0, 50},
      {"beyond full scale", 24, false, 1.0f, 1.2f, 0, 100, 0, 0},
      {"translucent excess", 4, false, 0.3f, 0.7f, 0, 30, 30, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeterModel m;
    auto* p = m.add(new PDisplayOne(m.model.get(), 8, 8, 900, 0, 100, 0, 25, 5, nullptr, 0, 1,
                                    c.colour, 13, 0, "Meter", ""));
    p->committed[0].main = c.meter;
    p->committed[0].second = c.excess;
    const bool translucent = c.colour == 4;
    p->styleFlag = translucent ? 1 : 0;
    PaintedBarWorld w(100, 4);
    std::fill(w.pixels.begin(), w.pixels.end(), kJunk);
    // For a horizontal bar, inverting is the same as reversing, so the case's flag can be passed
    // as the inverted one.
    PlacedBar placed(w, p, false, c.reversed, nullptr);
    placed.bar.draw(w.canvas);
    const uint32_t bgStraight = w.pal(meter_palette::kDisplayBackground);
    const uint32_t excess = translucent ? pm(mix(0x9900D2FFu, bgStraight)) : pm(kExcess);
    for (int32_t y = 0; y < 4; ++y) {
      // The translucent look's stripe: a fifth of 4 rows, over the overlap.
      const uint32_t bar = translucent && y == 0 ? pm(mix(0x9900D2FFu, bgStraight)) : pm(kBar);
      // A fifth of 4 rows is 0.8, rounded to one, so only row 0 of the overlap has the mixed
      // colour. It equals the colour of the excess, and that row looks the same from 0 to 70.
      for (int32_t x = 0; x < 100; ++x) {
        uint32_t expected = w.bg;
        if (x >= c.excessFrom && x < c.excessTo) expected = excess;
        if (x >= c.barFrom && x < c.barTo) expected = bar;
        ASSERT_EQ(w.at(x, y), expected) << "x " << x << " y " << y;
      }
    }
  }
}

TEST(MeterBarDraw, CentreReferencedMeanTakesTheFurtherValue) {
  MeterModel m;
  auto* p = m.add(
      new PDisplayTwo(m.model.get(), 8, 8, 901, 0, 100, 0, 25, 5, nullptr, 0, 1, 27, "Balance"));
  p->count[0] = {2, 2};
  // The main readings average to 0.3, which is 0.2 from the middle; the second ones average to
  // 0.9, which is 0.4 away and therefore decides the band.
  p->values[0][0].sent.main = 0.2f;
  p->values[0][1].sent.main = 0.4f;
  p->values[0][0].sent.second = 0.8f;
  p->values[0][1].sent.second = 1.0f;
  PaintedBarWorld w(100, 4);
  PlacedBar placed(w, p, false, false, nullptr);
  placed.bar.combined = 1;
  placed.bar.centreColours = 1;
  placed.bar.draw(w.canvas);
  // Meter 0.5 in the background colour, excess 0.9 beyond it in the accent.
  w.expectRow(0, 0, 50, w.bg);
  // Type 27 has the background as its bar colour, so only the stretch from the middle to 0.9 is
  // visible.
  w.expectRow(0, 50, 90, pm(w.pal(meter_palette::kMainAccent)));
  w.expectRow(0, 90, 100, w.bg);
}

TEST(MeterBarDraw, ResamplerRateAndFilling) {
  struct Case {
    const char* what;
    int16_t kind;
    float ratio, fill, loopGain;
    int32_t from, to;
    int colour;
  };
  // One percent is 20 of the 80 pixels, counted from the middle at 40. A ratio of 0.995 reaches
  // back 10 pixels to 30; 1.03 would need 60 and stops at the end after 40. A filling of 1.0 is
  // half the bar. A loop gain of 2.0 is above the boost threshold and turns the whole bar red,
  // whatever the ratio.
  const Case cases[] = {
      {"3 % fast: half the bar towards the end", MeterBar::kRateReadout, 1.03f, 1, 1, 40, 80,
       meter_palette::kMainAccent},
      {"0.5 % slow: an eighth towards the start", MeterBar::kRateReadout, 0.995f, 1, 1, 30, 40,
       meter_palette::kLightAccent},
      {"half full", MeterBar::kFillReadout, 1, 1.0f, 1, 0, 40, meter_palette::kLightAccent},
      {"boosted", MeterBar::kRateReadout, 1.0f, 1, 2.0f, 0, 80, meter_palette::kAlertRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeterModel m;
    PResampleStatus* p = m.resampler(c.loopGain, c.ratio, c.fill);
    PaintedBarWorld w(80, 4);
    const MeterScale& scale =
        c.kind == MeterBar::kRateReadout ? resampleRateScale() : resampleFillScale();
    PlacedBar placed(w, p, false, false, &scale);
    // The same parameter feeds both readouts, so the kind has to be chosen before drawing,
    // together with the scale that belongs to it.
    placed.bar.readoutKind = c.kind;
    placed.bar.draw(w.canvas);
    const uint32_t fill = pm(w.pal(c.colour));
    for (int32_t x = 0; x < 80; ++x) {
      // Ticks are translucent, so the fill or background under them is settled first and each tick
      // is then blended over it. The boosted bar has none, and neither has the left end.
      uint32_t expected = x >= c.from && x < c.to ? fill : w.bg;
      // Rate ticks at -1, 0 and +1 %; filling ticks every 5 %, majors at 25 %.
      const bool tick = c.colour != meter_palette::kAlertRed &&
                        (c.kind == MeterBar::kRateReadout ? x % 20 == 0 : x % 4 == 0) && x > 0;
      if (tick) {
        const bool major = c.kind == MeterBar::kRateReadout || x % 20 == 0;
        expected = straightOver(major ? 0xCC666666u : 0x4C808080u, expected);
      }
      ASSERT_EQ(w.at(x, 2), expected) << "x " << x;
    }
  }
}

TEST(MeterBarDraw, InactiveBarsAndInactiveResamplersDrawNothing) {
  MeterModel m;
  // Built without the fixture's resampler helper, which would switch the mode on at once.
  auto* p = m.add(new PResampleStatus(m.model.get(), 8, 8, 963, "Resampler"));
  p->resampleMode = 0;
  PaintedBarWorld w(80, 4);
  std::fill(w.pixels.begin(), w.pixels.end(), 0x12345678u);
  PlacedBar placed(w, p, false, false, &resampleRateScale());
  EXPECT_FALSE(placed.bar.isActive());
  placed.bar.draw(w.canvas);
  // An inactive bar leaves the earlier pixels alone and does not even paint its background, unlike
  // an active one, which covers its whole area.
  EXPECT_EQ(w.at(40, 2), 0x12345678u);
  EXPECT_NE(placed.bar.stateMask & kStateGreyed, 0u);

  p->resampleMode = 1;
  // The greyed bar in the state mask is expected to clear once the bar has looked at the parameter
  // again.
  placed.bar.refreshActive();
  EXPECT_TRUE(placed.bar.isActive());
  EXPECT_EQ(placed.bar.stateMask & kStateGreyed, 0u);
  p->enabled = false;
  // No refresh comes before this check, so the answer has to follow the parameter's enabled flag
  // directly and not the state from the last refresh.
  EXPECT_FALSE(placed.bar.isActive());
}

}  // namespace
}  // namespace quillon
