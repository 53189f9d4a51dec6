#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "font_fixture.h"
#include "gui/scopes/band_display.h"
#include "gui/scopes/mpx_display.h"
#include "gui/scopes/phase_rotator_display.h"
#include "gui/scopes/rf_display.h"
#include "gui/scopes/spectrogram.h"
#include "params/displays/analysers.h"
#include "params/displays/scopes.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/tone_tap.h"
#include "widget_fixture.h"

// Xlib's macros last: they would rename words of the headers above.
#include "xvfb_fixture.h"

#include <X11/extensions/XTest.h>

namespace quillon {
namespace {

using widget_test::WidgetWorld;

struct DisplayWorld : WidgetWorld {
  DisplayWorld() : model(new Model(&session)) { session.model = model.get(); }
  ~DisplayWorld() {
    for (auto& w : owned) root.removeChild(w.get(), true);
    owned.clear();
  }
  template <class P>
  P* add(P* p) {
    p->finishConstruction();
    model->addItem(p, model->count());
    return p;
  }
  template <class D, class P>
  D& show(P* parameter, Rect at) {
    auto display = std::make_unique<D>(&context, parameter);
    D& d = *display;
    d.displaySize = {at.x1 - at.x0, at.y1 - at.y0};
    d.setPosition({at.x0, at.y0});
    owned.push_back(std::move(display));
    root.addChild(&d);
    d.updateVisibility();
    frame();
    return d;
  }

