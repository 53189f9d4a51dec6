// The settings' headers before X's: Xlib defines Bool as a macro.
#include "gallery/gallery.h"
#include "params/objects/float_params.h"
#include "params/objects/remote_request.h"

// X and the rest.
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gui/text/text_widget.h"
#include "gui/toolkit/button.h"
#include "gui/toolkit/context_menu.h"
#include "gui/toolkit/drop_down_button.h"
#include "gui/toolkit/group_panel.h"
#include "gui/toolkit/keyboard_navigation.h"
#include "gui/toolkit/list_view.h"
#include "gui/toolkit/menu_panel.h"
#include "gui/toolkit/navigation_bar.h"
#include "gui/toolkit/page_list.h"
#include "gui/toolkit/scroll_panel.h"
#include "gui/toolkit/section_panel.h"
#include "gui/toolkit/slider.h"
#include "x_error_fixture.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

using gallery::Gallery;
using gallery::Page;

// The window, a little smaller than the screen so that all of it shows.
constexpr int kGalleryWidth = 1200;
constexpr int kGalleryHeight = 760;

Point centre(const Rect& r) { return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2}; }

// The gallery in a window on a private 1280 x 800 screen, its
// events read by the test; a second connection sends XTest input.
struct GalleryWindow {
  GalleryWindow() : server("1280x800x24"), gallery({kGalleryWidth, kGalleryHeight}) {
    XSetErrorHandler(failOnXError);
    if (!server.running()) return;
    window.view = &gallery.view;
    window.position[0] = window.position[1] = 0;
    window.size[0] = kGalleryWidth;
    window.size[1] = kGalleryHeight;
    if (!window.create()) return;
    ready = mapAndWaitViewable(window);
    tester = XOpenDisplay(nullptr);
    ready = ready && tester != nullptr;
  }
  ~GalleryWindow() {
    if (tester) XCloseDisplay(tester);
    window.view = nullptr;
    if (ready) window.destroy();
    XSetErrorHandler(nullptr);
  }
  void show(Page page) {
    gallery.show(page);
    frame();
  }
  // A frame on the window, as the frame cycle runs it.
  void frame() {
    gallery.frame(window.backBuffer());
    window.copyDirty();
    XSync(xConnection().display, False);
  }
  // Hands the window's events over, a frame after each batch, until done.
  bool pump(const std::function<bool()>& done) {
    return pumpWindowEvents(
        window, [this] { frame(); }, done);
  }
  void moveTo(Point p) {
    XTestFakeMotionEvent(tester, 0, p.x, p.y, 0);
    XSync(tester, False);
  }
  void click(Point p, unsigned button = 1) {
    moveTo(p);
    XTestFakeButtonEvent(tester, button, True, 0);
    XTestFakeButtonEvent(tester, button, False, 0);
    XSync(tester, False);
  }
  void key(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(tester, sym);
    XTestFakeKeyEvent(tester, code, True, 0);
    XTestFakeKeyEvent(tester, code, False, 0);
    XSync(tester, False);
  }
  // The window's pixels as the server holds them.
  struct Shot {
    explicit Shot(Window w) {
      image = XGetImage(xConnection().display, w, 0, 0, kGalleryWidth, kGalleryHeight, AllPlanes,
                        ZPixmap);
    }
    ~Shot() {
      if (image) XDestroyImage(image);
    }
    uint32_t at(Point p) const {
      return static_cast<uint32_t>(XGetPixel(image, p.x, p.y)) & 0xFFFFFFu;
    }
    XImage* image = nullptr;
  };

  XvfbServer server;
  Gallery gallery;
  ManualWindow window;
  Display* tester = nullptr;
  bool ready = false;
};

void collect(Widget* w, std::vector<Widget*>& out) {
  if (w->effectivelyHidden || w->outerRect.empty()) return;
  out.push_back(w);
  if (auto* c = dynamic_cast<CompositeWidget*>(w))
    for (Widget* child : c->children) collect(child, out);
}

