#include "gui/toolkit/navigation_bar.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/text/text_widget.h"
#include "gui/toolkit/search_marking.h"
#include "text_fixture.h"

namespace quillon {
namespace {

using text_test::TextWorld;

// A navigator with pages A to D, a main bar and a second bar with an item
// per page, and the view's tooltip label, in one world.
struct NavigationBarWorld : TextWorld {
  NavigationBarWorld() {
    buffer.resize(600, 300);
    buffer.resetDirty();
    for (const char* name : {"A", "B", "C", "D"}) {
      std::string url = std::string("/") + name;
      NavigatorPage& page = navigator.addPage(
          std::make_unique<NavigatorPage>(&context, std::string("Page ") + name, url));
      add(page, Rect{0, 40, 0, 20});  // content, so the page can show
    }
    root.addChild(&main);
    main.setPosition({0, 0});
    root.addChild(&second);
    second.setPosition({0, 100});
    root.addChild(&navigator);
    navigator.setPosition({0, 200});
    for (auto& page : navigator.pages) {
      main.addItem(*page);
      second.addItem(*page);
    }
    main.updateVisibility();
    second.updateVisibility();
    navigator.updateVisibility();
    tip.setVisible(false);
    view.tooltip = &tip;
    frame();
  }
  ~NavigationBarWorld() {
    view.tooltip = nullptr;
    root.removeChild(&main, true);
    root.removeChild(&second, true);
    root.removeChild(&navigator, true);
  }
  NavigatorPage& page(int i) { return *navigator.pages[static_cast<size_t>(i)]; }
  bool selectedLook(NavigationBar& bar, int i) {
    return (bar.items[static_cast<size_t>(i)]->stateMask & kStateSelected) != 0;
  }

  PageNavigator navigator{&context};
  NavigationBar main{&context, &navigator, nullptr, false};
  NavigationBar second{&context, &navigator, nullptr, true};
  // The tooltip lies in a panel of its own, away from the window's corner.
  widget_test::Panel& tipHolder = addPanel(root, {30, 40});
  TextWidget& tip = makeIn<TextWidget>(tipHolder, 3);

