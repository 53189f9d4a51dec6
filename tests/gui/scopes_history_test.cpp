/*
 * Checks the scrolling history graph and the azimuth picture at two levels: the planning and grid
 * functions are called directly against results worked out by hand, and the widgets are drawn into
 * a back buffer whose pixels are compared. The graph tests share a fixture holding the session,
 * model, history ring and parameter. They fill the ring by hand, report new entries through
 * addPending, call dataChanged and run a frame, in that order, before reading pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "fm/bs412/bs412_history.h"
#include "gui/scopes/azimuth_display.h"
#include "gui/scopes/bs412_display.h"
#include "params/displays/bs412.h"
#include "params/displays/status.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "processing/display/display_sources.h"
#include "text_fixture.h"

namespace quillon {
namespace {

// An entry covers width / entries pixels; count is the number of whole columns the pending entries
// fill, drawn the entries read for them. At half a pixel, three entries make 1.5 columns: one
// column is drawn from two entries and one entry stays pending. At two pixels, 2.5 entries fill
// five columns, which takes three entries because the half one has to be read too.
TEST(Bs412Columns, NewColumnsFromPendingEntries) {
  struct Case {
    const char* what;
    double pending;
    int32_t entries, width;
    bool full;
    int32_t write;
    int32_t count, drawn, start;
    double after;
  };
  const int32_t ring = Bs412History::kEntries;
  const Case cases[] = {
      // 180 s on 720 pixels: one entry a column.
      {"three entries at one pixel each", 3, 720, 720, false, 500, 3, 3, 497, 0},
      {"a fifth of an entry at two pixels", 0.2, 720, 1440, false, 500, 0, 0, 0, 0.2},
      {"two and a half at two pixels", 2.5, 720, 1440, false, 500, 5, 3, 497, 0},
      {"three at half a pixel", 3, 720, 360, false, 500, 1, 2, 498, 1},
      {"reads back across the ring's end", 3, 720, 720, false, 1, 3, 3, ring - 2, 0},
      {"a full redraw draws every entry", 0, 720, 720, true, 800, 720, 720, 80, 0},
  };
  for (const Case& c : cases) {
    const Bs412Columns got = planBs412Columns(c.pending, c.entries, c.width, c.full, c.write, ring);
    EXPECT_EQ(got.count, c.count) << c.what;
    EXPECT_EQ(got.drawn, c.drawn) << c.what;
    // When no column is due, start is not part of the result that is checked.
    if (c.count > 0) {
      EXPECT_EQ(got.start, c.start) << c.what;
    }
    EXPECT_NEAR(got.pendingAfter, c.after, 1e-9) << c.what;
  }
}

TEST(Bs412Grid, RowsAndTheirLevels) {
  struct Case {
    const char* what;
    bool bright, marked;
    uint32_t ground;
    std::vector<int32_t> levels;  // per row, -1 untouched
  };
  // Offset 1, spacing 3 over 9 rows: zero row 1, regular rows 4 and 7.
  const Case cases[] = {
      {"dark", false, false, 0xFF102030u, {-1, 85, -1, -1, 32, -1, -1, 32, -1}},
      {"marked rows one and two spacings down",
       false,
       true,
       0xFF000000u,
       {-1, 85, -1, -1, 64, -1, -1, 85, -1}},
      {"bright", true, false, 0xFFFFFFFFu, {-1, 85, -1, -1, 32, -1, -1, 32, -1}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> px(4 * 9, c.ground);
    drawBs412Grid(px.data(), 4, 9, 1, 3, c.bright, c.marked);
    for (int32_t y = 0; y < 9; ++y) {
      uint32_t expected = c.ground;
      if (c.levels[y] >= 0) {
        const auto l = static_cast<uint32_t>(c.levels[y]);
        expected = 0xFF000000u;
        for (int s : {16, 8, 0}) {
          // A level is a floor for each channel on a dark ground and 255 - level a ceiling on a
          // bright one. On 0x102030 a level of 32 lifts only red, from 0x10 to 0x20; on white a
          // level of 85 lowers each channel to 170.
          const uint32_t ch = (c.ground >> s) & 255u;
          expected |= (c.bright ? std::min(ch, 255u - l) : std::max(ch, l)) << s;
        }
      }
      EXPECT_EQ(px[y * 4 + 2], expected) << c.what << " row " << y;
    }
  }
}

// Half the width spans the second argument. At 20, ten units are 50 of the 100 pixels on a side,
// giving columns 50 and 150; at 10 the first step falls on the edge and no column results. At 1000
// a step is one pixel, so only the left edge and the centre stay free.
TEST(AzimuthGrid, ColumnsEveryTenUnits) {
  int32_t columns[400];
  EXPECT_EQ(AzimuthDisplay::gridColumns(200, 10.0f, columns, 400), 0);
  ASSERT_EQ(AzimuthDisplay::gridColumns(200, 20.0f, columns, 400), 2);
  EXPECT_EQ(columns[0], 50);
  EXPECT_EQ(columns[1], 150);
  const int32_t n = AzimuthDisplay::gridColumns(200, 1000.0f, columns, 400);
  std::vector<bool> grid(200, false);
  for (int32_t i = 0; i < n; ++i) grid[columns[i]] = true;
  for (int32_t x = 0; x < 200; ++x) EXPECT_EQ(grid[x], x != 0 && x != 100) << "column " << x;
}

// A graph on a back buffer over a small history ring.
struct HistoryWorld : text_test::TextWorld {
  explicit HistoryWorld(float span, bool bars = false) : model(new Model(&session)), history(4000) {
    session.model = model.get();
    theme.applyColors();
    buffer.resize(800, 200);
    buffer.resetDirty();
    param = new PBs412(model.get(), 8, 8, span, 950, nullptr, &history, bars, "History", "BsSpan",
                       nullptr, nullptr);
    param->finishConstruction();
    model->addItem(param, model->count());
  }
  // This body runs before model and history are destroyed, so the widgets that draw from them go
  // first. Each is detached from root before owned lets go of it.
  ~HistoryWorld() {
    for (auto& w : owned) root.removeChild(w.get(), true);
    owned.clear();
  }
  Bs412HistoryGraph& graph(Point size) {
    auto& g = make<Bs412HistoryGraph>({0, 0}, size, param);
    g.displaySize = size;
    frame();
    g.refreshActiveState();
    return g;
  }
  // The 100 rows match a graph 100 pixels high placed at the origin.
  std::vector<uint32_t> column(int32_t x) const {
    std::vector<uint32_t> c;
    for (int32_t y = 0; y < 100; ++y) c.push_back(pixel(x, y));
    return c;
  }

  // Declared before model, whose constructor takes its address: members are built in this order
  // and destroyed in reverse.
  InstanceSession session;
  std::unique_ptr<Model> model;
  Bs412History history;
  PBs412* param;
};

// With a column per entry, write position 1000 shows entries 280 to 999, and three more entries
// move that to 283 to 1002.
TEST(Bs412HistoryGraph, ScrollsAndDrawsOnlyTheNewColumns) {
  HistoryWorld w(180.0f);  // 720 entries over 720 pixels
  for (int32_t i = 0; i < w.history.entries; ++i) {
    // A slowly changing level so every column differs from its neighbours.
    w.history.series[kBs412LineA][i] = 0.5f + 0.4f * std::sin(0.05f * static_cast<float>(i));
    w.history.series[kBs412RangeLow][i] = 0.2f;
    w.history.series[kBs412RangeHigh][i] = 0.3f;
  }
  w.history.valid = 1;
  w.history.writePos = 1000;
  Bs412HistoryGraph& g = w.graph({720, 100});
  ASSERT_NE(g.image.pixels, nullptr);
  g.addPending(-1);
  g.dataChanged();
  w.frame();
  EXPECT_EQ(g.fullRedraw, 0);
  std::vector<std::vector<uint32_t>> before;
  for (int32_t x = 0; x < 720; ++x) before.push_back(w.column(x));

  // Less than a column of new data leaves the picture as it is.
  g.pending = 0.5;
  g.dataChanged();
  EXPECT_EQ(g.image.computed, 1);

  // The new columns are read back from the write position, 1003 - 3 = 1000, so it moves before the
  // redraw. Clearing pending drops the half entry set above, leaving exactly three columns due.
  w.history.writePos = 1003;
  g.pending = 0;
  g.addPending(3);
  g.dataChanged();
  EXPECT_EQ(g.image.computed, 0);
  w.frame();
  for (int32_t x = 0; x < 717; ++x) ASSERT_EQ(w.column(x), before[x + 3]) << "column " << x;
  // The three new columns show entries 1000..1002, which differ.
  EXPECT_NE(w.column(719), before[719]);
  EXPECT_EQ(g.pending, 0.0);
}

TEST(Bs412HistoryGraph, LineAtZeroDecibelsSitsOnItsRow) {
  HistoryWorld w(180.0f);
  for (int32_t i = 0; i < w.history.entries; ++i) w.history.series[kBs412LineA][i] = 1.0f;
  // Ink from these series in the rows checked below would fail the test.
  for (int32_t s : {kBs412LineB, kBs412RangeLow, kBs412RangeHigh})
    std::fill(w.history.series[s], w.history.series[s] + w.history.entries, 0.0f);
  w.history.valid = 1;
  w.history.writePos = 800;
  Bs412HistoryGraph& g = w.graph({720, 90});
  g.addPending(-1);
  g.dataChanged();
  w.frame();
  // 0 dB at H / 18 = 5 pixels: the line's ink lies across rows 4 and 5.
  const uint32_t ground = w.pixel(300, 40);
  bool inked = false;
  for (int32_t y = 0; y < 90; ++y) {
    const bool differs = w.pixel(300, y) != ground;
    // The grid: the zero row 5 and every ninth of the height below it.
    const bool gridRow = (y - 5) % 10 == 0;
    if (!gridRow && (y < 3 || y > 6)) {
      EXPECT_FALSE(differs) << "row " << y;
    }
    // Row 5 is also a grid row and would differ without the line, so row 4 has to prove that the
    // line was drawn.
    if (y == 4) inked |= differs;
  }
  EXPECT_TRUE(inked);
}

// The factor multiplies the duration and the result is clamped: 200 * 0.5 = 100 rises to 180,
// while 600 * 2 = 1200 passes unchanged.
TEST(Bs412Display, ZoomStaysWithinItsLimits) {
  struct Case {
    float from, factor, to;
  };
  for (const Case& c :
       {Case{86340.0f, 2.0f, 86340.0f}, Case{200.0f, 0.5f, 180.0f}, Case{600.0f, 2.0f, 1200.0f}}) {
    HistoryWorld w(c.from);
    auto& d = w.make<Bs412Display>({0, 0}, {400, 200}, w.param);
    d.zoom(c.factor);
    EXPECT_EQ(w.param->getValue(5), c.to) << c.from;
  }
}

TEST(Bs412Display, BypassGreysTheGraphAndNamesItself) {
  HistoryWorld w(300.0f);
  uint8_t bypass = 1;
  w.param->bypass = &bypass;
  w.param->affectedByBypass = true;
  auto& d = w.make<Bs412Display>({0, 0}, {400, 200}, w.param);
  w.frame();
  d.updateState();
  d.refreshCaption();
  EXPECT_EQ(d.graph.active, 0);
  EXPECT_EQ(d.caption.hidden, 0);
  EXPECT_EQ(d.caption.text, U"Bypass is on");
  // The parameter points at this flag, so the display picks up the change in the two calls below;
  // the caption then returns to the duration, 300 s as 5m.
  bypass = 0;
  d.updateState();
  d.refreshCaption();
  EXPECT_EQ(d.graph.active, 1);
  EXPECT_EQ(d.caption.text, U"5m");
}

// The azimuth picture: centre line and applied curve.
TEST(AzimuthDisplay, MissingCorrectionsKeepTheCurveInPlace) {
  InstanceSession session;
  auto model = std::make_unique<Model>(&session);
  session.model = model.get();
  StereoAnalysis source;
  source.peak = 1.0f;
  source.rate = 0.0f;  // no grid
  // Each point carries two entries, so 256 points supply 512, one per row of the picture.
  for (int32_t i = 0; i < 256; ++i) {
    StereoPoint& p = source.points[i];
    p.firstValid = p.secondValid = 0;
    // Entries 0..255 at +0.5, then missing: the curve stays at +0.5.
    p.second[0] = p.second[1] = i < 128 ? 0.5f : -20000.0f;
  }
  auto* p = new PAzimuth(model.get(), 8, 8, 20254, &source);
  p->finishConstruction();
  model->addItem(p, model->count());
  text_test::TextWorld w;
  w.theme.applyColors();
  w.buffer.resize(200, 512);
  auto& a = w.make<AzimuthDisplay>({0, 0}, {200, 512}, p);
  a.displaySize = {200, 512};
  w.frame();
  a.refreshActiveState();
  a.markStale();
  w.frame();
  const uint32_t ground = w.pixel(20, 300);
  // The centre column is the centre-line colour over the ground.
  EXPECT_NE(w.pixel(100, 300), ground);
  // The curve sits at column 150 above and below entry 256.
  for (int32_t y : {100, 400}) {
    EXPECT_NE(w.pixel(150, y), ground) << y;
    EXPECT_EQ(w.pixel(140, y), ground) << y;
    EXPECT_EQ(w.pixel(160, y), ground) << y;
  }
  for (auto& o : w.owned) w.root.removeChild(o.get(), true);
  w.owned.clear();
}

}  // namespace
}  // namespace quillon
