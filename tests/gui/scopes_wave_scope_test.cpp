#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "gui/draw/canvas.h"
#include "gui/scopes/dc_wave_scope.h"
#include "gui/scopes/scope_tables.h"
#include "gui/scopes/wave_scope.h"
#include "gui/scopes/wave_scope_panel.h"
#include "gui/toolkit/gui_view.h"
#include "params/messages/queued_changes.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "text_fixture.h"

// Xlib's macros last: they would rename words of the headers above.
#include "xvfb_fixture.h"

#include <X11/extensions/XTest.h>

namespace quillon {

namespace {

// A tap whose sample n (counted from its start) is wave(n); the window of
// a copy ends `delay` samples before the write count.
class FunctionTap : public ScopeTap {
 public:
  explicit FunctionTap(float rate) : sampleRate(rate) {}
  float rate() const override { return sampleRate; }
  int32_t step() const override { return 1; }
  int32_t length() const override { return 1 << 22; }
  int32_t writeCount(int32_t, int32_t) const override { return written; }
  int32_t available() const override { return 1 << 30; }
  void request(int32_t) override {}
  int32_t takePending(int32_t, int32_t) override {
    int32_t p = pending;
    pending = 0;
    return p;
  }
  void restart(int32_t, int32_t) override { pending = -1; }
  bool copy(int32_t, int32_t, float* dest, int32_t count, int32_t delay) override {
    for (int32_t j = 0; j < count; ++j) dest[j] = wave(written - delay - count + j);
    return true;
  }
  float ringSample(int32_t) const override { return 0.0f; }
  int32_t writePosition() const override { return written; }
  int32_t secondPosition() const override { return 0; }
  int32_t clampLimit() const override { return 0; }

  // Writes n more samples.
  void advance(int32_t n) {
    written += n;
    pending = pending < 0 ? -1 : pending + n;
  }

  float sampleRate;
  int32_t written = 100000;
  int32_t pending = 0;
  std::function<float(int32_t)> wave = [](int32_t n) {
    return static_cast<float>(20000.0 * std::sin(2.0 * M_PI * n / 740.0));
  };
};

struct WaveWorld : text_test::TextWorld {
  WaveWorld() : model(new Model(&session)) {
    session.model = model.get();
    theme.applyColors();
    buffer.resize(600, 200);
    buffer.resetDirty();
  }
  ~WaveWorld() {
    for (auto& w : owned) root.removeChild(w.get(), true);
    owned.clear();
  }

  PWave* wave(float window, ScopeTap* second = nullptr, bool persistent = false) {
    auto* p =
        new PWave(model.get(), 8, 8, window, 970 + model->count(), TYPE_WAVE, &tap, second, nullptr,
                  second != nullptr, persistent, false, "Scope", "Wave", nullptr, nullptr);
    p->finishConstruction();
    model->addItem(p, model->count());
    return p;
  }
  WaveScopePanel& panel(PWave* p, Point at, Point size) {
    WaveScopePanel& w = make<WaveScopePanel>(at, size, p);
    frame();
    return w;
  }
  // What the window's frame step does for a shown scope: the parameter's
  // refresh of view 0, then its queued change to the widgets.
  void refresh(PWave* p) {
    p->touchView(0);
    std::vector<Parameter*> changed;
    applyQueuedChanges(session, changed, 1);
    frame();
  }
  uint32_t imagePixel(const WaveScope& s, int32_t x, int32_t y) const {
    return s.image.pixels[y * s.image.width + x];
  }