  InstanceSession session;
  std::unique_ptr<Model> model;
};

// The newest values are drawn once and consumed; while nothing new comes
// every frame only copies the picture; a right press on the display (and
// only there) resets the running maximum for every view.
TEST(RfDisplayWidget, DrawsNewValuesOnceAndResetsOnARightPress) {
  DisplayWorld w;
  RfSource source;
  PRf* rf = w.add(new PRf(w.model.get(), 8, 8, 20521, &source));
  RfDisplay& d = w.show<RfDisplay>(rf, Rect{10, 90, 10, 60});
  ASSERT_TRUE(d.image.holdsBlock());
  ASSERT_EQ(d.image.width, 80);

  source.current[255] = 0.5f;
  source.peak[255] = 0.5f;
  source.updateCount.store(1);
  rf->touchView(0);
  EXPECT_EQ(rf->peakHold[0][255], 0.5f);
  d.markStale();
  EXPECT_EQ(d.image.computed, 0);
  d.invalidate();
  w.frame();
  EXPECT_EQ(d.image.computed, 1);
  EXPECT_EQ(rf->peakHold[0][255], 0.0f) << "the draw consumes what it shows";

  // Nothing new: the next notification keeps the picture.
  d.image.pixels[0] = 0x01020304u;
  rf->touchView(0);
  d.markStale();
  EXPECT_EQ(d.image.computed, 1);
  d.invalidate();
  w.frame();
  EXPECT_EQ(d.image.pixels[0], 0x01020304u);

  const int32_t before = rf->lastCount[3];
  w.pointerAt({95, 30}, Msg::RightPress);  // beside the display
  EXPECT_EQ(source.peak[255], 0.5f);
  w.pointerAt({50, 30}, Msg::RightPress);
  EXPECT_EQ(source.peak[255], 0.0f);
  EXPECT_EQ(source.current[255], 0.0f);
  EXPECT_EQ(rf->lastCount[3], before - 2);
}

// A hidden display holds no blocks; shown again it takes them back and
// draws from an empty afterglow: the tone shown before it was hidden
// leaves nothing once the input is silent.
TEST(MpxDisplayWidget, HiddenDisplaysGiveTheirBlocksBack) {
  DisplayWorld w;
  ToneTap tap;
  PMpx* mpx = w.add(new PMpx(w.model.get(), 8, 8, 20251, &tap, 62000, 0));
  MpxDisplay& d = w.show<MpxDisplay>(mpx, Rect{0, 80, 0, 40});
  ASSERT_TRUE(d.image.holdsBlock());
  ASSERT_NE(d.fillMap, nullptr);
  ASSERT_NE(d.coverageMap, nullptr);
  const int32_t stride = 80 + 5;
  auto toneColumnFill = [&] {
    int32_t sum = 0;
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 8; ++x) sum += d.fillMap[y * stride + x];
    return sum;
  };
  EXPECT_GT(toneColumnFill(), 0) << "the tone's afterglow";
  d.hide();
  w.frame();
  EXPECT_FALSE(d.image.holdsBlock());
  EXPECT_EQ(d.fillSlot, -1);
  EXPECT_EQ(d.coverageSlot, -1);
  EXPECT_EQ(d.fillMap, nullptr);
  tap.amplitude = 0.0f;
  d.setVisible(true);
  d.updateVisibility();
  w.frame();
  ASSERT_TRUE(d.image.holdsBlock());
  ASSERT_NE(d.fillMap, nullptr);
  EXPECT_EQ(d.image.computed, 1);
  EXPECT_EQ(toneColumnFill(), 0);
}

// A tone on bin 100 of 2645 shown over 200 columns fills the columns
// around 7.6 from its peak (about 8 dB down) to the bottom; a quiet column
// far from it has only the floor lit.
TEST(MpxDisplayWidget, ToneReachesTheTopInItsColumn) {
  DisplayWorld w;
  ToneTap tap;
  PMpx* mpx = w.add(new PMpx(w.model.get(), 8, 8, 20251, &tap, 62000, 0));
  MpxDisplay& d = w.show<MpxDisplay>(mpx, Rect{0, 200, 0, 50});
  ASSERT_EQ(mpx->binCount(), 2645);
  d.markStale();
  w.frame();
  ASSERT_EQ(d.image.computed, 1);
  const uint32_t background = d.image.row(20)[150];
  EXPECT_EQ(d.image.row(1)[150], background);
  int32_t first = -1, last = -1;
  for (int32_t x = 0; x < 200; ++x) {
    if (d.image.row(20)[x] == background) continue;
    if (first < 0) first = x;
    last = x;
  }
  EXPECT_GE(first, 5);
  EXPECT_LE(last, 10);
  // The peak lies below the top rows.
  EXPECT_EQ(d.image.row(1)[7], background);
  EXPECT_NE(d.image.row(49)[150], d.image.row(48)[150]) << "the floor row carries the curve";
}

// Flat band responses of -6 and -12 dB lie on rows H x 6 / 48 and
// H x 12 / 48, in the first two colours of the cycle (none monitored, dark
// background); monitoring the second band turns it white and dims the
// first. Without taps the analyser never shows.
TEST(BandDisplayWidget, CurvesLieAtTheirLevelsInTheirColours) {
  DisplayWorld w;
  BandSource source;
  std::vector<float> minus6(64, 0.5f), minus12(64, 0.25f);
  source.sampleRate = 48000.0f;
  source.bandCount = 2;
  source.responseCount = 64;
  source.responses[0][0] = minus6.data();
  source.responses[0][1] = minus12.data();
  PMbBands* bands = w.add(new PMbBands(w.model.get(), 8, 8, 20700, &source));
  BandDisplay& d = w.show<BandDisplay>(bands, Rect{0, 100, 0, 96});
  ASSERT_TRUE(d.image.holdsBlock());
  EXPECT_EQ(d.analyserShown, 0);
  auto strongest = [&](int32_t x, int32_t y0, int32_t y1) {
    uint32_t best = 0;
    int32_t bestSum = -1;
    for (int32_t y = y0; y <= y1; ++y) {
      const uint32_t p = d.image.row(y)[x];
      const int32_t sum = static_cast<int32_t>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF));
      if (sum > bestSum) {
        bestSum = sum;
        best = p;
      }
    }
    return best & 0xFFFFFFu;
  };
  // Column 70 carries no frequency line; rows 12 and 24.
  auto dominant = [](uint32_t rgb) {
    return std::array<bool, 3>{((rgb >> 16) & 0xFF) > 0x80, ((rgb >> 8) & 0xFF) > 0x80,
                               (rgb & 0xFF) > 0x80};
  };
  EXPECT_EQ(dominant(strongest(70, 10, 14)), (std::array<bool, 3>{false, true, true}));  // cyan
  EXPECT_EQ(dominant(strongest(70, 22, 26)), (std::array<bool, 3>{true, false, true}));  // magenta
  source.bands[1] = 1;
  bands->touchView(0);
  d.markStale();
  w.frame();
  EXPECT_EQ(dominant(strongest(70, 22, 26)), (std::array<bool, 3>{true, true, true}));
  EXPECT_EQ(dominant(strongest(70, 10, 14)), (std::array<bool, 3>{false, false, false}));
  // A stage without a rate yet: the background alone.
  source.sampleRate = 0.0f;
  d.markStale();
  w.frame();
  EXPECT_EQ(strongest(70, 0, 95), d.image.row(0)[70] & 0xFFFFFFu);
}

