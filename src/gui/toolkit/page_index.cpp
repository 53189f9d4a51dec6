/*
 * Lists pages as links that open them through their own navigator. A link copies its page's title
 * and availability only when `refresh` runs, since it does not observe the page.
 */
#include "gui/toolkit/page_index.h"

#include "gui/text/text_widget.h"
#include "gui/toolkit/button_looks.h"
#include "gui/toolkit/page_navigator.h"

namespace quillon {

PageLink::PageLink(WidgetContext* context, NavigatorPage& target)
    : LabeledButton(context, ClickAction{nullptr, &PageLink::clicked}, 0), target(target) {
  // `clicked` casts its argument back to a `PageLink`, so it must be this link; the base was built
  // with null.
  action.argument = this;
  // The label has to exist before `refresh`, which writes the title into it.
  setLabel(3, button_looks::labelSlot(0));
  refresh();
  updateVisibility();
  refreshState();
}

void PageLink::clicked(void* link, int32_t /*value*/) { static_cast<PageLink*>(link)->open(); }

void PageLink::refresh() {
  if (auto* text = static_cast<TextWidget*>(label)) {
    const std::u32string caption = target.titleText();
    if (text->text != caption) {
      text->setText(caption);
      text->updateTooltip();
    }
  }
  const bool away = !target.isAvailable();
  if ((suppressed != 0) != away) setSuppressed(away);
}

void PageLink::open() {
  if (PageNavigator* navigator = target.pageNavigator()) navigator->openPage(&target, true);
  // The hover is dropped even when the page has no navigator.
  if (holdsActiveHover()) clearHover();
}

PageIndex::PageIndex(WidgetContext* context) : BoxLayout(context, 1) {
  setDistribution(kFromStart);
}

PageLink& PageIndex::addLink(NavigatorPage& target) {
  links.push_back(std::make_unique<PageLink>(context, target));
  // The links live on the heap, so this reference stays valid when the vector grows.
  PageLink& link = *links.back();
  addChild(&link);
  link.updateVisibility();
  return link;
}

void PageIndex::refresh(const NavigatorPage& page) {
  for (const auto& link : links)
    if (&link->target == &page) link->refresh();
}

}  // namespace quillon
