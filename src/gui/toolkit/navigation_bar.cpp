#include "gui/toolkit/navigation_bar.h"

#include <algorithm>

#include "gui/text/text_widget.h"
#include "gui/toolkit/search_marking.h"
#include "params/utf.h"

namespace quillon {

namespace {

constexpr int32_t kCaptionSlot = 3;

std::u32string titleText(const NavigatorPage& page) {
  std::u32string out;
  utf8ToUtf32(out, page.title.data(), page.title.size(), true);
  return out;
}

}  // namespace

// ------------------------------------------------------------ NavigationItem

NavigationItem::NavigationItem(WidgetContext* context, NavigatorPage& itemPage,
                               NavigationBar& itemBar)
    : LabeledButton(context, ButtonAction{this, &NavigationItem::openPage}, 0, 0),
      page(&itemPage),
      bar(&itemBar) {
  caption = std::make_unique<TextWidget>(context, kCaptionSlot);
  caption->assignText(titleText(itemPage));
  label = caption.get();
  addChild(caption.get());
  caption->updateVisibility();
}

NavigationItem::~NavigationItem() {
  label = nullptr;
  caption.reset();
}

void NavigationItem::openPage(void* data, int32_t) {
  auto* item = static_cast<NavigationItem*>(data);
  if (item->bar->navigator == nullptr || !item->page->isAvailable()) return;
  item->bar->navigator->openPage(item->page, true);
}

void NavigationItem::applySelectedLook() {
  const bool look = selected != 0 || (current != 0 && open == 0);
  setStateFlags(kStateSelected, look);
}

void NavigationItem::setFocusable(std::string_view query, bool match) {
  markSearchMatches(*this, caption.get(), searchTextOf(query), match ? 1 : 0);
}

// ------------------------------------------------------------ NavigationBar

NavigationBar::NavigationBar(WidgetContext* context, PageNavigator* pageNavigator,
                             Widget* hostPanel, bool isSecondary)
    : BoxLayout(context, 0),
      navigator(pageNavigator),
      host(hostPanel),
      secondary(isSecondary ? 1 : 0),
      backButton(context, false, ButtonAction{this, &NavigationBar::goBack}),
      forwardButton(context, true, ButtonAction{this, &NavigationBar::goForward}),
      arrowButtons{&backButton, &forwardButton} {
  setDistribution(kProportional);
  if (navigator != nullptr) navigator->addNavigationBar(this);
  if (!secondary) {
    addChild(&backButton);
    addChild(&forwardButton);
    backButton.updateVisibility();
    forwardButton.updateVisibility();
  }
  if (navigator != nullptr) navigator->updateBackForward();
}

NavigationBar::~NavigationBar() {
  // Without a navigator its pages are gone already.
  if (navigator != nullptr) {
    navigator->removeNavigationBar(this);
    for (const auto& item : items) item->page->removeObserver(this);
  }
  items.clear();
}

void NavigationBar::goBack(void* bar, int32_t) {
  auto* self = static_cast<NavigationBar*>(bar);
  if (self->navigator != nullptr) self->navigator->goBack();
}

void NavigationBar::goForward(void* bar, int32_t) {
  auto* self = static_cast<NavigationBar*>(bar);
  if (self->navigator != nullptr) self->navigator->goForward();
}

NavigationItem& NavigationBar::addItem(NavigatorPage& page) {
  items.push_back(std::make_unique<NavigationItem>(context, page, *this));
  NavigationItem& item = *items.back();
  addChild(&item);
  item.updateVisibility();
  page.addObserver(this);
  return item;
}

NavigationItem* NavigationBar::itemFor(const NavigatorPage& page) const {
  for (const auto& item : items)
    if (item->page == &page) return item.get();
  return nullptr;
}

void NavigationBar::availabilityChanged(NavigatorPage& page) {
  NavigationItem* item = itemFor(page);
  if (item != nullptr) item->setSuppressed(page.isSuppressed());
}

void NavigationBar::shownChanged(NavigatorPage& page, bool shown) {
  NavigationItem* item = itemFor(page);
  if (item == nullptr) return;
  item->selected = shown ? 1 : 0;
  item->applySelectedLook();
}

void NavigationBar::titleChanged(NavigatorPage& page) {
  NavigationItem* item = itemFor(page);
  if (item != nullptr) item->caption->setText(titleText(page));
}

void NavigationBar::searchChanged(NavigatorPage& page, std::u32string_view text, int32_t flags) {
  NavigationItem* item = itemFor(page);
  if (item != nullptr) markSearchMatches(*item, item->caption.get(), text, flags);
}

void NavigationBar::setFocusable(NavigatorPage& page, bool focusable) {
  NavigationItem* item = itemFor(page);
  if (item == nullptr || item->focusCandidate == (focusable ? 1 : 0)) return;
  item->focusCandidate = focusable ? 1 : 0;
  item->updateFocusability();
}

}  // namespace quillon
