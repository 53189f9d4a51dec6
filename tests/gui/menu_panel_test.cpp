/*
 * Tests a menu panel, the sub-pages that open over it and the close button they share. The tests
 * build small trees of leaf widgets, change availability, focus or the open page, and read the
 * widgets' state back directly. Sub-pages live in the overlay panel the menu hands out, where
 * opening one replaces the one before. Parents hold plain pointers, so a test that puts a local
 * header, row or group into the menu takes it out again before that local is destroyed.
 */
#include "gui/toolkit/menu_panel.h"

#include <memory>
#include <string>
#include <vector>

#include "text_fixture.h"

namespace quillon::widget_test {
namespace {

using text_test::TextWorld;

// A menu panel under the root of a text world, with a focusable leaf before
// it, and the leaves and rows the tests add.
struct MenuWorld {
  MenuWorld() : before(&world.context, {10, 10}), menu(&world.context, &world.root, 0) {
    before.focusable = 1;
    world.root.addChild(&before);
    before.updateVisibility();
    menu.setPosition({0, 10});
    world.root.addChild(&menu);
    menu.updateVisibility();
  }
  ~MenuWorld() {
    menu.setHeaderSlot(nullptr);
    for (const auto& l : leaves)
      if (l->parent) l->parent->removeChild(l.get(), true);
    world.root.removeChild(&menu, true);
    world.root.removeChild(&before, true);
  }
  // `leaves` owns the leaf and the parent gets a plain pointer. The returned reference stays valid
  // when the vector grows, because only the unique_ptrs move.
  Leaf& leaf(CompositeWidget& into, Point size = {20, 10}, bool focusable = true) {
    leaves.push_back(std::make_unique<Leaf>(&world.context, size));
    Leaf& l = *leaves.back();
    l.focusable = focusable;
    into.addChild(&l);
    l.updateVisibility();
    return l;
  }
  // Tab (or Shift+Tab) once; the focus widget's 1-based position.
  int32_t tab(bool forward = true) {
    // The view reads the direction from the Shift state, so it is set for this one call; a key
    // left down would turn later forward tabs around.
    inputState().modifierDown[InputState::ShiftLeft] = !forward;
    world.view.focusNextOnTab();
    inputState().modifierDown[InputState::ShiftLeft] = false;
    return world.view.focusWidget ? world.view.focusWidget->focusIndex() : 0;
  }

  TextWorld world;
  Leaf before;
  std::vector<std::unique_ptr<Leaf>> leaves;
  MenuPanel menu;
};

// An empty menu is suppressed, one shown entry brings it back, and suppressing that entry hides it
// again. Entries in the header slot count like those in the column.
TEST(MenuPanel, SuppressedWhileNothingShownIsOffered) {
  MenuWorld w;
  EXPECT_EQ(w.menu.frame.sizePolicy, (Point{4, 0}));
  EXPECT_TRUE(w.menu.isSuppressed());
  EXPECT_TRUE(w.menu.effectivelyHidden);
  Leaf& entry = w.leaf(w.menu.column);
  EXPECT_FALSE(w.menu.isSuppressed());
  EXPECT_FALSE(w.menu.effectivelyHidden);
  entry.setSuppressed(true);
  EXPECT_TRUE(w.menu.availabilityControlled);
  EXPECT_TRUE(w.menu.effectivelyHidden);
  // A header with a shown entry keeps the panel.
  BoxLayout header(&w.world.context, 0);
  Leaf& offered = w.leaf(header);
  w.menu.setHeaderSlot(&header);
  EXPECT_FALSE(w.menu.unavailable);
  EXPECT_FALSE(w.menu.isSuppressed());
  offered.setSuppressed(true);
  EXPECT_TRUE(w.menu.isSuppressed());
  w.menu.setHeaderSlot(nullptr);
}

// Across the whole world the leaf before the menu is position 1, the header's entries are 2 and 3
// and the column's focusable ones 4 to 6. The seventh Tab wraps to 1, and the first Shift+Tab from
// there wraps to 6.
TEST(MenuPanel, TabOrderPutsTheHeaderBeforeTheColumn) {
  MenuWorld w;
  BoxLayout header(&w.world.context, 0);
  w.leaf(header);
  w.leaf(header);
  w.menu.setHeaderSlot(&header);
  for (int i = 0; i < 3; ++i) w.leaf(w.menu.column);
  w.leaf(w.menu.column, {20, 10}, false);
  w.world.frame();
  EXPECT_EQ(w.menu.focusableCount(), 5);

  std::vector<int32_t> forward, backward;
  for (int i = 0; i < 7; ++i) forward.push_back(w.tab(true));
  EXPECT_EQ(forward, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 1}));
  for (int i = 0; i < 7; ++i) backward.push_back(w.tab(false));
  EXPECT_EQ(backward, (std::vector<int32_t>{6, 5, 4, 3, 2, 1, 6}));
  // The positions the panel gives: its header's entries come first.
  EXPECT_EQ(w.menu.focusPositionOf(&header), 1);
  // Counted within the panel, two header entries and two column entries come before the third
  // column child, so it is 5 here but 6 in the whole world.
  EXPECT_EQ(w.menu.focusPositionOf(w.menu.column.children[2]), 1 + 2 + 2);
  w.menu.setHeaderSlot(nullptr);
}

