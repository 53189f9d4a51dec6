// The model's headers come before Xlib's, whose macros (Bool, None) would
// rename their enumerators.
#include "scopes_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "gui/scopes/dc_wave_scope.h"
#include "gui/scopes/display_widget.h"
#include "gui/scopes/gonio_scope.h"
#include "gui/scopes/mpx_display.h"
#include "gui/scopes/rf_display.h"
#include "gui/scopes/spectrogram.h"
#include "gui/scopes/wave_scope.h"
#include "gui/shell/builtin_structure.h"
#include "gui/shell/interface_structure.h"
#include "gui/shell/page_builder.h"
#include "gui/widgets/structure_page.h"
#include "params/displays/meters.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

using scopes_test::kSlowBuildSeconds;
using scopes_test::ScopesWorld;

constexpr int32_t kPagesWidth = 1280;
constexpr int32_t kPagesHeight = 800;
// How far around a display its neighbourhood is watched.
constexpr int32_t kRing = 4;
// The tone plays until the test ends it: its file outlasts the test on a
// slow build too (the race check's runs the window's frames some ten times
// slower, so the pages are reached minutes after the start). At 8 kHz,
// well above both tones, the file stays small.
constexpr double kToneFileSeconds = 900.0;
constexpr int32_t kFileRate = 8000;
// The instance's rate: its intake counts programme in these frames.
constexpr double kInstanceRate = 48000.0;
// How long the scopes' time windows hold the last of the tone, in the
// instance's programme.
constexpr double kScopeWindowSeconds = 8.0;

// The whole window as the server holds it.
struct WindowShot {
  explicit WindowShot(Window w) {
    Display* d = xConnection().display;
    XWindowAttributes a;
    // A window that left the screen or shrank makes the server refuse.
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width < kPagesWidth ||
        a.height < kPagesHeight) {
      std::fprintf(stderr, "window state %d, %d x %d at %d, %d\n", a.map_state, a.width, a.height,
                   a.x, a.y);
      return;
    }
    image = XGetImage(d, w, 0, 0, kPagesWidth, kPagesHeight, AllPlanes, ZPixmap);
  }
  ~WindowShot() {
    if (image != nullptr) XDestroyImage(image);
  }
  WindowShot(const WindowShot&) = delete;
  WindowShot& operator=(const WindowShot&) = delete;
  unsigned long at(int32_t x, int32_t y) const { return XGetPixel(image, x, y); }
  XImage* image = nullptr;
};

// The program's pages built over a running instance, in a window of a
// private server that the test runs frame by frame.
struct PagesWindow {
  explicit PagesWindow(const char* screen) : server(screen) {}
  ~PagesWindow() {
    window.view = nullptr;
    window.destroy();
  }
  bool open(ScopesWorld& w) {
    world = &w;
    if (!server.running()) return false;
    w.theme.applyColors();
    structure = readInterfaceStructure(builtinStructureText(*w.program.model())("SA.json"));
    InstanceSession* session = w.program.runtime()->session;
    PageBuildContext c{session, session, w.controller.get()};
    buildAllPages(c, *structure);
    window.view = w.controller.get();
    window.position[0] = window.position[1] = 0;
    window.size[0] = kPagesWidth;
    window.size[1] = kPagesHeight;
    if (!window.create() || !mapAndWaitViewable(window)) return false;
    window.firstFrame = 1;
    frame();
    XWindowAttributes a;
    if (!XGetWindowAttributes(xConnection().display, window.window(), &a)) return false;
    size = {a.width, a.height};
    return a.width == kPagesWidth && a.height == kPagesHeight;
  }
  // A frame as the window runs it, copied to the server.
  void frame() {
    PageController& c = *world->controller;
    c.refreshParameters();
    Widget& root = *c.root;
    if (!root.attached) root.setAttached(true);
    window.frameStep();
    root.constrainSize(Point{kPagesWidth, kPagesHeight});
    drawWidgetTree(root, window.backBuffer());
    window.copyDirty();
    XSync(xConnection().display, False);
  }
  void frames(int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
  }

  XvfbServer server;
  ScopesWorld* world = nullptr;
  Point size;
  std::unique_ptr<InterfaceStructure> structure;
  ManualWindow window;
};

void collectDisplays(Widget* w, std::vector<DisplayWidget*>& out) {
  if (auto* d = dynamic_cast<DisplayWidget*>(w)) out.push_back(d);
  if (auto* c = dynamic_cast<CompositeWidget*>(w))
    for (Widget* child : c->children) collectDisplays(child, out);
}