bool isText(const Widget* w) {
  return dynamic_cast<const TextWidget*>(w) != nullptr ||
         dynamic_cast<const SimpleLabel*>(w) != nullptr;
}

// Points on a grid inside a widget's rectangle (2 pixels in from its edge,
// clear of a thin border) that none of its shown children covers, nor any
// widget painted after it outside it (an overlay above it): where only its
// own background shows. `painted` lists the page's widgets in paint order.
std::vector<Point> ownSamples(Widget* w, const std::vector<Widget*>& painted = {}) {
  std::vector<Widget*> above;
  if (auto* c = dynamic_cast<CompositeWidget*>(w))
    for (Widget* child : c->children)
      if (!child->effectivelyHidden) above.push_back(child);
  auto inside = [w](const Widget* x) {
    while (x && x != w) x = x->parent;
    return x == w;
  };
  const auto at = std::find(painted.begin(), painted.end(), w);
  if (at != painted.end())
    for (auto later = at + 1; later != painted.end(); ++later)
      if (!inside(*later)) above.push_back(*later);
  std::vector<Point> samples;
  const Rect r{w->outerRect.x0 + 2, w->outerRect.x1 - 2, w->outerRect.y0 + 2, w->outerRect.y1 - 2};
  for (int i = 1; i < 8; ++i) {
    for (int j = 1; j < 4; ++j) {
      const Point p{r.x0 + (r.x1 - r.x0) * i / 8, r.y0 + (r.y1 - r.y0) * j / 4};
      if (!containsPoint(r, p)) continue;
      bool covered = false;
      for (Widget* x : above) covered = covered || containsPoint(x->outerRect, p);
      if (!covered) samples.push_back(p);
    }
  }
  return samples;
}

// Every shown widget with a background of its own shows that background's
// colour where nothing of its own content lies: all of a plain widget's
// samples, some of a text's (its ink covers the others). Outside the page's
// widgets the root's colour is unbroken: nothing painted beyond its clip.
// The number of widgets whose background was checked.
int expectPageStructure(GalleryWindow& shown) {
  GalleryWindow::Shot shot(shown.window.window());
  EXPECT_NE(shot.image, nullptr);
  if (!shot.image) return 0;
  std::vector<Widget*> widgets;
  for (Widget* top : shown.gallery.page.children) collect(top, widgets);
  EXPECT_FALSE(widgets.empty());
  int checked = 0;
  for (Widget* w : widgets) {
    if (!w->style || w->style->backgroundOpacity != 255) continue;
    const std::vector<Point> samples = ownSamples(w, widgets);
    if (samples.empty()) continue;
    const uint32_t expected = w->colour & 0xFFFFFFu;
    size_t matching = 0;
    for (const Point& p : samples) matching += shot.at(p) == expected;
    if (isText(w)) {
      EXPECT_GT(matching, 0u) << typeid(*w).name() << " at " << w->outerRect.x0 << ","
                              << w->outerRect.y0;
    } else {
      EXPECT_EQ(matching, samples.size())
          << typeid(*w).name() << " at " << w->outerRect.x0 << "," << w->outerRect.y0;
    }
    ++checked;
  }
  // The root's colour everywhere outside the page's widgets.
  const uint32_t rootColour = shown.gallery.root.colour & 0xFFFFFFu;
  int outside = 0, inside = 0;
  for (int y = 0; y < kGalleryHeight; y += 2) {
    for (int x = 0; x < kGalleryWidth; x += 2) {
      bool within = false;
      for (Widget* top : shown.gallery.page.children)
        within = within || containsPoint(top->outerRect, {x, y});
      const bool ink = shot.at({x, y}) != rootColour;
      if (within) {
        inside += ink;
      } else {
        outside += ink;
      }
    }
  }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 0);
  return checked;
}

