/*
 * Widgets of a test world are shown in a real window on a private Xvfb server and checked from the
 * outside. One test draws text and an icon into the back buffer, copies it to the window and reads
 * the pixels back from the server. The other types Tab through XTest and pumps the window's events
 * until the hover reaches the expected widget. Both build their world first and then a ShownWorld,
 * whose ready flag must be asserted before use.
 */
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "gui/text/text_widget.h"
#include "gui/toolkit/keyboard_navigation.h"
#include "text_fixture.h"
#include "x_error_fixture.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

using text_test::TextWorld;

// A 400 x 200 window at the screen's corner showing a world's widgets.
struct ShownWorld {
  // The world is held by pointer through its view, so it must be declared before this object and
  // outlive it. A step that fails returns early and leaves ready false.
  explicit ShownWorld(widget_test::WidgetWorld& world) {
    XSetErrorHandler(failOnXError);
    if (!server.running()) return;
    window.view = &world.view;
    window.position[0] = window.position[1] = 0;
    window.size[0] = 400;
    window.size[1] = 200;
    if (!window.create()) return;
    ready = mapAndWaitViewable(window);
  }
  ~ShownWorld() {
    if (ready) window.destroy();
    XSetErrorHandler(nullptr);
  }
  bool pump(const std::function<bool()>& done) {
    Display* d = xConnection().display;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        window.handleEvent(e);
      }
      if (done()) return true;
      usleep(1000);
    }
    // Asks once more after the deadline, so a condition met during the last sleep still counts.
    return done();
  }

  XvfbServer server;
  ManualWindow window;
  bool ready = false;
};

// Text in three scripts and an icon, drawn by the widgets and copied to the
// window: read back from the server, their ink lies inside their own
// rectangles and nowhere else, and the background keeps its colour.
TEST(WindowWidgets, TextAndIconInkStaysInsideTheirRectanglesOnScreen) {
  TextWorld world;
  Style white;
  white.text.base = 0xFFFFFFFFu;
  TextWidget& text = world.make<TextWidget>({20, 20}, {kNotFixed, kNotFixed}, 3);
  text.setStyle(&white);
  text.setText(U"Quillon Ωμέγα Привет");
  SimpleLabel& icon = world.make<SimpleLabel>({300, 20}, {kNotFixed, kNotFixed}, 12, 0xF061);
  icon.setStyle(&white);
  ShownWorld shown(world);
  ASSERT_TRUE(shown.ready);
  if (!world.root.attached) world.root.setAttached(true);
  drawWidgetTree(world.root, shown.window.backBuffer());
  ASSERT_GT(shown.window.copyDirty(), 0);
  Display* d = xConnection().display;
  XSync(d, False);
  XImage* shot = XGetImage(d, shown.window.window(), 0, 0, 400, 200, AllPlanes, ZPixmap);
  ASSERT_NE(shot, nullptr);
  // The bottom right corner lies away from both widgets and serves as the background sample. In
  // the buffer it is index 199 * 400 + 399 = 79999, the last of 80000 pixels; the mask removes the
  // top byte, leaving the 24 colour bits to compare.
  const unsigned long background = XGetPixel(shot, 399, 199);
  EXPECT_EQ(background, shown.window.backBuffer().pixels()[199 * 400 + 399] & 0xFFFFFFu);
  // With an empty rectangle the widget's ink would be counted as outside, so this is ruled out
  // first.
  ASSERT_FALSE(text.outerRect.empty());
  ASSERT_FALSE(icon.outerRect.empty());
  int inText = 0, inIcon = 0, outside = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 400; ++x) {
      if (XGetPixel(shot, x, y) == background) continue;
      if (containsPoint(text.outerRect, {x, y})) {
        ++inText;
      } else if (containsPoint(icon.outerRect, {x, y})) {
        ++inIcon;
      } else {
        ++outside;
      }
    }
  }
  XDestroyImage(shot);
  // The lower limits catch a blank window, which would pass the check for stray ink.
  EXPECT_GT(inText, 200);
  EXPECT_GT(inIcon, 20);
  EXPECT_EQ(outside, 0);
}

// Tab and Shift+Tab typed on the keyboard move the hover in the window's
// widgets.
TEST(WindowWidgets, TabOnTheKeyboardMovesTheHover) {
  widget_test::WidgetWorld world;
  installKeyboardNavigation(world.view, world.root);
  widget_test::Leaf& a = world.add(world.root, {0, 10, 0, 10});
  widget_test::Leaf& b = world.add(world.root, {20, 30, 0, 10});
  widget_test::Leaf& c = world.add(world.root, {40, 50, 0, 10});
  for (Widget* w : {static_cast<Widget*>(&a), static_cast<Widget*>(&b), static_cast<Widget*>(&c)})
    w->enableHover();
  world.frame();
  ShownWorld shown(world);
  ASSERT_TRUE(shown.ready);
  Display* tester = XOpenDisplay(nullptr);
  ASSERT_NE(tester, nullptr);
  // The point (200, 150) is inside the window but below the leaves, which end at y = 10, so the
  // pointer itself hovers none of them.
  XTestFakeMotionEvent(tester, 0, 200, 150, 0);  // over the window: its keys
  XSync(tester, False);
  // Shift goes down before Tab and up after it, so the window sees Tab with the modifier set. The
  // result is false if the expected widget is not hovered within the pump's time.
  auto tap = [&](bool shift, Widget* expected) {
    const KeyCode tab = XKeysymToKeycode(tester, XK_Tab);
    const KeyCode shiftKey = XKeysymToKeycode(tester, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(tester, shiftKey, True, 0);
    XTestFakeKeyEvent(tester, tab, True, 0);
    XTestFakeKeyEvent(tester, tab, False, 0);
    if (shift) XTestFakeKeyEvent(tester, shiftKey, False, 0);
    XSync(tester, False);
    return shown.pump([&] { return world.view.hoverWidget == expected; });
  };
  // With nothing hovered the first Tab goes to a, the next to b. Shift+Tab steps back to a, and
  // once more from there to c.
  EXPECT_TRUE(tap(false, &a));
  EXPECT_TRUE(tap(false, &b));
  EXPECT_TRUE(tap(true, &a));
  EXPECT_TRUE(tap(true, &c));  // wraps to the last
  EXPECT_TRUE(world.view.hoverActive);
  XCloseDisplay(tester);
}

}  // namespace
}  // namespace quillon