  InstanceSession session;
  std::unique_ptr<Model> model;
  FunctionTap tap{1000.0f};
};

// Columns of two pictures that differ by more than the half coverage step
// the joint's blend may leave (a channel off by more than 2).
int32_t columnsDiffering(const WaveScope& a, const WaveScope& b, int32_t fromColumn) {
  int32_t differing = 0;
  for (int32_t x = fromColumn; x < a.image.width; ++x) {
    for (int32_t y = 0; y < a.image.height; ++y) {
      const uint32_t pa = a.image.pixels[y * a.image.width + x];
      const uint32_t pb = b.image.pixels[y * b.image.width + x];
      bool apart = false;
      for (int shift : {16, 8, 0}) {
        const int32_t ca = static_cast<int32_t>((pa >> shift) & 0xFF);
        const int32_t cb = static_cast<int32_t>((pb >> shift) & 0xFF);
        apart = apart || std::abs(ca - cb) > 2;
      }
      if (apart) {
        ++differing;
        break;
      }
    }
  }
  return differing;
}

}  // namespace

// The picture waits for a column's worth of new points (points / width),
// and starts over when the parameter says so.
TEST(WaveScope, RedrawsOncePerColumnOfNewPoints) {
  WaveWorld world;
  PWave* p = world.wave(1.0f);  // 1000 points
  WaveScopePanel& panel = world.panel(p, {0, 0}, {100, 40});
  WaveScope& scope = panel.scope;
  ASSERT_EQ(scope.image.width, 100);
  ASSERT_NE(scope.map1.data, nullptr);
  world.refresh(p);
  ASSERT_EQ(scope.record.points(), 1000);
  ASSERT_EQ(scope.image.computed, 1);  // the first picture is drawn
  struct Step {
    int32_t added;
    bool redrawn;
  } steps[] = {{5, false}, {4, false}, {1, true}, {9, false}, {-1, true}};
  for (const Step& s : steps) {
    if (s.added < 0) {
      world.tap.pending = -1;
      world.tap.written += 3;
    } else {
      world.tap.advance(s.added);
    }
    p->runReader(0);
    scope.markStale();
    EXPECT_EQ(scope.image.computed == 0, s.redrawn) << s.added;
    if (s.added < 0) EXPECT_EQ(scope.clearRequest, 1);
    world.frame();
    EXPECT_EQ(scope.image.computed, 1);
    if (s.redrawn) EXPECT_EQ(scope.pending, 0);
  }
}

// Scrolling moves the old picture and rasterises only the new columns;
// the result is the picture a full redraw of the same window gives.
TEST(WaveScope, ScrollingMatchesAFullRedraw) {
  WaveWorld world;
  PWave* p = world.wave(10.0f);  // 10,000 points over 500 columns: column mode
  WaveScopePanel& a = world.panel(p, {0, 0}, {500, 80});
  WaveScopePanel& b = world.panel(p, {0, 100}, {500, 80});
  world.refresh(p);
  ASSERT_EQ(a.scope.record.points(), 10000);
  for (int32_t step : {1000, 700, 20}) {
    world.tap.advance(step);
    p->runReader(0);
    a.scope.markStale();  // takes the new points: a scrolls
    b.scope.clearRequest = 1;
    b.scope.image.computed = 0;
    b.scope.invalidate();
    world.frame();
    if (step == 20) {
      // One column's worth is two points: 20 of them scroll too.
      EXPECT_EQ(a.scope.pending, 0);
    }
    // The full redraw's first two columns lack the points before its
    // window that the scrolled picture kept; the rest must agree.
    EXPECT_EQ(columnsDiffering(a.scope, b.scope, 2), 0) << step;
  }
}

// A second signal marks its parts of the trace in orange; unmarked parts
// keep the trace colour.
TEST(WaveScope, MarkedPartsShowInOrange) {
  WaveWorld world;
  FunctionTap marks{1000.0f};
  marks.wave = [](int32_t n) { return n % 200 < 100 ? 1.0f : 0.0f; };
  world.tap.wave = [](int32_t) { return 0.0f; };
  PWave* p = world.wave(0.2f, &marks);  // 200 points over 400 columns: line mode
  WaveScopePanel& panel = world.panel(p, {0, 0}, {400, 60});
  world.refresh(p);
  ASSERT_TRUE(panel.scope.record.secondShown());
  const WaveScope& s = panel.scope;
  const int32_t row = waveGeometry(400, 60, false).centre;
  int32_t orange = 0;
  int32_t trace = 0;
  for (int32_t x = 0; x < 400; ++x) {
    const uint32_t c = world.imagePixel(s, x, row);
    const uint32_t r = (c >> 16) & 0xFF;
    const uint32_t g = (c >> 8) & 0xFF;
    const uint32_t bl = c & 0xFF;
    if (r > 200 && bl < 40) ++orange;
    if (bl > 200) ++trace;
  }
  EXPECT_GT(orange, 150);
  EXPECT_GT(trace, 150);
}

TEST(WaveScope, HiddenScopeHoldsNoBlocks) {
  WaveWorld world;
  PWave* p = world.wave(1.0f);
  WaveScopePanel& panel = world.panel(p, {0, 0}, {100, 40});
  ASSERT_GE(panel.scope.map1Slot, 0);
  ASSERT_GE(panel.scope.image.slot, 0);
  panel.hide();
  world.frame();
  EXPECT_EQ(panel.scope.map1Slot, -1);
  EXPECT_EQ(panel.scope.image.slot, -1);
  panel.setVisible(true);
  world.frame();
  EXPECT_GE(panel.scope.map1Slot, 0);
}

// A canvas without drawing tables (a back buffer's) draws with the one set
// the process keeps, whichever thread draws: a set of a thread's own was
// never handed back and was lost (a leak) when its thread ended.
TEST(WaveScope, ACanvasWithoutTablesDrawsWithTheProcesssOneSet) {
  const Canvas canvas;
  DrawingContext* here = scopeTablesFor(canvas);
  DrawingContext* there = nullptr;
  std::thread([&] { there = scopeTablesFor(canvas); }).join();
  ASSERT_NE(here, nullptr);
  EXPECT_EQ(there, here);
  EXPECT_EQ(here, drawingTablesFor(canvas));
}

// Each zoom step multiplies the time span; the parameter keeps it within
// 0.0025 .. 10 s. The step messages act only once the panel is selected.
TEST(WaveScopePanel, ZoomStepsMultiplyTheSpan) {
  WaveWorld world;
  PWave* p = world.wave(1.0f);
  WaveScopePanel& panel = world.panel(p, {0, 0}, {100, 40});
  GuiView& v = world.view;
  v.hoverWidget = &panel;
  v.hoverActive = 1;
  InputState& in = inputState();
  auto wheel = [&](float step) {
    in.eventTarget = &panel;
    in.scrollStep[1] = step;
    panel.handleMessage(static_cast<int>(Msg::Wheel));
    in.eventTarget = nullptr;
  };
  struct Case {
    float from;
    std::function<void()> act;
    double to;
  } cases[] = {
      {1.0f, [&] { wheel(1.0f); }, std::exp(-0.1)},
      {0.1f,
       [&] {
         for (int i = 0; i < 10; ++i) wheel(-1.0f);
       },
       0.1 * std::exp(1.0)},
      {0.004f, [&] { panel.handleMessage(static_cast<int>(Msg::Right)); }, 0.0025},
      {8.0f, [&] { panel.handleMessage(static_cast<int>(Msg::Left)); }, 10.0},
      {1.0f, [&] { panel.handleMessage(static_cast<int>(Msg::StepUp)); }, 1.0},  // not selected
      {1.0f,
       [&] {
         panel.handleMessage(static_cast<int>(Msg::Push));
         panel.handleMessage(static_cast<int>(Msg::StepUp));
       },
       0.5},
      {1.0f, [&] { panel.handleMessage(static_cast<int>(Msg::StepDown)); }, 2.0},
      {1.0f, [&] { wheel(0.0f); }, 1.0},
  };
  for (Case& c : cases) {
    p->setValue(c.from);
    c.act();
    EXPECT_NEAR(p->live, c.to, 1e-5 * c.to) << "from " << c.from;
  }
  EXPECT_EQ(in.scrollStep[1], 0.0f);
  // The pointer leaving drops the selection.
  v.hoverWidget = nullptr;
  v.hoverActive = 0;
  panel.updateHoverState();
  EXPECT_EQ(panel.selected, 0);
  p->setValue(1.0f);
  EXPECT_EQ(panel.handleMessage(static_cast<int>(Msg::Left)), 0);
  EXPECT_EQ(p->live, 1.0f);
}

// The window's reader fills only the tail a scrolling redraw needs, with
// the same samples at the same indexes as a whole read; the second signal
// at half the rate is read at i >> 1.
TEST(WaveReaders, TailReadsMatchTheWholeWindow) {
  WaveWorld world;
  FunctionTap half{500.0f};
  half.written = 50000;
  half.wave = [](int32_t n) { return static_cast<float>(n % 7); };
  PWave* p = world.wave(1.0f, &half);
  p->runReader(0);
  WaveViewRecord record = p->viewRecord(0);
  ASSERT_EQ(record.points(), 1000);
  ASSERT_TRUE(record.secondShown());
  std::vector<float> whole(1000, -1.0f);
  std::vector<float> wholeMarks(501, -1.0f);
  ASSERT_TRUE(p->readSamples(0, whole.data(), wholeMarks.data(), 1000, 0));
  EXPECT_EQ(record.rateShift(), 1);
  std::vector<float> tail(1000, -1.0f);
  std::vector<float> tailMarks(501, -1.0f);
  ASSERT_TRUE(p->readSamples(0, tail.data(), tailMarks.data(), 1000, 801));
  for (int32_t i = 0; i < 1000; ++i) EXPECT_EQ(tail[i], i >= 800 ? whole[i] : -1.0f) << i;
  for (int32_t i = 0; i < 501; ++i) EXPECT_EQ(tailMarks[i], i >= 400 ? wholeMarks[i] : -1.0f) << i;
  // Without a view delay the window ends 256 samples back, as the web's.
  EXPECT_EQ(whole[999], world.tap.wave(world.tap.written - 256 - 1));
  // A fresh reader starts over; each take leaves 0 behind.
  EXPECT_EQ(record.takeNewPoints(), -1);
  world.tap.advance(30);
  p->runReader(0);
  EXPECT_EQ(record.takeNewPoints(), 30);
  EXPECT_EQ(record.takeNewPoints(), 0);
}

TEST(WaveReaders, GoniometerReadsBothTapsOverTheViewDelay) {
  WaveWorld world;
  FunctionTap y{1000.0f};
  y.wave = [](int32_t n) { return static_cast<float>(-n); };
  world.tap.wave = [](int32_t n) { return static_cast<float>(n); };
  auto* g = new PGonio(world.model.get(), 8, 8, 990, &world.tap, &y, 0);
  g->finishConstruction();
  world.model->addItem(g, world.model->count());
  float xs[10];
  float ys[10];
  ASSERT_TRUE(g->readPair(0, xs, ys, 10));
  EXPECT_EQ(xs[9], static_cast<float>(world.tap.written - 256 - 1));
  EXPECT_EQ(ys[9], -static_cast<float>(y.written - 256 - 1));
  g->viewDelay[0] = 0.0106f;  // (int)(10.6 + 0.5) samples
  ASSERT_TRUE(g->readPair(0, xs, ys, 10));
  EXPECT_EQ(xs[9], static_cast<float>(world.tap.written - 11 - 1));
}

// The declipper scope shows its window only once data came; the marked
// samples are orange, and without marks no pixel is.
TEST(DcWaveScope, MarksShowOnlyWhereTheDeclipperMarked) {
  WaveWorld world;
  std::vector<std::vector<float>> arrays(5, std::vector<float>(4736, 0.0f));
  float* buffers[5];
  for (int k = 0; k < 5; ++k) buffers[k] = arrays[static_cast<size_t>(k)].data();
  int32_t count = 0;
  auto* p = new PDcWave(world.model.get(), 8, 8, 20392, &count, buffers, 0, 1, 0);
  p->finishConstruction();
  world.model->addItem(p, world.model->count());
  DcWaveScope& scope = world.make<DcWaveScope>({0, 0}, {200, 100}, p);
  world.frame();
  auto deliver = [&] {
    p->newData[0] = 1;
    p->touchView(0);
    std::vector<Parameter*> changed;
    applyQueuedChanges(world.session, changed, 1);
    world.frame();
  };
  auto orangePixels = [&] {
    int32_t n = 0;
    for (int64_t i = 0; i < int64_t{scope.image.width} * scope.image.height; ++i) {
      const uint32_t c = scope.image.pixels[i];
      n += ((c >> 16) & 0xFF) > 150 && (c & 0xFF) < 60 ? 1 : 0;
    }
    return n;
  };
  ASSERT_NE(scope.image.pixels, nullptr);
  deliver();  // no samples yet: the zeroed block stays
  for (int64_t i = 0; i < int64_t{scope.image.width} * scope.image.height; ++i)
    ASSERT_EQ(scope.image.pixels[i], 0u);
  count = 600;
  for (int32_t i = 0; i < 600; ++i) {
    arrays[1][static_cast<size_t>(i)] = static_cast<float>(25000.0 * std::sin(i * 0.05));
    arrays[2][static_cast<size_t>(i)] = i >= 200 && i < 260 ? 1.0f : 0.0f;
  }
  deliver();
  EXPECT_GT(orangePixels(), 40);
  std::fill(arrays[2].begin(), arrays[2].end(), 0.0f);
  deliver();
  EXPECT_EQ(orangePixels(), 0);
}

// In a window on the X server (depths 24 and 16): the scope's ink stays
// inside the panel, and a wheel-up step over it zooms in by e^-0.1.
TEST(WaveScopeWindow, WheelOverTheScopeZoomsAndTheTraceStaysInside) {
  for (const char* screen : {"1280x800x24", "1280x800x16"}) {
    WaveWorld world;
    XvfbServer server(screen);
    ASSERT_TRUE(server.running()) << screen;
    PWave* p = world.wave(1.0f);
    WaveScopePanel& panel = world.panel(p, {50, 40}, {300, 100});
    world.refresh(p);
    ManualWindow window;
    window.view = &world.view;
    window.position[0] = window.position[1] = 0;
    window.size[0] = 400;
    window.size[1] = 200;
    ASSERT_TRUE(window.create()) << screen;
    ASSERT_TRUE(mapAndWaitViewable(window)) << screen;
    drawWidgetTree(world.root, window.backBuffer());
    window.copyDirty();
    Display* d = xConnection().display;
    XSync(d, False);
    XImage* shot = XGetImage(d, window.window(), 0, 0, 400, 200, AllPlanes, ZPixmap);
    ASSERT_NE(shot, nullptr);
    const unsigned long background = XGetPixel(shot, 399, 199);
    int32_t inside = 0;
    int32_t outside = 0;
    for (int32_t y = 0; y < 200; ++y) {
      for (int32_t x = 0; x < 400; ++x) {
        if (XGetPixel(shot, x, y) == background) continue;
        ++(containsPoint(panel.outerRect, {x, y}) ? inside : outside);
      }
    }
    XDestroyImage(shot);
    EXPECT_GT(inside, 300) << screen;
    EXPECT_EQ(outside, 0) << screen;

    XTestFakeMotionEvent(d, 0, 200, 90, 0);
    XTestFakeButtonEvent(d, 4, True, 0);
    XTestFakeButtonEvent(d, 4, False, 0);
    XFlush(d);
    const float zoomed = std::exp(-0.1f);
    EXPECT_TRUE(pumpWindowEvents(
        window, [] {}, [&] { return std::fabs(p->live - zoomed) < 1e-4f; }))
        << screen << ": span " << p->live;
    window.destroy();
  }
}

}  // namespace quillon