TEST(GalleryWindow, EveryWidgetShowsItsBackgroundAndNothingPaintsOutsideItsPlace) {
  GalleryWindow shown;
  ASSERT_TRUE(shown.ready);
  int checked = 0;
  for (int i = 0; i < static_cast<int>(Page::Count); ++i) {
    const Page page = static_cast<Page>(i);
    SCOPED_TRACE(std::string(gallery::pageName(page)));
    shown.show(page);
    const int onPage = expectPageStructure(shown);
    // The panels' pages show their panels' own ground, not only the cells.
    if (page == Page::Section || page == Page::Menu || page == Page::Overlay ||
        page == Page::Scroll) {
      EXPECT_GE(onPage, 2);
    }
    checked += onPage;
  }
  EXPECT_GT(checked, 20);
}

// Text ink lies inside the text widgets' rectangles: on the text page
// every pixel that differs from the background behind a text is inside
// one of the widgets that draw.
TEST(GalleryWindow, TextInkStaysInsideItsWidgets) {
  GalleryWindow shown;
  ASSERT_TRUE(shown.ready);
  shown.show(Page::Text);
  GalleryWindow::Shot shot(shown.window.window());
  ASSERT_NE(shot.image, nullptr);
  std::vector<Widget*> texts;
  for (Widget* top : shown.gallery.page.children)
    if (isText(top)) texts.push_back(top);
  ASSERT_EQ(texts.size(), shown.gallery.page.children.size());
  const uint32_t rootColour = shown.gallery.root.colour & 0xFFFFFFu;
  std::vector<int> inkOf(texts.size(), 0);
  int stray = 0;
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 600; ++x) {
      if (shot.at({x, y}) == rootColour) continue;
      size_t k = 0;
      while (k < texts.size() && !containsPoint(texts[k]->outerRect, {x, y})) ++k;
      if (k == texts.size()) {
        ++stray;
      } else {
        // Ink: neither the root's colour nor the text's own background.
        inkOf[k] += shot.at({x, y}) != (texts[k]->colour & 0xFFFFFFu);
      }
    }
  }
  EXPECT_EQ(stray, 0);
  for (size_t k = 0; k < texts.size(); ++k) EXPECT_GT(inkOf[k], 10) << k;
}

// A button the pointer rests over, and one held down, shows its state's
// colour on screen: the colour of its style for that state, not the one
// it had before.
TEST(GalleryWindow, HoveredAndPressedButtonsShowTheirStateColour) {
  GalleryWindow shown;
  ASSERT_TRUE(shown.ready);
  shown.show(Page::Buttons);
  LabeledButton& button = *shown.gallery.buttons[0];
  // Between the button's edge and its caption: the button's own colour.
  ASSERT_FALSE(button.children.empty());
  const Widget& caption = *button.children.front();
  const Point sample{(button.outerRect.x0 + caption.outerRect.x0) / 2, centre(button.outerRect).y};
  ASSERT_FALSE(containsPoint(caption.outerRect, sample));
  const uint32_t before = GalleryWindow::Shot(shown.window.window()).at(sample);
  ASSERT_EQ(before, button.colour & 0xFFFFFFu);

  shown.moveTo(centre(button.outerRect));
  ASSERT_TRUE(shown.pump([&] { return (button.stateMask & kStateHover) != 0; }));
  const uint32_t hovered = GalleryWindow::Shot(shown.window.window()).at(sample);
  EXPECT_EQ(hovered,
            button.computeColor(button.style->background, button.parent->colour, 255) & 0xFFFFFFu);
  EXPECT_NE(hovered, before);

  XTestFakeButtonEvent(shown.tester, 1, True, 0);
  XSync(shown.tester, False);
  ASSERT_TRUE(shown.pump([&] { return (button.stateMask & kStatePressed) != 0; }));
  const uint32_t pressed = GalleryWindow::Shot(shown.window.window()).at(sample);
  EXPECT_EQ(pressed, button.colour & 0xFFFFFFu);
  EXPECT_NE(pressed, hovered);
  XTestFakeButtonEvent(shown.tester, 1, False, 0);
  XSync(shown.tester, False);
  EXPECT_TRUE(shown.pump([&] { return (button.stateMask & kStatePressed) == 0; }));
}

