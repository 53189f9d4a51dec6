#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "dsp/fft.h"
#include "gui/draw/canvas.h"
#include "gui/scopes/peq_editor.h"
#include "gui/shell/back_buffer.h"
#include "gui/toolkit/input_state.h"
#include "params/displays/peq_param.h"
#include "params/model/instance_session.h"
#include "params/tree/param_ids.h"
#include "processing/display/old_samples.h"
#include "processing/display/sources.h"
#include "support/band_level.h"
#include "widgets_model_world.h"

namespace quillon {
namespace {

constexpr PeqColours kColours{0xFF000000u, 0x54FFFFFFu, 0x33FFFFFFu, 0x19FFFFFFu, 0xFF00D2FFu};

// The grid's rows for R levels on a picture H high, from the line formula
// in double precision.
std::vector<std::pair<int, int>> expectedLevelRows(int range, int height, bool unipolar) {
  std::vector<std::pair<int, int>> rows;
  for (int k = unipolar ? 1 : 1 - range; k <= range - 1; ++k) {
    const double f = unipolar ? 1.0 - double(k) / range : 0.5 + 0.5 * double(k) / range;
    const int r = static_cast<int>(0.5 + (height - 1) * f);
    if (r <= 1) continue;
    if (r >= height - 1) break;
    rows.emplace_back(k, r);
  }
  return rows;
}

TEST(PeqGrid, BlendOfOneLinePixel) {
  // 0x54 white over opaque black: 255 * 85 / 256 per colour channel,
  // alpha stays opaque.
  EXPECT_EQ(blendGridPixel(0xFF000000u, 0x54FFFFFFu), 0xFF545454u);
  EXPECT_EQ(blendGridPixel(0xFF000000u, 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(blendGridPixel(0x00000000u, 0x33FFFFFFu), 0x33333333u)
      << "over the transparent picture of the spectrum form";
}

// R = 9 bipolar: lines at k = -8 .. 8, k = 0 major, +-6 medium; unipolar
// k = 1 .. 8 with k = 5 medium.
TEST(PeqGrid, LevelLines) {
  constexpr int W = 40;
  struct Case {
    int height;
    bool unipolar;
    size_t lines;
  };
  // A picture of 5 rows ends the grid at its last row at once (unipolar)
  // or after the middle line (bipolar).
  for (const Case& c :
       {Case{101, false, 17}, Case{101, true, 8}, Case{5, true, 0}, Case{5, false, 0}}) {
    const int H = c.height;
    std::vector<uint32_t> px(W * H, kColours.background);
    drawPeqLevelGrid(px.data(), W, H, 9, c.unipolar, kColours);
    const auto rows = expectedLevelRows(9, H, c.unipolar);
    if (c.lines != 0) {
      EXPECT_EQ(rows.size(), c.lines);
    }
    std::vector<uint32_t> expected(H, kColours.background);
    for (auto [k, r] : rows) {
      const uint32_t colour = k == 0                          ? kColours.gridMajor
                              : k % (c.unipolar ? 5 : 6) == 0 ? kColours.gridMedium
                                                              : kColours.gridMinor;
      expected[r] = blendGridPixel(expected[r], colour);  // lines on one row add up
    }
    const std::string at = (c.unipolar ? "unipolar H " : "bipolar H ") + std::to_string(H);
    for (int y = 0; y < H; ++y) {
      EXPECT_EQ(px[y * W], expected[y]) << at << " row " << y;
      EXPECT_EQ(px[y * W + W - 1], px[y * W]) << "a line spans the width";
    }
  }
  // No picture: nothing is drawn and nothing read.
  drawPeqLevelGrid(nullptr, W, 101, 9, false, kColours);
  drawPeqFrequencyGrid(nullptr, W, 101, kColours);
}

// The frequency lines at their columns, weighted by decade and half decade.
TEST(PeqGrid, FrequencyLines) {
  constexpr int H = 4;
  // At 43 columns 20 kHz falls on the last column, which ends the grid.
  for (int W : {600, 43}) {
    std::vector<uint32_t> px(W * H, kColours.background);
    drawPeqFrequencyGrid(px.data(), W, H, kColours);
    std::vector<uint32_t> expected(W, kColours.background);
    for (int decade = 10; decade <= 10000; decade *= 10)
      for (int m = 2; m <= 10 && m * decade <= 20000; ++m) {
        const int hz = m * decade;
        const int c = static_cast<int>(W * std::log(hz / 10.0) / std::log(2400.0) + 0.5);
        if (c < 2) continue;
        if (c >= W - 1) break;
        const uint32_t colour = hz == 100 || hz == 1000 || hz == 10000 ? kColours.gridMajor
                                : hz == 50 || hz == 500 || hz == 5000  ? kColours.gridMedium
                                                                       : kColours.gridMinor;
        expected[c] = blendGridPixel(expected[c], colour);  // lines on one column add up
      }
    for (int x = 0; x < W; ++x) EXPECT_EQ(px[x], expected[x]) << W << " column " << x;
    for (int x = 0; x < W; ++x) EXPECT_EQ(px[3 * W + x], px[x]) << "lines run the whole height";
  }
}

// Rows of values: +R at the top, -R (or 0) at the bottom; beyond the range
// and not-a-number clamp to the picture.
TEST(PeqGrid, RowsOfValues) {
  struct Case {
    float value;
    bool unipolar;
    float row;
  };
  for (const Case& c :
       {Case{9.0f, false, 0.0f}, Case{0.0f, false, 50.0f}, Case{-4.5f, false, 75.0f},
        Case{20.0f, false, 0.0f}, Case{-20.0f, false, 99.0f}, Case{4.5f, true, 50.0f},
        Case{0.0f, true, 99.0f}, Case{NAN, false, 0.0f}}) {
    EXPECT_FLOAT_EQ(peqRow(c.value, 9.0f, 100, c.unipolar), c.row) << c.value;
  }
}

// Over the bars the curve gets a one-pixel shadow of the background right
// below it; a full coverage is the opaque curve colour.
TEST(PeqGrid, ShadowBelowTheCurve) {
  constexpr int W = 3, H = 4;
  float layer[W * H] = {0.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  resolveShadowed(layer, W, H, kPeqCurveOverBars, 1.0f, 0xFF000000u);
  uint32_t px[W * H];
  std::memcpy(px, layer, sizeof px);
  EXPECT_EQ(px[0], 0u) << "above the curve";
  EXPECT_EQ(px[3], 0xFF80FF60u);
  EXPECT_EQ(px[6], static_cast<uint32_t>(255 * 4 / 10) << 24) << "the shadow: 0.4 of the coverage";
  EXPECT_EQ(px[9], 0u) << "one pixel deep";
  for (int y = 0; y < H; ++y) EXPECT_EQ(px[y * W + 1], 0u) << "an empty column stays empty";
  EXPECT_EQ(px[2] >> 24, 127u) << "half a coverage: half the alpha";
}

// The pointer's point: the index rounds the fraction times N and is
// clamped; the value is +R at the top, 0 or -R at the bottom.
TEST(PeqEditorInput, PointUnderThePointer) {
  constexpr int N = 64;
  const Point graph{256, 100};
  struct Case {
    Point at;
    bool unipolar;
    int index;
    float value;
  };
  for (const Case& c : {Case{{0, 0}, false, 0, 9.0f}, Case{{256, 100}, false, N - 1, -9.0f},
                        Case{{300, 50}, false, N - 1, 0.0f}, Case{{-5, 25}, false, 0, 4.5f},
                        Case{{128, 0}, true, 32, 9.0f}, Case{{128, 100}, true, 32, 0.0f},
                        Case{{2, 50}, true, 1, 4.5f}}) {
    const PeqPoint p = peqPointAt(c.at, graph, N, 9.0f, c.unipolar);
    EXPECT_EQ(p.index, c.index) << c.at.x << "," << c.at.y;
    EXPECT_FLOAT_EQ(p.value, c.value) << c.at.x << "," << c.at.y;
  }
}

TEST(PeqEditorInput, OnePointCurve) {
  const PeqPoint p = peqPointAt({90, 0}, {100, 100}, 1, 9.0f, false);
  EXPECT_EQ(p.index, 0);
  EXPECT_FLOAT_EQ(p.value, 9.0f);
  EXPECT_EQ(peqPointAt({10, 10}, {100, 100}, 0, 9.0f, false).index, -1) << "no points";
}

TEST(PeqEditorInput, FrequencyAxis) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f Hz", static_cast<double>(peqFrequencyAt(1.0f)));
  EXPECT_STREQ(text, "24000 Hz") << "a graph of width 0 reads the top of the axis";
  EXPECT_NEAR(peqFrequencyAt(1.0f), 23999.98f, 0.05f);
  EXPECT_NEAR(peqFrequencyAt(0.0f), 10.0f, 1e-4f);
  EXPECT_NEAR(peqFrequencyAt(0.5f), 10.0 * std::sqrt(2400.0), 0.01);
  EXPECT_NEAR(peqColumn(1000.0f, 600), 600.0 * std::log(100.0) / std::log(2400.0), 1e-3);
}

// The curve's analysis sources replaced for one test, and given back.
struct SourcesFor {
  SourcesFor(PPeq* p, CurveAnalyser* a, CurveAnalyser* b)
      : p(p), savedA(p->analyserA), savedB(p->analyserB) {
    p->analyserA = a;
    p->analyserB = b;
  }
  ~SourcesFor() {
    p->analyserA = savedA;
    p->analyserB = savedB;
  }
  PPeq* p;
  CurveAnalyser* savedA;
  CurveAnalyser* savedB;
};

struct PeqWorld : widgets_test::ModelWorld {
  PeqWorld() { theme.applyColors(); }
  PPeq* curve(int32_t id = PARAM_equalizer_peq) {
    auto* p = dynamic_cast<PPeq*>(param(id));
    EXPECT_NE(p, nullptr);
    return p;
  }
  // An editor of 4 pixels per point (or its least width).
  PeqEditor& editor(PPeq* p) {
    PeqEditor& e = make<PeqEditor>({10, 10}, {4 * p->pointCount, 100}, p);
    frame();
    return e;
  }
  // The pointer position of a point and value in the editor's graph.
  Point at(PeqEditor& e, int32_t index, float value, float range, bool unipolar) {
    const float gy = unipolar ? 1.0f - value / range : 0.5f * (1.0f - value / range);
    const int32_t n = curveOf(e)->pointCount;
    return {
        e.childrenOrigin.x + static_cast<int32_t>(std::lround(double(index) * e.contentSize.x / n)),
        e.childrenOrigin.y + static_cast<int32_t>(std::lround(gy * e.contentSize.y))};
  }
  static PPeq* curveOf(PeqEditor& e) { return e.curve(); }
};

// A fast drag writes every point it skips on the straight line between
// the two; a drag that stays on one point writes only that one.
TEST(PeqEditorInput, FastDragFillsTheSkippedPoints) {
  PeqWorld w;
  PPeq* p = w.curve();
  ASSERT_GT(p->pointCount, 12);
  const float range = static_cast<float>(p->live->displayRange);
  PeqEditor& e = w.editor(p);
  ASSERT_TRUE(e.active) << "the equaliser curve is shown";
  std::vector<float> before(p->live->points, p->live->points + p->pointCount);

  const Point start = w.at(e, 10, 6.0f, range, false);
  const Point end = w.at(e, 3, -3.0f, range, false);
  w.pointerAt(start, Msg::PointerMove);
  w.pointerAt(start, Msg::LeftPress);
  ASSERT_TRUE(e.pressActive());
  EXPECT_TRUE(inputState().pointerHeld) << "the editor captures the pointer";
  const float b = p->live->points[10];
  w.pointerAt(end, Msg::LeftDrag);
  const float c = p->live->points[3];
  EXPECT_NEAR(b, 6.0f, 0.1f);
  EXPECT_NEAR(c, -3.0f, 0.1f);
  for (int k = 3; k <= 10; ++k)
    EXPECT_NEAR(p->live->points[k], b + (c - b) * float(k - 10) / float(3 - 10), 1e-4f) << k;
  EXPECT_EQ(p->live->points[2], before[2]);
  EXPECT_EQ(p->live->points[11], before[11]);
  EXPECT_TRUE(w.instance.session->modified);

  // Staying on one point writes that point alone.
  const std::vector<float> kept(p->live->points, p->live->points + p->pointCount);
  w.pointerAt(w.at(e, 3, 1.0f, range, false), Msg::LeftDrag);
  for (int k = 0; k < p->pointCount; ++k)
    if (k != 3) {
      EXPECT_EQ(p->live->points[k], kept[k]) << k;
    }
  EXPECT_NEAR(p->live->points[3], 1.0f, 0.1f);

  inputState().pointerHidden = true;
  int shown = 0;
  inputState().showPointer = [](void* n) { ++*static_cast<int*>(n); };
  inputState().cursorData = &shown;
  w.pointerAt(end, Msg::LeftRelease);
  EXPECT_FALSE(e.pressActive());
  EXPECT_FALSE(inputState().pointerHeld);
  EXPECT_EQ(shown, 1) << "the release shows the pointer the window hid";
  inputState().showPointer = nullptr;
}

// The edges write the first and the last point; a unipolar curve's top
// is R and its bottom 0.
TEST(PeqEditorInput, EdgesAndUnipolarValues) {
  PeqWorld w;
  PPeq* p = w.curve(PARAM_Distortion_per);
  ASSERT_NE(p->curveKind, 0) << "the distortion curve runs from 0 to R";
  const float range = static_cast<float>(p->live->displayRange);
  PeqEditor& e = w.editor(p);
  if (!e.active) GTEST_SKIP() << "the distortion curve is not shown in the default model";
  const Point left{e.childrenOrigin.x, e.childrenOrigin.y};
  const Point right{e.childrenOrigin.x + e.contentSize.x - 1,
                    e.childrenOrigin.y + e.contentSize.y - 1};
  w.pointerAt(left, Msg::PointerMove);
  w.pointerAt(left, Msg::LeftPress);
  w.pointerAt(left, Msg::LeftRelease);
  EXPECT_FLOAT_EQ(p->live->points[0], range);
  w.pointerAt(right, Msg::PointerMove);
  w.pointerAt(right, Msg::LeftPress);
  w.pointerAt(right, Msg::LeftRelease);
  EXPECT_NEAR(p->live->points[p->pointCount - 1], 0.0f, range / 50.0f);
}

// In free drawing a drag that leaves the editor sideways writes nothing
// until it comes back, and then starts a new stroke where it re-enters.
TEST(PeqEditorInput, FreeDrawingRestartsAtTheReEntry) {
  PeqWorld w;
  PPeq* p = w.curve();
  const float range = static_cast<float>(p->live->displayRange);
  PeqEditor& e = w.editor(p);
  ASSERT_TRUE(e.active);
  const Point start = w.at(e, 5, 3.0f, range, false);
  w.pointerAt(start, Msg::PointerMove);
  ASSERT_EQ(w.view.hoverWidget, &e);
  EXPECT_EQ(e.onControlDown(), 1);
  EXPECT_NE(e.stateMask & kStatePressed, 0u);
  w.pointerAt(start, Msg::LeftPress);
  EXPECT_NEAR(p->live->points[5], 3.0f, 0.1f) << "a press over the editor writes its point";
  const std::vector<float> kept(p->live->points, p->live->points + p->pointCount);

  w.pointerAt({e.outerRect.x1 + 20, start.y}, Msg::LeftDrag);
  EXPECT_EQ(e.lastPoint.index, -1);
  const Point back = w.at(e, 20, -6.0f, range, false);
  w.pointerAt(back, Msg::LeftDrag);
  for (int k = 6; k < 20; ++k) EXPECT_EQ(p->live->points[k], kept[k]) << "no line across " << k;
  EXPECT_NEAR(p->live->points[20], -6.0f, 0.1f);
  EXPECT_EQ(e.onControlUp(), 1);
  EXPECT_EQ(e.freeDrawing, 0);
  EXPECT_EQ(e.stateMask & kStatePressed, 0u);
  w.pointerAt(back, Msg::LeftRelease);
}

// A press the editor is not the target of does nothing: another widget
// under the pointer keeps it. In free drawing a press beside the editor
// takes the hover but writes nothing.
TEST(PeqEditorInput, APressElsewhereWritesNothing) {
  PeqWorld w;
  PPeq* p = w.curve();
  PeqEditor& e = w.editor(p);
  const std::vector<float> kept(p->live->points, p->live->points + p->pointCount);
  widget_test::Leaf other(&w.context);
  inputState().pointer = w.at(e, 7, 8.0f, static_cast<float>(p->live->displayRange), false);
  inputState().eventTarget = &other;
  EXPECT_EQ(e.onPress(), 0);
  EXPECT_FALSE(e.pressActive());
  inputState().eventTarget = nullptr;

  e.freeDrawing = 1;
  inputState().pointer = {e.outerRect.x1 + 30, e.outerRect.y0 + 10};
  EXPECT_EQ(e.onPress(), 1);
  EXPECT_EQ(w.view.hoverWidget, &e);
  for (int k = 0; k < p->pointCount; ++k) EXPECT_EQ(p->live->points[k], kept[k]) << k;
  e.cancelPress();
  e.freeDrawing = 0;
}

// The context menu's resets bring back the factory curve and the curve
// last loaded, and mark the session modified.
TEST(PeqEditorInput, ResetsRestoreTheStoredCurves) {
  PeqWorld w;
  PPeq* p = w.curve();
  PeqEditor& e = w.editor(p);
  const std::vector<float> factory(p->factoryDefault->points,
                                   p->factoryDefault->points + p->pointCount);
  for (int32_t i = 0; i < p->pointCount; ++i) p->setFloatAt(i, 4.0f);
  w.instance.session->modified = false;
  EXPECT_EQ(e.restoreFactory(), 1);
  for (int32_t i = 0; i < p->pointCount; ++i) EXPECT_EQ(p->live->points[i], factory[i]) << i;
  EXPECT_TRUE(w.instance.session->modified);
  p->setFloatAt(3, 2.0f);
  w.instance.session->modified = false;
  EXPECT_EQ(e.restoreLoaded(), 1);
  EXPECT_EQ(p->live->points[3], p->lastLoaded->points[3]);
  EXPECT_TRUE(w.instance.session->modified);
}

// A press on a curve that may not be edited here changes nothing.
TEST(PeqEditorInput, ANotEditableCurveIgnoresThePress) {
  PeqWorld w;
  PPeq* p = w.curve();
  PeqEditor& e = w.editor(p);
  p->setEnabled(false);
  w.refresh();
  const std::vector<float> kept(p->live->points, p->live->points + p->pointCount);
  const Point at = w.at(e, 7, 8.0f, static_cast<float>(p->live->displayRange), false);
  w.pointerAt(at, Msg::PointerMove);
  w.pointerAt(at, Msg::LeftPress);
  w.pointerAt(at, Msg::LeftRelease);
  for (int k = 0; k < p->pointCount; ++k) EXPECT_EQ(p->live->points[k], kept[k]) << k;
}

// A spectrum source of the curve's analysis: fixed band levels, and the
// view and reference it was asked for.
struct FixedBands : CurveAnalyser {
  float level = 36.0f;
  int32_t lastView = -1;
  float lastReference = 0.0f;
  int32_t writeCounter(int32_t) override { return 0; }
  int32_t ringLength() override { return 1; }
  void readBands(int32_t view, float, float reference, float levels[33]) override {
    lastView = view;
    lastReference = reference;
    for (int i = 0; i < 33; ++i) levels[i] = level;
  }
};

// The bands are read against 108 - 4 R, and a level of that reference
// fills the whole height: 36 over it fills half the height at R = 9 and
// 0.6 of it at R = 12. With one source the bars take the light accent.
TEST(PeqEditorDrawing, SpectrumBarsFollowTheRange) {
  PeqWorld w;
  PPeq* p = w.curve();
  PeqEditor& e = w.editor(p);
  FixedBands bands;
  SourcesFor one(p, &bands, nullptr);
  const int32_t savedRange = p->live->displayRange;
  const int32_t h = e.contentSize.y;
  const Point o = e.contentOrigin();
  for (auto [range, reference, fraction] :
       {std::tuple{9, 72.0f, 0.5}, std::tuple{12, 60.0f, 0.6}}) {
    p->live->displayRange = range;
    BackBuffer buffer;
    buffer.resize(w.buffer.width(), w.buffer.height());
    Canvas canvas = buffer.canvas();
    e.drawSpectrumBars(canvas);
    EXPECT_EQ(bands.lastView, 0) << "the window's view";
    EXPECT_EQ(bands.lastReference, reference) << range;
    const int lit = static_cast<int>(std::lround(fraction * h));
    const uint32_t* column = buffer.pixels() + o.x + 1;
    const int stride = buffer.width();
    EXPECT_EQ(column[(o.y + h - 1) * stride], e.colours.lightAccent) << range;
    EXPECT_EQ(column[(o.y + h - lit) * stride], e.colours.lightAccent) << range;
    EXPECT_EQ(column[(o.y + h - lit - 1) * stride], e.colours.background) << range;
  }
  p->live->displayRange = savedRange;
}

// A tone on the curve's analysis tap raises its band's bar to the height
// the analysis formula gives (in double precision): the band's level less
// 108 - 4 R, over 108 - 4 R of the height. Silence leaves no bar.
TEST(PeqEditorDrawing, AToneRaisesItsBandsBarToTheFormulasHeight) {
  createFftSetups();
  {
    PeqWorld w;
    PPeq* p = w.curve();
    PeqEditor& e = w.editor(p);
    OldSamples tap;
    tap.initRate(nullptr, 48000, false);
    tap.effectiveRate = 48000.0f;
    OldSamplesTap adapter(&tap);
    TapCurveAnalyser analysis(&adapter);
    SourcesFor one(p, nullptr, &analysis);
    const Point o = e.contentOrigin();
    const int32_t width = e.contentSize.x, h = e.contentSize.y;
    // The tallest run of the accent up from the graph's bottom row.
    auto tallestBar = [&] {
      BackBuffer buffer;
      buffer.resize(w.buffer.width(), w.buffer.height());
      Canvas canvas = buffer.canvas();
      e.drawSpectrumBars(canvas);
      const uint32_t* pixels = buffer.pixels();
      const int stride = buffer.width();
      int tallest = 0;
      for (int x = o.x; x < o.x + width; ++x) {
        int lit = 0;
        while (lit < h && pixels[(o.y + h - 1 - lit) * stride + x] == e.colours.lightAccent) ++lit;
        tallest = std::max(tallest, lit);
      }
      return tallest;
    };
    std::vector<float> samples(12000, 0.0f);
    tap.write(samples.data(), 2000, 0);
    tap.publishPosition(0);
    tap.refreshView(0, 0.0f);
    EXPECT_EQ(tallestBar(), 0) << "silence";

    // Enough of the tone for one read, the ring not yet wrapped: another
    // view than the window's reads none of it.
    const double amplitude = 8000.0, hz = 11.71875 * std::pow(2.0, 19.0 / 3.0);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * double(i) / 48000.0));
    ASSERT_GT(tap.length.load(), 2000 + 12000 + 8448);
    tap.write(samples.data(), 12000, 0);
    tap.publishPosition(0);
    tap.refreshView(0, 0.0f);
    const double reference = 108.0 - 4.0 * p->live->displayRange;
    const double share = (toneBandLevel(amplitude, hz, 19) - reference) / reference;
    ASSERT_GT(share, 0.2);
    EXPECT_NEAR(tallestBar(), share * h, 1.0) << "of " << h;
  }
  releaseFftSetups();
}

// A rebuild after the curve moved shows the new curve alone: nothing of the
// old one stays in the picture.
TEST(PeqEditorDrawing, ARebuildLeavesNothingOfTheOldCurve) {
  PeqWorld w;
  PPeq* p = w.curve();
  SourcesFor none(p, nullptr, nullptr);
  auto setAll = [&](float v) {
    for (int32_t i = 0; i < p->pointCount; ++i) p->setFloatAt(i, v);
    p->updateResponse(PPeq::kRefreshSettle, true);
  };
  auto picture = [&](PeqEditor& e) {
    e.markStale();
    w.frame();
    return std::vector<uint32_t>(e.graph.pixels, e.graph.pixels + e.graph.width * e.graph.height);
  };
  PeqEditor& moved = w.editor(p);
  setAll(6.0f);
  const std::vector<uint32_t> high = picture(moved);
  setAll(-6.0f);
  const std::vector<uint32_t> after = picture(moved);
  EXPECT_NE(after, high);
  PeqEditor& fresh = w.make<PeqEditor>({10, 10 + moved.outerRect.y1}, moved.size, p);
  w.frame();
  const std::vector<uint32_t> direct = picture(fresh);
  EXPECT_EQ(after, direct) << "the picture equals one drawn from scratch";
}

// The picture takes the theme's colours as they are when it is drawn, also
// after a change of skin.
TEST(PeqEditorDrawing, ColoursFollowTheTheme) {
  PeqWorld w;
  PPeq* p = w.curve();
  SourcesFor none(p, nullptr, nullptr);
  PeqEditor& e = w.editor(p);
  e.markStale();
  w.frame();
  EXPECT_EQ(e.graph.pixels[0], PeqColours::from(&w.theme).background);
  ThemeInputs skin = w.theme.inputs();
  skin.background = 0x203040;
  w.theme.setInputs(skin);
  w.theme.applyColors();
  e.invalidate();
  w.frame();
  EXPECT_EQ(e.graph.pixels[0], 0xFF203040u);
}

// Without a source the picture is opaque and the CPU-heavy setting is not
// consulted; with a source and no such setting the bars are always shown.
TEST(PeqEditorDrawing, SpectrumWantedOnlyWithASource) {
  PeqWorld w;
  PPeq* p = w.curve();
  PeqEditor& e = w.editor(p);
  SourcesFor none(p, nullptr, nullptr);
  EXPECT_FALSE(e.spectrumWanted());
  e.markStale();
  w.frame();
  EXPECT_EQ(e.shownSpectrum, 0);
  ASSERT_NE(e.graph.pixels, nullptr);
  EXPECT_EQ(e.graph.pixels[0] >> 24, 0xFFu) << "the picture is opaque";

  FixedBands bands;
  p->analyserB = &bands;
  Parameter* setting = e.spectrumSetting;
  e.spectrumSetting = nullptr;
  EXPECT_TRUE(e.spectrumWanted()) << "no setting registered: the bars are shown";
  e.spectrumSetting = setting;
}

}  // namespace
}  // namespace quillon
