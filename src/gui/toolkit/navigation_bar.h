#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "gui/toolkit/navigation_arrow.h"
#include "gui/toolkit/page_navigator.h"

namespace quillon {

class NavigationBar;
class TextWidget;

// A page's button in a navigation bar: its caption is the page title, a
// click opens the page (added to the history), and it shows the selected
// look while its page, or a page of its list, is current.
class NavigationItem : public LabeledButton {
 public:
  NavigationItem(WidgetContext* context, NavigatorPage& page, NavigationBar& bar);
  ~NavigationItem() override;

  void setFocusable(std::string_view query, bool match) override;
  // The selected look: the shown flag, or while a page of the item's list
  // is current, the open flag inverted.
  void applySelectedLook();

  std::unique_ptr<TextWidget> caption;
  NavigatorPage* page;
  NavigationBar* bar;
  // The item's list holds the current page.
  uint8_t current = 0;
  uint8_t selected = 0;
  // The item's drop-down is open.
  uint8_t open = 0;

 private:
  static void openPage(void* item, int32_t);
};

// A row of the navigator's pages: the main bar leads with the back and
// forward arrows (which follow the history), the second bar has none. Each
// page it represents has an item that follows the page's availability,
// title, current state and the settings search.
class NavigationBar : public BoxLayout, public PageObserver {
 public:
  // host: the panel that holds the bar (may be null); secondary: no arrows.
  NavigationBar(WidgetContext* context, PageNavigator* navigator, Widget* host, bool secondary);
  ~NavigationBar() override;

  // An item for the page, after the others; the bar observes the page.
  NavigationItem& addItem(NavigatorPage& page);
  NavigationItem* itemFor(const NavigatorPage& page) const;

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

 private:
  static void goBack(void* bar, int32_t);
  static void goForward(void* bar, int32_t);
};

}  // namespace quillon