bool inside(const Rect& r, int32_t x, int32_t y) { return containsPoint(r, Point{x, y}); }

// The displays of the page shown whole in the window.
std::vector<DisplayWidget*> shownDisplays(StructurePage* page) {
  std::vector<DisplayWidget*> all, shown;
  collectDisplays(page, all);
  for (DisplayWidget* d : all) {
    const Rect& r = d->outerRect;
    if (d->offscreen || d->effectivelyHidden || r.empty() || r.x0 < 0 || r.y0 < 0 ||
        r.x1 > kPagesWidth || r.y1 > kPagesHeight)
      continue;
    shown.push_back(d);
  }
  return shown;
}

int32_t changedInside(const WindowShot& a, const WindowShot& b, const Rect& r) {
  int32_t n = 0;
  for (int32_t y = r.y0; y < r.y1; ++y)
    for (int32_t x = r.x0; x < r.x1; ++x) n += a.at(x, y) != b.at(x, y) ? 1 : 0;
  return n;
}

// Pixels of the ring around `r` that changed, those of other displays and
// of the side bar (its own meters and readings, live beside the page)
// passed over: ink a display puts outside its rectangle moves with it.
int32_t changedAround(const WindowShot& a, const WindowShot& b, const Rect& r,
                      const std::vector<DisplayWidget*>& displays, const Rect& sideBar) {
  int32_t n = 0;
  for (int32_t y = std::max(r.y0 - kRing, 0); y < std::min(r.y1 + kRing, kPagesHeight); ++y)
    for (int32_t x = std::max(r.x0 - kRing, 0); x < std::min(r.x1 + kRing, kPagesWidth); ++x) {
      if (inside(r, x, y)) continue;
      bool other = inside(sideBar, x, y);
      for (const DisplayWidget* d : displays) other = other || inside(d->outerRect, x, y);
      if (!other && a.at(x, y) != b.at(x, y)) ++n;
    }
  return n;
}

const char* nameOf(const DisplayWidget* d) { return typeid(*d).name(); }

// The instance's own view of its input: the input meter's level for the
// window (0 in silence).
float inputLevel(ScopesWorld& w) {
  auto* meter = dynamic_cast<PDisplayTwo*>(w.param(OUTPUT_LEVEL_INPUT));
  if (meter == nullptr) return 0.0f;
  int16_t colour = 0;
  return meter->channelValues(0, 0, &colour).main;
}

// Programme the instance has taken in, in seconds.
double programmeSeconds(ScopesWorld& w) {
  InstanceIo* io = w.program.io();
  return io != nullptr ? static_cast<double>(io->counters.framesWritten.load()) / kInstanceRate
                       : 0.0;
}

// The displays that trace the signal itself: they move while it sounds
// (the curve and band displays show settings and stand still).
bool isScope(DisplayWidget* d) {
  return dynamic_cast<WaveScope*>(d) != nullptr || dynamic_cast<DcWaveScope*>(d) != nullptr ||
         dynamic_cast<GonioScope*>(d) != nullptr || dynamic_cast<SpectrumDisplay*>(d) != nullptr ||
         dynamic_cast<MpxDisplay*>(d) != nullptr || dynamic_cast<RfDisplay*>(d) != nullptr;
}
bool isLiveScope(DisplayWidget* d) { return d->active != 0 && isScope(d); }

struct PageReport {
  StructurePage* page;
  std::vector<DisplayWidget*> displays;
};