// A click on the drop-down opens its popup, which then shows on screen in
// the popup layer; Escape closes it again.
TEST(GalleryWindow, AClickOnADropDownOpensItsPopup) {
  GalleryWindow shown;
  ASSERT_TRUE(shown.ready);
  shown.show(Page::Buttons);
  DropDownButton& drop = *shown.gallery.listChoice;
  ASSERT_FALSE(drop.isListOpen());
  shown.click(centre(drop.outerRect));
  ASSERT_TRUE(shown.pump([&] { return drop.isListOpen(); }));
  ASSERT_TRUE(shown.pump([&] { return !drop.popup.outerRect.empty(); }));
  EXPECT_EQ(drop.popup.parent, &shown.gallery.layer);
  GalleryWindow::Shot shot(shown.window.window());
  const std::vector<Point> samples = ownSamples(&drop.popup);
  size_t matching = 0;
  for (const Point& p : samples) matching += shot.at(p) == (drop.popup.colour & 0xFFFFFFu);
  EXPECT_EQ(matching, samples.size());

  const KeyCode escape = XKeysymToKeycode(shown.tester, XK_Escape);
  XTestFakeKeyEvent(shown.tester, escape, True, 0);
  XTestFakeKeyEvent(shown.tester, escape, False, 0);
  XSync(shown.tester, False);
  EXPECT_TRUE(shown.pump([&] { return !drop.isListOpen(); }));
}

// One wheel step over a slider's bar, once the pointer rested there,
// moves its value by one step of the parameter.
TEST(GalleryWindow, AWheelStepMovesASliderByOneStep) {
  GalleryWindow shown;
  ASSERT_TRUE(shown.ready);
  shown.show(Page::Slider);
  Slider& slider = *shown.gallery.sliders[0];
  auto* gain = static_cast<PFloat*>(slider.valueInterface);
  const float start = gain->live;
  shown.moveTo(centre(slider.bar.outerRect));
  ASSERT_TRUE(shown.pump([&] { return shown.gallery.view.hoverWidget == &slider.bar; }));
  slider.bar.hoverStart = monotonicRawNanos() - 1'000'000'000;  // the pointer rested
  XTestFakeButtonEvent(shown.tester, 4, True, 0);               // one step up
  XTestFakeButtonEvent(shown.tester, 4, False, 0);
  XSync(shown.tester, False);
  ASSERT_TRUE(shown.pump([&] { return gain->live != start; }));
  // The same setting stepped once up by the web protocol's step command.
  PFloat* twin = shown.gallery.makeGain("Twin", start);
  int32_t words[4] = {twin->id, 2, 0, 0};
  const float up = 1.0f;
  std::memcpy(&words[2], &up, sizeof up);
  RemoteRequest request;
  ASSERT_TRUE(twin->applyRemoteValue(&request, words, 4, nullptr));
  EXPECT_NE(twin->live, start);
  EXPECT_EQ(gain->live, twin->live);
  shown.pump([] { return false; });  // no second step arrives late
  EXPECT_EQ(gain->live, twin->live);
}