// A sub-page with one entry and a header of its own.
struct Sub {
  // The page is declared after the header, so it is destroyed first. `entry` is owned by the
  // MenuWorld, which must outlive this object.
  Sub(MenuWorld& w, OverlayPanel& host, Point entrySize = {40, 20})
      : header(&w.world.context, 0), page(&w.world.context, &w.menu, host) {
    page.setHeaderSlot(&header);
    entry = &w.leaf(page.column, entrySize);
  }
  ~Sub() { page.setHeaderSlot(nullptr); }
  BoxLayout header;
  SubPage page;
  Leaf* entry = nullptr;
};

// Opening b hides a without a close call and moves the close button from a's header to b's. The
// second number of the stack's size policy is 4 while the horizontal b is open and 3 again once it
// closes.
TEST(SubPage, OpeningReplacesTheOpenPageAndClosingHidesTheButton) {
  MenuWorld w;
  w.leaf(w.menu.column, {200, 150}, false);
  OverlayPanel* overlay = w.menu.overlayPanel();
  EXPECT_EQ(w.menu.overlayPanel(), overlay);
  EXPECT_EQ(w.menu.overlayHost.children.size(), 2u);
  Sub a(w, *overlay);
  Sub b(w, *overlay);
  b.page.setHorizontal(1);
  EXPECT_TRUE(a.page.effectivelyHidden);
  EXPECT_TRUE(overlay->closeButton.effectivelyHidden);

  EXPECT_EQ(a.page.open(), 1);
  EXPECT_EQ(overlay->openPage(), &a.page);
  EXPECT_EQ(overlay->closeButton.parent, &a.header);
  EXPECT_FALSE(overlay->closeButton.effectivelyHidden);
  EXPECT_EQ(overlay->stack.sizePolicy, (Point{3, 3}));

  EXPECT_EQ(b.page.open(), 1);
  EXPECT_EQ(overlay->openPage(), &b.page);
  EXPECT_TRUE(a.page.effectivelyHidden);
  EXPECT_FALSE(b.page.effectivelyHidden);
  EXPECT_EQ(overlay->closeButton.parent, &b.header);
  EXPECT_EQ(overlay->stack.sizePolicy, (Point{3, 4}));

  EXPECT_EQ(b.page.close(), 1);
  EXPECT_EQ(overlay->openPage(), nullptr);
  EXPECT_TRUE(overlay->closeButton.effectivelyHidden);
  EXPECT_EQ(overlay->stack.sizePolicy, (Point{3, 3}));
  EXPECT_EQ(b.page.close(), 0);
  // A page destroyed while open leaves the stack with none open.
  {
    Sub gone(w, *overlay);
    ASSERT_EQ(gone.page.open(), 1);
    // Only the header is taken out here; the page is still open, so its destructor has to leave
    // the stack.
    gone.page.setHeaderSlot(nullptr);
  }
  EXPECT_EQ(overlay->openPage(), nullptr);
  EXPECT_EQ(overlay->stack.pages.size(), 2u);
  // A suppressed page does not open.
  a.entry->setSuppressed(true);
  EXPECT_EQ(a.page.open(), 0);
  EXPECT_EQ(overlay->openPage(), nullptr);
}