// Over the display the pointer's column reads as its frequency on the
// 10 Hz to 24 kHz axis, "%.0f Hz" of 10 x 2400^(column / width), above a
// line through the plot at the pointer, both in the window's overlay
// layer; the left edge reads 10 Hz; off the display both hide by the next
// frame.
TEST(BandDisplayWidget, HoverShowsTheFrequencyUnderThePointer) {
  DisplayWorld w;
  w.context.fonts = &sharedFontSet();
  widget_test::Panel overlay(&w.context);
  w.root.addChild(&overlay);
  w.view.overlayLayers[0] = &overlay;
  BandSource source;
  source.sampleRate = 48000.0f;
  PMbBands* bands = w.add(new PMbBands(w.model.get(), 8, 8, 20700, &source));
  BandDisplay& d = w.show<BandDisplay>(bands, Rect{0, 100, 0, 80});
  ASSERT_NE(d.cursor.label, nullptr);
  ASSERT_EQ(d.cursor.label->parent, &overlay);
  ASSERT_TRUE(d.cursor.label->hidden);
  const int32_t x0 = d.childrenOrigin.x, width = d.contentSize.x;
  ASSERT_GT(width, 0);
  for (int32_t x : {x0 + width / 3, x0 + width - 1, x0}) {
    SCOPED_TRACE(x);
    w.pointerAt({x, 40}, Msg::PointerMove);
    w.frame();
    ASSERT_EQ(w.view.hoverWidget, &d);
    EXPECT_FALSE(d.cursor.label->hidden);
    EXPECT_FALSE(d.cursor.line.hidden);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.0f Hz",
                  10.0 * std::pow(2400.0, double(x - x0) / width));
    EXPECT_STREQ(d.cursor.text, expected);
    EXPECT_EQ(d.cursor.x, x);
    EXPECT_EQ(d.cursor.line.extent.y, d.contentSize.y);
  }
  EXPECT_STREQ(d.cursor.text, "10 Hz");
  // Below the display: the readout goes.
  w.pointerAt({50, 95}, Msg::PointerMove);
  d.refreshFrame();
  w.frame();
  EXPECT_TRUE(d.cursor.label->hidden);
  EXPECT_TRUE(d.cursor.line.hidden);
  w.root.removeChild(&overlay, true);
}

// A shown band display of a stage with a rate and no bands yet.
struct BandWorld : DisplayWorld {
  BandWorld() {
    source.sampleRate = 48000.0f;
    bands = add(new PMbBands(model.get(), 8, 8, 20700, &source));
    display = &show<BandDisplay>(bands, Rect{0, 100, 0, 96});
  }
  BandSource source;
  PMbBands* bands = nullptr;
  BandDisplay* display = nullptr;
};

// Hidden, the band display stops counting as shown (so the refresh stops
// reading its parameter) and gives its image back; a size change while
// hidden takes nothing; shown again it counts and holds an image of the
// size it has by then.
TEST(BandDisplayWidget, HidingGivesUpTheShownCountAndTheImage) {
  BandWorld w;
  PMbBands* bands = w.bands;
  BandDisplay& d = *w.display;
  const int32_t shown = bands->shownWidgetCount;
  ASSERT_GE(shown, 1);
  ASSERT_TRUE(d.image.holdsBlock());
  d.setVisible(false);
  d.updateVisibility();
  w.frame();
  EXPECT_EQ(bands->shownWidgetCount, shown - 1);
  EXPECT_FALSE(d.image.holdsBlock());
  d.displaySize = {120, 60};
  d.requestLayout();
  w.frame();
  EXPECT_FALSE(d.image.holdsBlock());
  d.setVisible(true);
  d.updateVisibility();
  w.frame();
  EXPECT_EQ(bands->shownWidgetCount, shown);
  ASSERT_TRUE(d.image.holdsBlock());
  EXPECT_EQ(d.image.width, d.contentSize.x);
  EXPECT_EQ(d.image.height, d.contentSize.y);
}