// A click on a navigation item without sub-pages opens its page, which then
// fills the page area; a click on one with sub-pages opens its list in the
// popup layer, a click on a row there opens that page and closes the
// list; the back arrow goes back.
TEST(GalleryWindow, NavigationItemsOpenTheirPagesOrTheirLists) {
  GalleryWindow shown;
  ASSERT_TRUE(shown.ready);
  shown.show(Page::Navigation);
  PageNavigator& pages = *shown.gallery.navigator;
  NavigationBar& bar = *shown.gallery.navigationBar;
  ASSERT_EQ(pages.currentPage(), pages.pages[0].get());
  NavigationItem& output = *bar.items[2];
  shown.click(centre(output.outerRect));
  ASSERT_TRUE(shown.pump([&] { return pages.currentPage() == pages.pages[3].get(); }));
  const Widget& cell = *pages.pages[3]->column.children.front();
  ASSERT_TRUE(shown.pump([&] { return !cell.outerRect.empty(); }));
  EXPECT_EQ(GalleryWindow::Shot(shown.window.window()).at(centre(cell.outerRect)),
            cell.colour & 0xFFFFFFu);

  NavigationItem& dynamics = *bar.items[1];
  shown.click(centre(dynamics.outerRect));
  ASSERT_TRUE(shown.pump([&] { return dynamics.isListOpen(); }));
  PageList& list = *dynamics.pages;
  ASSERT_TRUE(shown.pump([&] { return !list.rows[1]->row.outerRect.empty(); }));
  EXPECT_EQ(dynamics.popup.parent, &shown.gallery.layer);
  shown.click(centre(list.rows[1]->row.outerRect));
  ASSERT_TRUE(shown.pump([&] { return pages.currentPage() == pages.pages[2].get(); }));
  EXPECT_TRUE(shown.pump([&] { return !dynamics.isListOpen(); }));
  EXPECT_TRUE(dynamics.stateMask & kStateSelected) << "it holds the current page";

  shown.click(centre(bar.backButton.outerRect));
  EXPECT_TRUE(shown.pump([&] { return pages.currentPage() == pages.pages[3].get(); }));
}

// A click on an expanded group's arrow collapses it: its sub-entries leave
// the screen and the rows below move up; a second click brings them back.
TEST(GalleryWindow, AClickOnATreeArrowCollapsesAndExpands) {
  GalleryWindow shown;
  ASSERT_TRUE(shown.ready);
  shown.show(Page::Tree);
  ListView& tree = *shown.gallery.tree;
  PageTreeNode* group = tree.topLevel.front();
  PageTreeNode* second = tree.topLevel.back();
  ASSERT_TRUE(group->isExpanded());
  const int32_t secondTop = second->row.outerRect.y0;
  shown.click(centre(group->row.arrow.outerRect));
  ASSERT_TRUE(shown.pump([&] { return !group->isExpanded(); }));
  ASSERT_TRUE(shown.pump([&] { return second->row.outerRect.y0 < secondTop; }));
  EXPECT_TRUE(group->subColumn->outerRect.empty());
  GalleryWindow::Shot shot(shown.window.window());
  // Where the first sub-entry was, below the moved-up rows: the root shows.
  EXPECT_EQ(shot.at({second->row.outerRect.x0 + 4, secondTop + 2}),
            shown.gallery.root.colour & 0xFFFFFFu);
  shown.click(centre(group->row.arrow.outerRect));
  EXPECT_TRUE(
      shown.pump([&] { return group->isExpanded() && second->row.outerRect.y0 == secondTop; }));
}

// A click on a group's disclosure toggle shows its advanced cell on screen;
// a second click hides it again.
TEST(GalleryWindow, AGroupsToggleShowsAndHidesItsAdvancedCell) {
  GalleryWindow shown;
  ASSERT_TRUE(shown.ready);
  shown.show(Page::Group);
  GroupPanel& group = *shown.gallery.group;
  Widget& advanced = *shown.gallery.advancedControl;
  ASSERT_TRUE(advanced.outerRect.empty());
  shown.click(centre(group.toggle->outerRect));
  ASSERT_TRUE(shown.pump([&] { return !advanced.outerRect.empty(); }));
  EXPECT_EQ(GalleryWindow::Shot(shown.window.window()).at(centre(advanced.outerRect)),
            advanced.colour & 0xFFFFFFu);
  shown.click(centre(group.toggle->outerRect));
  EXPECT_TRUE(shown.pump([&] { return advanced.outerRect.empty(); }));
}

