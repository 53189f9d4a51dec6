#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "gui/toolkit/drop_down_button.h"
#include "gui/toolkit/navigation_arrow.h"
#include "gui/toolkit/page_navigator.h"

namespace quillon {

class PageList;

// A row of the navigator's pages: the main bar leads with the back and
// forward arrows (which follow the history), the second bar has none. Each
// page it represents has a drop-down item (`NavigationItem`) that follows
// the page's availability, title, current state and the settings search;
// an item's list offers the page and its sub-pages, and marks the item
// while one of them is current.
class NavigationBar : public BoxLayout, public PageObserver {
 public:
  // host: the panel that holds the bar (may be null); secondary: no arrows.
  NavigationBar(WidgetContext* context, PageNavigator* navigator, Widget* host, bool secondary);
  ~NavigationBar() override;

  // An item for the page, after the others; the bar observes the page.
  // With a glyph the item shows that icon before its title, or alone when
  // the title is not to be shown.
  NavigationItem& addItem(NavigatorPage& page, char32_t iconGlyph = 0, int32_t iconSlot = 0,
                          bool withTitle = true);
  NavigationItem* itemFor(const NavigatorPage& page) const;
  // A sub-page in the item's list, under its parent page's row (the item's
  // own page when null). The list is made on first use, the item's page
  // as its first row.
  void addSubPage(NavigationItem& item, NavigatorPage& page, NavigatorPage* parentPage = nullptr);

  // The items' names in the bar's smaller text (a narrow window) or in
  // their own; a name is never cut either way.
  void setSmallNames(bool small);
  bool smallNames() const { return smallNames_ != 0; }

  void availabilityChanged(NavigatorPage& page) override;
  void shownChanged(NavigatorPage& page, bool shown) override;
  void titleChanged(NavigatorPage& page) override;
  void searchChanged(NavigatorPage& page, std::u32string_view text, int32_t flags) override;
  void setFocusable(NavigatorPage& page, bool focusable) override;
  using BoxLayout::setFocusable;

  PageNavigator* navigator;
  Widget* host;
  uint8_t secondary;
  NavigationArrowButton backButton;
  NavigationArrowButton forwardButton;
  NavigationArrowButton* arrowButtons[2];
  std::vector<std::unique_ptr<NavigationItem>> items;
  // The layer the items' lists open in (the view's first overlay layer
  // when null).
  CompositeWidget* popupLayer = nullptr;

 private:
  uint8_t smallNames_ = 0;
  static void goBack(void* bar, int32_t);
  static void goForward(void* bar, int32_t);
};

}  // namespace quillon