TEST(SubPage, EscapeAPressOutsideAndTheCloseButtonClose) {
  MenuWorld w;
  // Makes the menu large enough that {2, 12}, a point just inside its corner at {0, 10}, lies
  // outside the open page.
  w.leaf(w.menu.column, {200, 150}, false);
  OverlayPanel& overlay = *w.menu.overlayPanel();
  Sub a(w, overlay);
  struct Case {
    const char* name;
    int how;  // 0 Escape, 1 press outside, 2 press on the page, 3 the close button
    bool closes;
  };
  for (const Case c : {Case{"escape", 0, true}, Case{"outside", 1, true},
                       Case{"on the page", 2, false}, Case{"close button", 3, true}}) {
    ASSERT_EQ(a.page.open(), 1) << c.name;
    w.world.frame();
    const Rect page = a.page.outerRect;
    ASSERT_FALSE(page.empty());
    const Rect button = overlay.closeButton.innerRect;
    switch (c.how) {
      case 0:
        w.world.root.handleMessage(static_cast<int>(Msg::Escape));
        break;
      case 1:
        w.world.pointerAt({2, 12}, Msg::LeftPress);
        break;
      case 2:
        w.world.pointerAt({(page.x0 + page.x1) / 2, page.y1 - 2}, Msg::LeftPress);
        break;
      default:
        ASSERT_FALSE(button.empty());
        w.world.pointerAt({(button.x0 + button.x1) / 2, (button.y0 + button.y1) / 2},
                          Msg::LeftPress);
    }
    EXPECT_EQ(overlay.openPage() == nullptr, c.closes) << c.name;
    // Matters after the press on the page, which leaves it open; the next round must be able to
    // open it again.
    a.page.close();
  }
}

// The menu moves from the root into a page stack, so that switching to the other page hides it.
// That switch alone has to close the sub-page and hide the close button.
TEST(SubPage, ClosesWhenItsPageIsHidden) {
  MenuWorld w;
  w.leaf(w.menu.column);
  OverlayPanel& overlay = *w.menu.overlayPanel();
  Sub sub(w, overlay);
  w.world.root.removeChild(&w.menu, true);
  PageStack pages(&w.world.context);
  MenuPanel other(&w.world.context, &w.world.root, 0);
  Leaf& otherEntry = w.leaf(other.column);
  pages.addPage(&w.menu);
  pages.addPage(&other);
  w.world.root.addChild(&pages);
  pages.updateVisibility();
  ASSERT_EQ(pages.current, &w.menu);
  ASSERT_EQ(sub.page.open(), 1);
  EXPECT_EQ(pages.setCurrentPage(&other), 1);
  EXPECT_EQ(overlay.openPage(), nullptr);
  EXPECT_TRUE(overlay.closeButton.effectivelyHidden);
  w.world.root.removeChild(&pages, true);
  pages.removeChild(&other, true);
  pages.removeChild(&w.menu, true);
  other.column.removeChild(&otherEntry, true);
  // MenuWorld's destructor removes the menu from the root, so it is put back there.
  w.world.root.addChild(&w.menu);
}

// The forward order is the leaf before the menu, the row, the sub-page's entry, the row again and
// then `after`. The sub-page's header is taken out, so its entry is its single focus stop.
TEST(SubPage, FocusEntersThroughItsRowAndReturnsToIt) {
  MenuWorld w;
  OverlayPanel& overlay = *w.menu.overlayPanel();
  Sub sub(w, overlay);
  sub.page.setHeaderSlot(nullptr);
  PageEntryRow row(&w.world.context, &sub.page);
  Leaf& rowCaption = w.leaf(row, {30, 10}, false);
  row.focusCandidate = 1;
  w.menu.column.addChild(&row);
  row.updateVisibility();
  row.updateFocusability();
  Leaf& after = w.leaf(w.menu.column);
  w.world.frame();

  EXPECT_EQ(w.tab(), 1);  // the leaf before the menu
  w.tab();
  EXPECT_EQ(w.world.view.focusWidget, &row);
  w.tab();
  EXPECT_EQ(overlay.openPage(), &sub.page);
  EXPECT_EQ(w.world.view.focusWidget, sub.entry);
  EXPECT_EQ(sub.page.opener, &row);
  // Leaving the sub-page closes it and comes back to its row, then on.
  w.tab();
  EXPECT_EQ(overlay.openPage(), nullptr);
  EXPECT_EQ(w.world.view.focusWidget, &row);
  w.tab();
  EXPECT_EQ(w.world.view.focusWidget, &after);
  // Backwards from the next entry the focus enters the sub-page at its end.
  w.tab(false);
  EXPECT_EQ(w.world.view.focusWidget, sub.entry);
  EXPECT_EQ(overlay.openPage(), &sub.page);
  // Closing gives the focus back to the row that opened it.
  sub.page.close();
  EXPECT_EQ(overlay.openPage(), nullptr);
  EXPECT_EQ(w.world.view.focusWidget, &row);
  // A row without the hand-over flag is a plain focus stop; its count is
  // its own and its sub-page's.
  row.focusCandidate = 0;
  row.focusable = 1;
  row.updateFocusability();
  EXPECT_EQ(row.focusableCount(), 1 + sub.page.focusableCount());
  // The row still holds the focus from the close, so it is moved away first; otherwise takeFocus
  // could pass without doing anything.
  after.setFocusWidget();
  EXPECT_TRUE(row.takeFocus(1, nullptr));
  EXPECT_EQ(w.world.view.focusWidget, &row);
  EXPECT_EQ(overlay.openPage(), nullptr);
  w.menu.column.removeChild(&row, true);
  row.removeChild(&rowCaption, true);
}