// Tab typed on the keyboard moves the hover through the buttons page in
// its order, Shift+Tab back.
TEST(GalleryWindow, TabMovesTheHoverThroughThePage) {
  GalleryWindow shown;
  ASSERT_TRUE(shown.ready);
  installKeyboardNavigation(shown.gallery.view, shown.gallery.root);
  shown.show(Page::Buttons);
  shown.moveTo({kGalleryWidth - 5, kGalleryHeight - 5});  // over the window, on no widget
  const auto& order = shown.gallery.hoverables;
  ASSERT_GE(order.size(), 3u);
  auto tap = [&](bool shift, Widget* expected) {
    const KeyCode tab = XKeysymToKeycode(shown.tester, XK_Tab);
    const KeyCode shiftKey = XKeysymToKeycode(shown.tester, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(shown.tester, shiftKey, True, 0);
    XTestFakeKeyEvent(shown.tester, tab, True, 0);
    XTestFakeKeyEvent(shown.tester, tab, False, 0);
    if (shift) XTestFakeKeyEvent(shown.tester, shiftKey, False, 0);
    XSync(shown.tester, False);
    return shown.pump([&] { return shown.gallery.view.hoverWidget == expected; });
  };
  EXPECT_TRUE(tap(false, order[0]));
  EXPECT_TRUE(tap(false, order[1]));
  EXPECT_TRUE(tap(false, order[2]));
  EXPECT_TRUE(tap(true, order[1]));
}

// A right press on the slider opens the context menu where the pointer is,
// drawn whole inside its rectangle; Escape closes it and the page shows
// again where it lay.
TEST(GalleryWindow, ARightPressOpensTheContextMenuAndEscapeClosesIt) {
  GalleryWindow shown;
  ASSERT_TRUE(shown.ready);
  shown.show(Page::ContextMenu);
  ContextMenu& menu = *shown.gallery.contextMenu;
  Slider& slider = *shown.gallery.sliders[0];
  ASSERT_TRUE(menu.effectivelyHidden);
  // On the bar, clear of its marker.
  const Point at{slider.bar.outerRect.x0 + (slider.bar.outerRect.x1 - slider.bar.outerRect.x0) / 10,
                 centre(slider.bar.outerRect).y};
  shown.moveTo(at);
  ASSERT_TRUE(shown.pump([&] { return shown.gallery.view.hoverWidget == &slider.bar; }))
      << (shown.gallery.view.hoverWidget ? typeid(*shown.gallery.view.hoverWidget).name() : "none");
  shown.click(at, 3);
  ASSERT_TRUE(shown.pump([&] { return !menu.effectivelyHidden && !menu.outerRect.empty(); }));
  EXPECT_EQ(shown.gallery.view.contextMenuOwner, &slider.bar);
  // Its corner at the pointer (its frame's pixel aside).
  EXPECT_TRUE(containsPoint(menu.outerRect, at));
  EXPECT_LE(at.x - menu.outerRect.x0, 2);
  EXPECT_LE(at.y - menu.outerRect.y0, 2);
  // The slider's reset and value entries at least.
  int shownEntries = 0;
  for (const ContextMenuEntry* e : menu.entries) shownEntries += !e->effectivelyHidden;
  EXPECT_GE(shownEntries, 2);
  EXPECT_GE(expectPageStructure(shown), 2);
  const Rect was = menu.outerRect;

  shown.key(XK_Escape);
  ASSERT_TRUE(shown.pump([&] { return menu.effectivelyHidden; }));
  GalleryWindow::Shot shot(shown.window.window());
  const Point below{(was.x0 + was.x1) / 2, (was.y0 + was.y1) / 2};
  ASSERT_FALSE(containsPoint(slider.outerRect, below));
  EXPECT_EQ(shot.at(below), shown.gallery.root.colour & 0xFFFFFFu);
}

// A wheel step down over the scroll panel moves its content up and its
// thumb down, on screen; a step up brings the start back.
TEST(GalleryWindow, AWheelScrollsTheScrollPanel) {
  GalleryWindow shown;
  ASSERT_TRUE(shown.ready);
  shown.show(Page::Scroll);
  quillon::Panel& panel = *shown.gallery.scroller;
  Widget& content = *shown.gallery.scrolled;
  ASSERT_FALSE(panel.vertical.effectivelyHidden);
  ASSERT_TRUE(panel.horizontal.effectivelyHidden);
  // The content's place in the viewport (its rectangle is cut to it).
  const int32_t top = content.relativePosition.y;
  const Rect thumb = panel.vertical.thumb.outerRect;
  ASSERT_FALSE(thumb.empty());
  shown.moveTo(centre(panel.outerRect));
  ASSERT_TRUE(shown.pump([] { return true; }));
  auto wheel = [&](unsigned button) {
    XTestFakeButtonEvent(shown.tester, button, True, 0);
    XTestFakeButtonEvent(shown.tester, button, False, 0);
    XSync(shown.tester, False);
  };
  wheel(5);  // one step down
  ASSERT_TRUE(shown.pump([&] { return content.relativePosition.y < top; }));
  EXPECT_GT(panel.vertical.thumb.outerRect.y0, thumb.y0);
  GalleryWindow::Shot shot(shown.window.window());
  const Rect moved = panel.vertical.thumb.outerRect;
  EXPECT_EQ(shot.at(centre(moved)), panel.vertical.thumb.colour & 0xFFFFFFu);
  // Where the thumb's top was, above it now: no longer the thumb's colour.
  if (moved.y0 > thumb.y0 + 1) {
    EXPECT_NE(shot.at({centre(thumb).x, thumb.y0 + 1}), panel.vertical.thumb.colour & 0xFFFFFFu);
  }
  wheel(4);  // and back up
  EXPECT_TRUE(shown.pump([&] { return content.relativePosition.y == top; }));
}

// The overlay's sub-page shows over the panel with the close button in its
// header; a click on the button closes it and the panel's cell shows where
// the sub-page was.
TEST(GalleryWindow, TheOverlaysCloseButtonClosesItsSubPage) {
  GalleryWindow shown;
  ASSERT_TRUE(shown.ready);
  shown.show(Page::Overlay);
  MenuPanel& panel = *shown.gallery.menu;
  SubPage& sub = *shown.gallery.subPage;
  OverlayPanel& overlay = *panel.overlayPanel();
  ASSERT_EQ(overlay.openPage(), &sub);
  ASSERT_FALSE(sub.outerRect.empty());
  ASSERT_FALSE(overlay.closeButton.innerRect.empty());
  const Rect was = sub.outerRect;
  shown.click(centre(overlay.closeButton.innerRect));
  ASSERT_TRUE(shown.pump([&] { return overlay.openPage() == nullptr; }));
  ASSERT_TRUE(shown.pump([&] { return sub.outerRect.empty(); }));
  const Widget& cell = *panel.column.children.front();
  const Point where = centre(was);
  ASSERT_TRUE(containsPoint(cell.outerRect, where));
  EXPECT_EQ(GalleryWindow::Shot(shown.window.window()).at(where), cell.colour & 0xFFFFFFu);
}

// Arrow keys typed while the pointer rests over the list walk its
// selection down the shown entries; the pointer under them takes nothing
// back.
TEST(GalleryWindow, ArrowKeysUnderARestingPointerWalkTheList) {
  GalleryWindow shown;
  ASSERT_TRUE(shown.ready);
  shown.show(Page::Tree);
  ListView& tree = *shown.gallery.tree;
  shown.moveTo(centre(tree.topLevel.front()->row.label.outerRect));
  ASSERT_TRUE(shown.pump([&] { return shown.gallery.view.hoverWidget == &tree; }));
  // The first group is open: its entry, then its sub-group's two entries.
  for (int32_t expected : {1, 11, 111, 112}) {
    shown.key(XK_Down);
    EXPECT_TRUE(shown.pump([&] {
      return tree.selectedEntry() != nullptr && tree.selectedEntry()->payload == expected;
    })) << expected;
  }
}

}  // namespace
}  // namespace quillon
