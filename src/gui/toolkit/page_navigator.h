#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/toolkit/group_panel.h"
#include "gui/toolkit/menu_panel.h"
#include "gui/toolkit/page_stack.h"

namespace quillon {

class NavigatorPage;
class NavigationBar;
class PageIndex;
class PageList;
class PageNavigator;

// What every widget that stands for a page (a navigation bar's item, a
// page list's row) hears about it.
class PageObserver {
 public:
  virtual ~PageObserver() = default;
  virtual void availabilityChanged(NavigatorPage& page) = 0;
  // The page became the current page (true) or stopped being it.
  virtual void shownChanged(NavigatorPage& page, bool shown) = 0;
  virtual void titleChanged(NavigatorPage& page) = 0;
  // The settings search changed; bit 0 of flags: the page matches.
  virtual void searchChanged(NavigatorPage& page, std::u32string_view text, int32_t flags) = 0;
  virtual void setFocusable(NavigatorPage& page, bool focusable) = 0;
};

// One page of the window's navigator: a menu panel (what is built onto it
// goes into its scrolling content column, a sub-menu opens in its overlay)
// with its internal URL and the widgets that represent it. It is available
// while it is not suppressed and offers something shown. Groups on the page
// reach other pages through it by address.
class NavigatorPage : public MenuPanel, public PageLinkHost {
 public:
  NavigatorPage(WidgetContext* context, std::string title, std::string url);

  // Content goes into the column; the panel's own parts stay where they are.
  void addChild(Widget* child) override;
  int removeChild(Widget* child, bool clearParent) override;

  std::string_view shownAddress() const override { return url; }
  // A page of the navigator with that address that is available now.
  bool canShow(std::string_view address) const override;
  // Opens it through the navigator, in the history; false without one.
  bool openAddress(std::string_view address) override;

  // The availability reaction: observers told, the history cleaned, and a
  // current page that went away replaced.
  bool suppressionChanged(bool previous) override;
  // A page with nothing of its own that only groups pages under it is
  // available while one of them is (so its item stands in the bar and its
  // sub-pages' bar can be reached), not greyed for its own emptiness.
  void updateEmptyFlags() override;
  // A page under this one changed its title or availability: its link in
  // the index (when the page has one) follows.
  void subPageChanged(const NavigatorPage& page);
  // The page it stands under in the navigator (null: a top page).
  virtual NavigatorPage* navigatorParent() const { return nullptr; }
  // The panel's count, then every observer hears whether the page can hold
  // the focus.
  void updateFocusability() override;

  // The rule of the content column (the page's controls from the start or
  // from the end).
  void setDistribution(int32_t rule) { column.setDistribution(rule); }
  // Closes a sub-page left open in the page's overlay; true when one was.
  bool closeOpenSubPage();
  // Runs after the page was opened.
  virtual void onOpened() {}

  // Adds an observer (once) and tells it the page's present state: its
  // title, its availability, and whether it is shown.
  void addObserver(PageObserver* observer);
  void removeObserver(PageObserver* observer);
  bool isAvailable() const { return !isSuppressed(); }
  void setTitle(std::string text);
  // The title as its representations show it (one line).
  std::u32string titleText() const;
  PageNavigator* pageNavigator() const;

  std::string url;
  std::vector<PageObserver*> observers;
  uint8_t preferredFallback = 0;
  // The links to the pages under it that a page with nothing of its own
  // shows (not owned; null on a page with content).
  PageIndex* subPageIndex = nullptr;
};

// The window's pages, one shown at a time through its page stack, with a
// browser-like history (back and forward), opening by internal URL, and a
// replacement when the current page becomes unavailable. The navigator owns
// its pages. Side buttons 8 and 9 go back and forward.
class PageNavigator : public PlainContainer {
 public:
  explicit PageNavigator(WidgetContext* context);
  ~PageNavigator() override;

  // Takes the page (owned), registers it with the page stack.
  NavigatorPage& addPage(std::unique_ptr<NavigatorPage> page);

  // True when the page is the current page afterwards. A null or
  // unavailable page is refused.
  bool openPage(NavigatorPage* page, bool addToHistory);
  // The first page whose URL is exactly the text; null when none.
  NavigatorPage* findPageByUrl(std::string_view url) const;
  // Opens the page with that URL, adding it to the history; false and one
  // line on standard error when no page has it.
  bool openUrl(std::string_view url);
  bool goBack();
  bool goForward();
  // Erases the page's first occurrence from the history.
  void removeFromHistory(NavigatorPage* page);
  // The bars' back and forward buttons follow the history.
  void updateBackForward();
  // The page stops being current: its observers hear it, then Escape
  // closes its pop-ups.
  void leavePage(NavigatorPage* page);
  NavigatorPage* currentPage() const;
  // The availability reaction of a page (see NavigatorPage).
  bool pageAvailabilityChanged(NavigatorPage& page, bool wasUnavailable);
  // Set while the pages are torn down: a page emptied then is lost to no
  // operator, so nothing is opened in its place (which would send the
  // pages messages off the message loop's thread and look for pages
  // already gone).
  uint8_t tearingDown = 0;
  void addNavigationBar(NavigationBar* bar) { navigationBars.push_back(bar); }
  void removeNavigationBar(NavigationBar* bar);
  // The page lists over the navigator's pages: told when it goes first.
  void addPageList(PageList* list) { pageLists.push_back(list); }
  void removePageList(PageList* list);

  // Keyboard focus into the pages and, at a page's end, on to the next one.
  bool takeFocus(int direction, Widget* from) override;
  // The focusable widgets of the pages before the page holding widget.
  int32_t focusablesBefore(const Widget* widget) const override;
  void updateFocusability() override;

  std::vector<std::unique_ptr<NavigatorPage>> pages;
  std::vector<NavigatorPage*> history;
  int32_t historyIndex = -1;
  std::vector<NavigationBar*> navigationBars;
  std::vector<PageList*> pageLists;
  PageStack pageStack;

 private:
  bool walkHistory(int step);
  bool canHoldFocus(const NavigatorPage& page) const;
  int indexOf(const NavigatorPage* page) const;
};

}  // namespace quillon
