/*
 * Keeps a set of pages of which one is shown, and moves between them by address, history or
 * keyboard focus. Opening goes through openPage, which switches the page stack, lets the old page
 * go, records the history and informs the new page's observers. A page whose suppression changes
 * ends up in pageAvailabilityChanged, which opens a replacement if the current page was lost.
 * Observer lists are copied before they are walked, so a callback that adds or removes one does
 * not disturb the loop.
 */
#include "gui/toolkit/page_navigator.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/navigation_bar.h"
#include "gui/toolkit/page_index.h"
#include "gui/toolkit/page_list.h"
#include "params/texts/utf.h"

namespace quillon {

// ------------------------------------------------------------ NavigatorPage

NavigatorPage::NavigatorPage(WidgetContext* context, std::string pageTitle, std::string pageUrl)
    : MenuPanel(context, nullptr, 0), url(std::move(pageUrl)) {
  title = std::move(pageTitle);
}

void NavigatorPage::addChild(Widget* child) { column.addChild(child); }

// A child whose parent is the column is removed there; the panel's own parts, and null, go to
// MenuPanel.
int NavigatorPage::removeChild(Widget* child, bool clearParent) {
  if (child != nullptr && child->parent == &column) return column.removeChild(child, clearParent);
  return MenuPanel::removeChild(child, clearParent);
}

PageNavigator* NavigatorPage::pageNavigator() const {
  return static_cast<PageNavigator*>(navigator);
}

// A child of the column other than the index or an empty header slot counts as own content and
// leaves the flags as MenuPanel set them. Otherwise the pages below decide, at any depth: with A
// over B over C, A is available while C is unsuppressed, even if B is not.
void NavigatorPage::updateEmptyFlags() {
  MenuPanel::updateEmptyFlags();
  if (navigator == nullptr) return;
  // The index of its sub-pages is no content of its own: the branch stays
  // as available as the pages under it.
  for (const Widget* entry : column.children)
    if (entry != subPageIndex && (entry != headerSlot || !headerSlot->children.empty())) return;
  availabilityControlled = 1;
  unavailable = 1;
  for (const auto& other : pageNavigator()->pages) {
    if (other.get() == this || other->isSuppressed()) continue;
    for (NavigatorPage* up = other->navigatorParent(); up != nullptr; up = up->navigatorParent())
      if (up == this) {
        unavailable = 0;
        return;
      }
  }
}

void NavigatorPage::subPageChanged(const NavigatorPage& page) {
  if (subPageIndex != nullptr) subPageIndex->refresh(page);
}

// The flags are recomputed before the comparison because they can alter what isSuppressed answers.
// When the result equals previous, nobody is told.
bool NavigatorPage::suppressionChanged(bool previous) {
  updateEmptyFlags();
  const bool now = isSuppressed();
  if (now == previous) return false;
  if (navigator == nullptr) {
    for (PageObserver* o : std::vector<PageObserver*>(observers)) o->availabilityChanged(*this);
    return true;
  }
  return pageNavigator()->pageAvailabilityChanged(*this, previous);
}

void NavigatorPage::updateFocusability() {
  MenuPanel::updateFocusability();
  const bool focusable = hasFocusableInside();
  for (PageObserver* o : std::vector<PageObserver*>(observers)) o->setFocusable(*this, focusable);
}

bool NavigatorPage::closeOpenSubPage() {
  auto* sub = dynamic_cast<SubPage*>(openSubPage());
  return sub != nullptr && sub->close() != 0;
}

void NavigatorPage::addObserver(PageObserver* observer) {
  if (observer == nullptr) return;
  // Kept in address order, each once.
  const auto at =
      std::lower_bound(observers.begin(), observers.end(), observer, std::less<PageObserver*>());
  // A repeated call ends before the callbacks, so only a newly added observer is brought up to
  // date.
  if (at != observers.end() && *at == observer) return;
  observers.insert(at, observer);
  // What it stands for starts out as the page is now.
  observer->titleChanged(*this);
  observer->availabilityChanged(*this);
  observer->shownChanged(*this, !effectivelyHidden);
}

void NavigatorPage::removeObserver(PageObserver* observer) { std::erase(observers, observer); }

std::u32string NavigatorPage::titleText() const {
  std::u32string out;
  utf8ToUtf32(out, title.data(), title.size(), true);
  return out;
}

void NavigatorPage::setTitle(std::string text) {
  if (text == title) return;
  title = std::move(text);
  for (PageObserver* o : std::vector<PageObserver*>(observers)) o->titleChanged(*this);
  if (navigator == nullptr) return;
  if (NavigatorPage* up = navigatorParent()) up->subPageChanged(*this);
}

// ------------------------------------------------------------ PageNavigator

namespace {

int goBackHandler(void* navigator, void**) {
  return static_cast<PageNavigator*>(navigator)->goBack() ? 1 : 0;
}

int goForwardHandler(void* navigator, void**) {
  return static_cast<PageNavigator*>(navigator)->goForward() ? 1 : 0;
}

}  // namespace

PageNavigator::PageNavigator(WidgetContext* context) : PlainContainer(context), pageStack(context) {
  // Pages are shown only when the navigator opens them.
  pageStack.autoSelectFirst = 0;
  // The panel around the navigator scrolls the shown page by its height,
  // not by the tallest page's.
  pageStack.measureCurrentOnly = 1;
  // autoSelectFirst has to be off before any page is added, or the first one would become current
  // without openPage and be missing from the history.
  addChild(&pageStack);
  pageStack.updateVisibility();
  addMessageHandler(static_cast<int>(Msg::Back), {this, goBackHandler});
  addMessageHandler(static_cast<int>(Msg::Forward), {this, goForwardHandler});
}

PageNavigator::~PageNavigator() {
  history.clear();
  pageStack.current = nullptr;
  pageStack.pages.clear();
  for (NavigationBar* bar : navigationBars) bar->navigator = nullptr;
  for (PageList* list : pageLists) list->navigatorGone();
  // Every page leaves the navigator before any is destroyed: a page taken
  // apart (its parts removed) then settles its own state alone and never
  // reaches the navigator or a page beside it or above it, some of which
  // are already gone.
  for (auto& page : pages) page->navigator = nullptr;
  pages.clear();
}

// The page must not be null. The reference outlives the move because only the owning pointer
// moves. navigator is set before the stack adds and hides the page, so any reaction to that finds
// it.
NavigatorPage& PageNavigator::addPage(std::unique_ptr<NavigatorPage> page) {
  NavigatorPage& p = *page;
  p.navigator = this;
  pages.push_back(std::move(page));
  pageStack.addPage(&p);
  return p;
}

NavigatorPage* PageNavigator::currentPage() const {
  return static_cast<NavigatorPage*>(pageStack.current);
}

int PageNavigator::indexOf(const NavigatorPage* page) const {
  for (size_t i = 0; i < pages.size(); ++i)
    if (pages[i].get() == page) return static_cast<int>(i);
  return -1;
}

namespace {

// The overlays over the page area (the top bar's preset dialog) lie over
// every page: a page the operator opens comes forward, so a sub-page open in
// one of them closes.
void closePageAreaSubPages(WidgetContext* context) {
  if (context == nullptr || context->view == nullptr) return;
  auto* area = dynamic_cast<CompositeWidget*>(context->view->pageArea);
  if (area == nullptr) return;
  for (Widget* child : std::vector<Widget*>(area->children)) {
    auto* overlay = dynamic_cast<OverlayPanel*>(child);
    if (overlay == nullptr) continue;
    if (auto* sub = dynamic_cast<SubPage*>(overlay->openPage())) sub->close();
  }
}

}  // namespace

// Sub-pages in the overlays close even when the page is already current, which counts as success
// without a history entry. The final comparison is needed because an observer or onOpened may open
// yet another page.
bool PageNavigator::openPage(NavigatorPage* page, bool addToHistory) {
  if (page == nullptr || page->isSuppressed() || indexOf(page) < 0) return false;
  NavigatorPage* previous = currentPage();
  closePageAreaSubPages(context);
  if (page == previous) return true;
  if (!pageStack.setCurrentPage(page)) return currentPage() == page;
  leavePage(previous);
  // Entries ahead of the current one are dropped first: with A, B, C and index 0, opening D leaves
  // A, D and index 1. The index is taken from the final size, so dropping the oldest entry needs
  // no correction.
  if (addToHistory) {
    if (historyIndex < static_cast<int32_t>(history.size()) - 1)
      history.resize(static_cast<size_t>(historyIndex + 1));
    // The history never holds more entries than there are pages.
    if (!history.empty() && history.size() >= pages.size()) history.erase(history.begin());
    history.push_back(page);
    historyIndex = static_cast<int32_t>(history.size()) - 1;
    updateBackForward();
  }
  for (PageObserver* o : std::vector<PageObserver*>(page->observers)) o->shownChanged(*page, true);
  page->closeOpenSubPage();
  page->onOpened();
  return currentPage() == page;
}

bool NavigatorPage::canShow(std::string_view address) const {
  const NavigatorPage* page = navigator ? pageNavigator()->findPageByUrl(address) : nullptr;
  return page != nullptr && page->isAvailable();
}

bool NavigatorPage::openAddress(std::string_view address) {
  return navigator != nullptr && pageNavigator()->openUrl(address);
}

NavigatorPage* PageNavigator::findPageByUrl(std::string_view url) const {
  for (const auto& page : pages)
    if (page->url == url) return page.get();
  return nullptr;
}

bool PageNavigator::openUrl(std::string_view url) {
  NavigatorPage* page = findPageByUrl(url);
  if (page == nullptr) {
    std::fprintf(stderr, "URL \"%.*s\" should exist\n", static_cast<int>(url.size()), url.data());
    std::fflush(stderr);
    return false;
  }
  return openPage(page, true);
}

// Steps until a page opens or the history ends. Each failed attempt erases an entry, so the loop
// terminates.
bool PageNavigator::walkHistory(int step) {
  for (;;) {
    const int32_t next = historyIndex + step;
    if (next < 0 || next >= static_cast<int32_t>(history.size())) return false;
    historyIndex = next;
    NavigatorPage* page = history[static_cast<size_t>(next)];
    if (openPage(page, false)) {
      updateBackForward();
      return true;
    }
    // It became unavailable: it leaves the history and the walk goes on.
    historyIndex -= step;
    // The index is back on the starting entry here, as removeFromHistory expects. With A, B, C,
    // index 2 and B unavailable, going back leaves A, C and index 1, and the next round tries A.
    removeFromHistory(page);
  }
}

bool PageNavigator::goBack() { return walkHistory(-1); }

bool PageNavigator::goForward() { return walkHistory(1); }

// Only an entry before the current one shifts the index. If the current entry goes, the index
// stays, possibly past the end: removing C from A, B, C at index 2 keeps 2, so a step back lands
// on B.
void PageNavigator::removeFromHistory(NavigatorPage* page) {
  const auto at = std::find(history.begin(), history.end(), page);
  if (at != history.end()) {
    if (at - history.begin() < historyIndex) --historyIndex;
    history.erase(at);
  }
  updateBackForward();
}

// Index 0 has nothing behind it and the last index nothing ahead, so a single entry turns both
// buttons off.
void PageNavigator::updateBackForward() {
  const bool backOff = historyIndex < 1;
  const bool forwardOff = historyIndex >= static_cast<int32_t>(history.size()) - 1;
  for (NavigationBar* bar : navigationBars) {
    bar->backButton.setEnabled(!backOff);
    bar->forwardButton.setEnabled(!forwardOff);
  }
}

void PageNavigator::leavePage(NavigatorPage* page) {
  if (page == nullptr) return;
  for (PageObserver* o : std::vector<PageObserver*>(page->observers)) o->shownChanged(*page, false);
  page->handleMessage(static_cast<int>(Msg::Escape));
}

void PageNavigator::removePageList(PageList* list) { std::erase(pageLists, list); }

void PageNavigator::removeNavigationBar(NavigationBar* bar) { std::erase(navigationBars, bar); }

// Runs after the page's state changed. Pages above it are passed their present state as the
// previous one, so suppressionChanged answers true only if recomputing altered it.
bool PageNavigator::pageAvailabilityChanged(NavigatorPage& page, bool /*wasUnavailable*/) {
  if (tearingDown) return true;
  for (PageObserver* o : std::vector<PageObserver*>(page.observers)) o->availabilityChanged(page);
  if (NavigatorPage* parent = page.navigatorParent()) parent->subPageChanged(page);
  // The pages it stands under may group nothing but it.
  for (NavigatorPage* up = page.navigatorParent(); up != nullptr; up = up->navigatorParent())
    if (up->suppressionChanged(up->isSuppressed())) up->updateVisibility();
  if (!page.isSuppressed()) return true;
  // One entry leaves the history even if the page is not current; further ones are weeded out when
  // walkHistory meets them.
  removeFromHistory(&page);
  if (currentPage() != &page) return true;
  // The current page went away: back through the history, then a preferred
  // page, the home page, the account page, and any page in order.
  if (walkHistory(-1)) return true;
  for (const auto& p : pages)
    if (p->preferredFallback && openPage(p.get(), true)) return true;
  for (const char* url : {"/", "/account"})
    if (openPage(findPageByUrl(url), true)) return true;
  for (const auto& p : pages)
    if (openPage(p.get(), true)) return true;
  // Nothing could be opened. The stack refuses null while autoSelectFirst is set, so the flag is
  // cleared first, and leavePage is called here because no openPage got as far as doing it.
  pageStack.autoSelectFirst = 0;
  pageStack.setCurrentPage(nullptr);
  leavePage(&page);
  return true;
}

// ------------------------------------------------------------ focus

bool PageNavigator::canHoldFocus(const NavigatorPage& page) const {
  return page.hasFocusableInside() || (page.canTakeFocus() && page.focusableCount() > 0);
}

// A nonzero direction goes forward through the pages, zero backward.
bool PageNavigator::takeFocus(int direction, Widget* from) {
  NavigatorPage* current = currentPage();
  const int n = static_cast<int>(pages.size());
  if (current == nullptr) {
    for (int k = 0; k < n; ++k) {
      NavigatorPage& page = *pages[static_cast<size_t>(direction ? k : n - 1 - k)];
      if (canHoldFocus(page) && !page.effectivelyHidden) return page.takeFocus(direction, nullptr);
    }
    return false;
  }
  if (from != nullptr && (from == &pageStack || Widget::isInside(from, current))) {
    // The focus left the current page's last (or first) widget: on to the
    // next page that can hold it, cycling.
    if (n <= 1) return false;
    // The start is fixed before other pages open, so each is tried at most once. Adding n avoids a
    // negative remainder: with 4 pages, backward from 0 gives (4 + 0 - 1) % 4 = 3.
    const int f = indexOf(current);
    for (int i = 1; i < n; ++i) {
      const int at = direction ? (n + f + i) % n : (n + f - i) % n;
      NavigatorPage& page = *pages[static_cast<size_t>(at)];
      if (!canHoldFocus(page) || !openPage(&page, true)) continue;
      if (canHoldFocus(page) && !page.effectivelyHidden && page.takeFocus(direction, nullptr))
        return true;
    }
    return false;
  }
  if (current->takeFocus(direction, nullptr)) return true;
  return current->passFocusToParent(direction, current);
}

// Counts in the order of pages, whichever is current: with 3, 5 and 2 focusables, a widget on the
// third page gives 8. A widget on no page gives 0, not the total.
int32_t PageNavigator::focusablesBefore(const Widget* widget) const {
  int32_t before = 0;
  for (const auto& page : pages) {
    if (Widget::isInside(widget, page.get())) return before;
    before += page->focusableCount();
  }
  return 0;
}

// Recounts from scratch, a suppressed navigator counting as empty. The parent hears of it only
// when the total or the flag changed.
void PageNavigator::updateFocusability() {
  const int32_t oldTotal = focusableTotal;
  const uint8_t oldHas = hasFocusable;
  focusableTotal = 0;
  hasFocusable = 0;
  if (!isSuppressed()) {
    focusableTotal = isFocusable() ? 1 : 0;
    hasFocusable = canTakeFocus() ? 1 : 0;
    for (const Widget* child : children) {
      focusableTotal += child->focusableCount();
      hasFocusable |= child->hasFocusableInside() ? 1 : 0;
    }
  }
  releaseFocusIfLost();
  if (focusableTotal != oldTotal) view().setSearchHitCount(focusableTotal);
  if (parent && (focusableTotal != oldTotal || hasFocusable != oldHas))
    parent->updateFocusability();
}

}  // namespace quillon