// The alternative stacking form: 1 when horizontal, else the kind flag.
class AlternativeMenu : public MenuPanel {
 public:
  using MenuPanel::MenuPanel;
  int32_t stackingValue() const override { return horizontal ? 1 : kindFlag; }
};

TEST(MenuPanel, StackPanelsFollowTheStackingValue) {
  TextWorld world;
  struct Case {
    bool alternative;
    uint8_t horizontal;
    uint8_t kindFlag;
    int32_t rule;
  };
  // The rule is 3 minus the stacking value. With kindFlag 1 and no horizontal setting the plain
  // menu gives 3, while the alternative one, whose value is then 1, gives 2. The frame's second
  // policy number is 4 for rule 2 and 0 for rule 3.
  for (const Case c : {Case{false, 0, 1, 3}, Case{false, 1, 0, 2}, Case{true, 1, 0, 2},
                       Case{true, 0, 0, 3}, Case{true, 0, 1, 2}}) {
    std::unique_ptr<MenuPanel> menu =
        c.alternative ? std::make_unique<AlternativeMenu>(&world.context, &world.root, 0)
                      : std::make_unique<MenuPanel>(&world.context, &world.root, 0);
    menu->kindFlag = c.kindFlag;
    // Added before the direction is set, so the check on it shows that existing stack panels are
    // updated too.
    StackPanel* early = menu->addStackPanel();
    menu->setHorizontal(c.horizontal);
    EXPECT_EQ(menu->addStackPanel()->distribution, c.rule) << c.alternative << c.horizontal;
    EXPECT_EQ(early->distribution, c.rule);
    EXPECT_EQ(menu->frame.sizePolicy, (Point{4, 4 * (3 - c.rule)}));
  }
}

TEST(OverlayPanel, CloseButtonAlreadyLastStaysPut) {
  MenuWorld w;
  OverlayPanel& overlay = *w.menu.overlayPanel();
  ASSERT_EQ(overlay.children.back(), &overlay.closeButton);
  overlay.closeButton.setVisible(true);
  overlay.closeButton.takeHover();
  ASSERT_EQ(w.world.view.hoverWidget, &overlay.closeButton);
  overlay.placeCloseButton(&overlay);
  EXPECT_EQ(overlay.children.back(), &overlay.closeButton);
  EXPECT_EQ(overlay.closeButton.sizePolicy, (Point{2, 1}));
  // Not taken out and put back: it keeps the hover.
  EXPECT_EQ(w.world.view.hoverWidget, &overlay.closeButton);
  BoxLayout header(&w.world.context, 0);
  overlay.placeCloseButton(&header);
  EXPECT_EQ(overlay.closeButton.parent, &header);
  EXPECT_EQ(overlay.closeButton.sizePolicy, (Point{2, 3}));
  // Once something came after it, it moves to the header's end again.
  Leaf& later = w.leaf(header);
  overlay.placeCloseButton(&header);
  EXPECT_EQ(header.children, (std::vector<Widget*>{&later, &overlay.closeButton}));
  overlay.placeCloseButton(&overlay);
  EXPECT_EQ(overlay.children.back(), &overlay.closeButton);
}

// A group that records the expand calls it gets.
struct RecordingGroup : MenuGroup {
  void setStackingRule(int32_t /*rule*/) override {}
  void setGroupExpanded(bool expanded) override { calls.push_back(expanded); }
  std::vector<bool> calls;
};

// A message goes to the panel under the pointer: {300, 150} misses the menu, so the result is 0
// and the group records nothing, while {10, 20} falls inside it.
TEST(MenuPanel, CollapseAndExpandKeysReachTheGroupsUnderThePointer) {
  MenuWorld w;
  w.leaf(w.menu.column, {60, 40});
  RecordingGroup group;
  w.menu.groups.insert(&group);
  w.world.frame();
  inputState().pointer = {300, 150};
  EXPECT_EQ(w.world.root.handleMessage(static_cast<int>(Msg::ExpandAll)), 0);
  inputState().pointer = {10, 20};
  EXPECT_EQ(w.world.root.handleMessage(static_cast<int>(Msg::ExpandAll)), 1);
  EXPECT_EQ(w.world.root.handleMessage(static_cast<int>(Msg::CollapseAll)), 1);
  EXPECT_EQ(group.calls, (std::vector<bool>{true, false}));
  // The menu holds a plain pointer to the group, which is destroyed before the menu.
  w.menu.groups.clear();
}

}  // namespace
}  // namespace quillon::widget_test