// Over every page of the program that shows displays, in a full window:
// while a tone plays some display of the page moves and none puts ink
// around its rectangle; once the tone stopped each display's rectangle
// stands still.
TEST(ScopesSignal, EveryPagesDisplaysStayInsideAndMoveOnlyWithTheTone) {
  QL_SKIP_UNDER_EMULATOR();
  ScopesWorld w(kPagesWidth, kPagesHeight);
  ASSERT_TRUE(w.start("0.4*sin(2*PI*3*t)*sin(2*PI*700*t)|0.3*sin(2*PI*440*t)", kToneFileSeconds,
                      false, kFileRate));
  // A screen larger than the window: the server refuses a picture of a
  // window part off the screen.
  PagesWindow pages("1600x1000x24");
  ASSERT_TRUE(pages.open(w)) << "window " << pages.size.x << " x " << pages.size.y;
  PageController& c = *w.controller;
  // The input meter, shown beside the window, keeps its level current.
  w.show(w.param(OUTPUT_LEVEL_INPUT), Rect{0, 300, 0, 40});
  w.frame();

  std::vector<PageReport> withDisplays;
  for (StructurePage* page : c.pageList) {
    if (!page->isAvailable()) continue;
    std::vector<DisplayWidget*> all;
    collectDisplays(page, all);
    if (all.empty()) continue;
    const bool scopes = std::any_of(all.begin(), all.end(), isScope);
    // The scopes' pages first, while the tone surely plays.
    withDisplays.insert(scopes ? withDisplays.begin() : withDisplays.end(), {page, {}});
  }
  ASSERT_FALSE(withDisplays.empty());

  const Rect sideBar = c.sideBar.outerRect;

  // While the tone plays.
  int32_t scopesSeen = 0;
  for (PageReport& report : withDisplays) {
    c.navigator.openPage(report.page, true);
    pages.frames(2);
    report.displays = shownDisplays(report.page);
    if (report.displays.empty()) continue;
    std::vector<DisplayWidget*> scopes;
    for (DisplayWidget* d : report.displays)
      if (isLiveScope(d)) scopes.push_back(d);
    std::vector<bool> moved(scopes.size(), false);
    const auto allMoved = [&] {
      return std::find(moved.begin(), moved.end(), false) == moved.end();
    };
    // A page of settings curves only is looked at once; a scope may wait
    // for the instance's first traces (a few seconds after its start).
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(scopes.empty() ? 0 : 8);
    for (bool first = true; first || (!allMoved() && std::chrono::steady_clock::now() < until);
         first = false) {
      WindowShot before(pages.window.window());
      pages.frames(2);
      WindowShot after(pages.window.window());
      ASSERT_NE(before.image, nullptr);
      ASSERT_NE(after.image, nullptr);
      for (size_t i = 0; i < scopes.size(); ++i)
        moved[i] = moved[i] || changedInside(before, after, scopes[i]->outerRect) > 0;
      for (const DisplayWidget* d : report.displays)
        EXPECT_EQ(changedAround(before, after, d->outerRect, report.displays, sideBar), 0)
            << nameOf(d) << " on " << report.page->url << " draws outside its rectangle";
    }
    // A scope is asked to move only while the instance takes in the tone
    // (its input stalled, say, there is nothing to show).
    if (!(inputLevel(w) > 0.0f)) continue;
    scopesSeen += static_cast<int32_t>(scopes.size());
    for (size_t i = 0; i < scopes.size(); ++i)
      EXPECT_TRUE(moved[i]) << nameOf(scopes[i]) << " on " << report.page->url
                            << " stood still with the tone on";
  }
  EXPECT_GT(scopesSeen, 0) << "no live scope was seen while the tone played";

  // The tone ends: the input reads a file of silence. Its end is waited
  // out in the instance's programme: the silence reaches its input, then
  // the scopes' time windows pass.
  const std::string silence = w.folder.file("silence.wav");
  ASSERT_TRUE(scopes_test::makeToneFile(silence, "0|0", 60.0, kFileRate));
  ASSERT_TRUE(w.program.setText(PARAM_INPUT1_URL, silence.c_str()));
  const auto until = [&](auto done) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(kSlowBuildSeconds);
    while (!done() && std::chrono::steady_clock::now() < end) pages.frames(5);
    return done();
  };
  ASSERT_TRUE(until([&] { return inputLevel(w) <= 0.0f; }))
      << "the input still reads " << inputLevel(w) << " after the switch to silence";
  const double silentFrom = programmeSeconds(w);
  ASSERT_TRUE(until([&] { return programmeSeconds(w) - silentFrom >= kScopeWindowSeconds; }))
      << "the instance took in " << programmeSeconds(w) - silentFrom << " s of the silence";
  for (const PageReport& report : withDisplays) {
    if (report.displays.empty()) continue;
    c.navigator.openPage(report.page, true);
    pages.frames(2);
    const std::vector<DisplayWidget*> displays = shownDisplays(report.page);
    WindowShot before(pages.window.window());
    pages.frames(3);
    WindowShot after(pages.window.window());
    for (const DisplayWidget* d : displays)
      EXPECT_EQ(changedInside(before, after, d->outerRect), 0)
          << nameOf(d) << " on " << report.page->url << " still moves in the silence";
  }
}

}  // namespace
}  // namespace quillon
