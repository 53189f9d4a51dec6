// The model's headers come before Xlib's, whose macros (Bool, None) would
// rename their enumerators.
#include "params/displays/meters.h"
#include "params/objects/parameter.h"
#include "scopes_meters_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "font_fixture.h"
#include "gui/draw/gui_theme.h"
#include "gui/scopes/compact_meter.h"
#include "gui/toolkit/gui_view.h"
#include "widget_fixture.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

// A two-channel dB meter at (100, 100), 300 x 12, alone in a window of a
// private server at a given depth.
struct MeterWindow {
  static constexpr Rect kAt{100, 400, 100, 112};

  explicit MeterWindow(const std::string& screen) : server(screen) {
    if (!server.running()) return;
    theme.applyColors();
    meterParam = model.add(
        new PDisplayTwo(model.model.get(), 8, 8, 901, 1, 30, -30, 6, 1, nullptr, 0, 1, 2, "Input"));
    meterParam->count[0] = {2, 2};
    meter = CompactMeter::createTwo(&context, meterParam, false, false, false);
    meter->setPosition({kAt.x0, kAt.y0});
    meter->fixedSize = {kAt.x1 - kAt.x0, kAt.y1 - kAt.y0};
    meter->bar.setThickness(kAt.y1 - kAt.y0);
    view.root = &root;
    root.addChild(meter.get());
    meter->updateVisibility();
    window.view = &view;
    window.position[0] = window.position[1] = 0;
    window.size[0] = 640;
    window.size[1] = 240;
    if (!window.create()) return;
    ready = mapAndWaitViewable(window);
    window.firstFrame = 1;
    frame();
  }
  ~MeterWindow() {
    window.view = nullptr;
    window.destroy();
    if (meter) root.removeChild(meter.get(), true);
  }
  // A frame drawn and copied to the server.
  void frame() {
    if (!root.attached) root.setAttached(true);
    window.frameStep();
    root.constrainSize(Point{window.size[0], window.size[1]});
    drawWidgetTree(root, window.backBuffer());
    window.copyDirty();
    XSync(xConnection().display, False);
  }

  XvfbServer server;
  meters_test::MeterModel model;
  GuiTheme theme;
  GuiView view{&context};
  WidgetContext context{&sharedFontSet(), &theme, &view};
  widget_test::Panel root{&context};
  PDisplayTwo* meterParam = nullptr;
  std::unique_ptr<CompactMeter> meter;
  ManualWindow window;
  bool ready = false;
};

struct MeterAreaShot {
  MeterAreaShot(Display* d, Window w) {
    image = XGetImage(d, w, 0, 0, 640, 240, AllPlanes, ZPixmap);
  }
  ~MeterAreaShot() {
    if (image != nullptr) XDestroyImage(image);
  }
  unsigned long at(int32_t x, int32_t y) const { return XGetPixel(image, x, y); }
  XImage* image = nullptr;
};

// Sets the raw reading that shows as the fraction `level` of the bar: on a
// dB scale the amplitude 10^((level - 1) range / 20).
void setLevel(Parameter* p, float fraction) {
  const MeterScale& scale = *meterScaleOf(p);
  const float level =
      scale.scaleKind == 1
          ? static_cast<float>(std::pow(10.0, (fraction - 1.0) * scale.range / 20.0))
          : fraction;
  if (p->kind == TYPE_DISPLAYONE) {
    static_cast<PDisplayOne*>(p)->committed[0].main = level;
    return;
  }
  auto* two = static_cast<PDisplayTwo*>(p);
  two->count[0] = {2, 2};
  for (auto& channel : two->values[0]) channel.sent.main = level;
}

// How far the anchor's colour reaches along row y of the bar (scale ticks
// over the lit part are passed over).
int32_t litRun(const MeterAreaShot& s, const Rect& bar, int32_t y) {
  const unsigned long lit = s.at(bar.x0, y);
  int32_t end = 0;
  for (int32_t x = bar.x0; x < bar.x1; ++x)
    if (s.at(x, y) == lit) end = x - bar.x0 + 1;
  return end;
}

// Under the server, at 24 and 16 bits: the meter's lit length follows the
// level, and nothing around the bar changes with it.
TEST(MeterWindow, LitLengthFollowsTheLevel) {
  for (const char* screen : {"1280x800x24", "1280x800x16"}) {
    SCOPED_TRACE(screen);
    MeterWindow w(screen);
    ASSERT_TRUE(w.ready);
    CompactMeter* meter = w.meter.get();
    const Rect bar = meter->bar.outerRect;
    ASSERT_EQ(bar, MeterWindow::kAt);
    const int32_t length = bar.x1 - bar.x0;
    const int32_t row = bar.y0 + 1;
    int32_t runs[2] = {};
    unsigned long around[2][4] = {};
    const float levels[2] = {0.25f, 0.75f};
    for (int k = 0; k < 2; ++k) {
      setLevel(meter->parameter(), levels[k]);
      meter->bar.markStale();
      w.frame();
      MeterAreaShot shot(xConnection().display, w.window.window());
      ASSERT_NE(shot.image, nullptr);
      runs[k] = litRun(shot, bar, row);
      const int32_t mid = (bar.x0 + bar.x1) / 2;
      around[k][0] = bar.y0 > 0 ? shot.at(mid, bar.y0 - 1) : 0;
      around[k][1] = bar.y1 < 240 ? shot.at(mid, bar.y1) : 0;
      around[k][2] = bar.x1 < 640 ? shot.at(bar.x1, row) : 0;
      around[k][3] = bar.x0 > 0 ? shot.at(bar.x0 - 1, row) : 0;
      const auto expected = static_cast<int32_t>(std::floor(length * levels[k] + 0.5));
      EXPECT_NEAR(runs[k], expected, 1) << "level " << levels[k] << " of " << length << " px";
    }
    EXPECT_GT(runs[1], runs[0]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(around[0][i], around[1][i]) << "side " << i;
  }
}

}  // namespace
}  // namespace quillon
