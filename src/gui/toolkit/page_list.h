#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "gui/toolkit/drop_down_button.h"
#include "gui/toolkit/list_view.h"
#include "gui/toolkit/page_navigator.h"

namespace quillon {

// The navigator's pages as a tree of rows (each page under its parent
// page's row): a navigation item's drop-down list, or the window's page
// list. Choosing a row opens its page; the rows follow their pages'
// availability (an unavailable page's row cannot be chosen), title,
// current state and the settings search. It is also the rows the owning
// navigation item reads for its visibility.
class PageList : public ListView, public PageObserver, public PageRows {
 public:
  // owner: the navigation item whose popup shows the list, or null.
  PageList(WidgetContext* context, PageNavigator* navigator, NavigationItem* owner);
  ~PageList() override;

  // A row for the page under its parent page's row (at the top without
  // one), the parent's row expanded; the list observes the page.
  PageTreeNode* addPage(NavigatorPage& page, NavigatorPage* parentPage);
  // The row of a page, or null.
  PageTreeNode* rowOf(const NavigatorPage& page) const;
  int32_t indexOf(const NavigatorPage& page) const;

  void availabilityChanged(NavigatorPage& page) override;
  void shownChanged(NavigatorPage& page, bool shown) override;
  void titleChanged(NavigatorPage& page) override;
  void searchChanged(NavigatorPage& page, std::u32string_view text, int32_t flags) override;
  void setFocusable(NavigatorPage& page, bool focusable) override;
  // The navigator and its pages went first: the rows stand for no page.
  void navigatorGone();
  // The drop-down opens: only the branches that lead to the current page's
  // row stand unfolded (the item's own sub-pages always show) and the keys
  // start from that row, or from the top when the current page is not one
  // of the list's. What was unfolded or highlighted the last time the list
  // was open is forgotten, so the same keys reach the same row whatever
  // was done before and whatever preset has been loaded since.
  void startFromCurrentPage();
  using ListView::setFocusable;

  // The row at index was chosen: it opens its page (in the history) and
  // closes the owner's drop-down. True when the row differs from the last
  // one chosen.
  bool commitSelection(int32_t index);
  void entryChosen(int32_t payload) override { commitSelection(payload); }

  bool rowsSuppressed() const override { return isSuppressed(); }
  bool rowsHidden() const override { return hidden != 0; }
  int32_t rowCount() const override { return static_cast<int32_t>(pages.size()); }
  bool rowSuppressed(int32_t row) const override;

  uint8_t checkSelection = 1;
  NavigationItem* ownerItem;
  uint8_t committed = 0;
  int32_t committedRow = -1;
  // The row shown marked as the current page; -1 when none.
  int32_t markedRow = -1;
  PageNavigator* navigator;
  std::vector<NavigatorPage*> pages;  // row i stands for pages[i] (null: gone)
  std::vector<PageTreeNode*> rows;

 private:
  void markRow(int32_t index);
};

}  // namespace quillon
