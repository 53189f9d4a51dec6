#include "gui/toolkit/navigation_bar.h"

#include <algorithm>

#include "gui/fonts/font_set.h"
#include "gui/text/text_widget.h"
#include "gui/toolkit/button_looks.h"
#include "gui/toolkit/page_list.h"
#include "gui/toolkit/search_marking.h"

namespace quillon {

// ------------------------------------------------------------ NavigationItem

void NavigationItem::setOpen(bool now) {
  // Nothing else to offer: the press opens the item's own page.
  if (now && bar && navigatorPage && !listOffersOtherPages()) {
    if (bar->navigator && navigatorPage->isAvailable())
      bar->navigator->openPage(navigatorPage, true);
    return;
  }
  if (now && !open && pages) pages->startFromCurrentPage();
  DropDownButton::setOpen(now);
}

// ------------------------------------------------------------ NavigationBar

NavigationBar::NavigationBar(WidgetContext* context, PageNavigator* pageNavigator,
                             Widget* hostPanel, bool isSecondary)
    : BoxLayout(context, 0),
      navigator(pageNavigator),
      host(hostPanel),
      secondary(isSecondary ? 1 : 0),
      backButton(context, false, ClickAction{this, &NavigationBar::goBack}),
      forwardButton(context, true, ClickAction{this, &NavigationBar::goForward}),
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
    for (const auto& item : items) item->navigatorPage->removeObserver(this);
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

NavigationItem& NavigationBar::addItem(NavigatorPage& page, char32_t iconGlyph, int32_t iconSlot,
                                       bool withTitle) {
  items.push_back(std::make_unique<NavigationItem>(context, ButtonRecord{popupLayer, 1, 0},
                                                   page.titleText(), &page, 0, nullptr));
  NavigationItem& item = *items.back();
  item.bar = this;
  item.navigatorPage = &page;
  // A page's name on the top bar is never cut: a bar of "Proces..." and
  // "Rep..." names no page. The bar's other items give way instead.
  if (!secondary && item.valueText) item.valueText->setMode(kTextUnbounded);
  if (iconGlyph != 0) {
    // The icon leads; an icon-only item (the meter page's) drops its title
    // but keeps it as the tooltip's text.
    item.iconLabel = std::make_unique<SimpleLabel>(context, iconSlot, iconGlyph);
    item.iconLabel->setStyle(button_looks::captionStyle(context->theme, 0));
    item.iconLabel->setSizePolicy({3, 3});
    if (item.valueText) item.removeChild(item.valueText.get(), true);
    item.addChild(item.iconLabel.get());
    item.iconLabel->updateVisibility();
    if (item.valueText && withTitle) {
      item.addChild(item.valueText.get());
      item.valueText->updateVisibility();
    }
  }
  addChild(&item);
  item.updateVisibility();
  page.addObserver(this);
  return item;
}

void NavigationBar::addSubPage(NavigationItem& item, NavigatorPage& page,
                               NavigatorPage* parentPage) {
  if (!item.pages) {
    auto list = std::make_unique<PageList>(context, navigator, &item);
    item.pages = list.get();
    item.popup.addChild(list.get());
    list->updateVisibility();
    item.setList(nullptr, list.get());
    item.pageList = std::move(list);
    item.pages->addPage(*item.navigatorPage, nullptr);
  }
  NavigatorPage* under = parentPage ? parentPage : item.navigatorPage;
  item.pages->addPage(page, under);
  // The item's own sub-pages show at once; deeper ones wait under their
  // page's arrow, so the list stays within a 768-pixel screen.
  if (under != item.navigatorPage)
    if (PageTreeNode* row = item.pages->rowOf(*under)) row->setCollapsed(true);
  item.refreshSuppressionUpwards();
}

NavigationItem* NavigationBar::itemFor(const NavigatorPage& page) const {
  for (const auto& item : items)
    if (item->navigatorPage == &page) return item.get();
  return nullptr;
}

// The text slots of an item's name: its own and the next size down (10
// against 12 points), which keeps a bar of eight names on a 1000-pixel
// window.
constexpr int32_t kNameSlot = 3;
constexpr int32_t kSmallNameSlot = 1;

void NavigationBar::setSmallNames(bool small) {
  if (smallNames_ == (small ? 1 : 0)) return;
  smallNames_ = small ? 1 : 0;
  GlyphCache* cache = &context->fonts->cache(small ? kSmallNameSlot : kNameSlot);
  for (const auto& item : items) {
    TextWidget* name = item->valueText.get();
    if (name == nullptr || name->run.cache == cache) continue;
    name->run.cache = cache;
    name->remeasure();
  }
  requestLayout();
}

void NavigationBar::availabilityChanged(NavigatorPage& page) {
  NavigationItem* item = itemFor(page);
  if (item != nullptr) item->setSuppressed(page.isSuppressed());
}

void NavigationBar::shownChanged(NavigatorPage& page, bool shown) {
  NavigationItem* item = itemFor(page);
  if (item == nullptr || item->chosen == (shown ? 1 : 0)) return;
  item->chosen = shown ? 1 : 0;
  item->updateMarkedLook();
}

void NavigationBar::titleChanged(NavigatorPage& page) {
  NavigationItem* item = itemFor(page);
  if (item != nullptr && item->valueText) item->valueText->setText(page.titleText());
}

void NavigationBar::searchChanged(NavigatorPage& page, std::u32string_view text, int32_t flags) {
  NavigationItem* item = itemFor(page);
  if (item != nullptr) markSearchMatches(*item, item->valueText.get(), text, flags);
}

void NavigationBar::setFocusable(NavigatorPage& page, bool focusable) {
  NavigationItem* item = itemFor(page);
  if (item == nullptr || item->focusCandidate == (focusable ? 1 : 0)) return;
  item->focusCandidate = focusable ? 1 : 0;
  item->updateFocusability();
}

}  // namespace quillon
