#include "gui/toolkit/page_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/toolkit/navigation_bar.h"
#include "gui/toolkit/popup_layer.h"
#include "text_fixture.h"

namespace quillon {
namespace {

// Pages A, B, B1, B2 (under B1) and C; a bar with items for A, B and C
// whose B item's list holds B, B1 and B2; the lists open in a layer over
// the window.
struct PageListWorld : text_test::TextWorld {
  PageListWorld() {
    buffer.resize(600, 300);
    buffer.resetDirty();
    for (const char* name : {"A", "B", "B1", "B2", "C"}) {
      NavigatorPage& page = navigator.addPage(std::make_unique<NavigatorPage>(
          &context, std::string("Page ") + name, std::string("/") + name));
      add(page, Rect{0, 40, 0, 20});  // content, so the page can show
    }
    root.addChild(&navigator);
    navigator.setPosition({0, 100});
    root.addChild(&bar);
    bar.popupLayer = &layer;
    for (int i : {0, 1, 4}) bar.addItem(page(i));
    bar.addSubPage(item(1), page(2));
    bar.addSubPage(item(1), page(3), &page(2));
    layer.fixedSize = {600, 300};
    root.addChild(&layer);
    navigator.updateVisibility();
    bar.updateVisibility();
    layer.updateVisibility();
    navigator.openPage(&page(0), true);
    frame();
  }
  ~PageListWorld() {
    root.removeChild(&bar, true);
    root.removeChild(&layer, true);
    root.removeChild(&navigator, true);
  }
  NavigatorPage& page(int i) { return *navigator.pages[static_cast<size_t>(i)]; }
  NavigationItem& item(int i) { return *bar.items[static_cast<size_t>(i)]; }
  PageList& list() { return *item(1).pages; }
  static bool marked(const Widget& w) { return (w.stateMask & kStateSelected) != 0; }
  // A key to the open list, as the window hands it on.
  int key(Msg code) {
    const int r = list().handleMessage(static_cast<int>(code));
    frame();
    return r;
  }
  // The row the keys stand on, by index; -1 for none.
  int selectedRow() {
    const PageTreeNode* e = list().selectedEntry();
    return e ? e->payload : -1;
  }
  // The rows a reader sees, by index, top to bottom.
  std::vector<int> visibleRows() {
    std::vector<int> out;
    for (PageTreeNode* e = list().firstVisible(); e; e = list().nextVisible(e)) {
      if (!out.empty() && out.back() == e->payload) break;
      out.push_back(e->payload);
    }
    return out;
  }
  int press(const Widget& w) {
    const Point at{(w.outerRect.x0 + w.outerRect.x1) / 2, (w.outerRect.y0 + w.outerRect.y1) / 2};
    pointerAt(at, Msg::PointerMove);
    const int r = pointerAt(at, Msg::LeftPress);
    pointerAt(at, Msg::LeftRelease);
    frame();
    return r;
  }

