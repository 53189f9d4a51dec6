/*
 * Ties a navigator page to its page parameter and to its meter bar. Parameter changes arrive
 * through the binding and become a new title, grey state bits or search marks told to the page's
 * observers. Title visibility is decided in updateTitleState and stored by setTitleHidden, which
 * then updates the bar's resizing flag; that flag in turn blocks wheel dragging. With the drag
 * installed, a wheel turn first alters the bar's requested size, and the handler saved from before
 * gets the rest.
 */
#include "gui/widgets/structure_page.h"

#include <algorithm>
#include <cmath>

#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/input_state.h"
#include "gui/widgets/caption_panel.h"
#include "gui/widgets/meter_bar_panel.h"
#include "gui/widgets/param_buttons.h"
#include "params/objects/parameter.h"

namespace quillon {

StructurePage::StructurePage(WidgetContext* context, Parameter* page, std::string url)
    : NavigatorPage(context, page != nullptr ? paramCaption(*page) : std::string(), std::move(url)),
      item_(page),
      binding(*this, *this, page) {
  setDistribution(kFromStart);
}

NavigatorPage* StructurePage::navigatorParent() const { return parentPage; }

StructurePage::~StructurePage() {
  // Detached before the title panel goes, so no refresh finds a half removed page; the panel
  // leaves the child list before its owning pointer frees it.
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
  // Walks a copy, so an observer that adds or removes entries during the call does not upset the
  // loop.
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
  // The panel is touched only on a real change, but the flag and the meter bar are brought up to
  // date even without a panel.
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
  // Finds the first child that is neither the title panel nor the meter bar; with none left, the
  // title is free to show.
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
    // A negative request means the bar has none. While the top bar is pending, a bar without one,
    // or with resizing set, gets 0; a positive request otherwise stays.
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
  // The value is unchanged; setting it again lets the bar apply it under the new flag.
  meterBar->setRequestedSize(meterBar->requestedSize);
}

namespace {

// The handler an area had for the code before the page took it over.
MessageHandler takeOver(Widget& area, int code, MessageHandler handler) {
  // Looked up before the page registers its own handler for the same code; it stays empty when the
  // area had none, and dragMeterBar then returns 0 for what the bar leaves.
  MessageHandler old;
  if (area.handlers != nullptr)
    if (MessageHandlerEntry* e = area.handlers->find(code)) old = e->handler;
  area.addMessageHandler(code, handler);
  return old;
}

}  // namespace

void StructurePage::installMeterBarDrag() {
  if (meterBar == nullptr || meterBarScroll_.function != nullptr) return;
  const int wheel = static_cast<int>(Msg::Wheel);
  sectionScroll_ =
      takeOver(scroller, wheel, {this, [](void* page, void**) -> int {
                                   return static_cast<StructurePage*>(page)->onSectionDrag();
                                 }});
  meterBarScroll_ = takeOver(*static_cast<Panel*>(meterBar), wheel,
                             {this, [](void* page, void**) -> int {
                                return static_cast<StructurePage*>(page)->onMeterBarDrag();
                              }});
}

int StructurePage::onSectionDrag() { return dragMeterBar(scroller, sectionScroll_); }

int StructurePage::onMeterBarDrag() {
  return dragMeterBar(*static_cast<Panel*>(meterBar), meterBarScroll_);
}

int StructurePage::dragMeterBar(Widget& area, MessageHandler& scroll) {
  if (inputState().eventTarget != &area) return 0;
  InputState& input = inputState();
  const float notches = input.scrollStep[1];
  MeterBarPanel& bar = *meterBar;
  const int32_t s = bar.sizeValue;
  // A bar that inherits its height, or has none to give, leaves it all to
  // the scrolling.
  if (notches != 0.0f && bar.resizing == 0 && s > 0) {
    // The request is how much of its size value the bar gives up: down
    // gives the sections room, up takes it back.
    const int32_t current = std::max(bar.requestedSize, 0);
    const float wanted = static_cast<float>(current) - notches * kDragPixelsPerNotch;
    const int32_t next = std::clamp(static_cast<int32_t>(std::lround(wanted)), 0, s);
    if (next != bar.requestedSize) bar.setRequestedSize(next);
    // With s = 100, a request of 90 and notches of -1, wanted is 110, next is 100 and left is (100
    // - 110) / 20 = -0.5: the bar takes half a notch and the other half goes to scrolling.
    const float left = wanted < 0.0f || wanted > static_cast<float>(s)
                           ? (static_cast<float>(next) - wanted) / kDragPixelsPerNotch
                           : 0.0f;
    input.scrollStep[1] = left;
    if (left == 0.0f) {
      area.takeHoverIfTarget();
      return 1;
    }
  }
  return scroll.function != nullptr ? scroll.function(scroll.data, nullptr) : 0;
}

CaptionPanel* createPageTitlePanel(StructurePage& page, Parameter* parameter) {
  if (page.titlePanel != nullptr) return page.titlePanel.get();
  page.titlePanel = std::make_unique<CaptionPanel>(page.context, &page, parameter, 1);
  CaptionPanel* panel = page.titlePanel.get();
  page.addChild(panel);
  panel->updateVisibility();
  // The page may have settled its flag before this panel existed, so the flag is applied again to
  // the new panel; a page whose flag was never changed starts with its title hidden.
  page.setTitleHidden(page.titleHidden != 0);
  return panel;
}

}  // namespace quillon