// New data asks for a repaint only while the stage has bands to show.
TEST(BandDisplayWidget, NewDataRepaintsOnlyWithBands) {
  BandWorld w;
  BandDisplay& d = *w.display;
  for (const int32_t count : {0, 2, 0}) {
    w.source.bandCount = count;
    w.frame();
    ASSERT_EQ(d.dirty, 0) << count;
    d.valueChanged();
    EXPECT_EQ(d.dirty != 0, count > 0) << count;
    EXPECT_EQ(d.image.computed, 0) << count;
  }
}

// A rotator that adds no phase draws the centre column from the bottom up
// to its last bin, h / n below the top, in the accent colour; an empty
// table leaves the background alone.
TEST(PhaseRotatorDisplayWidget, FlatTableDrawsTheCentreColumn) {
  DisplayWorld w;
  w.theme.applyColors();
  CurveSource source;
  std::vector<float> phase(8, 0.25f);
  int32_t bins = 8;
  source.table = phase.data();
  source.tableCount = &bins;
  auto* rotator = w.add(new PCurveDisplay(w.model.get(), 8, 8, 20253, TYPE_PHASEROTATOR, &source));
  PhaseRotatorDisplay& d = w.show<PhaseRotatorDisplay>(rotator, Rect{0, 60, 0, 80});
  ASSERT_TRUE(d.image.holdsBlock());
  const uint32_t background = d.image.row(0)[5];
  auto lit = [&](int32_t x, int32_t y) { return d.image.row(y)[x] != background; };
  for (int32_t y = 12; y < 79; ++y) EXPECT_TRUE(lit(30, y)) << y;
  for (int32_t y = 0; y < 8; ++y) EXPECT_FALSE(lit(30, y)) << y;
  for (int32_t x : {0, 10, 25, 35, 50}) EXPECT_FALSE(lit(x, 40)) << x;
  bins = 0;
  d.markStale();
  w.frame();
  for (int32_t y = 0; y < 80; ++y) EXPECT_FALSE(lit(30, y)) << y;
}

// In a window on the X server (depths 24 and 16): the RF picture's ink
// stays inside the display, and a right press on it (through the server)
// resets the running maximum.
TEST(RfDisplayWindow, RightPressOnTheServerResetsAndInkStaysInside) {
  for (const char* screen : {"1280x800x24", "1280x800x16"}) {
    DisplayWorld w;
    w.theme.applyColors();
    XvfbServer server(screen);
    ASSERT_TRUE(server.running()) << screen;
    RfSource source;
    for (int32_t i = 100; i < 156; ++i) source.peak[i] = source.current[i] = 0.3f;
    source.updateCount.store(1);
    PRf* rf = w.add(new PRf(w.model.get(), 8, 8, 20521, &source));
    rf->touchView(0);
    RfDisplay& d = w.show<RfDisplay>(rf, Rect{50, 350, 40, 140});
    ManualWindow window;
    window.view = &w.view;
    window.position[0] = window.position[1] = 0;
    window.size[0] = 400;
    window.size[1] = 200;
    ASSERT_TRUE(window.create()) << screen;
    ASSERT_TRUE(mapAndWaitViewable(window)) << screen;
    drawWidgetTree(w.root, window.backBuffer());
    window.copyDirty();
    Display* x = xConnection().display;
    XSync(x, False);
    XImage* shot = XGetImage(x, window.window(), 0, 0, 400, 200, AllPlanes, ZPixmap);
    ASSERT_NE(shot, nullptr);
    const unsigned long background = XGetPixel(shot, 399, 199);
    int32_t inside = 0, outside = 0;
    for (int32_t py = 0; py < 200; ++py) {
      for (int32_t px = 0; px < 400; ++px) {
        if (XGetPixel(shot, px, py) == background) continue;
        ++(containsPoint(d.outerRect, {px, py}) ? inside : outside);
      }
    }
    XDestroyImage(shot);
    EXPECT_GT(inside, 1000) << screen;  // mask, grid and curves
    EXPECT_EQ(outside, 0) << screen;

    XTestFakeMotionEvent(x, 0, 200, 90, 0);
    XTestFakeButtonEvent(x, 3, True, 0);
    XTestFakeButtonEvent(x, 3, False, 0);
    XFlush(x);
    EXPECT_TRUE(pumpWindowEvents(
        window, [] {}, [&] { return source.peak[128] == 0.0f; }))
        << screen;
    window.destroy();
  }
}

}  // namespace
}  // namespace quillon
