#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "gui/scopes/mpx_display.h"
#include "gui/scopes/rf_display.h"
#include "gui/scopes/spectrogram.h"
#include "params/displays/analysers.h"
#include "params/displays/scopes.h"
#include "params/instance_session.h"
#include "params/model.h"
#include "params/tone_tap.h"
#include "widget_fixture.h"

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

}  // namespace
}  // namespace quillon
