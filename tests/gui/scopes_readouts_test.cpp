// The floating readouts of the graph displays: the equaliser readout's
// values and rows at the pointer, labels pushed apart until they touch,
// and the band labels hidden together by Escape.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "font_fixture.h"
#include "gui/scopes/readouts.h"
#include "gui/toolkit/messages.h"
#include "gui/toolkit/popup_layer.h"
#include "params/texts/utf.h"
#include "widget_fixture.h"

namespace quillon {
namespace {

std::string utf8Of(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) out.push_back(static_cast<char>(c));  // the readouts write ASCII
  return out;
}

// The fonts come before the readout that lays its labels out with them.
struct FontWorld : widget_test::WidgetWorld {
  FontWorld() { context.fonts = &sharedFontSet(); }
};

struct ReadoutWorld : FontWorld {
  ReadoutWorld() {
    for (int i = 0; i < 2048; ++i) table[i] = 0.01f * static_cast<float>(i);
    readout.source.effective = table.data();
    readout.source.sampleRate = 48000.0f;
  }
  PopupLayer layer{&context};
  std::vector<float> table = std::vector<float>(2048);
  CurveReadout readout{&context, 3, &layer};
};

TEST(CurveReadout, EffectiveValueAlongTheLogAxis) {
  ReadoutWorld w;
  EXPECT_EQ(CurveReadout::effectiveAt(w.readout.source, 1.0f), w.table[2047]);
  EXPECT_EQ(CurveReadout::effectiveAt(w.readout.source, 1.5f), w.table[2047]);
  EXPECT_EQ(CurveReadout::effectiveAt(w.readout.source, 0.0f), w.table[0]);
  EXPECT_EQ(CurveReadout::effectiveAt(w.readout.source, -0.2f), w.table[0]);
  // Between: 10 Hz x 2400^p read linearly between the bins of fs/2 / 2047.
  for (double p : {0.1, 0.37, 0.5, 0.83, 0.999}) {
    const double f = 10.0 * std::pow(2400.0, p);
    const double bw = 24000.0 / 2047.0;
    const double k = std::floor(f / bw);
    const double fk = std::max(k * bw, 10.0), fk1 = std::max((k + 1) * bw, 10.0);
    const double t0 = 0.01 * k, t1 = 0.01 * (k + 1);
    const double want = t0 + (f - fk) * (t1 - t0) / (fk1 - fk);
    EXPECT_NEAR(CurveReadout::effectiveAt(w.readout.source, static_cast<float>(p)), want, 2e-3)
        << p;
  }
  // At 32 kHz the axis runs past the table: read on the last pair.
  w.readout.source.sampleRate = 32000.0f;
  EXPECT_TRUE(std::isfinite(CurveReadout::effectiveAt(w.readout.source, 0.99f)));
}

TEST(CurveReadout, RowsOfValuesWithAndWithoutFullRange) {
  ReadoutWorld w;
  w.readout.graphHeight = 101;
  w.readout.source.range = 12.0f;
  const struct {
    bool fullRange;
    float value;
    int32_t row;
  } cases[] = {
      {false, 12.0f, 0}, {false, 0.0f, 50},    {false, -12.0f, 100},
      {false, 30.0f, 0}, {false, -40.0f, 100}, {true, 12.0f, 0},
      {true, 6.0f, 50},  {true, 0.0f, 100},    {false, NAN, 0},
  };
  for (const auto& c : cases) {
    w.readout.source.fullRange = c.fullRange;
    EXPECT_EQ(w.readout.rowOf(c.value), c.row) << c.fullRange << " " << c.value;
  }
}

TEST(CurveReadout, TextsAndMarkersFollowThePointer) {
  ReadoutWorld w;
  std::vector<float> curve = {-6.0f, -3.0f, 0.0f, 3.0f, 6.0f};
  w.readout.source.setCurve = curve.data();
  w.readout.source.pointCount = 5;
  w.readout.source.range = 12.0f;
  w.readout.graphHeight = 200;
  w.readout.graphTop = 30;
  w.readout.anchorX = 100;
  w.readout.position = 0.6f;  // lround(3.0) = point 3
  w.readout.refreshReadout();
  EXPECT_EQ(utf8Of(w.readout.setLabel->label.text), "Set value: +3.00 dB");
  const double e = CurveReadout::effectiveAt(w.readout.source, 0.6f);
  char want[64];
  std::snprintf(want, sizeof want, "Effective value: %+.02f dB", e);
  EXPECT_EQ(utf8Of(w.readout.effectiveLabel->label.text), want);
  // The marker is centred on the set value's row: 200 x (1 - 3/12) / 2 = 75.
  const Widget& marker = w.readout.setLabel->marker;
  EXPECT_EQ(marker.relativePosition.y, 30 + 75 - marker.size.y / 2);
  EXPECT_EQ(marker.relativePosition.x, 100 - marker.size.x / 2);

  // At the end of the axis the last point is read; milliseconds have one decimal.
  w.readout.source.milliseconds = true;
  w.readout.position = 1.0f;
  w.readout.refreshReadout();
  EXPECT_EQ(utf8Of(w.readout.setLabel->label.text), "Set value: +6.0 ms");
  std::snprintf(want, sizeof want, "Effective value: %+.01f ms", double{w.table[2047]});
  EXPECT_EQ(utf8Of(w.readout.effectiveLabel->label.text), want);
}

TEST(CurveReadout, OverlappingLabelsEndUpTouching) {
  const struct {
    int32_t top1, h1, top2, h2;
    int32_t wantTop1, wantTop2;
  } cases[] = {
      {0, 10, 6, 10, -2, 8},    // the effective label overlaps from below
      {6, 10, 0, 10, 8, -2},    // from above
      {0, 10, 10, 10, 0, 10},   // already touching
      {0, 10, 30, 10, 0, 30},   // apart
      {20, 12, 20, 8, 24, 16},  // same top, the effective one smaller: it goes up
  };
  for (const auto& c : cases) {
    int32_t top1 = c.top1, top2 = c.top2;
    separateLabels(top1, c.h1, top2, c.h2);
    EXPECT_EQ(top1, c.wantTop1) << c.top1 << "/" << c.top2;
    EXPECT_EQ(top2, c.wantTop2) << c.top1 << "/" << c.top2;
  }
}

TEST(FloatingText, LayoutRequestKeepsTheFramesSizeUnit) {
  ReadoutWorld w;
  w.readout.requestLayout();
  EXPECT_EQ(w.readout.sizeUnit, 1);  // no frame
  EXPECT_EQ(w.readout.relayout, 1);
  FrameRecord frame;
  w.readout.setFrame(&frame);
  w.readout.requestLayout();
  EXPECT_EQ(w.readout.sizeUnit, 1);  // a frame without its point
  frame.pointX = 24;
  w.readout.relayout = 0;
  w.readout.requestLayout();
  EXPECT_EQ(w.readout.sizeUnit, 24);
  EXPECT_EQ(w.readout.relayout, 1);
}

TEST(BandLabelReadout, EscapeHidesTheReadoutWithAllItsLabels) {
  ReadoutWorld w;
  BandLabelReadout bands(&w.context, 3);
  for (int i = 0; i < 3; ++i) bands.labels.push_back(makeOverlayLabel(&w.context, &w.layer));
  bands.setVisible(true);
  for (const auto& l : bands.labels) EXPECT_EQ(l->label.hidden, 0);
  bands.addMessageHandler(static_cast<int>(Msg::Escape), {&bands, &FloatingText::onHideKey});
  bands.handleMessage(static_cast<int>(Msg::Escape));
  EXPECT_EQ(bands.hidden, 1);
  EXPECT_EQ(bands.box.hidden, 1);
  for (const auto& l : bands.labels) {
    EXPECT_EQ(l->label.hidden, 1);
    EXPECT_EQ(l->marker.hidden, 1);
  }
}

}  // namespace
}  // namespace quillon