  template <class W, class... Args>
  W& makeIn(CompositeWidget& parent, Args&&... args) {
    auto widget = std::make_unique<W>(&context, std::forward<Args>(args)...);
    W& made = *widget;
    owned.push_back(std::move(widget));
    parent.addChild(&made);
    made.updateVisibility();
    return made;
  }
};

// Only the main bar carries the arrows; both bars mark the current page,
// and the arrows follow the history.
TEST(NavigationBar, BarsFollowTheNavigator) {
  NavigationBarWorld w;
  ASSERT_EQ(w.main.children.size(), 2u + 4u);
  EXPECT_EQ(w.main.children[0], &w.main.backButton);
  EXPECT_EQ(w.main.children[1], &w.main.forwardButton);
  ASSERT_EQ(w.second.children.size(), 4u);
  EXPECT_FALSE(w.main.backButton.isEnabled());
  EXPECT_FALSE(w.main.forwardButton.isEnabled());

  // A press on an item whose list offers no other page opens its page.
  NavigationItem& itemB = *w.main.items[1];
  const Point onB{(itemB.outerRect.x0 + itemB.outerRect.x1) / 2,
                  (itemB.outerRect.y0 + itemB.outerRect.y1) / 2};
  w.pointerAt(onB, Msg::PointerMove);
  EXPECT_EQ(w.pointerAt(onB, Msg::LeftPress), 1);
  w.pointerAt(onB, Msg::LeftRelease);
  EXPECT_EQ(w.navigator.currentPage(), &w.page(1));
  EXPECT_FALSE(itemB.open);
  w.navigator.openPage(&w.page(2), true);
  for (NavigationBar* bar : {&w.main, &w.second}) {
    EXPECT_FALSE(w.selectedLook(*bar, 1));
    EXPECT_TRUE(w.selectedLook(*bar, 2));
  }
  EXPECT_TRUE(w.main.backButton.isEnabled());
  EXPECT_FALSE(w.main.forwardButton.isEnabled());
  // The back arrow's click goes back.
  w.view.hoverWidget = &w.main.backButton;
  w.main.backButton.activate();
  EXPECT_EQ(w.navigator.currentPage(), &w.page(1));
  EXPECT_TRUE(w.selectedLook(w.second, 1));
  EXPECT_FALSE(w.main.backButton.isEnabled());
  EXPECT_TRUE(w.main.forwardButton.isEnabled());
  w.view.hoverWidget = &w.main.forwardButton;
  w.main.forwardButton.activate();
  EXPECT_EQ(w.navigator.currentPage(), &w.page(2));
  w.navigator.goBack();
  // A page's representation may be made focusable on its own.
  w.main.setFocusable(w.page(2), true);
  EXPECT_EQ(w.main.items[2]->focusCandidate, 1);
  EXPECT_TRUE(w.main.items[2]->canTakeFocus());
  EXPECT_EQ(w.second.items[2]->focusCandidate, 0);
  w.main.setFocusable(w.page(2), false);
  EXPECT_FALSE(w.main.items[2]->canTakeFocus());

  // An unavailable page hides its items; they come back with it.
  w.page(3).setSuppressed(true);
  EXPECT_TRUE(w.main.items[3]->effectivelyHidden);
  EXPECT_TRUE(w.second.items[3]->effectivelyHidden);
  w.page(3).setSuppressed(false);
  EXPECT_FALSE(w.main.items[3]->effectivelyHidden);
  // Titles follow.
  w.page(0).setTitle("Überblick");
  EXPECT_EQ(w.main.items[0]->valueText->text, U"Überblick");
  EXPECT_EQ(w.second.items[0]->valueText->text, U"Überblick");
}

// The arrows' tooltip: none on a disabled arrow; at the pointer when the
// pointer hovers, centred on the button's height when the keyboard does;
// leaving hides it only when this arrow owns it.
TEST(NavigationArrowButton, TooltipFollowsTheHover) {
  NavigationBarWorld w;
  NavigationArrowButton& back = w.main.backButton;
  NavigationArrowButton& forward = w.main.forwardButton;
  GuiView& v = w.view;
  v.hoverWidget = &back;
  v.hoverActive = 1;
  back.updateHoverState();  // disabled at the start of the history
  EXPECT_FALSE(back.stateMask & kStateHover);
  EXPECT_TRUE(w.tip.hidden);

  w.navigator.openPage(&w.page(0), true);
  w.navigator.openPage(&w.page(1), true);
  w.navigator.goBack();
  forward.fixedSize = Point{kNotFixed, 80};  // taller than the tooltip
  forward.requestLayout();
  w.frame();
  ASSERT_TRUE(forward.isEnabled());
  v.hoverWidget = &forward;
  forward.updateHoverState();  // from the keyboard: no event target
  EXPECT_TRUE(forward.stateMask & kStateHover);
  EXPECT_TRUE(forward.iconPart->stateMask & kStateHover);
  EXPECT_FALSE(w.tip.hidden);
  EXPECT_EQ(w.tip.text, U"Next page (Alt + Right)");
  const int32_t tipHeight = w.tip.prefSize.y;
  const int32_t height = forward.outerRect.y1 - forward.outerRect.y0;
  ASSERT_GT(height, tipHeight);
  const Point holder = w.tipHolder.childrenOrigin;
  EXPECT_EQ(
      w.tip.relativePosition,
      (Point{forward.outerRect.x0, forward.outerRect.y0 + (height - tipHeight) / 2} - holder));

  inputState().eventTarget = &forward;
  inputState().pointer = Point{forward.outerRect.x0 + 3, forward.outerRect.y0 + 40};
  forward.updateHoverState();
  EXPECT_EQ(w.tip.relativePosition,
            (Point{forward.outerRect.x0 + 3, forward.outerRect.y0 + 40 - tipHeight} - holder));
  inputState().eventTarget = nullptr;

  // Another widget's tooltip stays when the arrow is left.
  v.tooltipTarget = &w.root;
  v.hoverWidget = nullptr;
  forward.updateHoverState();
  EXPECT_FALSE(w.tip.hidden);
  EXPECT_FALSE(forward.stateMask & kStateHover);
  w.navigator.goForward();  // the back arrow is enabled again
  ASSERT_TRUE(back.isEnabled());
  v.hoverWidget = &back;
  back.updateHoverState();
  EXPECT_EQ(w.tip.text, U"Previous page (Alt + Left)");
  v.hoverWidget = nullptr;
  back.updateHoverState();
  EXPECT_TRUE(w.tip.hidden);
  // An arrow that goes away leaves the view without it as the tooltip's owner.
  {
    NavigationArrowButton arrow(&w.context, false, ClickAction{});
    v.hoverWidget = &arrow;
    arrow.updateHoverState();
    EXPECT_EQ(v.tooltipTarget, &arrow);
    v.hoverWidget = nullptr;
  }
  EXPECT_EQ(v.tooltipTarget, nullptr);
}

// The settings search on captioned controls: every match marked (a current
// mark kept), focusable while a non-empty search is active whether the
// caption matched or not.
TEST(SearchMarking, CaptionsMarkMatchesAndControlsBecomeFocusable) {
  struct Case {
    const char* what;
    std::u32string caption;
    std::u32string text;
    int32_t flags;
    std::vector<HighlightRange> marks;
    bool focusable;
  };
  const Case cases[] = {
      {"two matches", U"Level or level", U"level", 1, {{0, 5}, {9, 14}}, true},
      {"no match, search active", U"Gain", U"level", 1, {}, true},
      {"empty text with the search bit", U"Level", U"", 1, {}, false},
      {"search not active", U"Level", U"level", 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NavigationBarWorld w;
    NavigationItem& item = *w.main.items[0];
    item.valueText->setText(c.caption);
    item.valueText->addHighlight({1, 2});  // an old mark
    item.focusable = 1;
    w.main.searchChanged(w.page(0), c.text, c.flags);
    EXPECT_EQ(item.valueText->highlights, c.marks);
    EXPECT_EQ(item.focusable, c.focusable ? 1 : 0);
  }
  // The widget form (UTF-8 search text) on the arrow's caption, with the
  // current mark kept.
  NavigationBarWorld w;
  NavigationArrowButton& back = w.main.backButton;
  back.caption->setText(U"Back to level");
  back.caption->addHighlight({0, 4});
  back.caption->currentHighlight = 0;
  back.setFocusable("level", true);
  EXPECT_EQ(back.caption->highlights, (std::vector<HighlightRange>{{0, 4}, {8, 13}}));
  EXPECT_EQ(back.focusable, 1);
  back.setFocusable("", true);
  EXPECT_EQ(back.caption->highlights, (std::vector<HighlightRange>{{0, 4}}));
  EXPECT_EQ(back.focusable, 0);
  // The item's widget form: an inactive search marks nothing.
  NavigationItem& item = *w.main.items[1];
  item.valueText->setText(U"Level");
  item.setFocusable("level", false);
  EXPECT_TRUE(item.valueText->highlights.empty());
  EXPECT_EQ(item.focusable, 0);
  item.setFocusable("level", true);
  EXPECT_EQ(item.valueText->highlights, (std::vector<HighlightRange>{{0, 5}}));
  // Without a caption only the focusable flag follows.
  widget_test::Leaf plain(&w.context);
  markSearchMatches(plain, nullptr, U"gain", 1);
  EXPECT_EQ(plain.focusable, 1);
}

}  // namespace
}  // namespace quillon