  PageNavigator navigator{&context};
  PopupLayer layer{&context};
  NavigationBar bar{&context, &navigator, nullptr, true};
};

// A press on an item with sub-pages opens its list; choosing a sub-page's
// row opens that page in the history, closes the list and marks the item
// as holding the current page; opening another item's page clears it.
TEST(PageList, ChoosingASubPageMarksItsItemUntilAnotherPageOpens) {
  PageListWorld w;
  ASSERT_EQ(w.list().pages, (std::vector<NavigatorPage*>{&w.page(1), &w.page(2), &w.page(3)}));
  EXPECT_EQ(w.list().rows[2]->parentEntry, w.list().rows[1]);
  EXPECT_EQ(w.list().rows[1]->parentEntry, w.list().rows[0]);
  EXPECT_EQ(w.press(w.item(1)), 1);
  ASSERT_TRUE(w.item(1).open);
  // The item's own sub-pages show in the open list; a deeper page waits
  // under its parent's arrow (the list stays short on a small screen).
  EXPECT_FALSE(w.list().rows[0]->row.outerRect.empty());
  EXPECT_FALSE(w.list().rows[1]->row.outerRect.empty());
  EXPECT_TRUE(w.list().rows[2]->row.outerRect.empty());
  EXPECT_EQ(w.navigator.currentPage(), &w.page(0));

  EXPECT_TRUE(w.list().commitSelection(1));
  EXPECT_FALSE(w.item(1).open);
  EXPECT_EQ(w.navigator.currentPage(), &w.page(2));
  EXPECT_EQ(w.navigator.history.back(), &w.page(2));
  EXPECT_EQ(w.item(1).current, 1);
  EXPECT_TRUE(w.marked(w.item(1)));
  EXPECT_FALSE(w.marked(w.item(0)));
  EXPECT_EQ(w.list().markedRow, 1);

  w.press(w.item(2));  // C has no list: the press opens it
  EXPECT_EQ(w.navigator.currentPage(), &w.page(4));
  EXPECT_EQ(w.item(1).current, 0);
  EXPECT_FALSE(w.marked(w.item(1)));
  EXPECT_TRUE(w.marked(w.item(2)));
  EXPECT_EQ(w.list().markedRow, -1);
}

// Choosing the current page's row closes the list and changes nothing else.
TEST(PageList, ChoosingTheCurrentPageOnlyCloses) {
  PageListWorld w;
  w.navigator.openPage(&w.page(3), true);
  const std::vector<NavigatorPage*> history = w.navigator.history;
  w.press(w.item(1));
  ASSERT_TRUE(w.item(1).open);
  EXPECT_TRUE(w.list().commitSelection(2));
  EXPECT_FALSE(w.item(1).open);
  EXPECT_EQ(w.navigator.currentPage(), &w.page(3));
  EXPECT_EQ(w.navigator.history, history);
  EXPECT_FALSE(w.list().commitSelection(2));  // the same row again
  // An index from outside the rows opens nothing.
  EXPECT_TRUE(w.list().commitSelection(7));
  EXPECT_EQ(w.navigator.currentPage(), &w.page(3));
}

// A search text found twice in a title marks both places; an empty text
// clears the marks and leaves no row focusable.
TEST(PageList, SearchMarksEveryMatchInTheTitles) {
  PageListWorld w;
  w.page(2).setTitle("Level and level");
  TextWidget& label = w.list().rows[1]->row.label;
  ASSERT_EQ(label.text, U"Level and level");
  w.list().searchChanged(w.page(2), U"level", 1);
  EXPECT_EQ(label.highlights, (std::vector<HighlightRange>{{0, 5}, {10, 15}}));
  EXPECT_EQ(w.list().rows[1]->row.focusable, 1);
  w.list().searchChanged(w.page(2), U"", 1);
  EXPECT_TRUE(label.highlights.empty());
  EXPECT_EQ(w.list().rows[1]->row.focusable, 0);
}

// An unavailable page's row cannot be chosen; an item whose page and
// sub-pages are all unavailable hides, and comes back with one of them.
TEST(PageList, UnavailablePagesLeaveTheListAndTheBar) {
  PageListWorld w;
  w.page(2).setSuppressed(true);
  EXPECT_TRUE(w.list().rowSuppressed(1));
  EXPECT_FALSE(w.list().rowSuppressed(2));
  EXPECT_FALSE(w.item(1).effectivelyHidden);
  w.page(1).setSuppressed(true);
  EXPECT_FALSE(w.item(1).effectivelyHidden) << "B2 is still there to offer";
  w.page(3).setSuppressed(true);
  EXPECT_TRUE(w.item(1).effectivelyHidden);
  w.page(3).setSuppressed(false);
  EXPECT_FALSE(w.item(1).effectivelyHidden);
  EXPECT_TRUE(w.list().rowSuppressed(-1));
  EXPECT_TRUE(w.list().rowSuppressed(3));
}

// The navigator and its pages destroyed before the bar and its lists: the
// rows forget their pages, the bar and the lists go later without touching
// them, and a row standing for no page opens nothing.
TEST(PageList, PagesGoneFirstAreForgotten) {
  text_test::TextWorld w;
  auto navigator = std::make_unique<PageNavigator>(&w.context);
  for (const char* name : {"A", "B"})
    navigator->addPage(std::make_unique<NavigatorPage>(&w.context, name, std::string("/") + name));
  auto bar = std::make_unique<NavigationBar>(&w.context, navigator.get(), nullptr, true);
  NavigationItem& item = bar->addItem(*navigator->pages[0]);
  bar->addSubPage(item, *navigator->pages[1]);
  PageList& list = *item.pages;
  navigator.reset();
  EXPECT_EQ(bar->navigator, nullptr);
  EXPECT_EQ(list.navigator, nullptr);
  EXPECT_EQ(list.pages, (std::vector<NavigatorPage*>{nullptr, nullptr}));
  EXPECT_TRUE(list.rowSuppressed(1));
  EXPECT_TRUE(list.commitSelection(1));  // chosen, but no page to open
  EXPECT_EQ(list.markedRow, -1);
  bar.reset();
}

// A branch whose pages are all unavailable stays where it was and keeps its
// keys: Right unfolds it, Left folds it, Up and Down walk its rows, which
// show greyed. The same keys stand on the same rows as with the pages
// available. (B3, a sub-page of B after B1, keeps the list open.)
TEST(PageList, AGreyedBranchUnfoldsAndIsWalkedAsAnyOther) {
  struct Step {
    Msg key;
    int selected;
    std::vector<int> rows;
  };
  const std::vector<int> folded{0, 1, 3}, unfolded{0, 1, 2, 3};
  const std::vector<Step> steps = {
      {Msg::Down, 0, folded},                                // the first key shows the selection
      {Msg::Down, 1, folded},    {Msg::Right, 1, unfolded},  // unfolds B1
      {Msg::Down, 2, unfolded},  {Msg::Down, 3, unfolded},
      {Msg::Down, 3, unfolded},  // the last row
      {Msg::Up, 2, unfolded},    {Msg::Up, 1, unfolded},
      {Msg::Left, 1, folded},  // folds B1
      {Msg::Right, 1, unfolded}, {Msg::Left, 1, folded},
      {Msg::Left, 0, folded},  // on to the parent
  };
  for (bool unavailable : {false, true}) {
    PageListWorld w;
    NavigatorPage& b3 =
        w.navigator.addPage(std::make_unique<NavigatorPage>(&w.context, "Page B3", "/B3"));
    w.add(b3, Rect{0, 40, 0, 20});
    w.bar.addSubPage(w.item(1), b3);
    w.page(2).setSuppressed(unavailable);
    w.page(3).setSuppressed(unavailable);
    w.frame();
    w.press(w.item(1));
    ASSERT_TRUE(w.item(1).open) << unavailable;
    EXPECT_FALSE(w.list().rows[1]->row.leaf()) << "B1 shows its arrow";
    for (const Step& s : steps) {
      EXPECT_EQ(w.key(s.key), 1);
      EXPECT_EQ(w.selectedRow(), s.selected) << unavailable << " key " << int(s.key);
      EXPECT_EQ(w.visibleRows(), s.rows) << unavailable << " key " << int(s.key);
    }
    for (int row : {0, 1, 2, 3}) {
      const TextWidget& label = w.list().rows[static_cast<size_t>(row)]->row.label;
      EXPECT_EQ((label.stateMask & kStateDisabled) != 0, unavailable && (row == 1 || row == 2))
          << "row " << row;
    }
  }
}

// Each time the list drops down it starts from the current page: only the
// branches that lead to its row stand unfolded, and the keys start on it
// (from the top when the current page is not in the list), whatever was
// unfolded or highlighted while the list was last open.
TEST(PageList, EachOpeningStartsFromTheCurrentPage) {
  PageListWorld w;
  w.press(w.item(1));
  for (Msg k : {Msg::Down, Msg::Down, Msg::Right, Msg::Down}) w.key(k);
  ASSERT_EQ(w.selectedRow(), 2);
  ASSERT_EQ(w.visibleRows(), (std::vector<int>{0, 1, 2}));
  w.press(w.item(1));  // closed without a choice
  ASSERT_FALSE(w.item(1).open);

  w.press(w.item(1));
  EXPECT_EQ(w.visibleRows(), (std::vector<int>{0, 1})) << "B1 folded again";
  EXPECT_EQ(w.selectedRow(), -1);
  EXPECT_EQ(w.key(Msg::Down), 1);
  EXPECT_EQ(w.selectedRow(), 0) << "the first key shows the top row";
  w.press(w.item(1));

  // B2 current: its branch stands unfolded and the keys start from it.
  w.navigator.openPage(&w.page(3), true);
  w.list().rows[1]->setCollapsed(true);
  w.press(w.item(1));
  EXPECT_EQ(w.visibleRows(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(w.selectedRow(), 2);
  EXPECT_EQ(w.key(Msg::Up), 1);
  EXPECT_EQ(w.selectedRow(), 1) << "the first key moves from the current page's row";
}

// Return on a greyed row (its page unavailable) opens nothing and marks
// nothing: the page shown stays the current page, and the list drops down
// next time as it did before, not unfolded to the greyed row.
TEST(PageList, ChoosingAGreyedRowLeavesTheCurrentPageAsItWas) {
  PageListWorld w;
  w.page(3).setSuppressed(true);  // B2, under B1
  w.frame();
  w.press(w.item(1));
  ASSERT_TRUE(w.item(1).open);
  const std::vector<int> folded = w.visibleRows();
  for (Msg k : {Msg::Down, Msg::Down, Msg::Right, Msg::Down}) w.key(k);
  ASSERT_EQ(w.selectedRow(), 2);
  EXPECT_EQ(w.key(Msg::Return), 1);
  EXPECT_FALSE(w.item(1).open);
  EXPECT_EQ(w.navigator.currentPage(), &w.page(0));
  EXPECT_EQ(w.list().markedRow, -1);
  EXPECT_EQ(w.item(1).current, 0);

  w.press(w.item(1));
  ASSERT_TRUE(w.item(1).open);
  EXPECT_EQ(w.visibleRows(), folded);
  EXPECT_EQ(w.selectedRow(), -1);
  EXPECT_EQ(w.key(Msg::Down), 1);
  EXPECT_EQ(w.selectedRow(), 0) << "the first key shows the top row, as at the first opening";
}

}  // namespace
}  // namespace quillon
