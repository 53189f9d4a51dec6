// The model's headers come before Xlib's, whose macros (Bool, None) would
// rename their enumerators.
#include "params/objects/parameter.h"
#include "shell_world.h"

#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "gui/widgets/bool_control.h"
#include "gui/widgets/bool_item.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

using shell_test::ShellWorld;

// The model's pages in a 1280 x 800 window of a private server; the test
// reads the window's events and runs its frames itself.
struct ShownPages {
  ShownPages() {
    if (!server.running()) return;
    world.buildAll();
    window.view = world.controller.get();
    window.position[0] = window.position[1] = 0;
    window.size[0] = 1280;
    window.size[1] = 800;
    if (!window.create()) return;
    ready = mapAndWaitViewable(window);
    tester = XOpenDisplay(nullptr);
    ready = ready && tester != nullptr;
    window.firstFrame = 1;
    frame();
  }
  ~ShownPages() {
    if (tester != nullptr) XCloseDisplay(tester);
    window.view = nullptr;
    window.destroy();
  }
  void frame() {
    Widget& root = *world.controller->root;
    if (!root.attached) root.setAttached(true);
    window.frameStep();
    root.constrainSize(Point{window.size[0], window.size[1]});
    drawWidgetTree(root, window.backBuffer());
  }
  void pump(const std::function<bool()>& done) {
    pumpWindowEvents(
        window, [] {}, done);
  }
  // A left click at the middle of a widget, through the server.
  void click(const Widget& widget) {
    const Rect& r = widget.outerRect;
    XTestFakeMotionEvent(tester, 0, (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2, 0);
    XTestFakeButtonEvent(tester, 1, True, 0);
    XTestFakeButtonEvent(tester, 1, False, 0);
    XSync(tester, False);
  }

  XvfbServer server;
  ShellWorld world;
  ManualWindow window;
  Display* tester = nullptr;
  bool ready = false;
};

bool onScreen(const Widget& w) {
  return !w.offscreen && !w.outerRect.empty() && w.outerRect.x1 <= 1280 && w.outerRect.y1 <= 800;
}

StructurePage* pageOf(Widget* w) {
  for (; w != nullptr; w = w->parent)
    if (auto* page = dynamic_cast<StructurePage*>(w)) return page;
  return nullptr;
}

// A click on a top-bar item shows its page in the page area; a click on a
// switch of that page flips the parameter, and the next frame shows it.
TEST(ShellWindow, NavigatorAndSwitchClicksReachThePagesAndTheModel) {
  ShownPages shown;
  ASSERT_TRUE(shown.ready);
  PageController& controller = *shown.world.controller;
  NavigationItem* item = nullptr;
  for (const auto& candidate : controller.leftBar.items)
    if (candidate->navigatorPage != controller.navigator.currentPage() && onScreen(*candidate) &&
        candidate->navigatorPage->isAvailable() && !candidate->listOffersOtherPages())
      item = candidate.get();
  ASSERT_NE(item, nullptr);
  shown.click(*item);
  shown.pump([&] { return controller.navigator.currentPage() == item->navigatorPage; });
  EXPECT_EQ(controller.navigator.currentPage(), item->navigatorPage);

  BoolControl* control = nullptr;
  for (const auto& widget : controller.registry) {
    auto* c = dynamic_cast<BoolControl*>(widget.get());
    if (c == nullptr || c->parameter() == nullptr || !c->parameter()->editableInView(0)) continue;
    StructurePage* page = pageOf(c);
    if (page == nullptr || !page->isAvailable()) continue;
    controller.navigator.openPage(page, true);
    shown.frame();
    if (onScreen(*c)) {
      control = c;
      break;
    }
  }
  ASSERT_NE(control, nullptr);
  Parameter* p = control->parameter();
  const bool before = bool_item::stored(p);
  const bool look = control->showsOn();
  shown.click(*control);
  shown.pump([&] { return bool_item::stored(p) != before; });
  EXPECT_NE(bool_item::stored(p), before);
  shown.frame();
  EXPECT_NE(control->showsOn(), look);
}

}  // namespace
}  // namespace quillon
