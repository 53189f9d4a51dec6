#include "gui/widgets/structure_page.h"

#include "gui/toolkit/gui_view.h"
#include "gui/widgets/caption_panel.h"
#include "gui/widgets/meter_bar_panel.h"
#include "gui/widgets/param_buttons.h"
#include "params/parameter.h"

namespace quillon {

StructurePage::StructurePage(WidgetContext* context, Parameter* page, std::string url)
    : NavigatorPage(context, page != nullptr ? paramCaption(*page) : std::string(), std::move(url)),
      item_(page),
      binding(*this, *this, page) {
  setDistribution(kFromStart);
}

StructurePage::~StructurePage() {
  binding.detach();
  if (titlePanel != nullptr) removeChild(titlePanel.get(), true);
}

bool StructurePage::isPage(int32_t id) const { return item_ != nullptr && item_->id == id; }

void StructurePage::refreshTitle() {
  if (item_ == nullptr) return;
  // The navigator's rows hear the new title from the page itself.
  std::string caption = paramCaption(*item_);
  if (caption != title) setTitle(std::move(caption));
}

void StructurePage::refreshEnabledLook() {
  if (item_ == nullptr) return;
  const bool grey = !item_->enabled;
  applyStateBits(*this, kStateGreyed, grey);
  if (titlePanel != nullptr) applyStateBits(*titlePanel, kStateGreyed, grey);
}

void StructurePage::applySearch(std::u32string_view text, bool on) {
  const int32_t flags = on ? 1 : 0;
  for (PageObserver* o : std::vector<PageObserver*>(observers))
    o->searchChanged(*this, text, flags);
}

void StructurePage::onOpened() {
  for (Parameter* trigger : onLoadTriggers)
    if (trigger->isActiveInView(0)) runButtonAction(trigger, 0);
  if (context != nullptr && context->view != nullptr && item_ != nullptr)
    context->view->openGroup(item_->id);
}

void StructurePage::setTitleHidden(bool hidden) {
  titleHidden = hidden ? 1 : 0;
  if (titlePanel != nullptr && (titlePanel->hidden != 0) != hidden) {
    titlePanel->setVisible(!hidden);
    titlePanel->updateVisibility();
  }
  refreshMeterBarState();
}

void StructurePage::updateTitleState() {
  // A title shows only in front of content that has none of its own: the
  // first section with its own caption already names the page.
  // The page's content stands in its menu column.
  Widget* first = nullptr;
  for (Widget* child : column.children)
    if (child != titlePanel.get() && child != static_cast<Widget*>(static_cast<Panel*>(meterBar))) {
      first = child;
      break;
    }
  const bool shown = titlePanel != nullptr && !titlePanel->isSuppressed() &&
                     (first == nullptr || (!first->isSuppressed() && !firstHasTitle));
  setTitleHidden(!shown);
}

void StructurePage::applyTopBarLayout() {
  if (meterBar == nullptr) return;
  const bool pending =
      context != nullptr && context->view != nullptr && context->view->isTopBarPending();
  if (pending) {
    if (meterBar->requestedSize < 0 || meterBar->resizing) meterBar->setRequestedSize(0);
  } else if (meterBar->requestedSize >= 0 && !meterBar->resizing) {
    meterBar->setRequestedSize(-1);
  }
}

void StructurePage::refreshMeterBarState() {
  if (meterBar == nullptr) return;
  const bool built =
      context != nullptr && context->view != nullptr && context->view->isTopBarBuilt();
  const uint8_t state = titleHidden != 0 && built ? 1 : 0;
  if (state == meterBar->resizing) return;
  meterBar->resizing = state;
  meterBar->setRequestedSize(meterBar->requestedSize);
}

CaptionPanel* createPageTitlePanel(StructurePage& page, Parameter* parameter) {
  if (page.titlePanel != nullptr) return page.titlePanel.get();
  page.titlePanel = std::make_unique<CaptionPanel>(page.context, &page, parameter, 1);
  CaptionPanel* panel = page.titlePanel.get();
  page.addChild(panel);
  panel->updateVisibility();
  page.setTitleHidden(page.titleHidden != 0);
  return panel;
}

}  // namespace quillon
